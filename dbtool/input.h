// FILE as the commands read it: opened once and read once, whatever kind of file it is.
#pragma once

#include <cstdint>
#include <string>

#include "database/load_open.h"
#include "kestrovania/database_io.h"

namespace dbtool {

enum class OpenOutcome {
    kOpened,
    kMissing,     // no such file
    kFailed,      // cannot be opened or read; `error` says why
    kTooLarge,    // a stream that went on past the size limit
    kNotRegular,  // refused: the caller asked for a regular file only
    kBusy,        // its lock was not had in the time the store waits for it
};

// A regular file is opened as the store's load opens it: locked against a write in place while it
// is read, and a journal that a killed save left finished first (or, where it cannot be, its store
// copied once into an anonymous file in memory; the sink gets the line that says so). Anything
// else (a pipe, a
// FIFO, a device, /dev/stdin, and "-", which is standard input whatever it is) is read to its
// end once, into an anonymous file in memory, and used from there; a stream longer than the
// size limit is given up, so /dev/zero cannot fill memory. Either way the walk and the store's
// load read the same size() bytes through fd(), each from the descriptor's offset.
class StoreInput {
  public:
    StoreInput() = default;
    StoreInput(const StoreInput&) = delete;
    StoreInput& operator=(const StoreInput&) = delete;
    ~StoreInput();

    // `regularOnly` refuses anything but a regular file before reading a byte of it (a FIFO
    // is not waited for).
    OpenOutcome open(const std::string& file, std::uint64_t maxStreamSize, bool regularOnly,
                     std::string& error, DatabaseIo::MessageSink& sink);

    int fd() const { return fd_; }
    std::uint64_t size() const { return size_; }

  private:
    OpenOutcome copyStream(int from, std::uint64_t maxStreamSize, std::string& error);
    OpenOutcome copyJournalStore(std::string& error);

    DatabaseFile::LoadSource store_;  // a regular file: its lock and what to read
    int fd_ = -1;
    std::uint64_t size_ = 0;
};

// Reads a size such as 1048576, 64K, 512M or 2G (powers of 1024). False for anything else.
bool parseSize(const std::string& text, std::uint64_t& size);

}  // namespace dbtool
