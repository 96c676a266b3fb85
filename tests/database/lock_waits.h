// Sets how the store's locks are waited for, for a scope, and puts it back.
#pragma once

#include <chrono>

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

// The waits with a holder that shows no progress waited for `millis`.
inline DatabaseFile::LockWaits stalledAfter(int millis) {
    DatabaseFile::LockWaits waits;
    waits.stalled = std::chrono::milliseconds(millis);
    return waits;
}

}  // namespace dbtest
