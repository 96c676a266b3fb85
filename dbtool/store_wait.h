// How dbtool waits for the store's lock: as the store does, or within --wait; and the line that
// says, once, that it waits.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "dbtool/commands.h"

namespace dbtool {

// The store's bound on any wait of this run, from --wait: none of its own without it,
// milliseconds::max() (no bound at all) for 0.
std::optional<std::chrono::milliseconds> waitBound(const Options& options);

// Sets the store's waits for this run; `tell` gets the line that says, once, that it waits.
void waitForStore(const Options& options, const std::function<void(const char* line)>& tell);

// A whole number of seconds, up to a billion; nothing for anything else.
std::optional<std::uint64_t> parseSeconds(const std::string& text);

}  // namespace dbtool
