// The committed pictures in img/ are what the generator draws, in the sizes
// and with the transparency the game relies on.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// A decoded picture held as tightly packed 8-bit RGBA, four bytes per pixel and width * 4 bytes
// per row. ok stays false when the file could not be opened or decoded, and storedAsRgba8 tells
// whether the file itself was already RGBA before conversion.
struct Picture {
    bool ok = false;
    bool storedAsRgba8 = false;
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
    // The pixel's alpha is its fourth byte. x and y are not checked against the picture's size.
    std::uint8_t alpha(int x, int y) const { return rgba[(y * width + x) * 4 + 3]; }
};

// If the header cannot be read, this returns a Picture with ok false and no pixels, so callers
// must check ok before reading any pixel.
Picture readPng(const fs::path& path) {
    Picture pic;
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        return pic;
    }
    // The file's own format has to be recorded here, because the next line overwrites image.format
    // to make libpng convert every pixel to RGBA.
    pic.storedAsRgba8 = image.format == PNG_FORMAT_RGBA;
    image.format = PNG_FORMAT_RGBA;
    pic.width = static_cast<int>(image.width);
    pic.height = static_cast<int>(image.height);
    // The buffer is sized after the format change so it holds four bytes per pixel. The stride of
    // 0 passed below means the rows are packed with no padding.
    pic.rgba.resize(PNG_IMAGE_SIZE(image));
    pic.ok = png_image_finish_read(&image, nullptr, pic.rgba.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return pic;
}

