// The Linux side of the windows: SDL2 windows, events and message boxes, with Xlib where SDL does
// not reach (x11_display.h).
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <string_view>
#include <thread>

#include "platform/window/desktop_scale.h"
#include "platform/window/message_text.h"
#include "platform/window/window.h"
#include "platform/window/window_native.h"
#include "platform/window/x11_display.h"

namespace vt::win {

struct NativeWindow {
  SDL_Window* window = nullptr;
  Uint32 id = 0;
  Window* owner = nullptr;
};

namespace {

// The class of every window (WM_CLASS), named in the desktop entry as StartupWMClass.
constexpr char kWindowClass[] = "voxtape";

// What only the SDL loop keeps; the UI thread's, except wake_event (behind the posted mutex).
struct SdlState {
  Uint32 wake_event = 0;
  std::map<Uint32, Window*> windows;  // SDL window id -> window
  std::map<Cursor, SDL_Cursor*> cursors;
  // Keys pressed in a window after another program's dialog for it went away, before the work that
  // showed it has ended: they are the user's next keys, handled once it has.
  std::vector<SDL_Event> keys_after_helper;
  bool helper_dialog_seen = false;  // the running work's dialog has been on the screen
};

SdlState& Sdl() {
  static SdlState state;
  return state;
}

SDL_Window* SdlWindowOf(const Window* window) {
  return window && window->Native() ? window->Native()->window : nullptr;
}

Key TranslateKey(SDL_Keycode code) {
  switch (code) {
    case SDLK_F1:
      return Key::kF1;
    case SDLK_F2:
      return Key::kF2;
    case SDLK_F3:
      return Key::kF3;
    case SDLK_F4:
      return Key::kF4;
    case SDLK_F5:
      return Key::kF5;
    case SDLK_F6:
      return Key::kF6;
    case SDLK_F7:
      return Key::kF7;
    case SDLK_F8:
      return Key::kF8;
    case SDLK_F9:
      return Key::kF9;
    case SDLK_F10:
      return Key::kF10;
    case SDLK_F11:
      return Key::kF11;
    case SDLK_F12:
      return Key::kF12;
    case SDLK_ESCAPE:
      return Key::kEscape;
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
      return Key::kReturn;
    case SDLK_TAB:
      return Key::kTab;
    case SDLK_SPACE:
      return Key::kSpace;
    case SDLK_LEFT:
      return Key::kLeft;
    case SDLK_RIGHT:
      return Key::kRight;
    case SDLK_UP:
      return Key::kUp;
    case SDLK_DOWN:
      return Key::kDown;
    case SDLK_PAGEUP:
      return Key::kPageUp;
    case SDLK_PAGEDOWN:
      return Key::kPageDown;
    case SDLK_HOME:
      return Key::kHome;
    case SDLK_END:
      return Key::kEnd;
    default:
      return Key::kOther;
  }
}

Window* WindowOf(Uint32 native_id) {
  auto& windows = Sdl().windows;
  auto it = windows.find(native_id);
  return it == windows.end() ? nullptr : it->second;
}

// A window below a modal dialog was clicked or given the keyboard: the dialog comes back on top
// with the keyboard, as desktop modality does. Given the clicked window while another program's
// dialog runs for this one, that dialog comes forward.
void BringModalForward(Window* clicked = nullptr) {
  Window* modal = InnermostModal();
  const auto& stack = UiLoop().modal_stack;
  if (!modal && clicked && clicked->HasNative() && !stack.empty() && !stack.back()) {
    BringChildProcessWindowsForward(SdlWindowOf(clicked));
    return;
  }
  if (!modal) return;
  if (SDL_Window* native = SdlWindowOf(modal)) BringDialogForward(native);
}

// Whether `window` is under work that showed another program's dialog (a save dialog) which is no
// longer on the screen: the work is only finishing.
bool HelperDialogGone(Window* window) {
  const auto& stack = UiLoop().modal_stack;
  if (stack.empty() || stack.back() || !Sdl().helper_dialog_seen || !window->HasNative())
    return false;
  return !ChildProcessWindowShown(SdlWindowOf(window));
}

void HandleEvent(const SDL_Event& e) {
  auto& loop = UiLoop();
  switch (e.type) {
    case SDL_QUIT:
      // A termination signal or the session ending: the outermost dialog decides.
      DeliverQuitRequest();
      break;
    case SDL_WINDOWEVENT: {
      Window* w = WindowOf(e.window.windowID);
      if (!w) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SHOWN:
          w->RenewOpacity();
          w->Invalidate();
          break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
          w->Invalidate();
          break;
        case SDL_WINDOWEVENT_LEAVE:
          w->DispatchMouseLeave();
          break;
        case SDL_WINDOWEVENT_FOCUS_GAINED:
          w->DispatchKeyboardFocus(true);
          if (!AcceptsInput(w)) BringModalForward();
          break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
          w->DispatchKeyboardFocus(false);
          break;
        case SDL_WINDOWEVENT_CLOSE:
          if (AcceptsInput(w)) w->DispatchCloseRequest();
          break;
        default:
          break;
      }
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      Window* w = WindowOf(e.button.windowID);
      if (!w || e.button.button != SDL_BUTTON_LEFT) break;
      if (!AcceptsInput(w)) {
        if (e.type == SDL_MOUSEBUTTONDOWN) BringModalForward(w);
        break;
      }
      loop.last_press_pixels = {e.button.x, e.button.y};
      const Point p = ToSkin(e.button.x, e.button.y);
      if (e.type == SDL_MOUSEBUTTONDOWN)
        w->DispatchMouseDown(p);
      else
        w->DispatchMouseUp(p);
      break;
    }
    case SDL_MOUSEMOTION: {
      Window* w = WindowOf(e.motion.windowID);
      if (w && AcceptsInput(w)) w->DispatchMouseMove(ToSkin(e.motion.x, e.motion.y));
      break;
    }
    case SDL_MOUSEWHEEL: {
      Window* w = WindowOf(e.wheel.windowID);
      if (!w || !AcceptsInput(w) || e.wheel.y == 0) break;
      const int steps = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
      w->DispatchMouseWheel(ToSkin(e.wheel.mouseX, e.wheel.mouseY), steps);
      break;
    }
    case SDL_KEYDOWN: {
      Window* w = WindowOf(e.key.windowID);
      if (!w) break;
      if (!AcceptsInput(w)) {
        if (HelperDialogGone(w)) Sdl().keys_after_helper.push_back(e);
        break;
      }
      DeliverKey(w, {TranslateKey(e.key.keysym.sym), (e.key.keysym.mod & KMOD_ALT) != 0});
      break;
    }
    default:
      if (e.type == Sdl().wake_event) RunPosted();
      break;
  }
}

void HangUpAsTermination(int) {
  std::raise(SIGTERM);
}

// Sets a variable for the duration of a scope and puts back what was there (or nothing), so the
// programs Voxtape starts later see the person's own environment.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const char* value) : name_(name) {
    if (const char* previous = std::getenv(name)) previous_ = previous;
    set_ = setenv(name, value, 1) == 0;
  }
  ~ScopedEnvironment() {
    if (!set_) return;
    if (previous_)
      setenv(name_, previous_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  const char* name_;
  std::optional<std::string> previous_;
  bool set_ = false;
};

}  // namespace

