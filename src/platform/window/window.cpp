// The window logic both systems share: controls, invalidation and painting into the back buffer,
// pointer and key dispatch, dragging by the background, timers, modal loops and posted work. What
// touches the system goes through window_native.h.
#include "platform/window/window.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/sys/startup_trace.h"
#include "platform/window/desktop_scale.h"
#include "platform/window/window_native.h"

namespace vt::win {

UiLoopState& UiLoop() {
  static UiLoopState state;
  return state;
}

std::uint64_t NowMs() {
  using std::chrono::duration_cast;
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  return static_cast<std::uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

Point ToSkin(int x, int y) {
  const int scale = UiLoop().scale;
  auto down = [scale](int v) { return v >= 0 ? v / scale : -((-v + scale - 1) / scale); };
  return {down(x), down(y)};
}

bool AcceptsInput(Window* window) {
  const auto& stack = UiLoop().modal_stack;
  return stack.empty() || stack.back() == window;
}

Window* InnermostModal() {
  const auto& stack = UiLoop().modal_stack;
  if (stack.empty() || !stack.back() || !stack.back()->HasNative()) return nullptr;
  return stack.back();
}

void DeliverKey(Window* window, KeyStroke key) {
  auto& loop = UiLoop();
  if (!key.alt && loop.key_filter && loop.key_filter(window, key)) return;
  window->DispatchKeyDown(key);
}

void DeliverQuitRequest() {
  const auto& stack = UiLoop().modal_stack;
  if (!stack.empty() && stack.front()) stack.front()->DispatchCloseRequest();
}

void RunDueTimers() {
  auto& loop = UiLoop();
  const std::uint64_t now = NowMs();
  std::vector<TimerId> due;
  for (const auto& t : loop.timers)
    if (t.due_ms <= now) due.push_back(t.id);
  for (TimerId id : due) {
    auto it = std::find_if(loop.timers.begin(), loop.timers.end(),
                           [id](const Timer& t) { return t.id == id; });
    if (it == loop.timers.end()) continue;  // stopped by an earlier tick
    it->due_ms = now + static_cast<std::uint64_t>(it->period_ms);
    auto tick = it->tick;  // the tick may stop its own timer
    tick();
  }
}

void RunPosted() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(UiLoop().posted_mutex);
    tasks.swap(UiLoop().posted);
  }
  for (auto& task : tasks) task();
}

void PresentDirtyWindows() {
  // A present may run a window's code that makes or destroys windows: a copy is walked.
  const std::vector<Window*> natives = UiLoop().natives;
  for (Window* w : natives)
    if (std::find(UiLoop().natives.begin(), UiLoop().natives.end(), w) != UiLoop().natives.end())
      w->PresentIfDirty();
}

namespace {

int MsToNextTimer(int longest_wait_ms) {
  std::uint64_t next = NowMs() + static_cast<std::uint64_t>(longest_wait_ms);
  for (const auto& t : UiLoop().timers) next = std::min(next, t.due_ms);
  const std::uint64_t now = NowMs();
  return next <= now ? 0 : static_cast<int>(next - now);
}

}  // namespace

void PumpOnce(int longest_wait_ms) {
  const int wait_ms = std::max(MsToNextTimer(longest_wait_ms), 1);
  if (UiLoop().display)
    native::WaitForEvents(wait_ms);
  else
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
  RunPosted();
  RunDueTimers();
  PresentDirtyWindows();
}

// ---- Control ----

Control::~Control() = default;

void Control::SetBounds(Rect bounds) {
  Invalidate();
  bounds_ = bounds;
  Invalidate();
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

void Control::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  Invalidate();
}

void Control::Invalidate() {
  if (parent_) parent_->Invalidate();
}

bool Control::Focused() const {
  return parent_ && parent_->FocusedControl() == this;
}

// ---- Window ----

void NativeWindowDeleter::operator()(NativeWindow* window) const {
  native::Destroy(window);
}

