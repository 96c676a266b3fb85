// A connection of the game's own to the X server, held while the library opens its own.
#pragma once

namespace Engine {

// An X server that resets when its last client leaves (Xvfb, Xorg without a display manager)
// drops a connection that meets the reset. The library first tries the display with a
// connection it closes again, then opens the one it keeps: with nothing else connected, the
// server resets in between. While this one is open, the server always has a client.
class HeldDisplay {
  public:
    // Tries DISPLAY when the library may go to the X server (no driver named, or x11); a try
    // that meets a reset is made again.
    HeldDisplay();
    ~HeldDisplay();
    HeldDisplay(const HeldDisplay&) = delete;
    HeldDisplay& operator=(const HeldDisplay&) = delete;

  private:
    void* display_ = nullptr;
};

}  // namespace Engine
