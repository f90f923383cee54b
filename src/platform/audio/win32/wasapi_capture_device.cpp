// The capture device on a WASAPI shared-mode capture stream: a capture endpoint, or a playback
// endpoint's loopback (what is playing on it). The stream runs in the endpoint's own mix format;
// the sound is converted to the take's format on the way into the buffers.
//
// Threads: a thread of the device's own owns every COM object. It wakes every few milliseconds,
// takes the packets the endpoint holds, converts them and fills the queued buffers. The queue
// has its own mutex (capture_buffer_queue.h), so a callback can queue a buffer again; the
// delivery mutex is held from taking buffers out of the queue to the end of their delivery, so
// hand-outs come one at a time, and Reset takes it too, so the buffers Reset returns come after
// every buffer returned before them. Lock order: delivery mutex, then queue mutex; no notice is
// delivered while the queue mutex is held.
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/capture_buffer_queue.h"
#include "platform/audio/capture_device.h"
#include "platform/audio/recording_route.h"
#include "platform/audio/sound_converter.h"
#include "platform/audio/win32/wasapi.h"

namespace vt::audio {
namespace {

using win32::ComRef;

// The endpoint keeps this much sound for us between two looks at it: far more than a late
// wake-up on a busy machine.
constexpr REFERENCE_TIME kStreamBufferHns = 200 * 10000;
// How often the thread looks for sound: short enough that a pause is cut close to the moment it
// was pressed and hand-overs come in time.
constexpr DWORD kPollMilliseconds = 10;

// One open stream on one endpoint, with the converter into the take's format.
struct Stream {
  ComRef<IAudioClient> client;
  ComRef<IAudioCaptureClient> capture;
  std::unique_ptr<SoundConverter> converter;
  std::string id;  // the source id asked for; empty for the default capture endpoint

  void Stop() {
    if (client) client->Stop();
  }
};

class WasapiCaptureDevice final : public CaptureDevice {
 public:
  WasapiCaptureDevice() = default;
  WasapiCaptureDevice(const WasapiCaptureDevice&) = delete;
  WasapiCaptureDevice& operator=(const WasapiCaptureDevice&) = delete;
  ~WasapiCaptureDevice() override { Teardown(); }

  std::error_code Open(const CaptureFormat& format, CaptureCallback callback) override;
  std::error_code AddBuffer(CaptureBuffer* buffer) override;
  std::error_code Start() override;
  std::error_code Stop() override;
  std::error_code Reset() override;
  std::error_code Close() override;
  std::uint64_t FramesCaptured() const override { return queue_.FramesCaptured(); }

 private:
  // The device's thread: opens the stream, tells `ready` how that went, then captures until told
  // to quit.
  void Run(std::promise<std::error_code> ready);
  HRESULT OpenStream(const std::string& id, Stream* stream) const;
  // Takes every packet the endpoint holds into the buffers.
  HRESULT Drain(Stream& stream);
  // The user chose another input while recording: the take goes on from it when it opens.
  void FollowChoice(Stream& stream);
  void Capture(const std::uint8_t* data, std::size_t nbytes);
  // The endpoint went away or the stream broke: the device stops, every queued buffer goes
  // back, and `why` (kFailed or kInputLost) is told.
  void Fail(CaptureNotice why);
  // Stops the thread and lets go of everything; delivers no notice.
  void Teardown();

  CaptureFormat format_;
  CaptureCallback callback_;
  std::thread thread_;
  HANDLE wake_ = nullptr;  // tells the thread to look at quit_ at once
  std::atomic<bool> quit_{false};

  // Device thread only.
  std::vector<std::uint8_t> converted_;
  std::string refused_choice_;  // a choice that could not be opened, not tried again