Window::Window(WindowOptions options) : options_(std::move(options)) {
  back_buffer_ = Surface(options_.size.w, options_.size.h, 0, UiLoop().scale);
}

Window::~Window() {
  auto& loop = UiLoop();
  std::erase_if(loop.timers, [this](const Timer& t) { return t.owner == this; });
  std::erase(loop.modal_stack, this);
  MarkNativeGone();
}

bool Window::CreateNative() {
  if (native_) return true;
  if (!UiLoop().display) return false;
  const int scale = back_buffer_.Scale();
  native_ =
      native::Create(*this, options_,
                     {std::max(options_.size.w, 1) * scale, std::max(options_.size.h, 1) * scale});
  if (!native_) return false;
  UiLoop().natives.push_back(this);
  keyboard_ = false;  // until the display says it has it
  SetDraggable(draggable_);
  return true;
}

void Window::SetDraggable(bool draggable) {
  draggable_ = draggable;
}

unsigned long Window::NativeHandle() const {
  return native_ ? native::Handle(*native_) : 0;
}

bool Window::HasNative() const {
  return native_ != nullptr;
}

void Window::MarkNativeGone() {
  if (!native_) return;
  std::erase(UiLoop().natives, this);
  native_.reset();
}

void Window::AddControl(std::unique_ptr<Control> control) {
  control->parent_ = this;
  controls_.push_back(std::move(control));
  Invalidate();
}

Control* Window::FindControl(int id) const {
  for (const auto& c : controls_)
    if (c->Id() == id) return c.get();
  return nullptr;
}

Control* Window::ControlAt(Point client) const {
  // Later controls lie on top.
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) {
    if ((*it)->Visible() && (*it)->Bounds().Contains(client)) return it->get();
  }
  return nullptr;
}

void Window::Invalidate() {
  dirty_ = true;
}

void Window::InvalidateRect(Rect area) {
  area = area.Intersect({0, 0, options_.size.w, options_.size.h});
  if (area.Empty()) return;
  if (!dirty_area_.Empty()) {
    const int right = std::max(area.Right(), dirty_area_.Right());
    const int bottom = std::max(area.Bottom(), dirty_area_.Bottom());
    area.x = std::min(area.x, dirty_area_.x);
    area.y = std::min(area.y, dirty_area_.y);
    area.w = right - area.x;
    area.h = bottom - area.y;
  }
  dirty_area_ = area;
}

void Window::PaintBackBuffer() {
  if (back_buffer_.GetSize() != options_.size)
    back_buffer_ = Surface(options_.size.w, options_.size.h, 0, back_buffer_.Scale());
  FillRect(back_buffer_, back_buffer_.Bounds(), 0);
  PaintBackground(back_buffer_);
  background_layer_ = back_buffer_;
  for (const auto& c : controls_)
    if (c->Visible()) c->Paint(back_buffer_);
}

void Window::PaintArea(Rect area) {
  if (background_layer_.GetSize() != back_buffer_.GetSize() ||
      back_buffer_.GetSize() != options_.size) {
    PaintBackBuffer();
    return;
  }
  Copy(back_buffer_, area.x, area.y, background_layer_, area);
  for (const auto& c : controls_)
    if (c->Visible() && !c->Bounds().Intersect(area).Empty()) c->Paint(back_buffer_);
}

void Window::PaintTo(Surface& target) {
  PaintBackBuffer();
  target = back_buffer_;
}

void Window::PresentIfDirty() {
  if ((!dirty_ && dirty_area_.Empty()) || !native_ || !shown_) return;
  Rect area{0, 0, back_buffer_.Width(), back_buffer_.Height()};
  if (dirty_) {
    PaintBackBuffer();
    area = back_buffer_.Bounds();
  } else {
    area = dirty_area_;
    PaintArea(area);
  }
  dirty_ = false;
  dirty_area_ = {};
  const int scale = back_buffer_.Scale();
  area = Rect{area.x * scale, area.y * scale, area.w * scale, area.h * scale}.Intersect(
      {0, 0, back_buffer_.PixelWidth(), back_buffer_.PixelHeight()});
  if (area.Empty()) return;
  native::Present(*native_, back_buffer_, area);
}

