// Pieces shared by save and load: the size of their I/O buffers, the paths that name no file,
// and a stream that is closed on every way out.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace DatabaseFile {

// The writer's and the reader's buffer. It lives in their frames, and the streams under them are
// unbuffered, so that neither save nor load obtains memory for buffering: a large request from
// the heap would make the allocator first merge every small block freed before it (after a
// reload or a clear of a large store, millions of them).
constexpr std::size_t kChunk = 64 * 1024;

// A path that holds a zero byte names no file: the platform would see only its prefix.
inline bool namesNoFile(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

// Owns an open stream and closes it on every way out of save and load, exceptions included.
class Stream {
  public:
    explicit Stream(std::FILE* file) : file_(file) {}
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;
    ~Stream() {
        if (file_ != nullptr)
            std::fclose(file_);
    }
    std::FILE* get() const { return file_; }
    explicit operator bool() const { return file_ != nullptr; }
    // Closes now and tells whether closing (writing out what was still buffered) succeeded.
    bool close() {
        std::FILE* file = file_;
        file_ = nullptr;
        return std::fclose(file) == 0;
    }

  private:
    std::FILE* file_;
};

}  // namespace DatabaseFile
