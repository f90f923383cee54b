// The Windows side of the windows: borderless Win32 windows showing the back buffer through a DIB
// section, one message loop on the user-interface thread, a hidden message-only window that
// posted work wakes, cursors, icons and translucency.
#include <windows.h>
// After windows.h, which they need.
#include <dwmapi.h>
#include <windowsx.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>

#include "platform/win32/unicode.h"
#include "platform/window/desktop_scale.h"
#include "platform/window/message_text.h"
#include "platform/window/win32/win32_window.h"
#include "platform/window/window.h"
#include "platform/window/window_native.h"

namespace vt::win {

struct NativeWindow {
  HWND hwnd = nullptr;
  Window* owner = nullptr;
  WindowKind kind = WindowKind::kDialog;
  // The picture on the screen, kept for WM_PAINT: a top-down 32-bit DIB section, whose pixels are
  // laid out as a Surface's (0x00RRGGBB, little-endian).
  HDC memory_dc = nullptr;
  HBITMAP dib = nullptr;
  HGDIOBJ old_bitmap = nullptr;
  void* bits = nullptr;
  Size dib_size;
  HICON icon = nullptr;
  bool tracking_leave = false;
  int wheel_rest = 0;  // a wheel's turn that has not yet made a whole step
  bool layered = false;
  std::vector<HWND> disabled;  // the windows this modal dialog disabled
};

namespace {

constexpr wchar_t kDialogClass[] = L"VoxtapeWindow";
constexpr wchar_t kTipClass[] = L"VoxtapeTip";
constexpr wchar_t kWakeClass[] = L"VoxtapeWake";
constexpr UINT kWakeMessage = WM_APP + 1;
constexpr UINT_PTR kForeignLoopTimer = 1;
// How often timers and posted work run while a loop of the system's own (a message box) has the
// thread.
constexpr UINT kForeignLoopPeriodMs = 15;

struct Win32State {
  HINSTANCE instance = nullptr;
  bool classes = false;
  HWND wake = nullptr;                // behind the posted mutex: other threads post to it
  bool wake_pending = false;          // behind the posted mutex: a wake message is in the queue
  std::map<Cursor, HCURSOR> cursors;  // the program's own cursors
  int foreign_loops = 0;
  bool quit_posted = false;
};

Win32State& State() {
  static Win32State state;
  return state;
}

HWND HwndOf(const Window* window) {
  return window && window->Native() ? window->Native()->hwnd : nullptr;
}

Key TranslateKey(WPARAM vk) {
  if (vk >= VK_F1 && vk <= VK_F12)
    return static_cast<Key>(static_cast<int>(Key::kF1) + (vk - VK_F1));
  switch (vk) {
    case VK_ESCAPE:
      return Key::kEscape;
    case VK_RETURN:
      return Key::kReturn;
    case VK_TAB:
      return Key::kTab;
    case VK_SPACE:
      return Key::kSpace;
    case VK_LEFT:
      return Key::kLeft;
    case VK_RIGHT:
      return Key::kRight;
    case VK_UP:
      return Key::kUp;
    case VK_DOWN:
      return Key::kDown;
    case VK_PRIOR:
      return Key::kPageUp;
    case VK_NEXT:
      return Key::kPageDown;
    case VK_HOME:
      return Key::kHome;
    case VK_END:
      return Key::kEnd;
    default:
      return Key::kOther;
  }
}

// A window below a modal dialog was clicked or given the keyboard: the dialog comes back on top
// with the keyboard.
void BringModalForward() {
  if (HWND modal = HwndOf(InnermostModal())) SetForegroundWindow(modal);
}

HCURSOR CursorHandle(Cursor cursor) {
  if (auto it = State().cursors.find(cursor); it != State().cursors.end()) return it->second;
  return LoadCursorW(nullptr, cursor == Cursor::kHand ? IDC_HAND : IDC_ARROW);
}

void FreeDib(NativeWindow& w) {
  if (w.memory_dc) {
    SelectObject(w.memory_dc, w.old_bitmap);
    DeleteDC(w.memory_dc);
  }
  if (w.dib) DeleteObject(w.dib);
  w.memory_dc = nullptr;
  w.dib = nullptr;
  w.bits = nullptr;
  w.dib_size = {};
}

bool EnsureDib(NativeWindow& w, Size size) {
  if (w.dib && w.dib_size == size) return true;
  FreeDib(w);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = size.w;
  info.bmiHeader.biHeight = -size.h;  // top-down, as a Surface's rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  w.dib = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &w.bits, nullptr, 0);
  if (!w.dib) return false;
  w.memory_dc = CreateCompatibleDC(nullptr);
  w.old_bitmap = SelectObject(w.memory_dc, w.dib);
  w.dib_size = size;
  return true;
}

void HandleMouseButton(NativeWindow& nw, bool down, LPARAM lparam) {
  Window* w = nw.owner;
  if (!AcceptsInput(w)) {
    if (down) BringModalForward();
    return;
  }
  const int x = GET_X_LPARAM(lparam);
  const int y = GET_Y_LPARAM(lparam);
  UiLoop().last_press_pixels = {x, y};
  if (down)
    w->DispatchMouseDown(ToSkin(x, y));
  else
    w->DispatchMouseUp(ToSkin(x, y));
}

void HandleKey(NativeWindow& nw, UINT message, WPARAM vk, LPARAM lparam) {
  Window* w = nw.owner;
  if (!AcceptsInput(w)) return;
  // A system key comes with Alt held (bit 29), or alone for F10.
  const bool alt = message == WM_SYSKEYDOWN && (lparam & (1 << 29)) != 0;
  DeliverKey(w, {TranslateKey(vk), alt});
}

LRESULT CALLBACK WindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    return DefWindowProcW(hwnd, message, wparam, lparam);
  }
  auto* nw = reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (!nw || !nw->owner) return DefWindowProcW(hwnd, message, wparam, lparam);
  Window* w = nw->owner;
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (nw->memory_dc) {
        const RECT& r = ps.rcPaint;
        BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, nw->memory_dc, r.left, r.top,
               SRCCOPY);
      } else {
        w->Invalidate();
      }
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND:
      return 1;  // the picture covers the whole window
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      HandleMouseButton(*nw, message == WM_LBUTTONDOWN, lparam);
      return 0;
    case WM_MOUSEMOVE: {
      if (!nw->tracking_leave) {
        TRACKMOUSEEVENT track{sizeof(track), TME_LEAVE, hwnd, 0};
        nw->tracking_leave = TrackMouseEvent(&track) != FALSE;
      }
      if (AcceptsInput(w)) w->DispatchMouseMove(ToSkin(GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)));
      return 0;
    }
    case WM_MOUSELEAVE:
      nw->tracking_leave = false;
      w->DispatchMouseLeave();
      return 0;
    case WM_MOUSEWHEEL: {
      if (!AcceptsInput(w)) return 0;
      nw->wheel_rest += GET_WHEEL_DELTA_WPARAM(wparam);
      const int steps = nw->wheel_rest / WHEEL_DELTA;
      if (steps == 0) return 0;
      nw->wheel_rest -= steps * WHEEL_DELTA;
      POINT p{GET_X_LPARAM(lparam), GET_Y_LPARAM(lparam)};  // on the screen
      ScreenToClient(hwnd, &p);
      w->DispatchMouseWheel(ToSkin(p.x, p.y), steps);
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      const Key key = TranslateKey(wparam);
      HandleKey(*nw, message, wparam, lparam);
      // Alt+F4 and F10 are the program's (its close path, its keys), not the system menu's.
      if (message == WM_SYSKEYDOWN && key == Key::kOther)
        return DefWindowProcW(hwnd, message, wparam, lparam);
      return 0;
    }
    case WM_SYSCHAR:
      return 0;  // no menu to look a letter up in: no beep
    case WM_SYSCOMMAND:
      // Alt alone would enter the (invisible) system menu and swallow the next keys.
      if ((wparam & 0xFFF0) == SC_KEYMENU && lparam == 0) return 0;
      break;
    case WM_SETFOCUS:
      w->DispatchKeyboardFocus(true);
      if (!AcceptsInput(w)) BringModalForward();
      return 0;
    case WM_KILLFOCUS:
      w->DispatchKeyboardFocus(false);
      return 0;
    case WM_CLOSE:
      if (AcceptsInput(w)) w->DispatchCloseRequest();
      return 0;  // the program decides; the window is destroyed with its Window
    case WM_QUERYENDSESSION:
      // The session ends: the outermost dialog decides, as for a termination signal.
      if (!State().quit_posted) {
        State().quit_posted = true;
        PostToUi([] {
          State().quit_posted = false;
          DeliverQuitRequest();
        });
      }
      return TRUE;
    case WM_MOUSEACTIVATE:
      if (nw->kind == WindowKind::kTip) return MA_NOACTIVATE;
      break;
    case WM_SETCURSOR:
      if (LOWORD(lparam) == HTCLIENT) {
        ::SetCursor(CursorHandle(UiLoop().current_cursor));
        return TRUE;
      }
      break;  // over a disabled window: the system brings its modal dialog forward
    case WM_DPICHANGED:
      return 0;  // the window keeps the scale it was made at
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wparam, lparam);
}