void Window::SetTitle(const std::string& title) {
  options_.title = title;
  if (native_) native::SetTitle(*native_, title);
}

void Window::SetIcon(const Surface& icon, gfx::Pixel key) {
  if (!native_ || icon.Empty()) return;
  native::SetIcon(*native_, icon, key);
}

void Window::SetClientSize(Size size) {
  options_.size = size;
  const int scale = back_buffer_.Scale();
  if (native_)
    native::SetSize(*native_, {std::max(size.w, 1) * scale, std::max(size.h, 1) * scale});
  Invalidate();
}

Point Window::NativePosition() const {
  return native_ ? native::Position(*native_) : Point{};
}

void Window::NativeMoveTo(Point pixels) {
  if (native_) native::MoveTo(*native_, pixels);
}

Point Window::ScreenPosition() const {
  const Point p = NativePosition();
  return ToSkin(p.x, p.y);
}

Point Window::PointerPixelsAt(Point client) const {
  // The display server's own answer: the window's known position trails the moves asked of it
  // while a drag runs, and the event's point is relative to where the window stood then.
  Point global;
  if (native_ && native::PointerOnScreen(*native_, global)) return global;
  const Point origin = NativePosition();
  const int scale = back_buffer_.Scale();
  return {origin.x + client.x * scale, origin.y + client.y * scale};
}

void Window::MoveTo(Point screen) {
  const int scale = back_buffer_.Scale();
  NativeMoveTo({screen.x * scale, screen.y * scale});
}

void Window::CentreOnScreen() {
  if (native_) native::CentreOnScreen(*native_);
}

void Window::Show() {
  shown_ = true;
  Invalidate();
  if (!native_) return;
  native::Show(*native_, options_.kind);
  PresentIfDirty();
  sys::MarkStartupStep("first picture");
}

void Window::Hide() {
  shown_ = false;
  if (native_) native::Hide(*native_);
}

void Window::Raise() {
  if (native_) native::Raise(*native_);
}

void Window::Activate(unsigned long user_time) {
  if (native_) native::Activate(*native_, user_time);
}

bool Window::SetOpacity(float opacity) {
  if (!native_ || !native::SetOpacity(*native_, opacity)) return false;
  opacity_ = opacity;
  return true;
}

void Window::RenewOpacity() {
  if (!native_ || opacity_ >= 1.0f) return;
  native::SetOpacity(*native_, opacity_);
  // GNOME's compositor on Wayland applies the opacity only once it draws the window, a moment
  // after the X server has mapped it, and nothing tells the program when: it is said again a few
  // times over the first two seconds.
  opacity_renewals_left_ = kOpacityRenewals;
  if (opacity_renewals_ != 0) return;
  opacity_renewals_ = StartTimer(kOpacityRenewalMs, [this] {
    if (native_) native::SetOpacity(*native_, opacity_);
    if (--opacity_renewals_left_ > 0) return;
    StopTimer(opacity_renewals_);
    opacity_renewals_ = 0;
  });
}

int Window::RunModal() {
  auto& loop = UiLoop();
  if (native_) {
    // A dialog over another window belongs to it: the system keeps it above its owner.
    Window* owner = InnermostModal();
    const bool owned = owner && owner != this && options_.kind == WindowKind::kDialog;
    native::BeginModal(*native_, owned ? owner->native_.get() : nullptr, foreign_owner_, !shown_);
  }
  modal_ended_ = false;
  in_modal_loop_ = true;
  loop.modal_stack.push_back(this);
  Show();
  while (!modal_ended_) PumpOnce();
  std::erase(loop.modal_stack, this);
  in_modal_loop_ = false;
  if (native_) native::EndModal(*native_);
  Hide();
  // The dialog underneath gets the keyboard back (nobody else does it without a window manager).
  if (!loop.modal_stack.empty() && loop.modal_stack.back() && loop.modal_stack.back()->native_ &&
      !loop.modal_stack.back()->modal_ended_) {
    native::ReturnKeyboard(*loop.modal_stack.back()->native_);
  }
  return modal_result_;
}

