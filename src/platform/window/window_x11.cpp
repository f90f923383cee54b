// The Linux side of the windows: plain Xlib windows, events and cursors on the program's one X
// connection. No toolkit stands between the program and the X server, so the window is on the
// screen in about the time a plain X client takes (a toolkit's libraries alone took longer to
// load than that).
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/window/desktop_scale.h"
#include "platform/window/window.h"
#include "platform/window/window_native.h"
#include "platform/window/x11_display.h"
#include "platform/window/x11_window.h"

// Xlib last: its macros (None, Success, KeyPress ...) would clash with ordinary names above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace vt::win {

struct NativeWindow {
  ::Window xid = 0;
  Window* owner = nullptr;
  WindowKind kind = WindowKind::kDialog;
  Size size;
  Point asked_position;  // where the program last put it
  bool mapped = false;
};

namespace {

// The class of every window (WM_CLASS), named in the desktop entry as StartupWMClass.
constexpr char kWindowClass[] = "voxtape";
// How long Show and Hide wait for the server to say the window is mapped or unmapped.
constexpr int kMapWaitMs = 1000;

// Set by the termination signals' handler, read by the loop.
volatile std::sig_atomic_t termination_requested = 0;
// The write end of the loop's wake pipe, for the signal handler (which may touch nothing else).
volatile int signal_wake_fd = -1;

// What only the X loop keeps; the UI thread's, except the wake pipe's write end (any thread).
struct XLoopState {
  int wake_read = -1;
  int wake_write = -1;
  std::map<::Window, Window*> windows;
  std::map<Cursor, ::Cursor> cursors;
  std::map<Cursor, CursorImage> cursor_images;  // the program's own, made into cursors when shown
  ::Window keyboard = 0;                        // the program's window that has the keyboard
  unsigned long user_time = 0;  // the server time of the user's last key or button press
  bool window_manager = false;  // one that follows the desktop conventions ran at the start
  Atom wm_protocols = 0;
  Atom wm_delete_window = 0;
  Atom net_wm_ping = 0;
  Atom net_wm_user_time = 0;
  Atom net_wm_window_opacity = 0;
  Atom net_frame_extents = 0;
  Atom utf8_string = 0;
  // Keys pressed in a window after another program's dialog for it went away, before the work that
  // showed it has ended: they are the user's next keys, handled once it has.
  std::vector<XEvent> keys_after_helper;
  bool helper_dialog_seen = false;  // the running work's dialog has been on the screen
};

XLoopState& X() {
  static XLoopState state;
  return state;
}

::Window XidOf(const Window* window) {
  return window && window->Native() ? window->Native()->xid : 0;
}

Window* WindowOf(::Window xid) {
  auto& windows = X().windows;
  auto it = windows.find(xid);
  return it == windows.end() ? nullptr : it->second;
}

Key TranslateKey(KeySym sym) {
  if (sym >= XK_F1 && sym <= XK_F12)
    return static_cast<Key>(static_cast<int>(Key::kF1) + static_cast<int>(sym - XK_F1));
  switch (sym) {
    case XK_Escape:
      return Key::kEscape;
    case XK_Return:
    case XK_KP_Enter:
      return Key::kReturn;
    case XK_Tab:
    case XK_ISO_Left_Tab:
      return Key::kTab;
    case XK_space:
      return Key::kSpace;
    case XK_Left:
    case XK_KP_Left:
      return Key::kLeft;
    case XK_Right:
    case XK_KP_Right:
      return Key::kRight;
    case XK_Up:
    case XK_KP_Up:
      return Key::kUp;
    case XK_Down:
    case XK_KP_Down:
      return Key::kDown;
    case XK_Page_Up:
    case XK_KP_Page_Up:
      return Key::kPageUp;
    case XK_Page_Down:
    case XK_KP_Page_Down:
      return Key::kPageDown;
    case XK_Home:
    case XK_KP_Home:
      return Key::kHome;
    case XK_End:
    case XK_KP_End:
      return Key::kEnd;
    default:
      return Key::kOther;
  }
}

void OnTerminationSignal(int) {
  termination_requested = 1;
  const int fd = signal_wake_fd;
  if (fd >= 0) {
    const char byte = 'q';
    [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
  }
}

void HangUpAsTermination(int signal) {
  OnTerminationSignal(signal);
}

// The user's last press, so the window manager can tell a window the user asked for from one
// that would steal the keyboard.
void NoteUserTime(::Window xid, Time time) {
  auto& x = X();
  if (time == CurrentTime || time == x.user_time) return;
  x.user_time = time;
  const unsigned long stamp = time;
  XChangeProperty(XDisplay(), xid, x.net_wm_user_time, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&stamp), 1);
}

// Waits (at most kMapWaitMs) for the server to report the window mapped or unmapped; other events
// stay queued in order. False when it did not in time.
bool WaitForMapState(::Window xid, int event_type) {
  Display* display = XDisplay();
  XFlush(display);
  struct Wanted {
    ::Window xid;
    int type;
  } wanted{xid, event_type};
  const auto matches = [](Display*, XEvent* e, XPointer arg) -> Bool {
    const auto* w = reinterpret_cast<const Wanted*>(arg);
    return e->type == w->type && e->xany.window == w->xid;
  };
  const std::uint64_t deadline = NowMs() + kMapWaitMs;
  XEvent event;
  while (!XCheckIfEvent(display, &event, matches, reinterpret_cast<XPointer>(&wanted))) {
    const std::uint64_t now = NowMs();
    if (now >= deadline) return false;
    pollfd fd{ConnectionNumber(display), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(deadline - now));
  }
  // Put back for the loop, which keeps the window's state from it.
  XPutBackEvent(display, &event);
  return true;
}

void SetInputFocus(::Window xid) {
  XSetInputFocus(XDisplay(), xid, RevertToParent, CurrentTime);
}

// A window below a modal dialog was clicked or given the keyboard: the dialog comes back on top
// with the keyboard, as desktop modality does. Given the clicked window while another program's
// dialog runs for this one, that dialog comes forward.
void BringModalForward(Window* clicked = nullptr) {
  Window* modal = InnermostModal();
  const auto& stack = UiLoop().modal_stack;
  if (!modal && clicked && clicked->HasNative() && !stack.empty() && !stack.back()) {
    BringChildProcessWindowsForward(XidOf(clicked));
    return;
  }
  if (!modal || !modal->HasNative()) return;
  native::Raise(*modal->Native());
  if (!MapDialogAgainOnTop(XidOf(modal))) SetInputFocus(XidOf(modal));
}

// Whether `window` is under work that showed another program's dialog (a save dialog) which is no
// longer on the screen: the work is only finishing.
bool HelperDialogGone(Window* window) {
  const auto& stack = UiLoop().modal_stack;
  if (stack.empty() || stack.back() || !X().helper_dialog_seen || !window->HasNative())
    return false;
  return !ChildProcessWindowShown(XidOf(window));
}

void HandleClientMessage(const XClientMessageEvent& e, Window* w) {
  auto& x = X();
  if (e.message_type != x.wm_protocols) return;
  const auto protocol = static_cast<Atom>(e.data.l[0]);
  if (protocol == x.wm_delete_window) {
    if (AcceptsInput(w)) w->DispatchCloseRequest();
  } else if (protocol == x.net_wm_ping) {
    // The manager asks whether the program still answers.
    XEvent reply{};
    reply.xclient = e;
    Display* display = XDisplay();
    reply.xclient.window = DefaultRootWindow(display);
    XSendEvent(display, reply.xclient.window, False,
               SubstructureRedirectMask | SubstructureNotifyMask, &reply);
  }
}

void HandleEvent(XEvent& e) {
  auto& loop = UiLoop();
  auto& x = X();
  Window* w = WindowOf(e.xany.window);
  if (!w) return;
  NativeWindow* native = w->Native();
  switch (e.type) {
    case MapNotify:
      native->mapped = true;
      w->RenewOpacity();
      w->Invalidate();
      break;
    case UnmapNotify:
      native->mapped = false;
      break;
    case Expose:
      if (e.xexpose.count == 0) w->Invalidate();
      break;
    case ConfigureNotify:
      if (e.xconfigure.width != native->size.w || e.xconfigure.height != native->size.h) {
        native->size = {e.xconfigure.width, e.xconfigure.height};
        w->Invalidate();
      }
      break;
    case ClientMessage:
      HandleClientMessage(e.xclient, w);
      break;
    case FocusIn:
    case FocusOut: {
      // A grab's coming and going (a global hotkey, the manager's move) is no change of keyboard.
      if (e.xfocus.mode == NotifyGrab || e.xfocus.mode == NotifyUngrab) break;
      if (e.xfocus.detail == NotifyInferior || e.xfocus.detail == NotifyPointer) break;
      if (e.type == FocusIn) {
        x.keyboard = native->xid;
        w->DispatchKeyboardFocus(true);
        if (!AcceptsInput(w)) BringModalForward();
      } else {
        if (x.keyboard == native->xid) x.keyboard = 0;
        w->DispatchKeyboardFocus(false);
      }
      break;
    }
    case LeaveNotify:
      // After a grab ends the pointer may be outside; while the manager grabs it, it is not.
      if (e.xcrossing.mode != NotifyGrab && e.xcrossing.detail != NotifyInferior)
        w->DispatchMouseLeave();
      break;
    case ButtonPress:
    case ButtonRelease: {
      const unsigned button = e.xbutton.button;
      if (e.type == ButtonPress) NoteUserTime(native->xid, e.xbutton.time);
      if (button == Button4 || button == Button5) {
        if (e.type == ButtonPress && AcceptsInput(w))
          w->DispatchMouseWheel(ToSkin(e.xbutton.x, e.xbutton.y), button == Button4 ? 1 : -1);
        break;
      }
      if (button != Button1) break;
      if (!AcceptsInput(w)) {
        if (e.type == ButtonPress) BringModalForward(w);
        break;
      }
      loop.last_press_pixels = {e.xbutton.x, e.xbutton.y};
      const Point p = ToSkin(e.xbutton.x, e.xbutton.y);
      if (e.type == ButtonPress)
        w->DispatchMouseDown(p);
      else
        w->DispatchMouseUp(p);
      break;
    }
    case MotionNotify:
      if (AcceptsInput(w)) w->DispatchMouseMove(ToSkin(e.xmotion.x, e.xmotion.y));
      break;
    case KeyPress: {
      NoteUserTime(native->xid, e.xkey.time);
      if (!AcceptsInput(w)) {
        if (HelperDialogGone(w)) x.keys_after_helper.push_back(e);
        break;
      }
      const KeySym sym = XLookupKeysym(&e.xkey, 0);
      DeliverKey(w, {TranslateKey(sym), (e.xkey.state & Mod1Mask) != 0});
      break;
    }
    default:
      break;
  }
}

// Drains the wake pipe; true when a termination signal came.
bool DrainWakePipe() {
  char bytes[64];
  while (read(X().wake_read, bytes, sizeof bytes) > 0) {
  }
  if (!termination_requested) return false;
  termination_requested = 0;
  return true;
}

Atom Intern(const char* name) {
  return XInternAtom(XDisplay(), name, False);
}

void SetAtomsProperty(::Window xid, const char* property, const std::vector<Atom>& atoms) {
  XChangeProperty(XDisplay(), xid, Intern(property), XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(atoms.data()),
                  static_cast<int>(atoms.size()));
}

// The area of the screen that windows may take (without the panels), from the window manager.
Rect UsableArea() {
  Display* display = XDisplay();
  const int screen = DefaultScreen(display);
  Rect area{0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen)};
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), Intern("_NET_WORKAREA"), 0, 4, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count >= 4) {
    const auto* v = reinterpret_cast<const long*>(data);
    const Rect work{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                    static_cast<int>(v[3])};
    const Rect both = area.Intersect(work);
    if (!both.Empty()) area = both;
  }
  if (data) XFree(data);
  return area;
}

