/*
 * Runs a recording on three threads. The UI thread opens the device and the file and marks pauses.
 * The device thread's WaveInCallback copies filled or partly filled buffers and queues them. One
 * writer thread appends the queue in order. Pauses are kept as cuts, which are spans of the
 * device's byte stream measured from its frame count, and the writer drops whatever part of each
 * copy falls inside one. The queue, the cuts, the latest buffer and the file each have their own
 * mutex, and an atomic lets only the first failure call the failure callback. OpenCaptureDevice
 * comes before StartCapture, and StopCapture drains the writer before the file closes.
 */
#include "audio/capture_engine.h"

#include <algorithm>
#include <limits>
#include <new>
#include <span>

#include "platform/sys/sys.h"

namespace vt::audio {

namespace {

// End of a cut whose pause is not resumed yet. Write treats it as lying beyond every stream
// position, so all sound after the pause is left out until ResumeCapture closes the cut.
constexpr std::uint64_t kOpenEnded = std::numeric_limits<std::uint64_t>::max();

}  // namespace

// Only narrows the choice's 32-bit fields; the frame and rate sizes come from the three-argument
// overload.
WaveFormat MakeWaveFormat(const FormatChoice& choice) {
  return MakeWaveFormat(static_cast<std::uint16_t>(choice.channels),
                        static_cast<std::uint32_t>(choice.samples_per_sec),
                        static_cast<std::uint16_t>(choice.bits_per_sample));
}

CAviFile::CAviFile(CaptureDeviceFactory factory, std::uint64_t data_limit)
    : factory_(std::move(factory)), wave_file_(data_limit) {}

CAviFile::~CAviFile() {
  // Any one of an open device, a joinable writer or an open file means a recording was left
  // unfinished. StopCapture finishes whichever of these parts is present.
  if (device_ || writer_thread_.joinable() || file_open_.load()) (void)StopCapture();
}

std::error_code CAviFile::OpenWaveFile(const std::string& path) {
  file_format_ = MakeWaveFormat(format_choice_);
  std::lock_guard lock(file_mutex_);
  // A new file starts a new recording: the previous recording's first error and failure are
  // forgotten, so Fail can report again.
  write_error_.clear();
  failure_ = Failure::kNone;
  const std::error_code error = wave_file_.OpenWaveFile(path, file_format_);
  // file_open_ mirrors the writer's state, so the device thread can test it without taking
  // file_mutex_.
  file_open_ = wave_file_.IsOpen();
  return error;
}

std::error_code CAviFile::OpenCaptureDevice() {
  // A second open while a device exists is refused, leaving the running recording untouched.
  if (device_) return std::make_error_code(std::errc::device_or_resource_busy);
  device_format_ = MakeWaveFormat(format_choice_);
  capture_buffer_bytes_ = CaptureBufferBytesFor(device_format_.nSamplesPerSec);
  // Everything the device thread reads is reset before the device exists and can send a notice.
  requeue_count_ = 0;
  handed_over_.fill(0);
  paused_ = false;
  {
    std::lock_guard lock(cut_mutex_);
    cuts_.clear();
  }
  SetLatest({});

  CaptureFormat format;
  format.channels = device_format_.nChannels;
  format.samples_per_sec = device_format_.nSamplesPerSec;
  // Only 8- and 16-bit samples map to a device format. Any other width fails here, before a device
  // is made.
  if (device_format_.wBitsPerSample == 8) {
    format.sample_format = SampleFormat::kU8;
  } else if (device_format_.wBitsPerSample == 16) {
    format.sample_format = SampleFormat::kS16Le;
  } else {
    return std::make_error_code(std::errc::invalid_argument);
  }
  // A null factory, or a factory that yields nothing, is reported as no device.
  if (factory_) device_ = factory_();
  if (!device_) return std::make_error_code(std::errc::no_such_device);

  // Set before Open hands the device its callback, and cleared again when the open fails.
  requeue_enabled_ = true;
  const std::error_code error = device_->Open(
      format,
      [this](CaptureNotice notice, CaptureBuffer* header) { WaveInCallback(notice, header); });
  if (error) {
    requeue_enabled_ = false;
    device_.reset();
    return error;
  }
  // StartWriter empties the queue, so the writer starts before any buffer is queued rather than
  // after.
  StartWriter();
  // A block that cannot be allocated leaves a null block and an empty header, and
  // RequeueCaptureBuffer later skips that slot.
  for (int k = 0; k < kCaptureBufferCount; ++k) {
    try {
      blocks_[k] = std::make_unique_for_overwrite<std::uint8_t[]>(capture_buffer_bytes_);
    } catch (const std::bad_alloc&) {
      continue;  // the device runs with fewer buffers
    }
    headers_[k] = CaptureBuffer{blocks_[k].get(), capture_buffer_bytes_, 0};
    (void)device_->AddBuffer(&headers_[k]);
  }
  return {};
}

std::error_code CAviFile::StartCapture() {
  if (!device_) return std::make_error_code(std::errc::bad_file_descriptor);
  return device_->Start();
}

std::uint64_t CAviFile::StreamPosition() const {
  if (!device_) return 0;
  // Frames times frame size gives a byte offset in the same stream the writer counts, so cuts line
  // up with queued bytes. Example: 8000 frames of 16-bit stereo (nBlockAlign 4) is byte 32000.
  return device_->FramesCaptured() * device_format_.nBlockAlign;
}

void CAviFile::PauseCapture() {
  if (paused_) return;
  const std::uint64_t position = StreamPosition();
  {
    std::lock_guard lock(cut_mutex_);
    // Cuts are appended in time order and so stay sorted by position, which the single pass in
    // Write relies on.
    cuts_.push_back({position, kOpenEnded});
  }
  paused_ = true;
}

void CAviFile::ResumeCapture() {
  if (!paused_) return;
  const std::uint64_t position = StreamPosition();
  {
    std::lock_guard lock(cut_mutex_);
    if (!cuts_.empty() && cuts_.back().end == kOpenEnded) {
      // The max keeps end from preceding begin, so a cut never spans a negative length.
      cuts_.back().end = std::max(position, cuts_.back().begin);
    }
  }
  paused_ = false;
}

std::error_code CAviFile::StopCapture() {
  // Cleared first, so that buffers the reset hands back are copied but not queued to the device
  // again.
  requeue_enabled_ = false;
  if (device_) {
    (void)device_->Stop();
    (void)device_->Reset();  // the partly filled buffer comes back with its bytes
  }
  // Drained before Close, so the close notice's CloseWaveFile cannot run ahead of bytes still
  // waiting in the queue.
  StopWriter();  // every copy the reset produced is in the file now
  if (device_) {
    (void)device_->Close();  // the close notice frees the blocks and closes the file
    device_.reset();
  }
  // Also when no close notice came: the device never opened.
  FreeCaptureBlocks();
  // Repeating the free and the close is harmless: each acts only on what is still there.
  CloseWaveFile();
  // Clears the per-recording state so the next OpenCaptureDevice starts with a zero count and no
  // pauses.
  requeue_count_ = 0;
  paused_ = false;
  {
    std::lock_guard lock(cut_mutex_);
    cuts_.clear();
  }
  return WriteError();
}

void CAviFile::WaveInCallback(CaptureNotice notice, CaptureBuffer* header) {
  // The header's place in headers_ tells which buffer it is. Null or a pointer from elsewhere
  // gives an index outside 0..15, and that buffer is treated as not ours.
  const std::ptrdiff_t index = header != nullptr ? header - headers_.data() : -1;
  const bool ours = index >= 0 && index < kCaptureBufferCount;
  switch (notice) {
    case CaptureNotice::kOpen:
      SetLatest({});
      break;
    case CaptureNotice::kProgress: {
      // The part of the buffer being filled that the writer has not had yet, in whole frames.
      if (!ours) break;
      const std::uint32_t frame = std::max<std::uint16_t>(device_format_.nBlockAlign, 1);
      // Only whole frames go over, so no frame is split between two queue items. Example:
      // nBlockAlign 4, 1030 bytes recorded and 512 handed over: recorded rounds down to 1028, and
      // bytes 512..1027 (516 of them) are queued.
      std::uint32_t recorded = std::min(header->bytes_recorded, header->length);
      recorded -= recorded % frame;
      std::uint32_t& handed = handed_over_[static_cast<std::size_t>(index)];
      if (recorded <= handed) break;
      // Only the new part is copied, so its queue item starts at offset 0.
      std::shared_ptr<const std::vector<std::uint8_t>> copy;
      try {
        copy = std::make_shared<const std::vector<std::uint8_t>>(header->data + handed,
                                                                 header->data + recorded);
      } catch (const std::bad_alloc&) {
        break;  // left for the data notice
      }
      QueueForWriter(std::move(copy), 0, recorded - handed);
      handed = recorded;
      break;
    }
    case CaptureNotice::kData: {
      if (header == nullptr) break;
      const std::uint32_t recorded = std::min(header->bytes_recorded, header->length);
      std::uint32_t handed = 0;
      if (ours) {
        // The progress share is capped at what the buffer finally holds, and the counter is reset
        // because the buffer is refilled from its start.
        handed = std::min(handed_over_[static_cast<std::size_t>(index)], recorded);
        handed_over_[static_cast<std::size_t>(index)] = 0;
      }
      std::shared_ptr<const std::vector<std::uint8_t>> copy;
      try {
        // The whole buffer is copied, not just its rest, because the same copy also becomes the
        // latest buffer for the activity bars.
        copy = std::make_shared<const std::vector<std::uint8_t>>(header->data,
                                                                 header->data + recorded);
      } catch (const std::bad_alloc&) {
        // The bytes are lost; the writer still counts them so later cuts stay in place.
      }
      // The latest buffer is set even when its copy failed, with the header number but no bytes.
      // The requeue that follows needs both an open file and requeue_enabled_, so once StopCapture
      // begins, returned buffers stay out of the device.
      SetLatest({ours ? static_cast<int>(index) : -1, copy, device_format_});
      // Copied first, then handed back: the device may refill it at once.
      if (file_open_ && requeue_enabled_) RequeueCaptureBuffer(requeue_count_.load());
      // Only what progress notices have not already given the writer.
      QueueForWriter(std::move(copy), handed, recorded - handed);
      break;
    }
    case CaptureNotice::kFailed:
      Fail(Failure::kDeviceLost);
      break;
    case CaptureNotice::kInputLost:
      Fail(Failure::kInputLost);
      break;
    case CaptureNotice::kClose:
      // Frees the blocks and closes the file from the device thread; StopCapture repeats both for
      // a device that never sends this notice.
      FreeCaptureBlocks();
      SetLatest({});
      CloseWaveFile();
      break;
  }
}

void CAviFile::QueueForWriter(std::shared_ptr<const std::vector<std::uint8_t>> bytes,
                              std::uint32_t offset, std::uint32_t size) {
  // Empty items are never queued, so every item the writer takes advances its position.
  if (size == 0) return;
  {
    std::lock_guard lock(queue_mutex_);
    queue_.push_back({std::move(bytes), offset, size});
  }
  queue_ready_.notify_one();
}

void CAviFile::Fail(Failure failure) {
  Failure none = Failure::kNone;
  // Only the call that moves failure_ away from kNone goes on. Example: a full file followed by a
  // lost device reports kFileFull alone.
  if (!failure_.compare_exchange_strong(none, failure)) return;
  std::function<void()> notify;
  {
    std::lock_guard lock(file_mutex_);
    notify = on_failure_;
  }
  // The callback is copied under file_mutex_ but run after the lock is released, so a callback
  // that calls WriteError or SetFailureCallback does not deadlock on that mutex.
  if (notify) notify();
}

int CAviFile::RequeueCaptureBuffer(int n) {
  // The double modulo keeps k in 0..15 for negative n too: n = -1 gives 15 and n = 17 gives 1.
  const int k = ((n % kCaptureBufferCount) + kCaptureBufferCount) % kCaptureBufferCount;
  if (device_ && blocks_[k]) {
    // On failure the buffer stays out of the queue for the rest of the recording.
    (void)device_->AddBuffer(&headers_[k]);
  }
  // Advanced even when the slot was skipped, so the count keeps step with the buffers returned;
  // the result is always 0.
  requeue_count_.fetch_add(1);
  return 0;
}

LatestCapture CAviFile::LatestCaptureBuffer() const {
  std::lock_guard lock(latest_mutex_);
  // Returns a copy whose shared bytes stay alive for the caller even after a newer buffer replaces
  // latest_.
  return latest_;
}

void CAviFile::SetLatest(LatestCapture latest) {
  std::lock_guard lock(latest_mutex_);
  latest_ = std::move(latest);
}

void CAviFile::SetFailureCallback(std::function<void()> on_failure) {
  std::lock_guard lock(file_mutex_);
  on_failure_ = std::move(on_failure);
}

std::error_code CAviFile::WriteError() const {
  std::lock_guard lock(file_mutex_);
  return write_error_;
}

void CAviFile::StartWriter() {
  {
    std::lock_guard lock(queue_mutex_);
    // Both are reset before the thread exists, so the new writer never sees the last recording's
    // queue or stop flag.
    queue_.clear();
    writer_stopping_ = false;
  }
  writer_thread_ = std::thread([this] { WriterThread(); });
}

void CAviFile::StopWriter() {
  // Nothing to join when no writer was started or it was already joined.
  if (!writer_thread_.joinable()) return;
  {
    std::lock_guard lock(queue_mutex_);
    writer_stopping_ = true;
  }
  queue_ready_.notify_one();
  writer_thread_.join();
}

void CAviFile::WriterThread() {
  sys::NameThisThread("vt-writer");
  std::uint64_t position = 0;  // of the next byte of the device's stream
  for (;;) {
    Pending item;
    {
      std::unique_lock lock(queue_mutex_);
      queue_ready_.wait(lock, [this] { return writer_stopping_ || !queue_.empty(); });
      // Returns only when the queue is empty, so on stop every queued item is written first.
      if (queue_.empty()) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    if (item.bytes) {
      Write(std::span<const std::uint8_t>(*item.bytes).subspan(item.offset, item.size), position);
    }
    // Items whose copy failed still advance the position, keeping later cuts on the right bytes.
    position += item.size;
  }
}

void CAviFile::Write(std::span<const std::uint8_t> bytes, std::uint64_t stream_position) {
  // The parts of these bytes that lie outside every pause, as offsets into `bytes`.
  std::vector<std::pair<std::size_t, std::size_t>> kept;
  const std::uint64_t end = stream_position + bytes.size();
  {
    std::lock_guard lock(cut_mutex_);
    std::uint64_t cursor = stream_position;
    // Cuts are sorted by position, so one pass finds the kept pieces. Example: bytes at stream
    // 1000..1499 with a cut [1200, 1300) keep (0, 200) and (300, 200). An open cut [1200, max)
    // keeps only (0, 200) and leaves the cursor at 1500.
    for (const Cut& cut : cuts_) {
      if (cut.end <= cursor) continue;
      if (cut.begin >= end) break;
      if (cut.begin > cursor) kept.emplace_back(cursor - stream_position, cut.begin - cursor);
      cursor = std::min(cut.end, end);
    }
    if (cursor < end) kept.emplace_back(cursor - stream_position, end - cursor);
    // Pauses wholly behind us are done with.
    std::erase_if(cuts_, [end](const Cut& cut) { return cut.end <= end; });
  }

  std::vector<std::uint8_t> joined;
  std::span<const std::uint8_t> out(bytes);
  // When no cut touches these bytes, the span is written as it is without joining.
  if (kept.size() != 1 || kept[0].second != bytes.size()) {
    for (const auto& [offset, size] : kept) {
      const auto piece = bytes.subspan(offset, size);
      joined.insert(joined.end(), piece.begin(), piece.end());
    }
    out = joined;
  }
  // Bytes lying wholly inside a pause write nothing.
  if (out.empty()) return;

  Failure failure = Failure::kNone;
  {
    std::lock_guard lock(file_mutex_);
    // After the file failed it ends where the failure was: nothing later is written. A device
    // that went away has still handed over sound captured before it did, which is kept.
    const Failure failed = failure_.load();
    if (!wave_file_.IsOpen() || failed == Failure::kFileFull || failed == Failure::kWriteFailed)
      return;
    const std::error_code error = wave_file_.AppendWaveData(out);
    // Reaching the limit counts as a full file rather than a write error, even though
    // AppendWaveData returns an error code for it.
    if (wave_file_.LimitReached()) {
      failure = Failure::kFileFull;
    } else if (error) {
      // Only the first write error of the recording is kept.
      if (!write_error_) write_error_ = error;
      failure = Failure::kWriteFailed;
    }
  }
  // Reported after file_mutex_ is released, because Fail takes that mutex to read the callback.
  if (failure != Failure::kNone) Fail(failure);
}

void CAviFile::FreeCaptureBlocks() {
  for (int k = 0; k < kCaptureBufferCount; ++k) {
    blocks_[k].reset();
    // Headers are emptied too, so none still points into a freed block.
    headers_[k] = CaptureBuffer{};
  }
}

void CAviFile::CloseWaveFile() {
  std::lock_guard lock(file_mutex_);
  // A second close, from StopCapture after the close notice, does nothing.
  if (!wave_file_.IsOpen()) return;
  const std::error_code error = wave_file_.CloseWaveFile();
  // A close error is recorded only when no earlier write error was.
  if (error && !write_error_) write_error_ = error;
  file_open_ = false;
}

}  // namespace vt::audio