void Window::EndModal(int result) {
  modal_result_ = result;
  modal_ended_ = true;
  // Dialogs opened on top of this one end with it.
  auto& stack = UiLoop().modal_stack;
  auto it = std::find(stack.begin(), stack.end(), this);
  if (it == stack.end()) return;
  for (++it; it != stack.end(); ++it)
    if (*it) (*it)->modal_ended_ = true;
}

TimerId Window::StartTimer(int period_ms, std::function<void()> tick) {
  auto& loop = UiLoop();
  const TimerId id = loop.next_timer++;
  loop.timers.push_back(
      {id, this, period_ms, NowMs() + static_cast<std::uint64_t>(period_ms), std::move(tick)});
  return id;
}

void Window::StopTimer(TimerId id) {
  std::erase_if(UiLoop().timers, [id](const Timer& t) { return t.id == id; });
}

void Window::SetCursor(Cursor cursor) {
  auto& loop = UiLoop();
  if (!loop.display || loop.current_cursor == cursor) return;
  native::SetCursor(cursor);
  loop.current_cursor = cursor;
}

Point Window::PointerPosition() const {
  // Where the last pointer event put it: the display's own pointer query can lag behind.
  if (!pointer_inside_) return {-1, -1};
  return last_pointer_;
}

void Window::SetFocus(Control* control) {
  if (focused_ == control) return;
  Control* old = focused_;
  focused_ = control;
  if (old) old->OnFocusChanged(false);
  if (control) control->OnFocusChanged(true);
}

bool Window::IsActive() const {
  return native_ && native::HasKeyboard(*native_);
}

void Window::DispatchMouseDown(Point p) {
  last_pointer_ = p;
  pointer_inside_ = true;
  Control* c = ControlAt(p);
  if (c && c->LetsMouseThrough()) c = nullptr;
  if (c) {
    if (!c->Enabled()) return;
    pressed_ = c;
    if (native_) native::CapturePointer(*native_, true);
    SetFocus(c->TakesFocus() ? c : nullptr);
    c->OnMouseDown(p);
    return;
  }
  SetFocus(nullptr);
  OnBackgroundMouseDown(p);
  // A press that closed the window (the notice) starts no drag of it.
  if (draggable_ && native_ && !modal_ended_) {
    drag_window_start_ = NativePosition();
    const Point press = UiLoop().last_press_pixels;
    drag_pointer_start_ = {drag_window_start_.x + press.x, drag_window_start_.y + press.y};
    // Where only the system moves windows, it is handed the drag at the press, so the window
    // keeps the point that was pressed under the pointer; it ends the move at the release.
    if (native::BeginSystemDrag(*native_, drag_pointer_start_)) return;
    // Not a drag yet: a press and release where the pointer stands (a click, or what automation
    // and remote desktops send) must move nothing.
    drag_pending_ = true;
    native::CapturePointer(*native_, true);
  }
}

void Window::DispatchMouseUp(Point p) {
  if (native_) native::CapturePointer(*native_, false);
  if (dragging_) {
    const Point global = PointerPixelsAt(p);
    NativeMoveTo({drag_window_start_.x + global.x - drag_pointer_start_.x,
                  drag_window_start_.y + global.y - drag_pointer_start_.y});
  }
  if (dragging_ || drag_pending_) {
    dragging_ = false;
    drag_pending_ = false;
    OnBackgroundMouseUp(p);
    return;
  }
  if (Control* c = pressed_) {
    pressed_ = nullptr;
    c->OnMouseUp(p);
    return;
  }
  if (!ControlAt(p) || ControlAt(p)->LetsMouseThrough()) OnBackgroundMouseUp(p);
}

