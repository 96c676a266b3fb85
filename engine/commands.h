// The events the engine answers itself, alike on the desktop and in the browser: the window's
// close and Alt+F4 end the game, Alt+Return turns the full screen on or off. Not for the game,
// which reads keys through engine.h.
#pragma once

namespace Engine {

// Empties the library's event queue: running turns false on a quit, and toggleFullscreen (each
// side's own) is called for each toggle.
void answerEvents(bool& running, void (*toggleFullscreen)());

// The library's code of one of Key's keys: SDL 1.2's are the same numbers, the browser's library
// has its own. Each side defines it.
int libraryKey(int key);

}  // namespace Engine
