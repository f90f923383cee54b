/*
 * Turns the clock, date, elapsed time, playback position, volume and sound bytes into digit cells
 * and bar shapes, and draws them on the skin pane through a refresh thread. The free functions are
 * pure: each cell holds 0 to 9, and any other value leaves the pane's own blank showing.
 * LoadPanelSkin stops any running worker, loads five skin images and starts a worker of a new
 * generation. Every kRefreshMs the worker rebuilds DisplayValues under the mutex and posts a
 * repaint to the UI thread, with at most one posted at a time. OnRefreshed samples the volume
 * sliders into atomics, advances the blink counters and invalidates, and Paint composes the pane
 * from the latest values.
 */
#include "skin/status_display.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include "platform/sys/clock.h"
#include "platform/sys/sys.h"
#include "skin/skin_archive.h"

namespace vt {
namespace {

// A digit character gives its value; any other character gives kBlankCell, which DrawCell leaves
// undrawn.
int CellOf(char c) {
  return c >= '0' && c <= '9' ? c - '0' : kBlankCell;
}

// The two cells of a value 0 ... 99.
void PutPair(int* cells, int value) {
  // Only the last two decimal digits are kept: 123 gives 2 and 3.
  cells[0] = value / 10 % 10;
  cells[1] = value % 10;
}

// Shows the pause symbol only for a paused recording or a paused playback; a pause flag without
// its running flag shows nothing.
bool PauseShown(const SessionView& s) {
  return (s.recording && s.recording_paused) || (s.playing && s.playback_paused);
}

}  // namespace

// The month becomes 1-based and the year full; epoch_seconds keeps the raw time_t, which later
// seeds PatternBars.
LocalTime LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  const std::tm parts = sys::LocalCalendarTime(now);
  LocalTime t;
  t.year = parts.tm_year + 1900;
  t.month = parts.tm_mon + 1;
  t.day = parts.tm_mday;
  t.hour = parts.tm_hour;
  t.minute = parts.tm_min;
  t.second = parts.tm_sec;
  t.epoch_seconds = static_cast<std::int64_t>(now);
  return t;
}

// Cells come as hh mm ss: 09:05:42 gives 0,9,0,5,4,2.
std::array<int, 6> ClockCells(const LocalTime& time) {
  std::array<int, 6> cells{};
  PutPair(&cells[0], time.hour);
  PutPair(&cells[2], time.minute);
  PutPair(&cells[4], time.second);
  return cells;
}

// A date_order of 1 puts the month first, and any other value puts the day first; the double
// modulo keeps the two-digit year in 0 to 99, so 2024 gives 24.
std::array<int, 6> DateCells(const LocalTime& time, int date_order) {
  std::array<int, 6> cells{};
  const bool month_first = date_order == 1;
  PutPair(&cells[0], month_first ? time.month : time.day);
  PutPair(&cells[2], month_first ? time.day : time.month);
  PutPair(&cells[4], ((time.year % 100) + 100) % 100);
  return cells;
}

std::array<int, 8> ElapsedCells(double seconds) {
  std::array<int, 8> cells{};
  if (!(seconds > 0)) return cells;  // also NaN
  // In whole hundredths, so that a value such as 7.29 s is not shown as 7.28 s.
  const auto hundredths = static_cast<std::int64_t>(std::floor(seconds * 100.0 + 1e-6));
  // Worked example: 3725.5 s gives 372550 hundredths and 3725 whole seconds, so 1 hour, 2 minutes,
  // 5 seconds and 50 hundredths, shown as 0,1,0,2,0,5,5,0.
  const std::int64_t whole = hundredths / 100;
  const std::int64_t hours = whole / 3600;
  // Past 99 hours the hour cells go blank while minutes, seconds and hundredths keep counting.
  if (hours > 99) {
    cells[0] = cells[1] = kBlankCell;
  } else {
    PutPair(&cells[0], static_cast<int>(hours));
  }
  PutPair(&cells[2], static_cast<int>(whole / 60 % 60));
  PutPair(&cells[4], static_cast<int>(whole % 60));
  PutPair(&cells[6], static_cast<int>(hundredths % 100));
  return cells;
}

// Reads the text's characters 0,1,3,4,6,7 into six cells, and the hundredths stay 0. For example
// "01:23:45" gives 0,1,2,3,4,5,0,0, and a short or non-digit text blanks the missing cells.
std::array<int, 8> PositionCells(std::string_view text) {
  std::array<int, 8> cells{};
  constexpr std::size_t kAt[] = {0, 1, 3, 4, 6, 7};
  for (std::size_t i = 0; i < std::size(kAt); ++i)
    cells[i] = kAt[i] < text.size() ? CellOf(text[kAt[i]]) : kBlankCell;
  cells[6] = cells[7] = 0;
  return cells;
}

