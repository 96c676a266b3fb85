/*
 * Builds the game's small sprite canvases by painting character grids through palettes, except the
 * shield, whose pixels are computed from their distance to the centre. The ship and enemy hulls
 * store only their left half, and mirrored() supplies the full-width grid that drawGrid paints.
 * outline() is then run with the outline ink. Each animated sprite has a frame function taking 0
 * or 1, and sideBySide lays both frames on one 64 x 32 sheet. The public make functions are thin
 * wrappers that return finished canvases.
 */
#include "sprites.h"

#include <cmath>

#include "palette.h"

namespace {

// Side length of every animated frame; each half-hull row is 16 characters, half of this width.
constexpr int kFrame = 32;

const Palette kShipColours{{'d', ink::kSteel0}, {'m', ink::kSteel1}, {'l', ink::kSteel2},
                           {'w', ink::kSteel3}, {'r', ink::kRed0},   {'R', ink::kRed1},
                           {'p', ink::kRed2},   {'c', ink::kGlass0}, {'C', ink::kGlass1},
                           {'W', ink::kGlass2}, {'k', ink::kOutline}};

// Left half of the ship, nose up; the right half is its mirror image.
const std::vector<std::string> kShipHull{
    "................",  //
    "................",  //
    "...............w",  //
    "..............lw",  //
    "..............lw",  //
    ".............mlw",  //
    ".............mcC",  //
    "............dmcW",  //
    "............dmCC",  //
    "............dmcC",  //
    "............dmcc",  //
    "............dmlm",  //
    "...p........dmlw",  //
    "...R.......ddmlw",  //
    "...m......dRdmlw",  //
    "..dm.....dRmdmlw",  //
    "..dm....dRmldmlw",  //
    "..dm...dRmlldmlw",  //
    "..dm..dRmllmdmlw",  //
    "..dmddRmllmmdmlw",  //
    "..dmmmmlllmmdmlm",  //
    "..dmmmmmmmmmdmmm",  //
    "..dddddddddmdmmd",  //
    "...dd....dmkkddd",  //
    "..........dkkd..",  //
};

// Shared with no hull, so the flame never picks up hull colours even where the letters differ.
const Palette kFlameColours{
    {'0', ink::kFire0}, {'1', ink::kFire1}, {'2', ink::kFire2}, {'3', ink::kFire3}};

// Flame under the two nozzles, one row set per frame: long, then short.
const std::vector<std::vector<std::string>> kShipFlames{
    {
        "..........1331..",  //
        "..........0220..",  //
        "...........22...",  //
        "...........11...",  //
        "...........11...",  //
        "...........00...",  //
    },
    {
        "..........0330..",  //
        "...........22...",  //
        "...........11...",  //
        "...........00...",  //
    },
};

// The hull grid has 25 rows, 0 to 24, so the flame starts on the row just below it. The long
// flame's 6 rows then reach row 30, inside the 32-pixel frame.
constexpr int kFlameTop = 25;

// Only 0 and 1 are valid frames, since they index kShipFlames. The hull is outlined on its own
// canvas, so the outline rings only the hull and not the flame. It is pasted last, which puts it
// above the flame on the output.
Canvas shipFrame(int frame) {
    Canvas hull(kFrame, kFrame);
    drawGrid(hull, 0, 0, mirrored(kShipHull), kShipColours);
    outline(hull, ink::kOutline);
    Canvas out(kFrame, kFrame);
    drawGrid(out, 0, kFlameTop, mirrored(kShipFlames[frame]), kFlameColours);
    out.paste(hull, 0, 0);
    return out;
}

// Left half of the enemy, nose down. 'A' lamps shine in frame 0 and 'B'
// lamps in frame 1, so the two frames blink in turn.
const std::vector<std::string> kEnemyHull{
    "................",  //
    "................",  //
    "................",  //
    "................",  //
    "................",  //
    ".A..........dddd",  //
    ".dd.......ddmmmm",  //
    ".dmd.....dmmllll",  //
    "..dmd...dmllwwww",  //
    "..dmmd.dmlwwllll",  //
    "...dmmdmlllmmmmm",  //
    "...dmmmmllmmdddd",  //
    "....dmmmlmmddggg",  //
    "....dmmmmmddgGGG",  //
    ".....dmmmmdgGGHk",  //
    ".....ddmmmdgGGHk",  //
    "......ddmmdgGGGk",  //
    ".......dmmddgGGG",  //
    "........dmmddggg",  //
    "........dmmmdddd",  //
    ".......dmldmmmmm",  //
    ".......dml.dmmmm",  //
    "......dml...dmmd",  //
    "......dml....dmm",  //
    ".....dml......dm",  //
    ".....dl.........",  //
    ".....B..........",  //
};

// In frame 0, 'A' and 'H' shine hot and 'B' is off. In frame 1, 'A' is off, 'B' is hot and 'H'
// dims to the normal lamp colour. Any other frame leaves both 'A' and 'B' off.
Palette enemyColours(int frame) {
    Palette colours{{'d', ink::kPlum0},   {'m', ink::kPlum1},   {'l', ink::kPlum2},
                    {'w', ink::kPlum3},   {'g', ink::kLampOff}, {'G', ink::kLamp},
                    {'H', ink::kLampHot}, {'k', ink::kOutline}};
    colours['A'] = frame == 0 ? ink::kLampHot : ink::kLampOff;
    colours['B'] = frame == 1 ? ink::kLampHot : ink::kLampOff;
    if (frame == 1) {
        colours['H'] = ink::kLamp;
    }
    return colours;
}

Canvas enemyFrame(int frame) {
    Canvas out(kFrame, kFrame);
    drawGrid(out, 0, 0, mirrored(kEnemyHull), enemyColours(frame));
    outline(out, ink::kOutline);
    return out;
}

// A bubble brightest at its rim, where one looks through the most of it,
// with a glint at the top left. Its energy bands sit elsewhere in each frame.
Canvas shieldFrame(int frame) {
    Canvas out(kFrame, kFrame);
    // The radius shrinks by half a pixel in frame 1, so the bubble pulses between frames.
    const double radius = frame == 0 ? 15.0 : 14.5;
    for (int y = 0; y < kFrame; ++y) {
        for (int x = 0; x < kFrame; ++x) {
            const double dx = x + 0.5 - kFrame / 2.0;
            const double dy = y + 0.5 - kFrame / 2.0;
            const double d = std::sqrt(dx * dx + dy * dy);
            // Coverage of the pixel by the disc. For frame 0 at (1, 16), d is about 14.51, so edge
            // is about 0.99 and the pixel falls in the rim band. At (0, 16), d is about 15.51 and
            // the pixel is skipped.
            const double edge = radius + 0.5 - d;
            if (edge <= 0.0) {
                continue;
            }
            const double t = d / radius;
            // Opacity grows with the fourth power of the distance, so the middle stays faint. Near
            // the centre it is about 18; at t = 0.9 it is about 96.7.
            double alpha = 18.0 + 120.0 * t * t * t * t;
            Rgba colour = ink::kShield;
            if (d > radius - 1.5) {
                colour = ink::kShieldRim;
                alpha = frame == 0 ? 220.0 : 170.0;
            } else if (t > 0.55 && (x + 2 * y + 3 * frame) % 7 == 0) {
                alpha += 60.0;
            }
            // The glint is a small disc around pixel (10, 9), with squared radius 5. It is checked
            // last, so it overrides both the rim and the bands.
            const double gx = x + 0.5 - 10.5, gy = y + 0.5 - 9.5;
            if (gx * gx + gy * gy < 5.0) {
                colour = ink::kShieldRim;
                alpha = 200.0;
            }
            colour.a = channel(alpha);
            out.blend(x, y, colour, edge);
        }
    }
    return out;
}

// frame(0) goes at x 0 and frame(1) at x 32.
Canvas sideBySide(Canvas (*frame)(int)) {
    Canvas sheet(2 * kFrame, kFrame);
    sheet.paste(frame(0), 0, 0);
    sheet.paste(frame(1), kFrame, 0);
    return sheet;
}

const Palette kBoltColours{{'g', ink::kGlow},
                           {'0', ink::kFire0},
                           {'1', ink::kFire1},
                           {'2', ink::kFire2},
                           {'3', ink::kFire3}};

// The ship's shot, nose up, white-hot at the tip.
const std::vector<std::string> kPlayerBullet{
    "...gg...",  //
    "..g33g..",  //
    ".g2332g.",  //
    ".g2332g.",  //
    "..1221..",  //
    "..g11g..",  //
    "...00...",  //
    "...gg...",  //
};

const Palette kOrbColours{
    {'h', ink::kSparkHalo}, {'p', ink::kSpark0}, {'P', ink::kSpark1}, {'W', ink::kSpark2}};

// The enemies' shot: a round spark in their own colours.
const std::vector<std::string> kEnemyBullet{
    "..hhhh..",  //
    ".hpPPph.",  //
    "hpPWWPph",  //
    "hPWWWWPh",  //
    "hPWWWWPh",  //
    "hpPWWPph",  //
    ".hpPPph.",  //
    "..hhhh..",  //
};

const std::vector<std::string> kHeart{
    ".........",  //
    ".kk...kk.",  //
    "kppRkRRRk",  //
    "kpRRRRRrk",  //
    "kRRRRRRrk",  //
    ".kRRRRrk.",  //
    "..kRRrk..",  //
    "...kRk...",  //
    "....k....",  //
};

}  // namespace

