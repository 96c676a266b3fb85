// Built into both sides: each compiles it against its own library's events.
#include "engine/commands.h"

#include "SDL.h"
#include "engine/engine.h"

namespace Engine {

namespace {

enum class Command { kNone, kQuit, kToggleFullscreen };

// Alt is read from the key table, not from the event, and only for keydowns; through libraryKey
// the same check matches each side's own codes for Return and F4.
Command commandOf(const SDL_Event& event) {
    if (event.type == SDL_QUIT)
        return Command::kQuit;
    if (event.type != SDL_KEYDOWN || !keyDown(Key::kLeftAlt))
        return Command::kNone;
    const int sym = event.key.keysym.sym;
    if (sym == libraryKey(Key::kReturn))
        return Command::kToggleFullscreen;
    if (sym == libraryKey(Key::kF4))
        return Command::kQuit;
    return Command::kNone;
}

}  // namespace

// Drains every queued event; running is only ever cleared here, and two toggles in one drain call
// toggleFullscreen twice.
void answerEvents(bool& running, void (*toggleFullscreen)()) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        const Command command = commandOf(event);
        if (command == Command::kToggleFullscreen) {
            toggleFullscreen();
        } else if (command == Command::kQuit) {
            running = false;
        }
    }
}

}  // namespace Engine