std::array<int, 3> VolumeCells(int position) {
  // Clamping keeps three cells: 1234 shows 9,9,9 and 57 shows 0,5,7.
  position = std::clamp(position, 0, 999);
  return {position / 100, position / 10 % 10, position % 10};
}

ActivityBars SoundBars(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  ActivityBars bars{};
  for (int k = 0; k < kActivityBarCount; ++k) {
    ActivityBar& bar = bars[k];
    bar.x = 340 - 2 * k;
    if (bytes.empty()) continue;
    // Bar k reads byte (offset + k), wrapping around the buffer, as a signed value.
    const auto s = static_cast<std::int8_t>(bytes[(offset + k) % bytes.size()]);
    // Byte 70 gives v = 24 % 13 = 11, so top 73 and height 34; byte 80 gives v = -6 and height 0,
    // which Paint skips because it draws only positive heights.
    const int v = ((78 - s) * 3) % 13;  // -12 ... 12, with the sign of (78 - s)
    bar.top = 84 - v;
    bar.height = 2 * v + 12;
  }
  return bars;
}

ActivityBars PatternBars(std::int64_t epoch_seconds) {
  ActivityBars bars{};
  // Seeded by the wall-clock second, so the pattern stays the same for a whole second and changes
  // with the next one.
  std::minstd_rand random(static_cast<std::minstd_rand::result_type>(epoch_seconds));
  for (int k = 0; k < kActivityBarCount; ++k) {
    const int r = static_cast<int>(random() % 18);
    const int v = (r + 4) % 12;
    // v lies in 0 to 11, so each bar is 30 - 2v pixels tall from y 78 + v.
    bars[k] = {340 - 2 * k, 78 + v, 2 * (15 - v)};
  }
  return bars;
}

ActivityBars ProgressBars(int percent) {
  ActivityBars bars{};
  // Rounds down, so a bar is filled only once its whole share of the percentage is reached.
  const int filled = std::clamp(percent, 0, 100) * kActivityBarCount / 100;
  for (int k = 0; k < kActivityBarCount; ++k) {
    // Bar k stands 2k pixels left of the right end; the row fills from the left.
    const bool done = kActivityBarCount - 1 - k < filled;
    bars[k] = done ? ActivityBar{340 - 2 * k, 72, 25} : ActivityBar{340 - 2 * k, 95, 2};
  }
  return bars;
}

// ---- the state the panel shares with its refresh thread ----

struct CStatusDisplay::Shared {
  std::mutex mutex;  // guards everything below that is not atomic
  std::condition_variable wake;
  // Each start of the thread is a new generation; a thread goes on only while it is the current
  // one and running holds, so one that did not end in time never runs beside its successor.
  std::uint64_t generation = 0;
  bool running = false;
  std::uint64_t finished = 0;  // the latest generation that has left its loop
  StatusInputs inputs;
  int date_order = 0;
  // Shared, so the worker can ask the player for its position outside the lock while the UI thread
  // replaces it.
  std::shared_ptr<const PlayerPosition> player;
  DisplayValues values;

  // Written by the user-interface thread, read by the refresh thread.
  std::atomic<int> record_volume{0};
  std::atomic<int> play_volume{0};
  // A repaint is posted and not yet handled.
  std::atomic<bool> repaint_posted{false};

  // User-interface thread only: the panel while it lives.
  CStatusDisplay* panel = nullptr;
};

CStatusDisplay::CStatusDisplay(int id, StatusInputs inputs)
    : Control(id), shared_(std::make_shared<Shared>()) {
  shared_->inputs = std::move(inputs);
  // Posted repaints reach the panel through this pointer; the destructor clears it after stopping
  // the worker, so a repaint that is still queued finds null.
  shared_->panel = this;
}

CStatusDisplay::~CStatusDisplay() {
  StopWorker();
  shared_->panel = nullptr;
}

void CStatusDisplay::StopWorker() {
  if (!worker_.joinable()) return;
  // Clears running and wakes the worker, then waits at most kStopWaitMs for it to mark its
  // generation finished. It joins only a thread that has ended, so a refresh stuck in a slow
  // player call cannot block the UI thread.
  std::unique_lock lock(shared_->mutex);
  shared_->running = false;
  shared_->wake.notify_all();
  const std::uint64_t generation = shared_->generation;
  const bool ended = shared_->wake.wait_for(lock, std::chrono::milliseconds(kStopWaitMs),
                                            [&] { return shared_->finished == generation; });
  lock.unlock();
  if (ended) {
    worker_.join();
  } else {
    // It holds its own reference to the shared state and leaves at its next step.
    worker_.detach();
  }
}