// The frame the window manager put around a window (left, top), which a move of the window's
// position must leave out.
Point FrameOffset(::Window xid) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  Point offset;
  if (XGetWindowProperty(XDisplay(), xid, X().net_frame_extents, 0, 4, False, XA_CARDINAL, &type,
                         &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 4) {
    const auto* v = reinterpret_cast<const long*>(data);
    offset = {static_cast<int>(v[0]), static_cast<int>(v[2])};
  }
  if (data) XFree(data);
  return offset;
}

// The fixed size and the position the program asked for, which a manager takes when it maps the
// window (without a position given by the program it would place the window itself).
void SetNormalHints(const NativeWindow& window) {
  XSizeHints size_hints{};
  size_hints.flags = USPosition | PMinSize | PMaxSize;
  size_hints.x = window.asked_position.x;
  size_hints.y = window.asked_position.y;
  size_hints.min_width = size_hints.max_width = window.size.w;
  size_hints.min_height = size_hints.max_height = window.size.h;
  XSetWMNormalHints(XDisplay(), window.xid, &size_hints);
}

// A cursor drawn by the program: 32 x 32, each pixel a block on a HiDPI screen. X bitmaps keep the
// leftmost pixel in each byte's lowest bit. None when the server cannot make it.
::Cursor MakeCursor(const CursorImage& image) {
  Display* display = XDisplay();
  const int scale = UiLoop().scale;
  const int side = 32 * scale;
  const int row_bytes = side / 8;
  std::vector<char> shape(static_cast<std::size_t>(row_bytes) * side);
  std::vector<char> mask(shape.size());
  for (int y = 0; y < side && y / scale < static_cast<int>(image.rows.size()); ++y) {
    const std::string& row = image.rows[y / scale];
    for (int x = 0; x < side && x / scale < static_cast<int>(row.size()); ++x) {
      const std::size_t byte = static_cast<std::size_t>(y) * row_bytes + x / 8;
      const char bit = static_cast<char>(1 << (x % 8));
      if (row[x / scale] == 'X') {
        shape[byte] |= bit;
        mask[byte] |= bit;
      } else if (row[x / scale] == '.') {
        mask[byte] |= bit;
      }
    }
  }
  const ::Window root = DefaultRootWindow(display);
  const Pixmap shape_bits = XCreateBitmapFromData(display, root, shape.data(), side, side);
  const Pixmap mask_bits = XCreateBitmapFromData(display, root, mask.data(), side, side);
  XColor black{};
  XColor white{};
  white.red = white.green = white.blue = 0xFFFF;
  const ::Cursor made = XCreatePixmapCursor(display, shape_bits, mask_bits, &black, &white,
                                            static_cast<unsigned>(image.hot_spot.x * scale),
                                            static_cast<unsigned>(image.hot_spot.y * scale));
  XFreePixmap(display, shape_bits);
  XFreePixmap(display, mask_bits);
  return made;
}

}  // namespace