LRESULT CALLBACK WakeProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case kWakeMessage: {
      {
        std::lock_guard lock(UiLoop().posted_mutex);
        State().wake_pending = false;
      }
      RunPosted();
      if (State().foreign_loops > 0) PresentDirtyWindows();
      return 0;
    }
    case WM_TIMER:
      if (wparam == kForeignLoopTimer) {
        RunPosted();
        RunDueTimers();
        PresentDirtyWindows();
      }
      return 0;
    default:
      return DefWindowProcW(hwnd, message, wparam, lparam);
  }
}

BOOL WINAPI ConsoleControl(DWORD event) {
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT || event == CTRL_CLOSE_EVENT) {
    PostToUi([] { DeliverQuitRequest(); });
    return TRUE;
  }
  return FALSE;
}

// Turns on the most exact DPI awareness the system has (the manifest may have done it already;
// the calls then fail harmlessly), so the window's pixels are the screen's.
void BecomeDpiAware() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using SetContext = BOOL(WINAPI*)(HANDLE);
  if (auto set_context = reinterpret_cast<SetContext>(
          reinterpret_cast<void*>(GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
    // DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2, then _PER_MONITOR_AWARE.
    if (set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-4))) ||
        set_context(reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-3))))
      return;
  }
  if (HMODULE shcore = LoadLibraryW(L"shcore.dll")) {
    using SetAwareness = HRESULT(WINAPI*)(int);
    if (auto set_awareness = reinterpret_cast<SetAwareness>(
            reinterpret_cast<void*>(GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
      if (SUCCEEDED(set_awareness(2))) return;  // PROCESS_PER_MONITOR_DPI_AWARE
    }
  }
  SetProcessDPIAware();
}

UINT SystemDpi() {
  HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using GetDpi = UINT(WINAPI*)();
  if (auto get_dpi = reinterpret_cast<GetDpi>(
          reinterpret_cast<void*>(GetProcAddress(user32, "GetDpiForSystem")))) {
    if (const UINT dpi = get_dpi()) return dpi;
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSX);
  ReleaseDC(nullptr, screen);
  return dpi > 0 ? static_cast<UINT>(dpi) : USER_DEFAULT_SCREEN_DPI;
}

RECT WorkAreaOf(HWND hwnd) {
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  HMONITOR monitor = hwnd ? MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY)
                          : MonitorFromPoint({0, 0}, MONITOR_DEFAULTTOPRIMARY);
  if (GetMonitorInfoW(monitor, &info)) return info.rcWork;
  RECT area{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  return area;
}

}  // namespace

