// The pacing rule, shared by the desktop's engine and the browser's.
#include "engine/engine.h"

namespace Engine {

bool needsWait(std::uint32_t last, std::uint32_t now, bool unpaced) {
    return !unpaced && static_cast<std::uint32_t>(now - last) <= kLongestWaitedFrameMs;
}

std::uint32_t waitLength(std::uint32_t last, std::uint32_t now) {
    const auto d = static_cast<std::int32_t>(last + kFramePeriodMs - now);
    return d < 0 ? 0 : static_cast<std::uint32_t>(d);
}

}  // namespace Engine