XWindowId XWindowOf(const Window* window) {
  return XidOf(window);
}

void HandleXEvent(XEvent& event) {
  HandleEvent(event);
}

void SetOwnWindowProperties(XWindowId xid, const std::string& title) {
  Display* display = XDisplay();
  std::string class_name = kWindowClass;
  XClassHint class_hint{class_name.data(), class_name.data()};
  XSetClassHint(display, xid, &class_hint);
  // The machine's name lets the manager trust the process id.
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    XChangeProperty(display, xid, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(host),
                    static_cast<int>(std::strlen(host)));
  }
  const long pid = getpid();
  XChangeProperty(display, xid, Intern("_NET_WM_PID"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
  Atom protocols[] = {X().wm_delete_window, X().net_wm_ping};
  XSetWMProtocols(display, xid, protocols, 2);
  // A window the user asked for (by a press just now) may take the keyboard when it appears.
  if (X().user_time != 0) {
    const unsigned long stamp = X().user_time;
    XChangeProperty(display, xid, X().net_wm_user_time, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&stamp), 1);
  }
  NativeWindow named;
  named.xid = xid;
  native::SetTitle(named, title);
}

bool MapAndWait(XWindowId xid) {
  XMapRaised(XDisplay(), xid);
  return WaitForMapState(xid, MapNotify);
}

