#pragma once

#include "canvas.h"

// The two full-window pictures, 640 x 480.
Canvas makeBackground();
Canvas makeGameOver();
