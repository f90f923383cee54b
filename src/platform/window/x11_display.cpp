// Kept apart from the window code: Xlib's macros clash with ordinary names.
#include "platform/window/x11_display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace vt::win {

namespace {

// A window's text property of the given type, as the server holds it now; empty when it has none.
std::string TextProperty(Display* display, ::Window window, Atom property, Atom type) {
  std::string text;
  Atom actual_type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, type, &actual_type, &format,
                         &count, &after, &data) == Success &&
      data != nullptr && actual_type == type && format == 8)
    text.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

// The program's connection: its windows' and its questions about the desktop.
struct XConnection {
  Display* display = nullptr;
};

XConnection& Connection() {
  static XConnection connection;
  return connection;
}

// Xlib's default handler ends the program on any error, and a window of another program (a save
// dialog's) can go away between two requests about it: an error is noted and the program goes on.
int LenientXErrorHandler(Display* display, XErrorEvent* error) {
  char text[128] = {};
  XGetErrorText(display, error->error_code, text, sizeof text);
  std::fprintf(stderr, "voxtape: X error: %s (request %d)\n", text, error->request_code);
  return 0;
}

// Runs `ask` with errors ignored and waited for, for questions about windows that may go away.
template <typename Ask>
auto IgnoringErrors(Display* display, Ask ask) {
  XErrorHandler previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  auto result = ask();
  XSync(display, False);
  XSetErrorHandler(previous);
  return result;
}

}  // namespace

Display* XDisplay() {
  return Connection().display;
}

bool OpenXDisplay() {
  XConnection& connection = Connection();
  if (connection.display) return true;
  connection.display = XOpenDisplay(nullptr);
  if (!connection.display) return false;
  XSetErrorHandler(LenientXErrorHandler);
  return true;
}

void CloseXDisplay() {
  XConnection& connection = Connection();
  if (connection.display) XCloseDisplay(connection.display);
  connection = {};
}

bool CompositorRuns() {
  Display* display = XDisplay();
  if (!display) return false;
  char name[32];
  std::snprintf(name, sizeof name, "_NET_WM_CM_S%d", DefaultScreen(display));
  const Atom atom = XInternAtom(display, name, False);
  return XGetSelectionOwner(display, atom) != None;
}

std::string DesktopResources() {
  Display* display = XDisplay();
  if (!display) return {};
  // The property as the server holds it now, not the copy Xlib took when the connection opened.
  return TextProperty(display, DefaultRootWindow(display), XA_RESOURCE_MANAGER, XA_STRING);
}

}  // namespace vt::win

namespace vt::win {
namespace {

// Where the pointer stands on the screen and which buttons are held, asked of the X server.
bool QueryPointer(Display* display, int& x, int& y, unsigned int& buttons) {
  ::Window root = None;
  ::Window child = None;
  int window_x = 0;
  int window_y = 0;
  return XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &window_x,
                       &window_y, &buttons) != 0;
}

// The window a property of type WINDOW names, or None.
::Window WindowProperty(Display* display, ::Window of, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  ::Window found = None;
  if (XGetWindowProperty(display, of, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &after, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1 && data) {
    found = static_cast<::Window>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return found;
}

}  // namespace

bool WindowManagerRuns() {
  Display* display = XDisplay();
  if (!display) return false;
  // A running manager names its check window on the root, and the check window names itself; a
  // stale root property left by a manager that died does not.
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const ::Window child = WindowProperty(display, DefaultRootWindow(display), check);
  if (child == None) return false;
  const ::Window self =
      IgnoringErrors(display, [&] { return WindowProperty(display, child, check); });
  return self == child;
}

namespace {

std::set<unsigned long> ChildProcessIds() {
  std::set<unsigned long> children;
  const auto self = static_cast<unsigned long>(getpid());
  DIR* proc = opendir("/proc");
  if (!proc) return children;
  while (const dirent* entry = readdir(proc)) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream status("/proc/" + name + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("PPid:", 0) != 0) continue;
      if (std::stoul(line.substr(5)) == self) children.insert(std::stoul(name));
      break;
    }
  }
  closedir(proc);
  return children;
}

}  // namespace