void GiveKeyboard(XWindowId xid) {
  Display* display = XDisplay();
  XRaiseWindow(display, xid);
  if (X().window_manager) RequestActivation(xid, X().user_time);
  SetInputFocus(xid);
  XFlush(display);
}

void PutPixels(XWindowId xid, const Surface& pixels, Rect area) {
  Display* display = XDisplay();
  if (!display) return;
  area = area.Intersect({0, 0, pixels.PixelWidth(), pixels.PixelHeight()});
  if (area.Empty()) return;
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  // The stored pixels are 0x00RRGGBB words, which a 24-bit true-colour screen takes as they are.
  XImage* image =
      XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                   static_cast<unsigned>(pixels.PixelWidth()),
                   static_cast<unsigned>(pixels.PixelHeight()), 32, pixels.PixelWidth() * 4);
  if (!image) return;
  const bool as_stored = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 &&
                         image->green_mask == 0xFF00 && image->blue_mask == 0xFF &&
                         image->byte_order == LSBFirst;
  std::vector<gfx::Pixel> converted;
  if (as_stored) {
    image->data = reinterpret_cast<char*>(const_cast<gfx::Pixel*>(pixels.Row(0)));
  } else {
    // Another screen: the image gets its own memory and each pixel in the screen's format.
    XDestroyImage(image);
    image = XCreateImage(display, visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                         static_cast<unsigned>(area.w), static_cast<unsigned>(area.h), 32, 0);
    if (!image) return;
    converted.resize(static_cast<std::size_t>(image->bytes_per_line) * area.h / 4 + 1);
    image->data = reinterpret_cast<char*>(converted.data());
    const auto channel = [](unsigned value, unsigned long mask) {
      if (mask == 0) return 0ul;
      int shift = 0;
      while (((mask >> shift) & 1) == 0) ++shift;
      const unsigned long bits = mask >> shift;
      return ((value * bits + 127) / 255) << shift;
    };
    for (int y = 0; y < area.h; ++y) {
      const gfx::Pixel* row = pixels.Row(area.y + y) + area.x;
      for (int x = 0; x < area.w; ++x) {
        const gfx::Pixel p = row[x];
        XPutPixel(image, x, y,
                  channel((p >> 16) & 0xFF, image->red_mask) |
                      channel((p >> 8) & 0xFF, image->green_mask) |
                      channel(p & 0xFF, image->blue_mask));
      }
    }
  }
  GC gc = DefaultGC(display, screen);
  const int source_x = as_stored ? area.x : 0;
  const int source_y = as_stored ? area.y : 0;
  XPutImage(display, xid, gc, image, source_x, source_y, area.x, area.y,
            static_cast<unsigned>(area.w), static_cast<unsigned>(area.h));
  image->data = nullptr;  // the pixels are not the image's to free
  XDestroyImage(image);
  XFlush(display);
}