HWND HandleToHwnd(unsigned long handle) {
  // Window handles carry 32 significant bits and are sign-extended between 32 and 64 bits.
  return reinterpret_cast<HWND>(static_cast<std::intptr_t>(static_cast<std::int32_t>(handle)));
}

HWND ModalOwnerHwnd() {
  return HandleToHwnd(ModalOwnerHandle());
}

ForeignLoopScope::ForeignLoopScope() {
  if (State().wake && State().foreign_loops++ == 0)
    SetTimer(State().wake, kForeignLoopTimer, kForeignLoopPeriodMs, nullptr);
}

ForeignLoopScope::~ForeignLoopScope() {
  if (State().wake && --State().foreign_loops == 0) KillTimer(State().wake, kForeignLoopTimer);
}

// ---- the native windows ----

namespace native {

std::unique_ptr<NativeWindow, NativeWindowDeleter> Create(Window& owner,
                                                          const WindowOptions& options,
                                                          Size pixels) {
  auto nw = std::make_unique<NativeWindow>();
  nw->owner = &owner;
  nw->kind = options.kind;
  const bool tip = options.kind == WindowKind::kTip;
  // A dialog keeps a system menu and a minimise box for its taskbar button's menu, though it
  // draws no frame.
  const DWORD style = tip ? WS_POPUP : WS_POPUP | WS_SYSMENU | WS_MINIMIZEBOX;
  const DWORD ex_style = tip ? WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE : 0;
  // Made where it is centred on the screen, as the first place before anyone moves it.
  const RECT work = WorkAreaOf(nullptr);
  const int x = work.left + (work.right - work.left - pixels.w) / 2;
  const int y = work.top + (work.bottom - work.top - pixels.h) / 2;
  nw->hwnd = CreateWindowExW(ex_style, tip ? kTipClass : kDialogClass,
                             win32::Widen(options.title).c_str(), style, x, y, pixels.w, pixels.h,
                             nullptr, nullptr, State().instance, nw.get());
  if (!nw->hwnd) return nullptr;
  return std::unique_ptr<NativeWindow, NativeWindowDeleter>(nw.release());
}

void Destroy(NativeWindow* window) {
  const std::unique_ptr<NativeWindow> owned(window);
  if (!owned) return;
  if (owned->hwnd) {
    SetWindowLongPtrW(owned->hwnd, GWLP_USERDATA, 0);
    for (HWND other : owned->disabled) EnableWindow(other, TRUE);
    DestroyWindow(owned->hwnd);
  }
  FreeDib(*owned);
  if (owned->icon) DestroyIcon(owned->icon);
}

unsigned long Handle(const NativeWindow& window) {
  return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(window.hwnd));
}

