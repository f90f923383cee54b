/*
 * Stands in for a real capture device in tests by running every notice on one worker thread fed
 * through a job deque. Each test-facing call posts a job and blocks until that job has run, so its
 * notices are delivered before it returns. Buffer handling is left to a CaptureBufferQueue. The
 * fake adds a text log of requests and notices, numbering buffers in the order it first saw them.
 */
#include "platform/audio/fake_capture_device.h"

#include <algorithm>
#include <utility>

namespace vt::audio {

// thread_ is declared last, so the worker starts only once every field it reads exists.
FakeCaptureDevice::FakeCaptureDevice(std::error_code open_error)
    : open_error_(open_error), thread_([this] { DeviceThread(); }) {}

// Jobs still queued when quit_ is set still run, because the worker exits only when the deque is
// empty.
FakeCaptureDevice::~FakeCaptureDevice() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void FakeCaptureDevice::DeviceThread() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // The job runs with mutex_ released, because Deliver, and a callback calling AddBuffer, take
    // it again.
    lock.unlock();
    job();
    lock.lock();
    ++jobs_done_;
    wake_.notify_all();
  }
}

// Jobs run in posting order, so this job is done once jobs_done_ reaches its ticket. This must not
// be called from the worker itself: its wait would block the only thread able to run the job.
void FakeCaptureDevice::RunOnDeviceThread(const std::function<void()>& job) {
  std::unique_lock lock(mutex_);
  jobs_.push_back(job);
  const std::uint64_t ticket = ++jobs_posted_;
  wake_.notify_all();
  wake_.wait(lock, [&] { return jobs_done_ >= ticket; });
}

// seen_ never shrinks, so a buffer keeps its number each time it is queued again.
int FakeCaptureDevice::NumberOf(CaptureBuffer* buffer) {
  auto it = std::find(seen_.begin(), seen_.end(), buffer);
  if (it == seen_.end()) {
    seen_.push_back(buffer);
    return static_cast<int>(seen_.size()) - 1;
  }
  return static_cast<int>(it - seen_.begin());
}

void FakeCaptureDevice::Deliver(CaptureNotice notice, CaptureBuffer* buffer) {
  CaptureCallback callback;
  {
    std::lock_guard lock(mutex_);
    // The callback is copied here and called after the lock is released, so it may call AddBuffer
    // without deadlocking.
    callback = callback_;
    if (notice == CaptureNotice::kData || notice == CaptureNotice::kProgress) {
      log_.push_back((notice == CaptureNotice::kData ? "data " : "progress ") +
                     std::to_string(NumberOf(buffer)) + " " +
                     std::to_string(buffer->bytes_recorded));
    } else if (notice == CaptureNotice::kFailed) {
      log_.push_back("failed");
    } else if (notice == CaptureNotice::kInputLost) {
      log_.push_back("input lost");
    }
  }
  if (callback) callback(notice, buffer);
}

std::error_code FakeCaptureDevice::Open(const CaptureFormat& format, CaptureCallback callback) {
  {
    std::lock_guard lock(mutex_);
    log_.push_back("open");
    // The call is logged even when refused. The checks run busy first, then the scripted error,
    // then format and callback.
    if (queue_.IsOpen()) return std::make_error_code(std::errc::device_or_resource_busy);
    if (open_error_) return open_error_;
    if (!IsSupportedCaptureFormat(format) || !callback) {
      return std::make_error_code(std::errc::invalid_argument);
    }
    format_ = format;
    callback_ = std::move(callback);
    queue_.Open(format);
  }
  RunOnDeviceThread([this] { Deliver(CaptureNotice::kOpen, nullptr); });
  return {};
}

std::error_code FakeCaptureDevice::AddBuffer(CaptureBuffer* buffer) {
  // Rejected before logging, so a null buffer never gets a number.
  if (buffer == nullptr || buffer->data == nullptr) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  std::lock_guard lock(mutex_);
  log_.push_back("add " + std::to_string(NumberOf(buffer)));
  return queue_.Add(buffer);
}

std::error_code FakeCaptureDevice::Start() {
  std::lock_guard lock(mutex_);
  log_.push_back("start");
  return queue_.Start();
}

std::error_code FakeCaptureDevice::Stop() {
  std::lock_guard lock(mutex_);
  log_.push_back("stop");
  return queue_.Stop();
}

std::error_code FakeCaptureDevice::Reset() {
  CaptureHandout queued;
  {
    std::lock_guard lock(mutex_);
    log_.push_back("reset");
    if (!queue_.IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
    queued = queue_.TakeAll();
  }
  // Capturing queued by reference holds because RunOnDeviceThread waits for the job to finish.
  RunOnDeviceThread([&] { queued.DeliverTo(deliver_); });
  return {};
}

std::error_code FakeCaptureDevice::Close() {
  {
    std::lock_guard lock(mutex_);
    if (!queue_.IsOpen()) {
      log_.push_back("close");
      return std::make_error_code(std::errc::bad_file_descriptor);
    }
  }
  // Hands back the queued buffers before the close notice. The queue stays open until that notice
  // has been delivered.
  Reset();
  {
    std::lock_guard lock(mutex_);
    log_.push_back("close");
  }
  RunOnDeviceThread([this] { Deliver(CaptureNotice::kClose, nullptr); });
  std::lock_guard lock(mutex_);
  queue_.Close();
  // Cleared so that no later notice reaches the old callback.
  callback_ = nullptr;
  return {};
}

std::uint64_t FakeCaptureDevice::FramesCaptured() const {
  // Takes only the queue's own mutex, so a callback on the worker thread may call it.
  return queue_.FramesCaptured();
}

void FakeCaptureDevice::Feed(std::span<const std::uint8_t> bytes) {
  // Each feed is one piece from the source, as the server's are; the buffers come back one at a
  // time, as a device's would: the callback may queue one again meanwhile.
  RunOnDeviceThread([&] { queue_.Fill(bytes.data(), bytes.size()).DeliverTo(deliver_); });
}

void FakeCaptureDevice::HandOver() {
  RunOnDeviceThread([this] { queue_.HandOverNow().DeliverTo(deliver_); });
}

void FakeCaptureDevice::Fail(CaptureNotice why) {
  RunOnDeviceThread([this, why] { queue_.Fail(why).DeliverTo(deliver_); });
}

std::vector<std::string> FakeCaptureDevice::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

CaptureFormat FakeCaptureDevice::Format() const {
  std::lock_guard lock(mutex_);
  return format_;
}

std::size_t FakeCaptureDevice::QueuedBuffers() const {
  return queue_.Size();
}

bool FakeCaptureDevice::IsStarted() const {
  return queue_.IsFilling();
}

}  // namespace vt::audio