// Returns 0 when loaded, or when no worker is wanted; 1 when an image is missing, leaving the
// panel unloaded so that Paint draws nothing; 2 when the thread cannot start.
int CStatusDisplay::LoadPanelSkin(int date_order) {
  StopWorker();
  {
    std::lock_guard lock(shared_->mutex);
    shared_->date_order = date_order;
  }

  loaded_ = false;
  glyphs_ = microphone_ = microphone_on_ = pause_ = pane_ = composed_ = gfx::Surface();
  gfx::Surface glyphs, microphone, microphone_on, pause, pane;
  if (!LoadSkinBitmapInto("bigletters.bmp", glyphs) ||
      !LoadSkinBitmapInto("microphone.bmp", microphone) ||
      !LoadSkinBitmapInto("microphoneOn.bmp", microphone_on) ||
      !LoadSkinBitmapInto("pauseon.bmp", pause) || !LoadSkinBitmapInto("pane.bmp", pane)) {
    Invalidate();
    return 1;
  }
  glyphs_ = std::move(glyphs);
  microphone_ = std::move(microphone);
  microphone_on_ = std::move(microphone_on);
  pause_ = std::move(pause);
  pane_ = std::move(pane);
  loaded_ = true;
  Invalidate();

  if (!shared_->inputs.run_worker) return 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(shared_->mutex);
    // The generation is raised under the lock before the thread exists, so the new thread's first
    // Refresh finds itself current.
    generation = ++shared_->generation;
    shared_->running = true;
  }
  try {
    worker_ = std::thread(Worker, shared_, generation);
  } catch (const std::system_error&) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->running = false;
    }
    loaded_ = false;
    glyphs_ = microphone_ = microphone_on_ = pause_ = pane_ = gfx::Surface();
    return 2;
  }
  return 0;
}

void CStatusDisplay::SetVolumeSources(std::function<int()> record, std::function<int()> play) {
  record_volume_ = std::move(record);
  play_volume_ = std::move(play);
  SampleVolumes();
}

// Runs on the UI thread, which alone calls the slider callbacks; the refresh thread reads only the
// atomics. A source that is not set reads as 0.
void CStatusDisplay::SampleVolumes() {
  shared_->record_volume = record_volume_ ? record_volume_() : 0;
  shared_->play_volume = play_volume_ ? play_volume_() : 0;
}

void CStatusDisplay::SetPlayerPosition(std::shared_ptr<const PlayerPosition> position) {
  std::lock_guard lock(shared_->mutex);
  shared_->player = std::move(position);
}

void CStatusDisplay::RefreshValues() {
  Refresh(*shared_, std::nullopt);
}

DisplayValues CStatusDisplay::Values() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->values;
}

bool CStatusDisplay::Refresh(Shared& shared, std::optional<std::uint64_t> worker) {
  // A thread refreshes only while it is the current one and should run.
  const auto stopped = [&] { return worker && (!shared.running || shared.generation != *worker); };
  std::unique_lock lock(shared.mutex);
  if (stopped()) return false;
  const StatusInputs& in = shared.inputs;
  // Rebuilt from scratch on every call, so values of an inactive state fall back to their
  // defaults. Recording wins over playing, and playing wins over a save.
  DisplayValues v;
  v.session = in.session ? in.session() : SessionView{};
  const LocalTime now = in.local_time ? in.local_time() : LocalTimeNow();
  v.clock = ClockCells(now);
  v.date = DateCells(now, shared.date_order);
  v.epoch_seconds = now.epoch_seconds;

  if (v.session.recording) {
    const double elapsed =
        in.advance_elapsed ? in.advance_elapsed(v.session.recording_paused) : 0.0;
    v.time = ElapsedCells(elapsed);
    v.sound = in.latest_sound ? in.latest_sound() : nullptr;
    // An empty buffer counts as no sound, so Paint falls back to PatternBars.
    if (v.sound && v.sound->empty()) v.sound = nullptr;
    v.volume = VolumeCells(shared.record_volume.load());
  } else if (v.session.playing) {
    // The player may take its time to answer: not under the lock.
    const std::shared_ptr<const PlayerPosition> player = shared.player;
    lock.unlock();
    const std::string text = player ? player->PositionText() : std::string();
    lock.lock();
    // The thread may have been stopped while the player answered; this second check keeps a
    // superseded thread from writing values.
    if (stopped()) return false;
    v.time = PositionCells(text);
    v.volume = VolumeCells(shared.play_volume.load());
  } else if (const int percent = in.save_percent ? in.save_percent() : -1; percent >= 0) {
    // The three-digit reading shows the percentage while a save runs.
    v.save_percent = std::min(percent, 100);
    v.volume = VolumeCells(v.save_percent);
  }
  shared.values = std::move(v);
  return true;
}

