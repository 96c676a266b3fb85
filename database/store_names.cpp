#include "database/store_names.h"

#include <cstdint>
#include <cstdio>

namespace DatabaseFile {

namespace {

constexpr std::size_t kNameMax = 255;
constexpr std::size_t kKeptOfLongBase = 200;

// ".BASE" and the marker; a base too long to take them is cut, and the hash of the whole base
// keeps apart stores whose long names begin alike.
std::string besideName(const std::string& base, const char* marker) {
    const std::string suffix = std::string(".kestrovania-") + marker;
    if (1 + base.size() + suffix.size() <= kNameMax)
        return "." + base + suffix;
    std::uint32_t hash = 2166136261u;
    for (unsigned char c : base)
        hash = (hash ^ c) * 16777619u;
    char tag[16];
    std::snprintf(tag, sizeof tag, ".%08x", static_cast<unsigned>(hash));
    return "." + base.substr(0, kKeptOfLongBase) + tag + suffix;
}

}  // namespace

std::string replacementName(const std::string& base) {
    return besideName(base, "new");
}

std::string backupName(const std::string& base) {
    return besideName(base, "old");
}

}  // namespace DatabaseFile
