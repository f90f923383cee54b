/*
 * Keeps the caller's capture buffers in a mutex-guarded deque and fills them in queue order, in
 * whole frames only, from the bytes passed to Fill. Calls that take buffers out return a
 * CaptureHandout instead of calling out, so the device can deliver it with the mutex released.
 * Start and Stop switch filling on and off. Fail and TakeAll stop filling and empty the queue.
 * Open clears the failed state and the counters.
 */
#include "platform/audio/capture_buffer_queue.h"

#include <algorithm>
#include <cstring>

namespace vt::audio {

void CaptureHandout::DeliverTo(const CaptureCallback& callback) const {
  for (CaptureBuffer* buffer : buffers) callback(CaptureNotice::kData, buffer);
  // Only the capturing thread fills the buffer, so its bytes hold still while the callback
  // reads them.
  if (progress != nullptr) callback(CaptureNotice::kProgress, progress);
  // The notice is passed with a null buffer after every buffer, so a failure is reported only once
  // the buffers it returns have all come back.
  if (notice) callback(*notice, nullptr);
}

void CaptureBufferQueue::Open(const CaptureFormat& format) {
  std::lock_guard lock(mutex_);
  format_ = format;
  open_ = true;
  filling_ = false;
  failed_ = false;
  front_handed_ = 0;
  bytes_captured_ = 0;
}

void CaptureBufferQueue::Close() {
  std::lock_guard lock(mutex_);
  open_ = false;
  filling_ = false;
  queue_.clear();
  front_handed_ = 0;
}

std::error_code CaptureBufferQueue::Add(CaptureBuffer* buffer) {
  std::lock_guard lock(mutex_);
  if (!open_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (failed_) return std::make_error_code(std::errc::connection_aborted);
  // Reset here so that a buffer queued again after it came back starts filling from its first
  // byte.
  buffer->bytes_recorded = 0;
  queue_.push_back(buffer);
  return {};
}

std::error_code CaptureBufferQueue::Start() {
  std::lock_guard lock(mutex_);
  if (!open_) return std::make_error_code(std::errc::bad_file_descriptor);
  if (failed_) return std::make_error_code(std::errc::connection_aborted);
  filling_ = true;
  return {};
}

std::error_code CaptureBufferQueue::Stop() {
  std::lock_guard lock(mutex_);
  if (!open_) return std::make_error_code(std::errc::bad_file_descriptor);
  filling_ = false;
  return {};
}

CaptureHandout CaptureBufferQueue::Fill(const std::uint8_t* data, std::size_t nbytes) {
  CaptureHandout out;
  std::lock_guard lock(mutex_);
  if (!filling_ || failed_) return out;
  // Silence in unsigned 8-bit PCM is the midpoint 0x80; in signed 16-bit PCM it is zero bytes.
  const std::uint8_t silence = format_.sample_format == SampleFormat::kU8 ? 0x80 : 0x00;
  const std::uint32_t frame = format_.BytesPerFrame();
  std::size_t done = 0;
  while (done < nbytes && !queue_.empty()) {
    CaptureBuffer* buffer = queue_.front();
    // Whole frames only: a buffer never ends in half a frame.
    const std::uint32_t usable = UsableBufferBytes(buffer->length, frame);
    // Takes the smaller of the room left in whole frames and the bytes not yet placed. For
    // example, 16-bit mono (2 bytes a frame) in a 165375-byte buffer gives 165374 usable bytes, so
    // its last byte stays empty.
    const std::size_t take = std::min<std::size_t>(usable - buffer->bytes_recorded, nbytes - done);
    std::uint8_t* target = buffer->data + buffer->bytes_recorded;
    if (data != nullptr) {
      std::memcpy(target, data + done, take);
    } else {
      std::memset(target, silence, take);
    }
    buffer->bytes_recorded += static_cast<std::uint32_t>(take);
    done += take;
    bytes_captured_ += take;
    // A full buffer leaves the queue, and front_handed_ goes back to 0 because nothing of the next
    // front buffer has been handed over yet.
    if (buffer->bytes_recorded == usable) {
      out.buffers.push_back(buffer);
      queue_.pop_front();
      front_handed_ = 0;
    }
  }
  // Sound that found no queued buffer was dropped and not counted. The buffer being filled is
  // handed over once enough has come in since its last hand-over.
  if (!queue_.empty() &&
      queue_.front()->bytes_recorded - front_handed_ >= format_.HandOverBytes()) {
    // Checked once after the loop, so a Fill gives at most one progress hand-over. At 44100 Hz
    // 16-bit stereo the threshold is 8820 frames × 4 = 35280 bytes since the last hand-over.
    HandOverFront(&out);
  }
  return out;
}

// Storing the front's byte count makes Fill's next threshold count from this point.
void CaptureBufferQueue::HandOverFront(CaptureHandout* out) {
  out->progress = queue_.front();
  front_handed_ = out->progress->bytes_recorded;
}

void CaptureBufferQueue::TakeQueue(CaptureHandout* out) {
  filling_ = false;
  out->buffers.assign(queue_.begin(), queue_.end());
  queue_.clear();
  front_handed_ = 0;
}

// Ignores the threshold, and gives an empty hand-out when stopped, failed, or with nothing queued.
CaptureHandout CaptureBufferQueue::HandOverNow() {
  CaptureHandout out;
  std::lock_guard lock(mutex_);
  if (filling_ && !failed_ && !queue_.empty()) HandOverFront(&out);
  return out;
}

CaptureHandout CaptureBufferQueue::TakeAll() {
  CaptureHandout out;
  std::lock_guard lock(mutex_);
  TakeQueue(&out);
  return out;
}

CaptureHandout CaptureBufferQueue::Fail(CaptureNotice why) {
  CaptureHandout out;
  std::lock_guard lock(mutex_);
  // A second Fail hands out nothing, so the notice reaches the callback once per take.
  if (!open_ || failed_) return out;
  failed_ = true;
  TakeQueue(&out);
  out.notice = why;
  return out;
}

bool CaptureBufferQueue::IsOpen() const {
  std::lock_guard lock(mutex_);
  return open_;
}

bool CaptureBufferQueue::IsFilling() const {
  std::lock_guard lock(mutex_);
  return filling_;
}

std::size_t CaptureBufferQueue::Size() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

std::uint64_t CaptureBufferQueue::FramesCaptured() const {
  std::lock_guard lock(mutex_);
  return bytes_captured_ / format_.BytesPerFrame();
}

}  // namespace vt::audio