bool QueryPointerOnScreen(int& x, int& y, bool* first_button_held) {
  Display* display = XDisplay();
  unsigned int buttons = 0;
  if (!display || !QueryPointer(display, x, y, buttons)) return false;
  if (first_button_held) *first_button_held = (buttons & Button1Mask) != 0;
  return true;
}

int DragThreshold() {
  return 8;
}

namespace {

// The top-level windows: the window manager's client list, or where there is none (weston's
// XWayland manager keeps none) the root's children and theirs (a manager's frames hold the
// clients one level down).
std::vector<::Window> TopLevelWindows(Display* display) {
  std::vector<::Window> windows;
  const Atom client_list = XInternAtom(display, "_NET_CLIENT_LIST", False);
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), client_list, 0, 4096, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data && count > 0) {
    const auto* clients = reinterpret_cast<const unsigned long*>(data);
    windows.assign(clients, clients + count);
  }
  if (data) XFree(data);
  if (!windows.empty()) return windows;

  const auto children_of = [display](::Window parent) {
    std::vector<::Window> found;
    ::Window root = None;
    ::Window up = None;
    ::Window* list = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, parent, &root, &up, &list, &n) && list) found.assign(list, list + n);
    if (list) XFree(list);
    return found;
  };
  for (const ::Window top : children_of(DefaultRootWindow(display))) {
    windows.push_back(top);
    for (const ::Window inner : children_of(top)) windows.push_back(inner);
  }
  return windows;
}

}  // namespace