// ---- the native windows ----

namespace native {

std::unique_ptr<NativeWindow, NativeWindowDeleter> Create(Window& owner,
                                                          const WindowOptions& options,
                                                          Size pixels) {
  Display* display = XDisplay();
  if (!display) return nullptr;
  auto& x = X();
  const int screen = DefaultScreen(display);
  const bool tip = options.kind == WindowKind::kTip;
  XSetWindowAttributes attributes{};
  attributes.background_pixmap = None;  // no flash of a colour before the first picture
  attributes.border_pixel = 0;
  // A tip is the program's own business, as a toolkit's tooltips are: no manager frames it.
  attributes.override_redirect = tip ? True : False;
  attributes.event_mask = ExposureMask | StructureNotifyMask | KeyPressMask | ButtonPressMask |
                          ButtonReleaseMask | PointerMotionMask | LeaveWindowMask | FocusChangeMask;
  const Rect usable = UsableArea();
  const int left = usable.x + (usable.w - pixels.w) / 2;
  const int top = usable.y + (usable.h - pixels.h) / 2;
  const ::Window xid = XCreateWindow(
      display, RootWindow(display, screen), left, top, static_cast<unsigned>(pixels.w),
      static_cast<unsigned>(pixels.h), 0, CopyFromParent, InputOutput, CopyFromParent,
      CWBackPixmap | CWBorderPixel | CWOverrideRedirect | CWEventMask, &attributes);
  if (!xid) return nullptr;

  XWMHints wm_hints{};
  wm_hints.flags = InputHint | StateHint;
  wm_hints.input = True;
  wm_hints.initial_state = NormalState;
  XSetWMHints(display, xid, &wm_hints);
  SetOwnWindowProperties(xid, options.title);
  // Borderless: the skin draws the whole window.
  const long motif_hints[5] = {2 /* decorations given */, 0, 0 /* none */, 0, 0};
  const Atom motif = Intern("_MOTIF_WM_HINTS");
  XChangeProperty(display, xid, motif, motif, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(motif_hints), 5);
  SetAtomsProperty(xid, "_NET_WM_WINDOW_TYPE",
                   {Intern(tip ? "_NET_WM_WINDOW_TYPE_TOOLTIP" : "_NET_WM_WINDOW_TYPE_NORMAL")});
  if (tip)
    SetAtomsProperty(xid, "_NET_WM_STATE",
                     {Intern("_NET_WM_STATE_ABOVE"), Intern("_NET_WM_STATE_SKIP_TASKBAR")});
  if (auto it = x.cursors.find(UiLoop().current_cursor); it != x.cursors.end())
    XDefineCursor(display, xid, it->second);

  auto native = std::make_unique<NativeWindow>();
  native->xid = xid;
  native->owner = &owner;
  native->kind = options.kind;
  native->size = pixels;
  native->asked_position = {left, top};
  SetNormalHints(*native);
  x.windows[xid] = &owner;
  return std::unique_ptr<NativeWindow, NativeWindowDeleter>(native.release());
}

void Destroy(NativeWindow* window) {
  const std::unique_ptr<NativeWindow> owned(window);
  if (!owned) return;
  auto& x = X();
  x.windows.erase(owned->xid);
  if (x.keyboard == owned->xid) x.keyboard = 0;
  if (Display* display = XDisplay()) {
    XDestroyWindow(display, owned->xid);
    XFlush(display);
  }
}

unsigned long Handle(const NativeWindow& window) {
  return window.xid;
}

void SetTitle(NativeWindow& window, const std::string& title) {
  Display* display = XDisplay();
  // The legacy name as Latin-1 text where the title is plain ASCII (tools that read only it see it
  // right), the desktop's UTF-8 name always.
  const bool ascii =
      std::all_of(title.begin(), title.end(), [](char c) { return (c & 0x80) == 0; });
  const Atom legacy_type = ascii ? XA_STRING : X().utf8_string;
  const auto* text = reinterpret_cast<const unsigned char*>(title.c_str());
  const int length = static_cast<int>(title.size());
  XChangeProperty(display, window.xid, XA_WM_NAME, legacy_type, 8, PropModeReplace, text, length);
  XChangeProperty(display, window.xid, XA_WM_ICON_NAME, legacy_type, 8, PropModeReplace, text,
                  length);
  XChangeProperty(display, window.xid, Intern("_NET_WM_NAME"), X().utf8_string, 8, PropModeReplace,
                  text, length);
  XChangeProperty(display, window.xid, Intern("_NET_WM_ICON_NAME"), X().utf8_string, 8,
                  PropModeReplace, text, length);
}

void SetIcon(NativeWindow& window, const Surface& icon, gfx::Pixel key) {
  // Width, height, then the pixels as ARGB, each in a long (as the property's format 32 says).
  std::vector<unsigned long> data;
  data.reserve(icon.Pixels().size() + 2);
  data.push_back(static_cast<unsigned long>(icon.PixelWidth()));
  data.push_back(static_cast<unsigned long>(icon.PixelHeight()));
  for (const gfx::Pixel p : icon.Pixels()) data.push_back(p == key ? 0u : (p | 0xFF000000u));
  XChangeProperty(XDisplay(), window.xid, Intern("_NET_WM_ICON"), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(data.data()),
                  static_cast<int>(data.size()));
}

void SetSize(NativeWindow& window, Size pixels) {
  Display* display = XDisplay();
  window.size = pixels;
  SetNormalHints(window);
  XResizeWindow(display, window.xid, static_cast<unsigned>(pixels.w),
                static_cast<unsigned>(pixels.h));
  window.size = pixels;
  XFlush(display);
}

Point Position(const NativeWindow& window) {
  Display* display = XDisplay();
  Point p;
  ::Window child = None;
  XTranslateCoordinates(display, window.xid, DefaultRootWindow(display), 0, 0, &p.x, &p.y, &child);
  return p;
}

void MoveTo(NativeWindow& window, Point pixels) {
  Display* display = XDisplay();
  // The manager places the frame where the window is asked to go.
  const Point frame = FrameOffset(window.xid);
  window.asked_position = pixels;
  if (!window.mapped) SetNormalHints(window);
  XMoveWindow(display, window.xid, pixels.x - frame.x, pixels.y - frame.y);
  XFlush(display);
}

void CentreOnScreen(NativeWindow& window) {
  const Rect usable = UsableArea();
  MoveTo(window,
         {usable.x + (usable.w - window.size.w) / 2, usable.y + (usable.h - window.size.h) / 2});
}

bool PointerOnScreen(const NativeWindow&, Point& pixels) {
  return QueryPointerOnScreen(pixels.x, pixels.y);
}

void Show(NativeWindow& window, WindowKind kind) {
  Display* display = XDisplay();
  if (!window.mapped) window.mapped = MapAndWait(window.xid);
  // A tip leaves the keyboard where it is; any other window takes it (without a manager nobody
  // else would give it).
  if (kind != WindowKind::kTip) GiveKeyboard(window.xid);
  XFlush(display);
}

void Hide(NativeWindow& window) {
  Display* display = XDisplay();
  // Withdrawn, so the manager forgets it too (also while minimized).
  XWithdrawWindow(display, window.xid, DefaultScreen(display));
  if (window.mapped) WaitForMapState(window.xid, UnmapNotify);
  window.mapped = false;
  XFlush(display);
}

void Raise(NativeWindow& window) {
  Display* display = XDisplay();
  XRaiseWindow(display, window.xid);
  if (X().window_manager) RequestActivation(window.xid, X().user_time);
  XFlush(display);
}

void Activate(NativeWindow& window, unsigned long user_time) {
  Display* display = XDisplay();
  // A minimized window is shown again first.
  if (!window.mapped) XMapRaised(display, window.xid);
  if (WindowManagerRuns()) {
    RequestActivation(window.xid, user_time);
  } else {
    XRaiseWindow(display, window.xid);
    XSetInputFocus(display, window.xid, RevertToParent, user_time);
  }
  XFlush(display);
}

bool SetOpacity(NativeWindow& window, float opacity) {
  Display* display = XDisplay();
  if (opacity >= 1.0f) {
    XDeleteProperty(display, window.xid, X().net_wm_window_opacity);
  } else {
    const unsigned long value =
        static_cast<unsigned long>(static_cast<double>(std::max(opacity, 0.0f)) * 0xFFFFFFFFu);
    XChangeProperty(display, window.xid, X().net_wm_window_opacity, XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&value), 1);
  }
  XFlush(display);
  return true;
}