std::string bytesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the generator's exit status, or -1 if it ended without exiting normally, for example by a
// signal. Its error output is discarded.
int run(const std::string& args) {
    const std::string command = std::string(IMGGEN) + " " + args + " 2>/dev/null";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// folder_ is declared before path_, so it is built first and path_ can copy its path.
class TempDir {
  public:
    TempDir() : folder_("imggen-"), path_(folder_.path()) {}
    const fs::path& path() const { return path_; }

  private:
    testsupport::TempFolder folder_;
    fs::path path_;
};

// kCutOut: sprites on a transparent ground; kOpaque: blitted without
// blending; kVeil: see-through, with solid letters on it.
enum class Alpha { kCutOut, kOpaque, kVeil };

struct Asset {
    const char* file;
    int width, height, frames;
    Alpha alpha;
};

// The width is that of the whole sheet, with the frames placed side by side. For example,
// kestrovan.png's 64 pixels over 2 frames gives frames 32 wide.
const Asset kAssets[] = {
    {"kestrovan.png", 64, 32, 2, Alpha::kCutOut}, {"shield.png", 64, 32, 2, Alpha::kCutOut},
    {"enemy01.png", 64, 32, 2, Alpha::kCutOut},   {"bullet01.png", 8, 8, 1, Alpha::kCutOut},
    {"bullet02.png", 8, 8, 1, Alpha::kCutOut},    {"bg.png", 640, 480, 1, Alpha::kOpaque},
    {"hp.png", 9, 9, 1, Alpha::kCutOut},          {"gameover.png", 640, 480, 1, Alpha::kVeil},
};

// Lets gtest print each parameter as its file name in failure messages.
void PrintTo(const Asset& asset, std::ostream* out) {
    *out << asset.file;
}

struct AlphaCount {
    int clear = 0, partial = 0, solid = 0;
};

// Sorts every pixel in columns x0 up to x0 + width, over all rows, by alpha: 0 counts as clear,
// 255 as solid and anything else as partial.
AlphaCount countAlpha(const Picture& pic, int x0, int width) {
    AlphaCount n;
    for (int y = 0; y < pic.height; ++y) {
        for (int x = x0; x < x0 + width; ++x) {
            const std::uint8_t a = pic.alpha(x, y);
            (a == 0 ? n.clear : a == 255 ? n.solid : n.partial) += 1;
        }
    }
    return n;
}

// Copies one frame's rows one after another. For frame 1 of a 64-wide sheet with 32-wide frames,
// row 2 starts at byte (2 * 64 + 32) * 4 = 640.
std::vector<std::uint8_t> frameOf(const Picture& pic, int frame, int frameWidth) {
    std::vector<std::uint8_t> out;
    for (int y = 0; y < pic.height; ++y) {
        const auto row = pic.rgba.begin() + (y * pic.width + frame * frameWidth) * 4;
        out.insert(out.end(), row, row + frameWidth * 4);
    }
    return out;
}

class CommittedAsset : public ::testing::TestWithParam<Asset> {};

TEST_P(CommittedAsset, HasItsSizeFramesAndTransparency) {
    const Asset& asset = GetParam();
    const Picture pic = readPng(fs::path(IMG_DIR) / asset.file);
    ASSERT_TRUE(pic.ok);
    EXPECT_TRUE(pic.storedAsRgba8);
    ASSERT_EQ(pic.width, asset.width);
    ASSERT_EQ(pic.height, asset.height);
    const int frameWidth = asset.width / asset.frames;
    for (int frame = 0; frame < asset.frames; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const AlphaCount n = countAlpha(pic, frame * frameWidth, frameWidth);
        switch (asset.alpha) {
            case Alpha::kCutOut:
                EXPECT_GT(n.clear, 0) << "nothing transparent around the sprite";
                EXPECT_GT(n.solid + n.partial, 0) << "an empty frame";
                break;
            case Alpha::kOpaque:
                EXPECT_EQ(n.clear + n.partial, 0);
                break;
            case Alpha::kVeil:
                EXPECT_EQ(n.clear, 0);
                // The limit is half the whole sheet, which for gameover.png's single frame is the
                // frame itself: 640 * 480 / 2 = 153600 pixels.
                EXPECT_GT(n.partial, asset.width * asset.height / 2) << "the veil hides the world";
                EXPECT_GT(n.solid, 0) << "no solid letters";
                break;
        }
    }
    // Only two-frame assets are compared. Equal frames would make the animation invisible.
    if (asset.frames == 2) {
        EXPECT_NE(frameOf(pic, 0, frameWidth), frameOf(pic, 1, frameWidth))
            << "both frames alike: the animation would not show";
    }
}

// The test is named after the file name up to its first dot, for example "kestrovan".
INSTANTIATE_TEST_SUITE_P(Img, CommittedAsset, ::testing::ValuesIn(kAssets), [](const auto& info) {
    std::string name = info.param.file;
    return name.substr(0, name.find('.'));
});

// The generator is given a folder that does not exist yet, and each file it writes must equal the
// committed one byte for byte.
TEST(Imggen, RegeneratesTheCommittedFilesByteForByte) {
    TempDir dir;
    const fs::path out = dir.path() / "new";
    ASSERT_EQ(run(out.string()), 0);
    for (const Asset& asset : kAssets) {
        SCOPED_TRACE(asset.file);
        const std::string fresh = bytesOf(out / asset.file);
        // A missing output file reads as empty, so this check stops the test before comparing
        // nothing.
        ASSERT_FALSE(fresh.empty());
        EXPECT_TRUE(fresh == bytesOf(fs::path(IMG_DIR) / asset.file))
            << "img/ is out of date: run imggen and commit the result";
    }
}

// Software centres want 64 and 128 pixel icons; the larger ones are the 32 x 32 frame with each
// pixel a square, so the art keeps its hard edges.
TEST(Imggen, WritesTheShipsFirstFrameAsTheIconInEachSize) {
    const Picture ship = readPng(fs::path(IMG_DIR) / "kestrovan.png");
    ASSERT_TRUE(ship.ok);
    // The reference is the ship sheet's first 32-pixel-wide frame.
    const std::vector<std::uint8_t> frame = frameOf(ship, 0, 32);
    const struct {
        std::string args;
        int size;
    } cases[] = {{"", 32}, {" 32", 32}, {" 64", 64}, {" 128", 128}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        TempDir dir;
        const fs::path icon = dir.path() / "kestrovania.png";
        ASSERT_EQ(run("--icon " + icon.string() + c.args), 0);
        const Picture pic = readPng(icon);
        ASSERT_TRUE(pic.ok);
        ASSERT_EQ(pic.width, c.size);
        ASSERT_EQ(pic.height, c.size);
        // The scale per side, for example 128 / 32 = 4.
        const int factor = c.size / 32;
        std::vector<std::uint8_t> shrunk;
        // Each factor × factor block must repeat its top-left pixel. Those corner pixels, gathered
        // in order, form a 32 × 32 picture that must equal the frame.
        for (int y = 0; y < c.size; y += factor) {
            for (int x = 0; x < c.size; x += factor) {
                for (int dy = 0; dy < factor; ++dy) {
                    for (int dx = 0; dx < factor; ++dx) {
                        const auto at = pic.rgba.begin() + ((y + dy) * c.size + x + dx) * 4;
                        const auto corner = pic.rgba.begin() + (y * c.size + x) * 4;
                        ASSERT_TRUE(std::equal(at, at + 4, corner))
                            << "not a square at " << x << "," << y;
                    }
                }
                const auto corner = pic.rgba.begin() + (y * c.size + x) * 4;
                shrunk.insert(shrunk.end(), corner, corner + 4);
            }
        }
        EXPECT_EQ(shrunk, frame);
    }
}

// Each case gives the expected status: 2 for bad arguments, 1 for an output place that cannot be
// written.
TEST(Imggen, FailsOnBadArgumentsAndUnwritablePlaces) {
    TempDir dir;
    std::ofstream(dir.path() / "plain") << "not a folder";
    // This path lies under a regular file, so neither the folder nor the icon can be created
    // there.
    const std::string underFile = (dir.path() / "plain" / "img").string();
    const struct {
        std::string args;
        int status;
    } cases[] = {
        {"--icon", 2},
        {"--icon icon.png 48", 2},
        {"--icon icon.png 0", 2},
        {"--icon icon.png 64 x", 2},
        {"a b", 2},
        {"--colour", 2},
        {underFile, 1},
        {"--icon " + underFile + "/icon.png", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), c.status) << c.args;
    }
}

}  // namespace
