// Long reports stay readable and small: the first lines of each kind are shown, the rest counted.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace dbtool {

class KindLimit {
  public:
    static constexpr std::uint64_t kShown = 1000;

    // True when a report of this kind is still to be shown; counts it either way.
    bool admit(const std::string& kind) { return ++seen_[kind] <= kShown; }

    // Visits every kind with reports that were not shown, and how many.
    template <typename Visit>
    void forHidden(Visit visit) const {
        for (const auto& entry : seen_) {
            if (entry.second > kShown) {
                visit(entry.first, entry.second - kShown);
            }
        }
    }

  private:
    std::map<std::string, std::uint64_t> seen_;
};

}  // namespace dbtool