bool HasKeyboard(const NativeWindow& window) {
  return X().keyboard == window.xid;
}

void CapturePointer(NativeWindow& window, bool capture) {
  Display* display = XDisplay();
  if (capture) {
    XGrabPointer(display, window.xid, False,
                 ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                 GrabModeAsync, None, None, CurrentTime);
  } else {
    XUngrabPointer(display, CurrentTime);
  }
  XFlush(display);
}

void Present(NativeWindow& window, const Surface& back_buffer, Rect area) {
  PutPixels(window.xid, back_buffer, area);
}

void SetCursor(Cursor cursor) {
  Display* display = XDisplay();
  if (!display) return;
  auto& cursors = X().cursors;
  auto it = cursors.find(cursor);
  if (it == cursors.end()) {
    const auto image = X().cursor_images.find(cursor);
    const ::Cursor made = image != X().cursor_images.end() ? MakeCursor(image->second)
                          : cursor == Cursor::kHand        ? XCreateFontCursor(display, XC_hand2)
                                                           : None;
    if (made != None) it = cursors.emplace(cursor, made).first;
  }
  // The arrow is the desktop's own pointer, which the windows show by leaving theirs undefined
  // (making one from the cursor font would load the cursor theme's libraries at the start).
  if (it == cursors.end()) {
    for (const auto& [xid, owner] : X().windows) XUndefineCursor(display, xid);
    XFlush(display);
    return;
  }
  for (const auto& [xid, owner] : X().windows) XDefineCursor(display, xid, it->second);
  XFlush(display);
}

