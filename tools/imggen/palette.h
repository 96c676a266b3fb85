/*
 * Fixed colours shared by the sprites and scenes. Within each numbered family the index runs from
 * darkest to brightest, and all but three entries are fully opaque.
 */
#pragma once

#include "canvas.h"

// The one palette every picture draws from, so the pieces belong together.
namespace ink {
// Blending this changes nothing, and outline counts it as empty.
constexpr Rgba kNone{0, 0, 0, 0};
constexpr Rgba kOutline{16, 12, 30, 255};

constexpr Rgba kSteel0{40, 48, 82, 255};
constexpr Rgba kSteel1{74, 92, 138, 255};
constexpr Rgba kSteel2{126, 150, 194, 255};
constexpr Rgba kSteel3{200, 216, 242, 255};

constexpr Rgba kRed0{120, 24, 48, 255};
constexpr Rgba kRed1{200, 50, 62, 255};
constexpr Rgba kRed2{250, 120, 110, 255};

constexpr Rgba kGlass0{20, 60, 110, 255};
constexpr Rgba kGlass1{60, 160, 224, 255};
constexpr Rgba kGlass2{210, 248, 255, 255};

constexpr Rgba kFire0{230, 80, 30, 255};
constexpr Rgba kFire1{255, 170, 50, 255};
constexpr Rgba kFire2{255, 240, 170, 255};
constexpr Rgba kFire3{255, 255, 240, 255};

constexpr Rgba kPlum0{52, 20, 60, 255};
constexpr Rgba kPlum1{104, 36, 100, 255};
constexpr Rgba kPlum2{164, 66, 136, 255};
constexpr Rgba kPlum3{226, 132, 186, 255};

constexpr Rgba kLampOff{30, 74, 48, 255};
constexpr Rgba kLamp{70, 220, 110, 255};
constexpr Rgba kLampHot{200, 255, 190, 255};

// Alpha 120, and kSparkHalo's 110, are partial, so blend lets what is beneath show through.
constexpr Rgba kGlow{255, 200, 90, 120};

constexpr Rgba kSpark0{190, 30, 150, 255};
constexpr Rgba kSpark1{255, 100, 210, 255};
constexpr Rgba kSpark2{255, 230, 250, 255};
constexpr Rgba kSparkHalo{230, 40, 160, 110};

constexpr Rgba kShield{100, 200, 255, 255};
constexpr Rgba kShieldRim{190, 240, 255, 255};

// The near-black that scatterStars mixes each star colour up from.
constexpr Rgba kVoid{3, 3, 12, 255};
}  // namespace ink
