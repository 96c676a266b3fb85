/*
 * Checks how Sprite::load, draw and freeAll behave against the dummy screen: each test writes PNGs
 * into its own scratch folder, loads and draws them, and reads the result back with screenPixel.
 * SetUp opens the screen and blacks it out, and TearDown empties the sprite cache so that no
 * record is carried into the next test. Together the tests fix these rules: load caches by the
 * path string exactly as written and keeps the first frame sizes, a missing file logs two lines
 * and is not cached, and draw clips to the screen and skips frames that lie outside the image.
 */
#include "sprite/sprite.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <ostream>

#include "SDL.h"
#include "fixtures.h"

namespace {

using fixtures::screenPixel;

constexpr std::uint32_t kBlack = 0x000000;
// Colours are written into PNGs as ARGB with full alpha and compared with screen pixels after
// masking with 0xffffff; kBlack is already in the 0x00RRGGBB form that fillScreen takes.
constexpr std::uint32_t kRed = 0xffff0000;
constexpr std::uint32_t kGreen = 0xff00ff00;
constexpr std::uint32_t kBlue = 0xff0000ff;

// Every channel of a blended pixel equal to the expected one or one step off.
::testing::AssertionResult withinOneStep(std::uint32_t actual, std::uint32_t expected) {
    // Shifts 0, 8 and 16 cover blue, green and red; alpha is not compared. For example, 0x8e9eae
    // against 0x8f9faf is off by one in every channel and passes.
    for (int shift = 0; shift < 24; shift += 8) {
        const int a = static_cast<int>((actual >> shift) & 0xff);
        const int e = static_cast<int>((expected >> shift) & 0xff);
        if (a - e > 1 || e - a > 1) {
            return ::testing::AssertionFailure()
                   << std::hex << "0x" << actual << " is more than one step from 0x" << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

class SpriteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fixtures::openDummyScreen();
        fixtures::fillScreen(kBlack);
    }
    void TearDown() override { Sprite::freeAll(); }

    fixtures::ScratchDir dir;
};

TEST_F(SpriteTest, SameNameTwiceGivesTheSameRecordAndKeepsTheFirstSizes) {
    fixtures::writeSolidPng(dir.file("a.png"), 18, 9, kRed);
    Sprite* first = Sprite::load(dir.file("a.png"), 9, 9);
    ASSERT_NE(first, nullptr);
    // A second load of the same path with different sizes returns the cached record, so the frame
    // size stays 9x9.
    EXPECT_EQ(Sprite::load(dir.file("a.png"), 3, 4), first);
    EXPECT_EQ(first->frameWidth, 9);
    EXPECT_EQ(first->frameHeight, 9);
    EXPECT_EQ(first->width, 18);
    EXPECT_EQ(first->height, 9);
}

TEST_F(SpriteTest, PathsWrittenDifferentlyAreSeparateEntriesEachReadOnce) {
    fixtures::writeSolidPng(dir.file("a.png"), 4, 4, kRed);
    Sprite* plain = Sprite::load(dir.file("a.png"), 4, 4);
    // The file is rewritten blue before the "./a.png" load. The plain path is already cached and
    // keeps red, while the dotted path is a new key and reads the blue file.
    fixtures::writeSolidPng(dir.file("a.png"), 4, 4, kBlue);
    Sprite* dotted = Sprite::load(dir.file("./a.png"), 4, 4);
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(dotted, nullptr);
    EXPECT_NE(plain, dotted);
    EXPECT_EQ(Sprite::load(dir.file("a.png"), 4, 4), plain);

    // A 4x4 sprite drawn at 10,10 covers 8..11 on both axes, so pixel 10,10 lies inside it.
    Sprite::draw(plain, 10, 10, 0);
    Sprite::draw(dotted, 20, 10, 0);
    EXPECT_EQ(screenPixel(10, 10), kRed & 0xffffff);
    EXPECT_EQ(screenPixel(20, 10), kBlue & 0xffffff);
}

TEST_F(SpriteTest, MissingFileIsReportedOnTwoLinesAndLoadsOnceItExists) {
    const std::string name = dir.file("late.png");
    {
        fixtures::LogCapture log;
        // The capture is limited to this block so that logging is closed before the file is
        // written and loaded again.
        EXPECT_EQ(Sprite::load(name, 4, 4), nullptr);
        const std::string firstLine =
            "FAIL: Sprite.load: Nie udalo sie zdekompresowac grafiki \"" + name + "\"\n";
        const std::string text = log.text();
        const std::size_t at = text.find(firstLine);
        ASSERT_NE(at, std::string::npos) << text;
        EXPECT_EQ(text.substr(at + firstLine.size()),
                  "\terr: " + std::string(SDL_GetError()) + "\n");
        // The text has to start with '[', the opening of the timestamp that comes before each log
        // line.
        EXPECT_EQ(text.find('['), 0u);
    }
    // Once the file exists, the same name loads, which shows that the earlier failure was not
    // cached.
    fixtures::writeSolidPng(name, 4, 4, kGreen);
    EXPECT_NE(Sprite::load(name, 4, 4), nullptr);
}

TEST_F(SpriteTest, FreeAllThenLoadReadsTheFileAgain) {
    Sprite::freeAll();
    fixtures::writeSolidPng(dir.file("a.png"), 4, 4, kRed);
    ASSERT_NE(Sprite::load(dir.file("a.png"), 4, 4), nullptr);
    // After freeAll the path is read from disk again, so the blue rewrite is what gets drawn.
    Sprite::freeAll();
    fixtures::writeSolidPng(dir.file("a.png"), 4, 4, kBlue);
    Sprite* again = Sprite::load(dir.file("a.png"), 4, 4);
    ASSERT_NE(again, nullptr);
    Sprite::draw(again, 10, 10, 0);
    EXPECT_EQ(screenPixel(10, 10), kBlue & 0xffffff);
}

// What a draw covers: the rectangle [left, right] x [top, bottom] in colour,
// and the pixels just around it left untouched.
struct DrawCase {
    const char* what;
    int frameWidth;
    // Index of the frame to draw. Frame n starts at image column n * frameWidth.
    std::uint32_t frame;
    // x and y are the centre of the draw: the 9x9 case at 5,5 covers 1..9, that is x - 4 to x + 4.
    int x;
    int y;
    bool drawsSomething;
    // Inclusive screen bounds of the coloured area; they are ignored when drawsSomething is false.
    int left, top, right, bottom;
    std::uint32_t colour;
};

// Makes gtest print the case's description instead of its raw bytes.
void PrintTo(const DrawCase& c, std::ostream* os) {
    *os << c.what;
}

class SpriteDrawTest : public SpriteTest, public ::testing::WithParamInterface<DrawCase> {};

TEST_P(SpriteDrawTest, CoversExactlyItsRectangle) {
    const DrawCase& c = GetParam();
    // Two 9-wide frames, red then green, 9 rows high.
    fixtures::writeFramesPng(dir.file("frames.png"), 9, 9, {kRed, kGreen});
    Sprite* sprite = Sprite::load(dir.file("frames.png"), c.frameWidth, 9);
    ASSERT_NE(sprite, nullptr);
    // draw returns 0 even for the cases that put nothing on screen.
    EXPECT_EQ(Sprite::draw(sprite, c.x, c.y, c.frame), 0);
    // Every one of the 640x480 pixels is checked, and ASSERT stops at the first wrong one so that
    // one failure does not print thousands of lines.
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            const bool inside =
                c.drawsSomething && x >= c.left && x <= c.right && y >= c.top && y <= c.bottom;
            ASSERT_EQ(screenPixel(x, y), inside ? (c.colour & 0xffffff) : kBlack)
                << c.what << " at " << x << "," << y;
        }
    }
}