void SetTitle(NativeWindow& window, const std::string& title) {
  SetWindowTextW(window.hwnd, win32::Widen(title).c_str());
}

void SetIcon(NativeWindow& window, const Surface& icon, gfx::Pixel key) {
  const int w = icon.PixelWidth();
  const int h = icon.PixelHeight();
  BITMAPV5HEADER header{};
  header.bV5Size = sizeof(header);
  header.bV5Width = w;
  header.bV5Height = -h;
  header.bV5Planes = 1;
  header.bV5BitCount = 32;
  header.bV5Compression = BI_BITFIELDS;
  header.bV5RedMask = 0x00FF0000;
  header.bV5GreenMask = 0x0000FF00;
  header.bV5BlueMask = 0x000000FF;
  header.bV5AlphaMask = 0xFF000000;
  void* bits = nullptr;
  HDC screen = GetDC(nullptr);
  HBITMAP colour = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&header), DIB_RGB_COLORS,
                                    &bits, nullptr, 0);
  ReleaseDC(nullptr, screen);
  if (!colour) return;
  // The mask says nothing once the colour has alpha, but an icon must have one.
  const std::vector<std::uint8_t> mask_bits(static_cast<std::size_t>((w + 15) / 16 * 2) * h, 0);
  HBITMAP mask = CreateBitmap(w, h, 1, 1, mask_bits.data());
  auto* out = static_cast<std::uint32_t*>(bits);
  for (int y = 0; y < h; ++y) {
    const gfx::Pixel* in = icon.Row(y);
    for (int x = 0; x < w; ++x) out[y * w + x] = in[x] == key ? 0u : (in[x] | 0xFF000000u);
  }
  ICONINFO info{};
  info.fIcon = TRUE;
  info.hbmColor = colour;
  info.hbmMask = mask;
  HICON made = CreateIconIndirect(&info);
  DeleteObject(colour);
  DeleteObject(mask);
  if (!made) return;
  SendMessageW(window.hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(made));
  SendMessageW(window.hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(made));
  if (window.icon) DestroyIcon(window.icon);
  window.icon = made;
}