  // Held by Capture, Fail and Reset from taking buffers out of the queue to the end of their
  // delivery.
  std::mutex deliver_mutex_;
  CaptureBufferQueue queue_;  // its own mutex
};

std::error_code WasapiCaptureDevice::Open(const CaptureFormat& format, CaptureCallback callback) {
  if (thread_.joinable()) return std::make_error_code(std::errc::device_or_resource_busy);
  if (!IsSupportedCaptureFormat(format) || !callback) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  format_ = format;
  callback_ = std::move(callback);
  quit_ = false;
  refused_choice_.clear();
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_ == nullptr) return std::make_error_code(std::errc::resource_unavailable_try_again);
  queue_.Open(format);
  std::promise<std::error_code> ready;
  std::future<std::error_code> opened = ready.get_future();
  try {
    thread_ = std::thread(&WasapiCaptureDevice::Run, this, std::move(ready));
  } catch (const std::system_error&) {
    Teardown();
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  if (const std::error_code error = opened.get()) {
    Teardown();
    return error;
  }
  callback_(CaptureNotice::kOpen, nullptr);
  return {};
}

HRESULT WasapiCaptureDevice::OpenStream(const std::string& id, Stream* stream) const {
  HRESULT hr = S_OK;
  ComRef<IMMDeviceEnumerator> enumerator = win32::MakeEnumerator(&hr);
  if (!enumerator) return hr;
  const win32::SourceId source = win32::ParseSourceId(id);
  ComRef<IMMDevice> endpoint;
  if (id.empty()) {
    hr = enumerator->GetDefaultAudioEndpoint(eCapture, eConsole, endpoint.Receive());
  } else {
    endpoint = win32::ActiveEndpoint(enumerator.get(), source.endpoint, &hr);
  }
  if (FAILED(hr) || !endpoint) return FAILED(hr) ? hr : E_NOTFOUND;

  Stream opened;
  opened.id = id;
  hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, opened.client.ReceiveVoid());
  if (FAILED(hr)) return hr;
  win32::CoTaskMem<WAVEFORMATEX> mix;
  hr = opened.client->GetMixFormat(&mix.p);
  if (FAILED(hr)) return hr;
  const std::optional<PcmLayout> layout = win32::LayoutOf(*mix.p);
  if (!layout) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  hr = opened.client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                 source.loopback ? AUDCLNT_STREAMFLAGS_LOOPBACK : 0,
                                 kStreamBufferHns, 0, mix.p, nullptr);
  if (FAILED(hr)) return hr;
  hr = opened.client->GetService(__uuidof(IAudioCaptureClient), opened.capture.ReceiveVoid());
  if (FAILED(hr)) return hr;
  const PcmLayout take{
      format_.sample_format == SampleFormat::kU8 ? PcmEncoding::kU8 : PcmEncoding::kS16,
      format_.channels, format_.samples_per_sec};
  opened.converter = std::make_unique<SoundConverter>(*layout, take);
  // Running from here to the close: Start only lets its sound into the buffers.
  hr = opened.client->Start();
  if (FAILED(hr)) return hr;
  *stream = std::move(opened);
  return S_OK;
}

void WasapiCaptureDevice::Run(std::promise<std::error_code> ready) {
  const win32::ComScope com(true);
  if (!com.ok()) {
    ready.set_value(std::make_error_code(std::errc::connection_refused));
    return;
  }
  Stream stream;
  {
    // The input the user chose in the source list; none: the system's default input.
    const std::string chosen = ChosenSourceName();
    const HRESULT hr = OpenStream(chosen, &stream);
    if (FAILED(hr)) {
      // A chosen input that is not there is that input gone, whatever the system said.
      std::error_code error = win32::ErrorFromHresult(hr);
      if (!chosen.empty() && hr == E_INVALIDARG)
        error = std::make_error_code(std::errc::no_such_device);
      ready.set_value(error);
      return;
    }
  }
  ready.set_value({});

  bool failed = false;
  while (!quit_) {
    WaitForSingleObject(wake_, kPollMilliseconds);
    if (quit_ || failed) continue;
    const HRESULT hr = Drain(stream);
    if (FAILED(hr)) {
      stream.Stop();
      failed = true;
      Fail(win32::IsDeviceGone(hr) ? CaptureNotice::kInputLost : CaptureNotice::kFailed);
      continue;
    }
    FollowChoice(stream);
  }
  stream.Stop();
}