int DragThreshold() {
  return vt::win::DragThreshold();
}

bool BeginSystemDrag(NativeWindow& window, Point pointer) {
  // Only the manager moves windows here.
  if (!WindowManagerIgnoresMoves()) return false;
  BeginWindowManagerMove(window.xid, pointer.x, pointer.y);
  return true;
}

void BeginModal(NativeWindow& dialog, NativeWindow* owner, unsigned long foreign_owner,
                bool first_show) {
  if (!first_show) return;
  if (owner)
    MakeModalDialogOf(dialog.xid, owner->xid);
  else if (foreign_owner != 0)
    MakeTransientFor(dialog.xid, foreign_owner);
}

void EndModal(NativeWindow&) {}

void ReturnKeyboard(NativeWindow& window) {
  GiveKeyboard(window.xid);
}

void WaitForEvents(int wait_ms) {
  Display* display = XDisplay();
  if (XPending(display) == 0) {
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {X().wake_read, POLLIN, 0}};
    poll(fds, 2, wait_ms);
  }
  if (DrainWakePipe()) DeliverQuitRequest();
  while (XPending(display) > 0) {
    XEvent e;
    XNextEvent(display, &e);
    HandleEvent(e);
  }
}

void WakeUiLocked() {
  const int fd = X().wake_write;
  if (fd < 0) return;
  const char byte = 'w';
  // A full pipe already wakes the loop.
  [[maybe_unused]] const ssize_t written = write(fd, &byte, 1);
}

}  // namespace native

// ---- the loop ----

