// KESTROVANIA_EXPECT_SDL=compat asks for sdl12-compat (1.2.50 and later), fetched or the system's;
// without it the library must be the one whose headers the build used.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "SDL.h"

namespace {

// The file the process has mapped for the SDL 1.2 library.
std::string mappedSdl() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const auto at = line.find('/');
        if (at != std::string::npos && line.find("libSDL-1.2.so", at) != std::string::npos)
            return line.substr(at);
    }
    return "";
}

bool mapped(const std::string& name) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(name) != std::string::npos)
            return true;
    }
    return false;
}

TEST(SdlLibrary, IsTheOneAskedFor) {
    const SDL_version* linked = SDL_Linked_Version();
    ASSERT_NE(linked, nullptr);
    const int version = SDL_VERSIONNUM(linked->major, linked->minor, linked->patch);
    const std::string file = mappedSdl();
    std::printf("SDL %d.%d.%d from %s\n", linked->major, linked->minor, linked->patch,
                file.c_str());
    const char* expected = std::getenv("KESTROVANIA_EXPECT_SDL");
    if (expected != nullptr && std::string(expected) == "compat") {
        EXPECT_GE(version, SDL_VERSIONNUM(1, 2, 50));
        // Fetched beside a build on classic SDL, it is in a folder of its own; where it is the
        // system's SDL 1.2 (Debian 13), it is the library the build used.
        if (SDL_COMPILEDVERSION < SDL_VERSIONNUM(1, 2, 50)) {
            EXPECT_NE(file.find("/sdl12-compat/"), std::string::npos) << file;
        }
        EXPECT_TRUE(mapped("libSDL2-2.0.so")) << "sdl12-compat runs over SDL2";
    } else {
        EXPECT_EQ(version, SDL_COMPILEDVERSION);
    }
}

}  // namespace
