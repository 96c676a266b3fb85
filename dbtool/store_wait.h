// How dbtool waits for the store's lock: as the store does, or within --wait; and the line that
// says, once, that it waits.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "dbtool/commands.h"

namespace dbtool {

// Sets the store's waits for this run on FILE.
void waitForStore(const Options& options, const std::string& file);

// A whole number of seconds, up to a billion; nothing for anything else.
std::optional<std::uint64_t> parseSeconds(const std::string& text);

}  // namespace dbtool