bool InitDisplay(std::string* error) {
  auto& loop = UiLoop();
  if (loop.display) return true;
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    if (error) *error = "no display is set";
    return false;
  }
  if (!OpenXDisplay()) {
    if (error) *error = "no X server answers";
    return false;
  }
  auto& x = X();
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    if (error) *error = std::string("cannot make the event loop's pipe: ") + std::strerror(errno);
    CloseXDisplay();
    return false;
  }
  x.wake_read = pipe_fds[0];
  x.wake_write = pipe_fds[1];
  // All the atoms in one round trip.
  const char* names[] = {"WM_PROTOCOLS",      "WM_DELETE_WINDOW",       "_NET_WM_PING",
                         "_NET_WM_USER_TIME", "_NET_WM_WINDOW_OPACITY", "_NET_FRAME_EXTENTS",
                         "UTF8_STRING"};
  Atom atoms[std::size(names)];
  XInternAtoms(XDisplay(), const_cast<char**>(names), static_cast<int>(std::size(names)), False,
               atoms);
  x.wm_protocols = atoms[0];
  x.wm_delete_window = atoms[1];
  x.net_wm_ping = atoms[2];
  x.net_wm_user_time = atoms[3];
  x.net_wm_window_opacity = atoms[4];
  x.net_frame_extents = atoms[5];
  x.utf8_string = atoms[6];
  x.window_manager = WindowManagerRuns();
  // A termination signal, a closed terminal or the end of the session ends the program in order,
  // through the loop: the outermost dialog decides.
  signal_wake_fd = x.wake_write;
  struct sigaction action {};
  action.sa_handler = &OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  action.sa_handler = &HangUpAsTermination;
  sigaction(SIGHUP, &action, nullptr);
  loop.display = true;
  return true;
}

void ShutdownDisplay() {
  auto& loop = UiLoop();
  if (!loop.display) return;
  auto& x = X();
  const std::vector<Window*> natives = loop.natives;
  for (Window* w : natives) w->MarkNativeGone();
  loop.display = false;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) std::signal(signal, SIG_DFL);
  {
    // Threads that still post must not write to a pipe that is going away.
    std::lock_guard lock(loop.posted_mutex);
    signal_wake_fd = -1;
    close(x.wake_write);
    close(x.wake_read);
    x.wake_write = x.wake_read = -1;
  }
  for (auto& [kind, cursor] : x.cursors) XFreeCursor(XDisplay(), cursor);
  x = XLoopState{};
  CloseXDisplay();
}

int DesktopScale(Size window) {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value ? value : "");
  };
  const std::optional<int> session = ScaleFromSession(env("GDK_SCALE"), env("QT_SCALE_FACTOR"));
  const int asked = session ? *session : ScaleFromDesktop("", "", DesktopResources());
  if (!XDisplay()) return asked;
  const Rect usable = UsableArea();
  return ScaleThatFits(asked, window.w, window.h, usable.w, usable.h);
}

bool WindowManagerRunning() {
  return WindowManagerRuns();
}

bool CompositingManagerRunning() {
  return CompositorRuns();
}

namespace native {

void RunLoopUntil(const std::atomic<bool>& done) {
  auto& loop = UiLoop();
  // The work may show another program's dialog; it belongs to the window under it.
  ::Window owner = 0;
  for (auto it = loop.modal_stack.rbegin(); it != loop.modal_stack.rend() && !owner; ++it)
    if (*it && (*it)->HasNative()) owner = XidOf(*it);
  // The other program's windows are looked for every tenth of a second.
  constexpr int kAdoptionPeriodMs = 100;
  std::uint64_t next_adoption = 0;
  while (!done) {
    PumpOnce(owner ? kAdoptionPeriodMs / 2 : kIdleWaitMs);
    if (owner && NowMs() >= next_adoption) {
      if (AdoptChildProcessWindows(owner)) X().helper_dialog_seen = true;
      next_adoption = NowMs() + kAdoptionPeriodMs;
    }
  }
}

void AfterModalWork() {
  X().helper_dialog_seen = false;
  std::vector<XEvent> held;
  held.swap(X().keys_after_helper);
  // After the command that ran the work has finished with its answer (a save has started), as if
  // they had come just then.
  if (!held.empty())
    PostToUi([held = std::move(held)]() mutable {
      for (XEvent& e : held) HandleEvent(e);
    });
}

}  // namespace native

void RegisterCursor(Cursor kind, const CursorImage& image) {
  auto& x = X();
  if (!UiLoop().display) return;
  // Made when first shown: making a cursor loads the cursor theme's libraries, which the window's
  // first picture does not need.
  x.cursor_images[kind] = image;
  if (auto it = x.cursors.find(kind); it != x.cursors.end()) {
    XFreeCursor(XDisplay(), it->second);
    x.cursors.erase(it);
  }
}

}  // namespace vt::win