// ---- the native windows ----

namespace native {

std::unique_ptr<NativeWindow, NativeWindowDeleter> Create(Window& owner,
                                                          const WindowOptions& options,
                                                          Size pixels) {
  Uint32 flags = SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN;
  if (options.kind == WindowKind::kTip)
    flags |= SDL_WINDOW_TOOLTIP | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR;
  SDL_Window* w = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                   SDL_WINDOWPOS_CENTERED, pixels.w, pixels.h, flags);
  if (!w) return nullptr;
  // Making the window's surface may remake the native window at its first position, so it is
  // made now, before anyone moves the window.
  SDL_GetWindowSurface(w);
  auto native = std::make_unique<NativeWindow>();
  native->window = w;
  native->id = SDL_GetWindowID(w);
  native->owner = &owner;
  Sdl().windows[native->id] = &owner;
  return std::unique_ptr<NativeWindow, NativeWindowDeleter>(native.release());
}

void Destroy(NativeWindow* window) {
  const std::unique_ptr<NativeWindow> owned(window);
  if (!owned) return;
  Sdl().windows.erase(owned->id);
  SDL_DestroyWindow(owned->window);
}

unsigned long Handle(const NativeWindow& window) {
  return X11WindowOf(window.window);
}

void SetTitle(NativeWindow& window, const std::string& title) {
  SDL_SetWindowTitle(window.window, title.c_str());
}

