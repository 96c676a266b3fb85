// Helpers the image tests share: PNG files written on the spot, a scratch
// directory, and the dummy screen read back pixel by pixel.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/temp_folder.h"

namespace fixtures {

// Pixels as 0xAARRGGBB, row after row.
void writePng(const std::filesystem::path& path, int width, int height,
              const std::vector<std::uint32_t>& argb);
void writeSolidPng(const std::filesystem::path& path, int width, int height, std::uint32_t argb);

// Frames side by side, each one solid colour from the list.
void writeFramesPng(const std::filesystem::path& path, int frameWidth, int frameHeight,
                    const std::vector<std::uint32_t>& frameColours);

class ScratchDir {
  public:
    ScratchDir();
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    testsupport::TempFolder folder_;
    std::filesystem::path path_;
};

// Opens the 640x480 dummy screen through the engine (once per process).
void openDummyScreen();
void fillScreen(std::uint32_t rgb);
// 0x00RRGGBB of the screen pixel.
std::uint32_t screenPixel(int x, int y);

// Everything a log line printed into a temporary stream, read back.
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;
    std::string text() const;

  private:
    std::FILE* stream_;
};

}  // namespace fixtures
