// Walks the bytes of a store file with the store's own reader, the way a load reads them
// (docs/store-format.md), and finds everything that a load would not give back as the file
// holds it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace dbtool {

// What kind of problem a report is; the first reports of each kind are listed, the rest counted.
enum class ProblemKind {
    kTruncated,
    kZeroTextKeyLength,
    kZeroTextLength,
    kZeroNumericKeyLength,
    kZeroByteInKey,
    kZeroByteInText,
    kOutOfOrder,
    kRepeatedKey,
    kTrailingBytes,
};

// A few words naming the kind, for the line that counts the reports not listed.
const char* kindName(ProblemKind kind);

struct Problem {
    ProblemKind kind;
    std::uint64_t offset;  // where in the file the problem is
    std::string what;
};

struct CheckSummary {
    std::uint64_t problems = 0;
    std::uint64_t textEntries = 0;  // entries walked in full, per section
    std::uint64_t numericEntries = 0;
};

// A read of the file that failed (not a file that ends early: that is a problem it holds).
struct ReadError {
    int error;  // errno
};

// Walks the `size` bytes of the file open on `fd`, reading them in pieces, and hands every
// problem to `report` as it is found, in the order of their offsets. Throws ReadError.
CheckSummary checkStore(int fd, std::uint64_t size,
                        const std::function<void(const Problem&)>& report);

}  // namespace dbtool