Canvas makeEnemy() {
    return sideBySide(enemyFrame);
}

Canvas makeShip() {
    return sideBySide(shipFrame);
}

Canvas makeShipIcon(int size) {
    // Pixel art keeps its hard edges only when scaled by a whole factor.
    const Canvas frame = shipFrame(0);
    // Whole-pixel scale. For size 64 the factor is 2, so output pixel (5, 7) copies frame pixel
    // (2, 3); for 128 the factor is 4.
    const int factor = size / kFrame;
    Canvas out(size, size);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            out.set(x, y, frame.get(x / factor, y / factor));
        }
    }
    return out;
}

Canvas makeShield() {
    return sideBySide(shieldFrame);
}

// The 8 x 8 canvas matches the grid, which is painted as is, with no mirroring or outline.
Canvas makePlayerBullet() {
    Canvas out(8, 8);
    drawGrid(out, 0, 0, kPlayerBullet, kBoltColours);
    return out;
}

Canvas makeEnemyBullet() {
    Canvas out(8, 8);
    drawGrid(out, 0, 0, kEnemyBullet, kOrbColours);
    return out;
}

// The heart reuses the ship palette, so its 'p', 'R', 'r' and 'k' take the ship's red and outline
// inks.
Canvas makeLifeIcon() {
    Canvas out(9, 9);
    drawGrid(out, 0, 0, kHeart, kShipColours);
    return out;
}