void Window::DispatchMouseMove(Point p) {
  last_pointer_ = p;
  pointer_inside_ = true;
  if (drag_pending_ || dragging_) {
    const Point global = PointerPixelsAt(p);
    if (drag_pending_) {
      const int threshold = native::DragThreshold() * back_buffer_.Scale();
      if (std::abs(global.x - drag_pointer_start_.x) <= threshold &&
          std::abs(global.y - drag_pointer_start_.y) <= threshold) {
        return;
      }
      drag_pending_ = false;
      dragging_ = true;
    }
    // The program moves the window itself, with the pointer held by it from the press to the
    // release: a move handed to the window manager would end on a release the window manager may
    // never see (a quick flick on a busy machine), and then swallow the next click.
    NativeMoveTo({drag_window_start_.x + global.x - drag_pointer_start_.x,
                  drag_window_start_.y + global.y - drag_pointer_start_.y});
    return;
  }
  if (pressed_) {
    pressed_->OnMouseMove(p);
    return;
  }
  Control* c = ControlAt(p);
  if (c && c->LetsMouseThrough()) c = nullptr;
  if (c != hovered_) {
    if (hovered_) hovered_->OnMouseLeave();
    hovered_ = c;
  }
  SetCursor(c && c->WantsHandCursor() ? Cursor::kHand : Cursor::kArrow);
  if (c) {
    OnPointerOverControl(c);
    if (c->Enabled()) c->OnMouseMove(p);
  }
}

void Window::DispatchMouseLeave() {
  pointer_inside_ = false;
  if (hovered_ && !pressed_) {
    hovered_->OnMouseLeave();
    hovered_ = nullptr;
  }
}

void Window::DispatchKeyDown(KeyStroke key) {
  OnKeyDown(key);
}

void Window::DispatchMouseWheel(Point client, int steps) {
  last_pointer_ = client;
  Control* c = ControlAt(client);
  if (c && c->Enabled() && !pressed_) c->OnMouseWheel(client, steps);
}

void Window::DispatchKeyboardFocus(bool has_keyboard) {
  if (keyboard_ == has_keyboard) return;
  keyboard_ = has_keyboard;
  // Controls show the focus only while the window has the keyboard.
  Invalidate();
}

void Window::OnKeyDown(KeyStroke key) {
  if (key.alt && key.key == Key::kF4) {
    OnCloseRequest();
    return;
  }
  if (focused_ && focused_->Enabled()) focused_->OnKeyDown(key.key);
}

// ---- the loop ----

void SetDisplayScale(int scale) {
  UiLoop().scale = std::clamp(scale, 1, kLargestScale);
}

int DisplayScale() {
  return UiLoop().scale;
}

bool DisplayAvailable() {
  return UiLoop().display;
}

void PostToUi(std::function<void()> task) {
  auto& loop = UiLoop();
  std::lock_guard lock(loop.posted_mutex);
  loop.posted.push_back(std::move(task));
  native::WakeUiLocked();
}

unsigned long ModalOwnerHandle() {
  const Window* owner = InnermostModal();
  if (!owner) {
    // While another program's dialog runs, its owner is the dialog under that mark.
    const auto& stack = UiLoop().modal_stack;
    for (auto it = stack.rbegin(); it != stack.rend() && !owner; ++it)
      if (*it && (*it)->HasNative()) owner = *it;
  }
  return owner ? owner->NativeHandle() : 0;
}

void RunWhileModal(std::function<void()> work) {
  auto& loop = UiLoop();
  std::atomic<bool> done{false};
  loop.modal_stack.push_back(nullptr);  // no window is the innermost: input goes nowhere
  std::thread worker([&] {
    work();
    done = true;
    PostToUi([] {});
  });
  native::RunLoopUntil(done);
  worker.join();
  std::erase(loop.modal_stack, nullptr);
  native::AfterModalWork();
}

void RunPendingWork() {
  RunPosted();
  RunDueTimers();
}

void SetKeyFilter(std::function<bool(Window*, KeyStroke)> filter) {
  UiLoop().key_filter = std::move(filter);
}

}  // namespace vt::win
