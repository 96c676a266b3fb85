// The game's window taken away by another client (XDestroyWindow): Xlib's
// default answer to the errors that follow ends the process with status 1.
#pragma once

namespace Engine {

// Before the library starts, so that SDL, which passes on the X errors it
// does not expect, passes them here.
void watchForLostWindow();
bool windowLost();

}  // namespace Engine