// Clipping traced: "off the top" at y -3 spans rows -7..1 and keeps 0..1; "off the right" at x 638
// spans 634..642 and keeps 634..639; the 12-wide frame centred at 100 starts at 94 and shows 6
// columns, 94..99.
INSTANTIATE_TEST_SUITE_P(
    Frames, SpriteDrawTest,
    ::testing::Values(
        DrawCase{"9x9 at (5,5)", 9, 0, 5, 5, true, 1, 1, 9, 9, kRed},
        DrawCase{"second frame", 9, 1, 100, 50, true, 96, 46, 104, 54, kGreen},
        DrawCase{"off the top", 9, 0, 50, -3, true, 46, 0, 54, 1, kRed},
        DrawCase{"off the right", 9, 1, 638, 100, true, 634, 96, 639, 104, kGreen},
        DrawCase{"off the left and top corner", 9, 0, 0, 0, true, 0, 0, 4, 4, kRed},
        // 12-wide frame 1 starts at column 12: only 6 of the image's columns are left.
        DrawCase{"frame partly past the image", 12, 1, 100, 100, true, 94, 96, 99, 104, kGreen},
        DrawCase{"frame past the end", 9, 2, 100, 100, false, 0, 0, 0, 0, 0},
        // 9 x 7282 = 65538 would wrap to column 2 in a 16-bit rectangle.
        DrawCase{"offset past 16 bits", 9, 7282, 100, 100, false, 0, 0, 0, 0, 0},
        // 9 x 477218589 = 2^32 + 5 would wrap to column 5 in 32 bits.
        DrawCase{"offset past 32 bits", 9, 477218589u, 100, 100, false, 0, 0, 0, 0, 0},
        // 65636 would wrap to x 100 in a 16-bit rectangle.
        DrawCase{"centre past 16 bits", 9, 0, 65636, 100, false, 0, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<DrawCase>& info) {
        // gtest needs alphanumeric test names, so any other character becomes '_'; "9x9 at (5,5)"
        // becomes "9x9_at__5_5_".
        std::string name = info.param.what;
        for (char& ch : name) {
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        }
        return name;
    });

// An all-opaque image is copied rather than blended; the picture must not change,
// and an image with any see-through pixel must keep blending.
TEST_F(SpriteTest, OpaqueAndTranslucentImagesShowWhatTheyHold) {
    // A background that is not black, so that see-through pixels show it.
    fixtures::fillScreen(0x204060);
    fixtures::writeSolidPng(dir.file("opaque.png"), 4, 4, 0xff123456);
    std::vector<std::uint32_t> holed(16, 0xff123456);
    // In a 4-wide image, index 5 is pixel 1,1 and index 6 is pixel 2,1. The holed sprite is
    // centred at 22,12 and covers 20..23 by 10..13, so these fall on screen at 21,11 and 22,11.
    holed[5] = 0x00ffffff;
    holed[6] = 0x80ffffff;
    fixtures::writePng(dir.file("holed.png"), 4, 4, holed);
    Sprite::draw(Sprite::load(dir.file("opaque.png"), 4, 4), 12, 12, 0);
    Sprite::draw(Sprite::load(dir.file("holed.png"), 4, 4), 22, 12, 0);

    // Pixels 10,10 and 20,10 are the top-left corners of the two sprites, which both keep their
    // solid colour.
    EXPECT_EQ(screenPixel(10, 10), 0x123456u);
    EXPECT_EQ(screenPixel(20, 10), 0x123456u);
    EXPECT_EQ(screenPixel(21, 11), 0x204060u);
    // dst + ((src - dst) * a >> 8) per channel, a = 0x80; SDL 1.2 libraries
    // round blending differently (sdl12-compat gives 0x8e9eae).
    EXPECT_TRUE(withinOneStep(screenPixel(22, 11), 0x8f9faf));
}

}  // namespace
