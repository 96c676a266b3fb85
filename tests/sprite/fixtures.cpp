/*
 * Builds the inputs and probes the image tests share: PNG files written through libpng from
 * 0xAARRGGBB pixel vectors, a scratch folder, the engine's dummy screen opened once per process
 * and read back pixel by pixel, and log output sent to a temporary stream. writeSolidPng and
 * writeFramesPng only build pixel vectors and pass them to writePng. openDummyScreen has to run
 * before fillScreen or screenPixel, because both go through Engine::screen().
 */
#include "fixtures.h"

#include <png.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "SDL.h"
#include "engine/engine.h"
#include "log/log.h"

namespace fixtures {

void writePng(const std::filesystem::path& path, int width, int height,
              const std::vector<std::uint32_t>& argb) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        throw std::runtime_error("cannot write " + path.string());
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // One RGBA row of width * 4 bytes, refilled for each image row.
    std::vector<png_byte> row(static_cast<std::size_t>(width) * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // argb must hold at least width * height entries; the index is widened to size_t
            // before the multiply.
            const std::uint32_t p = argb[static_cast<std::size_t>(y) * width + x];
            png_byte* out = &row[static_cast<std::size_t>(x) * 4];
            // ARGB is unpacked into RGBA byte order, so 0xff123456 becomes the bytes 12 34 56 ff.
            out[0] = (p >> 16) & 0xff;
            out[1] = (p >> 8) & 0xff;
            out[2] = p & 0xff;
            out[3] = p >> 24;
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

void writeSolidPng(const std::filesystem::path& path, int width, int height, std::uint32_t argb) {
    writePng(path, width, height,
             std::vector<std::uint32_t>(static_cast<std::size_t>(width) * height, argb));
}

void writeFramesPng(const std::filesystem::path& path, int frameWidth, int frameHeight,
                    const std::vector<std::uint32_t>& frameColours) {
    // Column x takes colour x / frameWidth, so with frameWidth 9 and two colours the image is 18
    // wide: columns 0-8 get the first colour and 9-17 the second.
    const int width = frameWidth * static_cast<int>(frameColours.size());
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < frameHeight; ++y) {
        for (int x = 0; x < width; ++x)
            pixels.push_back(frameColours[x / frameWidth]);
    }
    writePng(path, width, frameHeight, pixels);
}

ScratchDir::ScratchDir() : folder_("kestrovania-"), path_(folder_.path()) {}

void openDummyScreen() {
    // The static lambda runs only on the first call. The driver is set before Engine::init so that
    // SDL picks the dummy screen, and the cached result makes a failed init throw on every later
    // call as well.
    static const bool opened = [] {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        return Engine::init();
    }();
    if (!opened)
        throw std::runtime_error("no dummy screen");
}

void fillScreen(std::uint32_t rgb) {
    SDL_FillRect(Engine::screen(), nullptr, rgb);
}

std::uint32_t screenPixel(int x, int y) {
    const SDL_Surface* screen = Engine::screen();
    // Rows are stepped by pitch, not by width times 4, because rows may be padded.
    const auto* row = static_cast<const std::uint8_t*>(screen->pixels) + y * screen->pitch;
    // The pixel is read as 32 bits, and the mask drops the top byte to leave 0x00RRGGBB.
    return reinterpret_cast<const std::uint32_t*>(row)[x] & 0xffffff;
}

LogCapture::LogCapture() : stream_(std::tmpfile()) {
    Log::setOut(stream_);
}

LogCapture::~LogCapture() {
    Log::close();
}

std::string LogCapture::text() const {
    // The stream is flushed and rewound so that everything written so far is read from its start,
    // in 512-byte chunks until fread returns 0.
    std::fflush(stream_);
    std::rewind(stream_);
    std::string text;
    char buffer[512];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, stream_)) > 0)
        text.append(buffer, n);
    return text;
}

}  // namespace fixtures