void SetSize(NativeWindow& window, Size pixels) {
  SetWindowPos(window.hwnd, nullptr, 0, 0, pixels.w, pixels.h,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

Point Position(const NativeWindow& window) {
  RECT r{};
  GetWindowRect(window.hwnd, &r);
  return {r.left, r.top};
}

void MoveTo(NativeWindow& window, Point pixels) {
  SetWindowPos(window.hwnd, nullptr, pixels.x, pixels.y, 0, 0,
               SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CentreOnScreen(NativeWindow& window) {
  RECT r{};
  GetWindowRect(window.hwnd, &r);
  const RECT work = WorkAreaOf(window.hwnd);
  MoveTo(window, {work.left + (work.right - work.left - (r.right - r.left)) / 2,
                  work.top + (work.bottom - work.top - (r.bottom - r.top)) / 2});
}

bool PointerOnScreen(const NativeWindow&, Point& pixels) {
  POINT p{};
  if (!GetCursorPos(&p)) return false;
  pixels = {p.x, p.y};
  return true;
}

void Show(NativeWindow& window, WindowKind kind) {
  if (kind == WindowKind::kTip) {
    ShowWindow(window.hwnd, SW_SHOWNOACTIVATE);
    SetWindowPos(window.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  } else {
    ShowWindow(window.hwnd, SW_SHOW);
    SetForegroundWindow(window.hwnd);
  }
}

void Hide(NativeWindow& window) {
  ShowWindow(window.hwnd, SW_HIDE);
}

void Raise(NativeWindow& window) {
  SetWindowPos(window.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (window.kind == WindowKind::kDialog) SetForegroundWindow(window.hwnd);
}

void Activate(NativeWindow& window, unsigned long) {
  if (IsIconic(window.hwnd)) ShowWindow(window.hwnd, SW_RESTORE);
  SetWindowPos(window.hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // The system lets a program take the foreground only while the user works with it, or when
  // the program the user started (a second start) allowed it.
  if (!SetForegroundWindow(window.hwnd)) FlashWindow(window.hwnd, TRUE);
}

bool SetOpacity(NativeWindow& window, float opacity) {
  if (!window.layered) {
    const LONG_PTR ex = GetWindowLongPtrW(window.hwnd, GWL_EXSTYLE);
    SetWindowLongPtrW(window.hwnd, GWL_EXSTYLE, ex | WS_EX_LAYERED);
    window.layered = true;
  }
  const auto alpha = static_cast<BYTE>(std::clamp(opacity, 0.0f, 1.0f) * 255.0f + 0.5f);
  return SetLayeredWindowAttributes(window.hwnd, 0, alpha, LWA_ALPHA) != FALSE;
}

bool HasKeyboard(const NativeWindow& window) {
  return GetForegroundWindow() == window.hwnd;
}

void CapturePointer(NativeWindow& window, bool capture) {
  if (capture)
    SetCapture(window.hwnd);
  else if (GetCapture() == window.hwnd)
    ReleaseCapture();
}

void Present(NativeWindow& window, const Surface& back_buffer, Rect area) {
  if (!EnsureDib(window, {back_buffer.PixelWidth(), back_buffer.PixelHeight()})) return;
  auto* bits = static_cast<gfx::Pixel*>(window.bits);
  for (int y = area.y; y < area.Bottom(); ++y)
    std::memcpy(bits + static_cast<std::size_t>(y) * window.dib_size.w + area.x,
                back_buffer.Row(y) + area.x, static_cast<std::size_t>(area.w) * sizeof(gfx::Pixel));
  HDC dc = GetDC(window.hwnd);
  if (!dc) return;
  BitBlt(dc, area.x, area.y, area.w, area.h, window.memory_dc, area.x, area.y, SRCCOPY);
  ReleaseDC(window.hwnd, dc);
  // What WM_PAINT asked for is on the screen now.
  const RECT done{area.x, area.y, area.Right(), area.Bottom()};
  ValidateRect(window.hwnd, &done);
}

void SetCursor(Cursor cursor) {
  // The cursor shows at once where the pointer is over one of the program's windows; WM_SETCURSOR
  // keeps it there.
  POINT p{};
  if (!GetCursorPos(&p)) return;
  HWND under = WindowFromPoint(p);
  for (Window* w : UiLoop().natives)
    if (HwndOf(w) == under) ::SetCursor(CursorHandle(cursor));
}

int DragThreshold() {
  // The system's drag rectangle, in skin pixels.
  return std::max(
      1, std::max(GetSystemMetrics(SM_CXDRAG), GetSystemMetrics(SM_CYDRAG)) / UiLoop().scale);
}

bool BeginSystemDrag(NativeWindow&, Point) {
  return false;  // the window follows the pointer itself
}

void BeginModal(NativeWindow& dialog, NativeWindow* owner, unsigned long foreign_owner,
                bool first_show) {
  if (first_show) {
    // An owned window stays above its owner and has no taskbar button of its own.
    HWND owner_hwnd = owner ? owner->hwnd : nullptr;
    if (!owner_hwnd && foreign_owner != 0 && IsWindow(HandleToHwnd(foreign_owner)))
      owner_hwnd = HandleToHwnd(foreign_owner);
    if (owner_hwnd)
      SetWindowLongPtrW(dialog.hwnd, GWLP_HWNDPARENT, reinterpret_cast<LONG_PTR>(owner_hwnd));
  }
  // As a modal dialog does, the program's other windows take no input meanwhile; a click on one
  // brings the dialog forward.
  for (Window* w : UiLoop().natives) {
    HWND other = HwndOf(w);
    if (!other || other == dialog.hwnd || w->Native()->kind == WindowKind::kTip) continue;
    if (IsWindowEnabled(other)) {
      EnableWindow(other, FALSE);
      dialog.disabled.push_back(other);
    }
  }
}

void EndModal(NativeWindow& dialog) {
  // Enabled again before the dialog is hidden, so the system hands the activation back to them.
  for (HWND other : dialog.disabled)
    if (IsWindow(other)) EnableWindow(other, TRUE);
  dialog.disabled.clear();
}

void ReturnKeyboard(NativeWindow& window) {
  SetForegroundWindow(window.hwnd);
  SetFocus(window.hwnd);
}

void WaitForEvents(int wait_ms) {
  MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(wait_ms), QS_ALLINPUT,
                              MWMO_INPUTAVAILABLE);
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      DeliverQuitRequest();
      continue;
    }
    DispatchMessageW(&msg);
  }
}

void WakeUiLocked() {
  auto& state = State();
  if (!state.wake || state.wake_pending) return;
  state.wake_pending = PostMessageW(state.wake, kWakeMessage, 0, 0) != FALSE;
}

}  // namespace native

// ---- the loop ----

bool InitDisplay(std::string* error) {
  auto& loop = UiLoop();
  auto& state = State();
  if (loop.display) return true;
  BecomeDpiAware();
  state.instance = GetModuleHandleW(nullptr);
  if (!state.classes) {
    WNDCLASSEXW dialog{};
    dialog.cbSize = sizeof(dialog);
    dialog.lpfnWndProc = &WindowProc;
    dialog.hInstance = state.instance;
    dialog.lpszClassName = kDialogClass;
    // The program's icon from its resources, where it has one.
    dialog.hIcon = LoadIconW(state.instance, MAKEINTRESOURCEW(1));
    WNDCLASSEXW tip = dialog;
    tip.lpszClassName = kTipClass;
    tip.hIcon = nullptr;
    tip.style = CS_SAVEBITS;  // shown briefly over other windows
    WNDCLASSEXW wake{};
    wake.cbSize = sizeof(wake);
    wake.lpfnWndProc = &WakeProc;
    wake.hInstance = state.instance;
    wake.lpszClassName = kWakeClass;
    if (!RegisterClassExW(&dialog) || !RegisterClassExW(&tip) || !RegisterClassExW(&wake)) {
      if (error) *error = "cannot register the window classes";
      return false;
    }
    state.classes = true;
  }
  HWND wake = CreateWindowExW(0, kWakeClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              state.instance, nullptr);
  if (!wake) {
    if (error) *error = "cannot make the message window";
    return false;
  }
  {
    std::lock_guard lock(loop.posted_mutex);
    state.wake = wake;
    state.wake_pending = false;
    // Work posted before the loop existed runs at its first turn.
    if (!loop.posted.empty()) native::WakeUiLocked();
  }
  SetConsoleCtrlHandler(&ConsoleControl, TRUE);
  loop.display = true;
  return true;
}

void ShutdownDisplay() {
  auto& loop = UiLoop();
  auto& state = State();
  if (!loop.display) return;
  const std::vector<Window*> natives = loop.natives;
  for (Window* w : natives) w->MarkNativeGone();
  for (auto& [kind, cursor] : state.cursors) DestroyCursor(cursor);
  state.cursors.clear();
  SetConsoleCtrlHandler(&ConsoleControl, FALSE);
  HWND wake = nullptr;
  {
    // Threads that still post must not wake a window that is going away.
    std::lock_guard lock(loop.posted_mutex);
    wake = state.wake;
    state.wake = nullptr;
    state.wake_pending = false;
  }
  if (wake) DestroyWindow(wake);
  loop.display = false;
}

int DesktopScale(Size window) {
  // 96 dots per inch is the system's 100 %; 150 % and up is 2, 250 % and up 3.
  const int asked = std::clamp(static_cast<int>((SystemDpi() + 48) / 96), 1, kLargestScale);
  const RECT work = WorkAreaOf(nullptr);
  return ScaleThatFits(asked, window.w, window.h, work.right - work.left, work.bottom - work.top);
}

bool WindowManagerRunning() {
  return true;  // the system places and stacks the windows
}

bool CompositingManagerRunning() {
  BOOL enabled = FALSE;
  return SUCCEEDED(DwmIsCompositionEnabled(&enabled)) && enabled;
}

unsigned long ServerTime() {
  return static_cast<unsigned long>(GetMessageTime());
}

namespace native {

void RunLoopUntil(const std::atomic<bool>& done) {
  // The work's own dialogs (owned by one of the windows, from the worker's thread) are served
  // by this loop too: it handles the messages they send.
  while (!done) PumpOnce();
}

void AfterModalWork() {}

}  // namespace native

void RegisterCursor(Cursor kind, const CursorImage& image) {
  auto& state = State();
  if (!UiLoop().display) return;
  // The image is drawn for 32 x 32; on a HiDPI screen each of its pixels is a block.
  const int scale = UiLoop().scale;
  const int side = 32 * scale;
  // A monochrome cursor: where the AND plane is 1 the screen shows through; where it is 0 the XOR
  // plane gives black (0) or white (1).
  std::vector<BYTE> and_plane(static_cast<std::size_t>(side) * side / 8, 0xFF);
  std::vector<BYTE> xor_plane(and_plane.size(), 0);
  for (int y = 0; y < side && y / scale < static_cast<int>(image.rows.size()); ++y) {
    const std::string& row = image.rows[y / scale];
    for (int x = 0; x < side && x / scale < static_cast<int>(row.size()); ++x) {
      const int byte = y * side / 8 + x / 8;
      const auto bit = static_cast<BYTE>(0x80 >> (x % 8));
      if (row[x / scale] == 'X') {
        and_plane[byte] &= static_cast<BYTE>(~bit);
      } else if (row[x / scale] == '.') {
        and_plane[byte] &= static_cast<BYTE>(~bit);
        xor_plane[byte] |= bit;
      }
    }
  }
  HCURSOR c = CreateCursor(state.instance, image.hot_spot.x * scale, image.hot_spot.y * scale, side,
                           side, and_plane.data(), xor_plane.data());
  if (!c) return;
  if (auto it = state.cursors.find(kind); it != state.cursors.end()) DestroyCursor(it->second);
  state.cursors[kind] = c;
  if (UiLoop().current_cursor == kind) native::SetCursor(kind);
}

void ShowMessageBox(const std::string& title, const std::string& text, MessageIcon icon) {
  std::fprintf(stderr, "%s: %s\n", title.c_str(), text.c_str());
  HWND owner = HwndOf(InnermostModal());
  // Without an owner the box still keeps the program's windows from input while it is up.
  UINT flags = MB_OK | MB_SETFOREGROUND | (owner ? 0 : MB_TASKMODAL);
  flags |= icon == MessageIcon::kError ? MB_ICONERROR : MB_ICONWARNING;
  const ForeignLoopScope serve_timers;
  MessageBoxW(owner, win32::Widen(WrapMessageText(text)).c_str(), win32::Widen(title).c_str(),
              flags);
}

}  // namespace vt::win
