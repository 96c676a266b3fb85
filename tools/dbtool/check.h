// Walks the bytes of a store file field by field, the way a load reads them, and finds
// everything that a load would not give back as the file holds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbtool {

struct Problem {
    std::uint64_t offset;  // where in the file the problem is
    std::string what;
};

struct CheckResult {
    std::vector<Problem> problems;  // in the order of their offsets
    std::uint64_t textEntries = 0;  // entries walked in full, per section
    std::uint64_t numericEntries = 0;
};

CheckResult checkStore(const std::string& bytes);

}  // namespace dbtool
