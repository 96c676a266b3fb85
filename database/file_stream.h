// Pieces shared by save and load: the size of their I/O buffers, and the paths that name no file.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <new>
#include <string>

#include "database/store_calls.h"

namespace DatabaseFile {

// The size of the writer's and the reader's buffer. The streams under them are unbuffered.
constexpr std::size_t kChunk = 64 * 1024;

// A buffer of pages mapped for it alone. It lives neither in a stack frame (save and load run
// on small thread stacks too) nor on the heap: a large request from the heap would make the
// allocator first merge every small block freed before it (after a reload or a clear of a large
// store, millions of them). Failing to obtain it throws std::bad_alloc.
class MappedBuffer {
  public:
    explicit MappedBuffer(std::size_t size) : size_(size) {
        if (size_ == 0)
            return;
        void* p = storeCalls().mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            throw std::bad_alloc();
        data_ = static_cast<unsigned char*>(p);
    }
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;
    ~MappedBuffer() {
        if (data_ != nullptr)
            storeCalls().munmap(data_, size_);
    }
    unsigned char* data() const { return data_; }

  private:
    std::size_t size_;
    unsigned char* data_ = nullptr;
};

// A path that holds a zero byte names no file: the platform would see only its prefix.
inline bool namesNoFile(const std::string& path) {
    return path.find('\0') != std::string::npos;
}

}  // namespace DatabaseFile
