// Renders the game's pictures from the drawings in this folder and writes
// them as PNG files. The output depends on nothing but this source.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "png_writer.h"
#include "scenes.h"
#include "sprites.h"

namespace {

// Pairs an output file name with the function that draws its canvas; writeAll walks these in
// order.
struct Artwork {
    const char* file;
    Canvas (*make)();
};

const std::vector<Artwork> kArtworks{
    {"kestrovan.png", makeShip},       {"shield.png", makeShield},
    {"enemy01.png", makeEnemy},        {"bullet01.png", makePlayerBullet},
    {"bullet02.png", makeEnemyBullet}, {"bg.png", makeBackground},
    {"hp.png", makeLifeIcon},          {"gameover.png", makeGameOver},
};

bool write(const std::string& path, const Canvas& canvas) {
    std::string error;
    if (!writePng(path, canvas, error)) {
        std::fprintf(stderr, "imggen: %s: %s\n", path.c_str(), error.c_str());
        return false;
    }
    return true;
}

// A failed create_directories is ignored here and shows up when the first file cannot be opened.
// The loop stops at the first image that fails and returns 1, leaving the images written before it
// in place.
int writeAll(const std::string& dir) {
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    for (const Artwork& art : kArtworks) {
        if (!write(dir + "/" + art.file, art.make())) {
            return 1;
        }
    }
    return 0;
}

void usage(std::FILE* out) {
    std::fputs(
        "usage: imggen [DIR]        write the game's images into DIR (default img)\n"
        "       imggen --icon FILE [SIZE]\n"
        "                           write the ship icon, SIZE x SIZE (32, 64 or 128; default 32),\n"
        "                           to FILE\n",
        out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        usage(stdout);
        return 0;
    }
    // The size is compared as text before std::stoi, so only the three listed values pass and stoi
    // cannot throw.
    if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "--icon") == 0) {
        const std::string size = argc == 4 ? argv[3] : "32";
        if (size != "32" && size != "64" && size != "128") {
            usage(stderr);
            return 2;
        }
        return write(argv[2], makeShipIcon(std::stoi(size))) ? 0 : 1;
    }
    // Any other extra argument, or a single one starting with '-', is a usage error with exit
    // status 2. Status 1 means a write failed.
    if (argc > 2 || (argc == 2 && argv[1][0] == '-')) {
        usage(stderr);
        return 2;
    }
    return writeAll(argc == 2 ? argv[1] : "img");
}
