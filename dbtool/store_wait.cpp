#include "dbtool/store_wait.h"

#include <chrono>

#include "database/store_lock.h"

namespace dbtool {

namespace {

constexpr std::uint64_t kMostSeconds = 1000000000;

}  // namespace

std::optional<std::chrono::milliseconds> waitBound(const Options& options) {
    if (!options.waitSeconds)
        return std::nullopt;
    // A bound on the whole wait, whether the holder works or not; 0 for none at all.
    return *options.waitSeconds == 0 ? std::chrono::milliseconds::max()
                                     : std::chrono::milliseconds(std::chrono::seconds(
                                           static_cast<std::int64_t>(*options.waitSeconds)));
}

void waitForStore(const Options& options, const std::function<void(const char* line)>& tell) {
    DatabaseFile::LockWaits& waits = DatabaseFile::lockWaits();
    waits.bound = waitBound(options);
    // A change and the loads it waits for may take their time: past a pause anyone notices, the
    // user hears why nothing happens.
    waits.tellAfter = std::chrono::seconds(1);
    waits.waiting = [tell, told = false](DatabaseFile::LockHolder holder) mutable {
        if (told) {
            return;
        }
        told = true;
        tell(holder == DatabaseFile::LockHolder::Writer
                 ? "waiting for the store: another process is changing it"
                 : "waiting for the store: other processes are reading it");
    };
}

std::optional<std::uint64_t> parseSeconds(const std::string& text) {
    if (text.empty() || text.size() > 10) {
        return std::nullopt;
    }
    std::uint64_t seconds = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        seconds = seconds * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (seconds > kMostSeconds) {
        return std::nullopt;
    }
    return seconds;
}

}  // namespace dbtool
