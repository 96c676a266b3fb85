// Sets how the store's locks are waited for, for a scope, and puts it back; and a clock of the
// test's own for those waits.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>

#include "database/store_calls.h"
#include "database/store_lock.h"

namespace dbtest {

class LockWaitsScope {
  public:
    explicit LockWaitsScope(const DatabaseFile::LockWaits& waits)
        : saved_(DatabaseFile::lockWaits()) {
        DatabaseFile::lockWaits() = waits;
    }
    LockWaitsScope(const LockWaitsScope&) = delete;
    LockWaitsScope& operator=(const LockWaitsScope&) = delete;
    ~LockWaitsScope() { DatabaseFile::lockWaits() = saved_; }

  private:
    DatabaseFile::LockWaits saved_;
};

// The waits with loads that show no progress waited for `millis`.
inline DatabaseFile::LockWaits stalledAfter(int millis) {
    DatabaseFile::LockWaits waits;
    waits.stalled = std::chrono::milliseconds(millis);
    return waits;
}

// The waits with every whole wait ending after `millis`, whoever holds the lock.
inline DatabaseFile::LockWaits boundedTo(int millis) {
    DatabaseFile::LockWaits waits;
    waits.bound = std::chrono::milliseconds(millis);
    return waits;
}

// A clock that stands still but for the store's own pauses, each of which moves it on; `atPause`
// is called at each with the time it shows, for the test to act on. Only one per test.
class TestClock {
  public:
    using Time = std::chrono::steady_clock::time_point;
    explicit TestClock(std::function<void(std::chrono::milliseconds)> atPause = nullptr) {
        // Never back, from one test clock to the next: the store keeps times it met.
        now_ = std::max(now_, std::chrono::steady_clock::now()) + std::chrono::hours(1);
        start_ = now_;
        atPause_ = std::move(atPause);
        DatabaseFile::storeCalls().now = [] { return now_; };
        DatabaseFile::storeCalls().sleep = [](std::chrono::microseconds pause) {
            now_ += pause;
            if (atPause_)
                atPause_(elapsed());
        };
    }
    TestClock(const TestClock&) = delete;
    TestClock& operator=(const TestClock&) = delete;
    ~TestClock() { atPause_ = nullptr; }
    // How far the clock has moved.
    static std::chrono::milliseconds elapsed() {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - start_);
    }

  private:
    const DatabaseFile::StoreCallsGuard guard_;
    static inline Time now_{};
    static inline Time start_{};
    static inline std::function<void(std::chrono::milliseconds)> atPause_;
};

}  // namespace dbtest