void CStatusDisplay::Worker(std::shared_ptr<Shared> shared, std::uint64_t generation) {
  sys::NameThisThread("vt-display");
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::milliseconds(kRefreshMs);
  auto next = Clock::now();
  while (Refresh(*shared, generation)) {
    // The exchange leaves at most one repaint queued, and OnRefreshed clears the flag, so a busy
    // UI thread does not collect a backlog. The lambda holds its own reference to the shared
    // state.
    if (!shared->repaint_posted.exchange(true)) {
      win::PostToUi([shared] {
        if (shared->panel) shared->panel->OnRefreshed();
      });
    }
    next += period;
    const auto now = Clock::now();
    // After an overrun the schedule restarts from now instead of firing back-to-back to catch up.
    if (next < now) next = now + period;  // fell behind: keep the period from here
    std::unique_lock lock(shared->mutex);
    // Returns true only when the stop condition holds; a timeout with the condition still false
    // goes on to the next refresh.
    if (shared->wake.wait_until(
            lock, next, [&] { return !shared->running || shared->generation != generation; }))
      break;
  }
  {
    std::lock_guard lock(shared->mutex);
    // The max keeps a late older thread from moving finished back below a newer generation.
    shared->finished = std::max(shared->finished, generation);
  }
  // Wakes StopWorker's timed wait.
  shared->wake.notify_all();
}

void CStatusDisplay::OnRefreshed() {
  shared_->repaint_posted = false;
  SampleVolumes();
  const SessionView session = Values().session;
  // Each refresh flips the counter's parity, and Paint lights the symbol on even counts, so it
  // blinks at the refresh rate.
  if (session.recording) microphone_counter_ = (microphone_counter_ + 1) % 1000;
  if (PauseShown(session)) pause_counter_ = (pause_counter_ + 1) % 101;
  if (session.recording || session.playing) ++activity_offset_;
  if (loaded_ && Parent()) Parent()->InvalidateRect(Bounds());
}

void CStatusDisplay::DrawCell(int x, int y, int digit) {
  if (digit < 0 || digit > 9) return;  // the pane's own blank cell shows
  // The glyph strip holds digit d at x = kCellWidth × d.
  gfx::CopyKeyed(composed_, {x, y, kCellWidth, kCellHeight}, glyphs_,
                 {kCellWidth * digit, 0, kCellWidth, kCellHeight}, kTransparencyKey);
}

void CStatusDisplay::Paint(gfx::Surface& target) {
  if (!loaded_) return;
  const DisplayValues v = Values();
  if (pane_.Scale() == target.Scale()) {
    composed_ = pane_;
  } else {
    // A pane drawn for another scale than the screen's is enlarged once, so that the glyphs
    // keep their own resolution.
    composed_ = gfx::Surface(pane_.Width(), pane_.Height(), 0, target.Scale());
    gfx::Copy(composed_, 0, 0, pane_, pane_.Bounds());
  }

  for (std::size_t i = 0; i < kClockX.size(); ++i) DrawCell(kClockX[i], kClockY, v.clock[i]);
  for (std::size_t i = 0; i < kDateX.size(); ++i) DrawCell(kDateX[i], kDateY, v.date[i]);
  for (std::size_t i = 0; i < kTimeX.size(); ++i) DrawCell(kTimeX[i], kTimeY, v.time[i]);
  for (std::size_t i = 0; i < kVolumeX.size(); ++i) DrawCell(kVolumeX[i], kVolumeY, v.volume[i]);

  const bool microphone_lit = v.session.recording && microphone_counter_ % 2 == 0;
  const gfx::Rect symbol{0, 0, kMicrophoneRect.w, kMicrophoneRect.h};
  gfx::CopyKeyed(composed_, kMicrophoneRect, microphone_lit ? microphone_on_ : microphone_, symbol,
                 kTransparencyKey);

  if (PauseShown(v.session) && pause_counter_ % 2 == 0) {
    gfx::CopyKeyed(composed_, kPauseRect, pause_, {0, 0, kPauseRect.w, kPauseRect.h},
                   kTransparencyKey);
  }

  if (v.save_percent >= 0) {
    for (const ActivityBar& bar : ProgressBars(v.save_percent))
      gfx::FillRect(composed_, {bar.x, bar.top, 1, bar.height}, kBarColour);
  } else if (v.session.recording || v.session.playing) {
    // A recording with sound follows its bytes; playback, or a recording with no buffer yet, shows
    // the pattern for the current second.
    const ActivityBars bars = v.session.recording && v.sound ? SoundBars(*v.sound, activity_offset_)
                                                             : PatternBars(v.epoch_seconds);
    for (const ActivityBar& bar : bars)
      if (bar.height > 0) gfx::FillRect(composed_, {bar.x, bar.top, 1, bar.height}, kBarColour);
  }

  const gfx::Rect at = Bounds();
  // The copy is clipped to both the pane's size and the control's bounds.
  gfx::Copy(target, at.x, at.y, composed_,
            {0, 0, std::min(composed_.Width(), at.w), std::min(composed_.Height(), at.h)});
}

}  // namespace vt