namespace {

// The top-level windows of the program's own child processes (by _NET_WM_PID), other than
// `owner`. Call with an error handler that ignores errors: a window may go away meanwhile.
std::vector<::Window> ChildProcessWindows(Display* display, ::Window owner) {
  std::vector<::Window> found;
  const std::set<unsigned long> children = ChildProcessIds();
  if (children.empty()) return found;
  const Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  for (const ::Window client : TopLevelWindows(display)) {
    if (client == owner) continue;
    unsigned char* pid_data = nullptr;
    Atom pid_type = None;
    int pid_format = 0;
    unsigned long pid_count = 0;
    unsigned long pid_after = 0;
    if (XGetWindowProperty(display, client, pid_atom, 0, 1, False, XA_CARDINAL, &pid_type,
                           &pid_format, &pid_count, &pid_after, &pid_data) == Success &&
        pid_data && pid_count == 1 &&
        children.count(*reinterpret_cast<unsigned long*>(pid_data)) != 0) {
      found.push_back(client);
    }
    if (pid_data) XFree(pid_data);
  }
  return found;
}

bool Viewable(Display* display, ::Window window) {
  XWindowAttributes attributes{};
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

// The name the running window manager gives on its check window; empty without one.
std::string WindowManagerName(Display* display) {
  const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  const ::Window child = WindowProperty(display, DefaultRootWindow(display), check);
  if (child == None) return {};
  return TextProperty(display, child, XInternAtom(display, "_NET_WM_NAME", False),
                      XInternAtom(display, "UTF8_STRING", False));
}

// The XWayland managers of weston and of the wlroots compositors (sway's among them) keep each
// window where they put it, whatever the program asks, and neither keep a dialog above the window
// it belongs to nor heed a request to raise or activate a window (sway only marks it urgent); a
// window mapped again is put on top with the keyboard.
bool PlacesWindowsItself(Display* display) {
  const std::string name = WindowManagerName(display);
  return name == "Weston WM" || name == "wlroots wm";
}

}  // namespace

bool WindowManagerIgnoresMoves() {
  Display* display = XDisplay();
  return display && PlacesWindowsItself(display);
}

bool BeginWindowManagerMove(XWindowId window, int x, int y) {
  Display* display = XDisplay();
  if (!display) return false;
  int pointer_x = 0;
  int pointer_y = 0;
  unsigned int buttons = 0;
  // A press the program reads after its release (automation's clicks, a busy moment) must not
  // start a move that no release would end.
  if (!QueryPointer(display, pointer_x, pointer_y, buttons) || (buttons & Button1Mask) == 0)
    return false;
  XUngrabPointer(display, CurrentTime);  // the manager takes the pointer for the move
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display, "_NET_WM_MOVERESIZE", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = x;
  request.xclient.data.l[1] = y;
  request.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
  request.xclient.data.l[3] = Button1;
  request.xclient.data.l[4] = 1;  // from an application
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
  return true;
}

bool MapDialogAgainOnTop(XWindowId dialog) {
  Display* display = XDisplay();
  if (!display || !PlacesWindowsItself(display)) return false;
  XUnmapWindow(display, dialog);
  XMapRaised(display, dialog);
  XFlush(display);
  return true;
}

bool AdoptChildProcessWindows(XWindowId owner) {
  Display* display = XDisplay();
  if (!display) return false;
  return IgnoringErrors(display, [&] {
    bool shown = false;
    for (const ::Window client : ChildProcessWindows(display, owner)) {
      ::Window current = None;
      if (!XGetTransientForHint(display, client, &current) || current != owner)
        XSetTransientForHint(display, client, owner);
      shown = shown || Viewable(display, client);
    }
    return shown;
  });
}

bool ChildProcessWindowShown(XWindowId owner) {
  Display* display = XDisplay();
  if (!display) return true;  // nothing to tell by: as if it were
  return IgnoringErrors(display, [&] {
    const std::vector<::Window> clients = ChildProcessWindows(display, owner);
    return std::any_of(clients.begin(), clients.end(),
                       [display](::Window client) { return Viewable(display, client); });
  });
}

void BringChildProcessWindowsForward(XWindowId owner) {
  Display* display = XDisplay();
  if (!display) return;
  IgnoringErrors(display, [&] {
    const bool map_again = PlacesWindowsItself(display);
    for (const ::Window client : ChildProcessWindows(display, owner)) {
      if (!Viewable(display, client)) continue;
      if (map_again) {
        XUnmapWindow(display, client);
        XMapRaised(display, client);
        continue;
      }
      // The click was the user's, as a pager asks.
      RequestActivation(client, CurrentTime, true, owner);
    }
    return true;
  });
}

void MakeTransientFor(XWindowId window, unsigned long owner) {
  Display* display = XDisplay();
  if (!display || owner == 0) return;
  XSetTransientForHint(display, window, owner);
  XFlush(display);
}

void MakeModalDialogOf(XWindowId dialog, XWindowId owner) {
  Display* display = XDisplay();
  if (!display || !owner) return;
  MakeTransientFor(dialog, owner);
  const Atom type = XInternAtom(display, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog_type = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  XChangeProperty(display, dialog, type, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&dialog_type), 1);
  const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
  const Atom states[] = {XInternAtom(display, "_NET_WM_STATE_MODAL", False),
                         XInternAtom(display, "_NET_WM_STATE_SKIP_TASKBAR", False)};
  XChangeProperty(display, dialog, state, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(states), 2);
  XFlush(display);
}

void RequestActivation(XWindowId window, unsigned long user_time, bool from_pager,
                       XWindowId requester) {
  Display* display = XDisplay();
  if (!display) return;
  // As a desktop toolkit activates a window for a launcher: the manager weighs the user time
  // against the window that has the keyboard, so no focus is stolen from later input.
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = from_pager ? 2 : 1;
  request.xclient.data.l[1] = static_cast<long>(user_time);
  request.xclient.data.l[2] = static_cast<long>(requester);
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
  XFlush(display);
}

unsigned long ServerTime() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return 0;
  // The server stamps a property change with its clock: change one on a window of our own.
  XSetWindowAttributes attributes{};
  attributes.event_mask = PropertyChangeMask;
  const ::Window window = XCreateWindow(display, DefaultRootWindow(display), -1, -1, 1, 1, 0, 0,
                                        InputOnly, CopyFromParent, CWEventMask, &attributes);
  const Atom stamp = XInternAtom(display, "_VOXTAPE_TIME_STAMP", False);
  XChangeProperty(display, window, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent event{};
  XWindowEvent(display, window, PropertyChangeMask, &event);
  const unsigned long time = event.xproperty.time;
  XDestroyWindow(display, window);
  XCloseDisplay(display);
  return time;
}

}  // namespace vt::win