void SetIcon(NativeWindow& window, const Surface& icon, gfx::Pixel key) {
  std::vector<std::uint32_t> argb(icon.Pixels().size());
  std::transform(icon.Pixels().begin(), icon.Pixels().end(), argb.begin(),
                 [key](gfx::Pixel p) { return p == key ? 0u : (p | 0xFF000000u); });
  SDL_Surface* s =
      SDL_CreateRGBSurfaceWithFormatFrom(argb.data(), icon.PixelWidth(), icon.PixelHeight(), 32,
                                         icon.PixelWidth() * 4, SDL_PIXELFORMAT_ARGB8888);
  if (!s) return;
  SDL_SetWindowIcon(window.window, s);
  SDL_FreeSurface(s);
}

void SetSize(NativeWindow& window, Size pixels) {
  SDL_SetWindowSize(window.window, pixels.w, pixels.h);
}

Point Position(const NativeWindow& window) {
  Point p;
  SDL_GetWindowPosition(window.window, &p.x, &p.y);
  return p;
}

void MoveTo(NativeWindow& window, Point pixels) {
  SDL_SetWindowPosition(window.window, pixels.x, pixels.y);
}

void CentreOnScreen(NativeWindow& window) {
  SDL_SetWindowPosition(window.window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
}

bool PointerOnScreen(const NativeWindow& window, Point& pixels) {
  return vt::win::PointerOnScreen(window.window, pixels.x, pixels.y);
}

void Show(NativeWindow& window, WindowKind kind) {
  if (kind == WindowKind::kTip) {
    // Without a window manager every window that appears takes the keyboard; a tip hands it back.
    SDL_Window* keyboard = SDL_GetKeyboardFocus();
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "1");
    SDL_ShowWindow(window.window);
    SDL_SetHint(SDL_HINT_WINDOW_NO_ACTIVATION_WHEN_SHOWN, "0");
    if (keyboard && keyboard != window.window) SDL_SetWindowInputFocus(keyboard);
  } else {
    SDL_ShowWindow(window.window);
    SDL_RaiseWindow(window.window);
    // Without a window manager nobody else gives the new dialog the keyboard.
    SDL_SetWindowInputFocus(window.window);
  }
}

void Hide(NativeWindow& window) {
  SDL_HideWindow(window.window);
}

void Raise(NativeWindow& window) {
  SDL_RaiseWindow(window.window);
}

void Activate(NativeWindow& window, unsigned long user_time) {
  ActivateWindow(window.window, user_time);
}

bool SetOpacity(NativeWindow& window, float opacity) {
  return SDL_SetWindowOpacity(window.window, opacity) == 0;
}

bool HasKeyboard(const NativeWindow& window) {
  return SDL_GetKeyboardFocus() == window.window;
}

void CapturePointer(NativeWindow&, bool capture) {
  SDL_CaptureMouse(capture ? SDL_TRUE : SDL_FALSE);
}

void Present(NativeWindow& window, const Surface& back_buffer, Rect area) {
  SDL_Surface* screen = SDL_GetWindowSurface(window.window);
  if (!screen) return;
  area = area.Intersect({0, 0, screen->w, screen->h});
  if (area.Empty()) return;
  auto* pixels = static_cast<Uint8*>(screen->pixels) + area.y * screen->pitch +
                 area.x * screen->format->BytesPerPixel;
  SDL_ConvertPixels(area.w, area.h, SDL_PIXELFORMAT_RGB888, back_buffer.Row(area.y) + area.x,
                    back_buffer.PixelWidth() * 4, screen->format->format, pixels, screen->pitch);
  const SDL_Rect rect{area.x, area.y, area.w, area.h};
  SDL_UpdateWindowSurfaceRects(window.window, &rect, 1);
}

void SetCursor(Cursor cursor) {
  auto& cursors = Sdl().cursors;
  SDL_Cursor* c = nullptr;
  if (auto it = cursors.find(cursor); it != cursors.end()) {
    c = it->second;
  } else {
    const SDL_SystemCursor system =
        cursor == Cursor::kHand ? SDL_SYSTEM_CURSOR_HAND : SDL_SYSTEM_CURSOR_ARROW;
    c = SDL_CreateSystemCursor(system);
    cursors[cursor] = c;
  }
  if (c) SDL_SetCursor(c);
}

int DragThreshold() {
  return vt::win::DragThreshold();
}

bool BeginSystemDrag(NativeWindow& window, Point pointer) {
  // Only the manager moves windows here.
  if (!WindowManagerIgnoresMoves(window.window)) return false;
  BeginWindowManagerMove(window.window, pointer.x, pointer.y);
  return true;
}

