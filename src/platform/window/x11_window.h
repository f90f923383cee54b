// What the X11 window layer (window_x11.cpp) shares with the message boxes drawn beside it.
// Private to platform/window.
#pragma once

#include "platform/gfx/surface.h"
#include "platform/window/window.h"
#include "platform/window/x11_display.h"

typedef union _XEvent XEvent;

namespace vt::win {

// The X window of a window with a native one; 0 without.
XWindowId XWindowOf(const Window* window);
// Handles an event of one of the program's windows as the loop does.
void HandleXEvent(XEvent& event);
// Puts `area` (stored pixels of `pixels`, which is the size of the window) into the window.
void PutPixels(XWindowId window, const gfx::Surface& pixels, gfx::Rect area);
// Marks a window that is not mapped yet as one of the program's own (its class, process id and
// the protocols it answers), titled `title`.
void SetOwnWindowProperties(XWindowId window, const std::string& title);
// Maps a window and waits until the server says it is; false when it did not say in time.
bool MapAndWait(XWindowId window);
// Gives a mapped window the keyboard, through the window manager where one runs.
void GiveKeyboard(XWindowId window);

}  // namespace vt::win