HRESULT WasapiCaptureDevice::Drain(Stream& stream) {
  converted_.clear();
  stream.converter->SetGain(win32::LoopbackGain(stream.id));
  UINT32 packet = 0;
  HRESULT hr = stream.capture->GetNextPacketSize(&packet);
  while (SUCCEEDED(hr) && packet > 0) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    hr = stream.capture->GetBuffer(&data, &frames, &flags, nullptr, nullptr);
    if (FAILED(hr) || hr == AUDCLNT_S_BUFFER_EMPTY) break;
    // A silent packet's bytes need not be there at all.
    stream.converter->Convert((flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0 ? nullptr : data, frames,
                              &converted_);
    hr = stream.capture->ReleaseBuffer(frames);
    if (FAILED(hr)) break;
    hr = stream.capture->GetNextPacketSize(&packet);
  }
  if (!converted_.empty()) Capture(converted_.data(), converted_.size());
  return FAILED(hr) ? hr : S_OK;
}

void WasapiCaptureDevice::FollowChoice(Stream& stream) {
  const std::string chosen = ChosenSourceName();
  if (chosen.empty() || chosen == stream.id || chosen == refused_choice_) return;
  Stream next;
  if (FAILED(OpenStream(chosen, &next))) {
    // The take goes on from the input it has.
    refused_choice_ = chosen;
    return;
  }
  // What the old input still holds belongs to the take before the new input's sound.
  if (SUCCEEDED(Drain(stream))) {
    std::vector<std::uint8_t> tail;
    stream.converter->Flush(&tail);
    if (!tail.empty()) Capture(tail.data(), tail.size());
  }
  stream.Stop();
  stream = std::move(next);
}

void WasapiCaptureDevice::Capture(const std::uint8_t* source, std::size_t nbytes) {
  std::lock_guard deliver(deliver_mutex_);
  queue_.Fill(source, nbytes).DeliverTo(callback_);
}

void WasapiCaptureDevice::Fail(CaptureNotice why) {
  std::lock_guard deliver(deliver_mutex_);
  queue_.Fail(why).DeliverTo(callback_);
}

std::error_code WasapiCaptureDevice::AddBuffer(CaptureBuffer* buffer) {
  if (buffer == nullptr || buffer->data == nullptr) {
    return std::make_error_code(std::errc::invalid_argument);
  }
  return queue_.Add(buffer);
}

std::error_code WasapiCaptureDevice::Start() {
  if (!thread_.joinable()) return std::make_error_code(std::errc::bad_file_descriptor);
  return queue_.Start();
}

std::error_code WasapiCaptureDevice::Stop() {
  if (!thread_.joinable()) return std::make_error_code(std::errc::bad_file_descriptor);
  return queue_.Stop();
}

std::error_code WasapiCaptureDevice::Reset() {
  if (!thread_.joinable()) return std::make_error_code(std::errc::bad_file_descriptor);
  std::lock_guard deliver(deliver_mutex_);
  queue_.TakeAll().DeliverTo(callback_);
  return {};
}

std::error_code WasapiCaptureDevice::Close() {
  if (!thread_.joinable()) return std::make_error_code(std::errc::bad_file_descriptor);
  Reset();
  Teardown();
  CaptureCallback callback = std::move(callback_);
  callback_ = nullptr;
  callback(CaptureNotice::kClose, nullptr);
  return {};
}

void WasapiCaptureDevice::Teardown() {
  queue_.Close();
  quit_ = true;
  if (wake_ != nullptr) SetEvent(wake_);
  if (thread_.joinable()) thread_.join();
  if (wake_ != nullptr) {
    CloseHandle(wake_);
    wake_ = nullptr;
  }
}

}  // namespace

std::unique_ptr<CaptureDevice> MakeCaptureDevice() {
  return std::make_unique<WasapiCaptureDevice>();
}

const char* SoundServerName() {
  return "the Windows Audio service";
}

std::string SoundUnavailableReason() {
  return {};
}

}  // namespace vt::audio