void BeginModal(NativeWindow& dialog, NativeWindow* owner, unsigned long foreign_owner,
                bool first_show) {
  if (!first_show) return;
  if (owner)
    MakeModalDialogOf(dialog.window, owner->window);
  else if (foreign_owner != 0)
    MakeTransientFor(dialog.window, foreign_owner);
}

void EndModal(NativeWindow&) {}

void ReturnKeyboard(NativeWindow& window) {
  SDL_RaiseWindow(window.window);
  SDL_SetWindowInputFocus(window.window);
}

void WaitForEvents(int wait_ms) {
  SDL_Event e;
  if (SDL_WaitEventTimeout(&e, wait_ms)) {
    HandleEvent(e);
    while (SDL_PollEvent(&e)) HandleEvent(e);
  }
}

void WakeUiLocked() {
  if (Sdl().wake_event == 0) return;
  SDL_Event e{};
  e.type = Sdl().wake_event;
  SDL_PushEvent(&e);
}

}  // namespace native

// ---- the loop ----

bool InitDisplay(std::string* error) {
  auto& loop = UiLoop();
  if (loop.display) return true;
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Software pixels straight to the X server: no GL stack (tens of megabytes) for a 400 x 600
  // window.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // A window that just got the keyboard back (after a tip was shown) must still take the click
  // that follows at once.
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Before SDL opens the display: SDL keeps the handler it finds and puts it back on closing,
  // when late errors of its second connection are still read.
  InstallXErrorHandler();
  // Every window's class (WM_CLASS) is the desktop entry's, whatever the program file is called,
  // so the dock groups the windows under the launcher. SDL reads it from the environment (which a
  // person may set) while it starts; the program's children do not inherit it.
  const bool set_class = std::getenv("SDL_VIDEO_X11_WMCLASS") == nullptr &&
                         setenv("SDL_VIDEO_X11_WMCLASS", kWindowClass, 1) == 0;
  // The window types no text, so the input method it opens needs no compose sequences: reading
  // the locale's table (thousands of lines, twice) was the larger part of the display's start.
  const ScopedEnvironment no_compose("XCOMPOSEFILE", "/dev/null");
  // A recorder left open must not keep the screen from blanking and locking, as SDL's default
  // for games would (it also spares a message to the session bus at every start).
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  const bool started = SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS) == 0;
  if (set_class) unsetenv("SDL_VIDEO_X11_WMCLASS");
  if (!started) {
    if (error) *error = SDL_GetError();
    return false;
  }
  // Without a display SDL falls back to drawing off screen: the program would run where nobody
  // can see it, holding the single-instance lock.
  const char* driver = SDL_GetCurrentVideoDriver();
  const std::string_view name = driver != nullptr ? driver : "";
  if (name != "x11" && name != "wayland" && name != "windows") {
    if (error) *error = "no display answers";
    SDL_Quit();
    return false;
  }
  // A closed terminal or the end of the session (SIGHUP) ends the program in order, as SIGTERM
  // does: SDL turns that one into a quit event.
  std::signal(SIGHUP, &HangUpAsTermination);
  {
    std::lock_guard lock(loop.posted_mutex);
    Sdl().wake_event = SDL_RegisterEvents(1);
  }
  loop.display = true;
  return true;
}

void ShutdownDisplay() {
  auto& loop = UiLoop();
  if (!loop.display) return;
  for (auto& [kind, cursor] : Sdl().cursors) SDL_FreeCursor(cursor);
  Sdl().cursors.clear();
  const std::vector<Window*> natives = loop.natives;
  for (Window* w : natives) w->MarkNativeGone();
  loop.display = false;
  {
    // Threads that still post must not wake an event queue that is going away.
    std::lock_guard lock(loop.posted_mutex);
    Sdl().wake_event = 0;
  }
  CloseQueryConnection();
  SDL_Quit();
}

int DesktopScale(Size window) {
  auto env = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string_view(value ? value : "");
  };
  // The X resources only when the session's variables do not say: reading them takes a
  // connection of its own.
  const std::optional<int> session = ScaleFromSession(env("GDK_SCALE"), env("QT_SCALE_FACTOR"));
  const int asked = session ? *session : ScaleFromDesktop("", "", DesktopResources());
  SDL_Rect usable{};
  if (SDL_GetDisplayUsableBounds(0, &usable) != 0) return asked;
  return ScaleThatFits(asked, window.w, window.h, usable.w, usable.h);
}

bool WindowManagerRunning() {
  for (Window* w : UiLoop().natives)
    if (w->HasNative()) return WindowManagerRunsFor(SdlWindowOf(w));
  return false;
}

