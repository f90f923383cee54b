// What the window layer asks of the X server and of the window manager beyond its own windows
// (kept apart from window_x11.cpp: the desktop's conventions, not the program's windows).
#pragma once

#include <string>

typedef struct _XDisplay Display;

namespace vt::win {

// An X window id.
using XWindowId = unsigned long;

// The program's one connection to the X server; null while the display is not open.
Display* XDisplay();
// Opens it (false when no X server answers) and closes it.
bool OpenXDisplay();
void CloseXDisplay();

// The display's X resources (what `xrdb -query` lists); empty without a display.
std::string DesktopResources();

// True when a window manager that follows the desktop conventions runs on the display.
bool WindowManagerRuns();
// True when a compositing manager runs on the display.
bool CompositorRuns();

// Where the pointer stands on the screen and whether the first button is held; false without a
// display.
bool QueryPointerOnScreen(int& x, int& y, bool* first_button_held = nullptr);
// How far (pixels) the pointer must move with a button held before a press becomes a drag: the
// desktop toolkits' default (GTK's drag threshold is 8).
int DragThreshold();

// True where the window manager keeps each window where it put it and ignores the program's own
// moves (the XWayland managers of weston and of the wlroots compositors, sway's among them): a
// drag is then the manager's to run.
bool WindowManagerIgnoresMoves();
// Hands a drag of `window` to the window manager, from the press at (x, y) on the screen, while
// the first button is still held; false when it was let go already (a click moves nothing).
bool BeginWindowManagerMove(XWindowId window, int x, int y);
// Where the window manager heeds no request to raise or activate a window, brings a dialog of
// this program back on top with the keyboard by mapping it again and returns true.
bool MapDialogAgainOnTop(XWindowId dialog);

// Marks a window that is not mapped yet as a modal dialog of `owner`: a window manager keeps it
// above its owner, gives it the keyboard when the owner is clicked, and lists no taskbar entry
// for it.
void MakeModalDialogOf(XWindowId dialog, XWindowId owner);

// Makes the top-level windows of the program's own child processes (a save dialog that was told
// its parent but did not pass it on) belong to `owner`, so a window manager keeps them above it.
// True when one of them is on the screen.
bool AdoptChildProcessWindows(XWindowId owner);
// Whether such a window is on the screen (true without an X display to ask).
bool ChildProcessWindowShown(XWindowId owner);
// The user clicked `owner` while such a window is up: it comes back on top with the keyboard, as a
// window manager brings a modal dialog forward.
void BringChildProcessWindowsForward(XWindowId owner);

// Makes a window that is not mapped yet belong to a window of another program (its X id): a
// window manager keeps it above that one.
void MakeTransientFor(XWindowId window, unsigned long owner);

// Asks the window manager to bring a window forward with the keyboard for a request the user made
// at `user_time` (an X server time; 0 for now): `from_pager` for a click of the user's on
// another window (as a pager asks), otherwise as an application.
void RequestActivation(XWindowId window, unsigned long user_time, bool from_pager = false,
                       XWindowId requester = 0);

}  // namespace vt::win
