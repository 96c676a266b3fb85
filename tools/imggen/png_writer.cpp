/*
 * writePng lays the canvas out as contiguous RGBA bytes with a table of row pointers, lets encode
 * drive libpng, then checks the flush and the close. libpng errors reach onPngError, which stores
 * the message in the caller's error string and jumps back into encode.
 */
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

void onPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<std::string*>(png_get_error_ptr(png));
    *error = message;
    png_longjmp(png, 1);
}

void onPngWarning(png_structp, png_const_charp) {}

// Kept apart from anything with a destructor, since libpng leaves by longjmp.
bool encode(std::FILE* file, const Canvas& canvas, png_bytepp rows, std::string& error) {
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, onPngError, onPngWarning);
    if (png == nullptr) {
        error = "out of memory";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // setjmp returns 0 when first called and non-zero when onPngError jumps back; the second case
    // frees the libpng structures and fails.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    // Compression level, memory level and filter choice are all fixed here rather than left to
    // libpng's defaults.
    png_set_compression_level(png, 9);
    png_set_compression_mem_level(png, 9);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, static_cast<png_uint_32>(canvas.width()),
                 static_cast<png_uint_32>(canvas.height()), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

}  // namespace

bool writePng(const std::string& path, const Canvas& canvas, std::string& error) {
    std::vector<png_byte> bytes;
    for (const Rgba& p : canvas.pixels()) {
        bytes.insert(bytes.end(), {p.r, p.g, p.b, p.a});
    }
    std::vector<png_bytep> rows;
    for (int y = 0; y < canvas.height(); ++y) {
        // Four bytes a pixel, so each row starts width * 4 bytes after the one above. The pointers
        // stay valid because bytes is not resized after this.
        rows.push_back(bytes.data() + static_cast<std::size_t>(y) * canvas.width() * 4);
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = encode(file, canvas, rows.data(), error);
    // A full disk often shows only when the buffer is flushed.
    if (ok && (std::fflush(file) != 0 || std::ferror(file))) {
        error = std::strerror(errno);
        ok = false;
    }
    // The file is closed in every case, but a close error is reported only if nothing failed
    // before it.
    if (std::fclose(file) != 0 && ok) {
        error = std::strerror(errno);
        ok = false;
    }
    return ok;
}