namespace native {

void RunLoopUntil(const std::atomic<bool>& done) {
  auto& loop = UiLoop();
  // The work may show another program's dialog; it belongs to the window under it.
  SDL_Window* owner = nullptr;
  for (auto it = loop.modal_stack.rbegin(); it != loop.modal_stack.rend() && !owner; ++it)
    if (*it && (*it)->HasNative()) owner = SdlWindowOf(*it);
  // The other program's windows are looked for every tenth of a second.
  constexpr int kAdoptionPeriodMs = 100;
  std::uint64_t next_adoption = 0;
  while (!done) {
    PumpOnce(owner ? kAdoptionPeriodMs / 2 : kIdleWaitMs);
    if (owner && NowMs() >= next_adoption) {
      if (AdoptChildProcessWindows(owner)) Sdl().helper_dialog_seen = true;
      next_adoption = NowMs() + kAdoptionPeriodMs;
    }
  }
}

void AfterModalWork() {
  Sdl().helper_dialog_seen = false;
  std::vector<SDL_Event> held;
  held.swap(Sdl().keys_after_helper);
  // After the command that ran the work has finished with its answer (a save has started), as if
  // they had come just then.
  if (!held.empty())
    PostToUi([held = std::move(held)] {
      for (const SDL_Event& e : held) HandleEvent(e);
    });
}

}  // namespace native

void RegisterCursor(Cursor kind, const CursorImage& image) {
  auto& loop = UiLoop();
  if (!loop.display) return;
  // The image is drawn for 32 x 32; on a HiDPI screen each of its pixels is a block.
  const int scale = loop.scale;
  const int side = 32 * scale;
  std::vector<Uint8> data(static_cast<std::size_t>(side) * side / 8);
  std::vector<Uint8> mask(data.size());
  for (int y = 0; y < side && y / scale < static_cast<int>(image.rows.size()); ++y) {
    const std::string& row = image.rows[y / scale];
    for (int x = 0; x < side && x / scale < static_cast<int>(row.size()); ++x) {
      const int byte = y * side / 8 + x / 8;
      const Uint8 bit = static_cast<Uint8>(0x80 >> (x % 8));
      if (row[x / scale] == 'X') {
        data[byte] |= bit;
        mask[byte] |= bit;
      } else if (row[x / scale] == '.') {
        mask[byte] |= bit;
      }
    }
  }
  SDL_Cursor* c = SDL_CreateCursor(data.data(), mask.data(), side, side, image.hot_spot.x * scale,
                                   image.hot_spot.y * scale);
  if (!c) return;
  auto& cursors = Sdl().cursors;
  if (auto it = cursors.find(kind); it != cursors.end()) SDL_FreeCursor(it->second);
  cursors[kind] = c;
}

void ShowMessageBox(const std::string& title, const std::string& text, MessageIcon icon) {
  SDL_MessageBoxButtonData ok{
      SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT | SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, "OK"};
  SDL_MessageBoxData box{};
  box.flags = icon == MessageIcon::kError ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
  box.title = title.c_str();
  // The box takes the text as its lines; the log below keeps it on one.
  const std::string lines = WrapMessageText(text);
  box.message = lines.c_str();
  box.numbuttons = 1;
  box.buttons = &ok;
  // Owned by the innermost open dialog, so a window manager keeps it above that dialog.
  box.window = SdlWindowOf(InnermostModal());
  int pressed = 0;
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  if (SDL_ShowMessageBox(&box, &pressed) != 0) {
    std::fprintf(stderr, "(no display to show the message: %s)\n", SDL_GetError());
  }
}

bool AskQuestion(const std::string& title, const std::string& text, const std::string& accept,
                 const std::string& decline) {
  // SDL lays the buttons out in the order given, the last one on the left.
  const SDL_MessageBoxButtonData buttons[] = {
      {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 0, decline.c_str()},
      {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 1, accept.c_str()},
  };
  SDL_MessageBoxData box{};
  box.flags = SDL_MESSAGEBOX_WARNING;
  box.title = title.c_str();
  const std::string lines = WrapMessageText(text);
  box.message = lines.c_str();
  box.numbuttons = 2;
  box.buttons = buttons;
  box.window = SdlWindowOf(InnermostModal());
  std::fprintf(stderr, "%s: %s [%s / %s]\n", title.c_str(), text.c_str(), accept.c_str(),
               decline.c_str());
  int pressed = 0;
  if (SDL_ShowMessageBox(&box, &pressed) != 0) return false;
  return pressed == 1;
}

}  // namespace vt::win
