// Between the window logic both systems share (window.cpp: controls, painting, input dispatch,
// dragging, timers, modal loops, posted work) and each system's native layer (window_x11.cpp on
// Linux, win32/ on Windows). Private to platform/window.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/window/window.h"

namespace vt::win {

// ---- kept by the shared logic; the native layer reads and calls it ----

struct Timer {
  TimerId id;
  Window* owner;
  int period_ms;
  std::uint64_t due_ms;
  std::function<void()> tick;
};

// The user-interface loop's process-wide state: only the UI thread touches it, except the
// posted queue, which is behind posted_mutex.
struct UiLoopState {
  bool display = false;              // set by the native layer's InitDisplay / ShutdownDisplay
  std::vector<Window*> natives;      // windows with a native window, in the order they got one
  std::vector<Window*> modal_stack;  // null: work under RunWhileModal, no window takes input
  std::vector<Timer> timers;
  TimerId next_timer = 1;
  std::function<bool(Window*, KeyStroke)> key_filter;
  Cursor current_cursor = Cursor::kArrow;
  int scale = 1;            // screen pixels per skin pixel
  Point last_press_pixels;  // the last button event's point in the window's screen pixels

  std::mutex posted_mutex;
  std::deque<std::function<void()>> posted;
};

UiLoopState& UiLoop();

// A monotonic clock in milliseconds.
std::uint64_t NowMs();

// Without a due timer the loop still looks round now and then; everything else (input, posted
// work) wakes it at once.
inline constexpr int kIdleWaitMs = 1000;

// Waits for input, posted work or the next timer (at most `longest_wait_ms`), handles what came,
// runs the due timers and presents the windows that changed.
void PumpOnce(int longest_wait_ms = kIdleWaitMs);
void RunPosted();
void RunDueTimers();
void PresentDirtyWindows();

// A point of a window in screen pixels, in the window's skin pixels (rounded down, also to the
// left of and above the window while it holds the pointer).
Point ToSkin(int x, int y);
// Input reaches only the innermost modal window while dialogs are stacked.
bool AcceptsInput(Window* window);
// The innermost open dialog that has a native window; none while another program's dialog runs.
Window* InnermostModal();
// A key pressed in `window`: the key filter sees it first (unless Alt is held), then the window.
void DeliverKey(Window* window, KeyStroke key);
// The session ends or the process is asked to stop: the outermost dialog decides.
void DeliverQuitRequest();

// ---- each system's native layer ----

namespace native {

// Makes a hidden borderless window of the client size `pixels` for `owner`; null on failure.
std::unique_ptr<NativeWindow, NativeWindowDeleter> Create(Window& owner,
                                                          const WindowOptions& options,
                                                          Size pixels);
// Destroys the native window (through NativeWindowDeleter).
void Destroy(NativeWindow* window);
// The window's handle for other programs and helpers (X window id, HWND); 0 without one.
unsigned long Handle(const NativeWindow& window);

void SetTitle(NativeWindow& window, const std::string& title);
void SetIcon(NativeWindow& window, const Surface& icon, gfx::Pixel key);
void SetSize(NativeWindow& window, Size pixels);
Point Position(const NativeWindow& window);
void MoveTo(NativeWindow& window, Point pixels);
void CentreOnScreen(NativeWindow& window);
// Where the pointer stands on the screen, in pixels; false when the system cannot say.
bool PointerOnScreen(const NativeWindow& window, Point& pixels);
void Show(NativeWindow& window, WindowKind kind);
void Hide(NativeWindow& window);
void Raise(NativeWindow& window);
void Activate(NativeWindow& window, unsigned long user_time);
bool SetOpacity(NativeWindow& window, float opacity);
bool HasKeyboard(const NativeWindow& window);
// The window keeps the pointer's events while a button is held (also outside it).
void CapturePointer(NativeWindow& window, bool capture);
// Puts `area` (stored pixels of `back_buffer`, which is the size of the window) on the screen.
void Present(NativeWindow& window, const Surface& back_buffer, Rect area);
void SetCursor(Cursor cursor);

// How far (screen pixels) the pointer must move with the button held before a press on the
// background becomes a drag of the window.
int DragThreshold();
// Where only the system may move windows, hands it a drag from the press at `pointer` (screen
// pixels) and returns true; false where the window follows the pointer itself.
bool BeginSystemDrag(NativeWindow& window, Point pointer);

// A modal loop starts for `dialog` (before it is shown; `first_show` when it has never been):
// `owner` is the dialog it opens over (null for none), `foreign_owner` another program's window
// it belongs to (0 for none).
void BeginModal(NativeWindow& dialog, NativeWindow* owner, unsigned long foreign_owner,
                bool first_show);
// The modal loop of `dialog` has ended; it is about to be hidden.
void EndModal(NativeWindow& dialog);
// After a modal dialog went away, the dialog underneath gets the keyboard back.
void ReturnKeyboard(NativeWindow& window);

// Keeps the loop going (painting, timers, posted work; no input) until `done`, while work of
// RunWhileModal runs on another thread; then, with the work over, lets the loop take input again.
void RunLoopUntil(const std::atomic<bool>& done);
void AfterModalWork();

// Waits at most `wait_ms` for the first event, then handles every event that is waiting.
void WaitForEvents(int wait_ms);
// Wakes the loop for posted work; called with UiLoop().posted_mutex held.
void WakeUiLocked();

}  // namespace native

}  // namespace vt::win
