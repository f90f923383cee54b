// The player on a WASAPI shared-mode render stream on the default playback endpoint. It reads
// PCM WAV files itself (the recordings are such files) and converts their sound to the endpoint's
// mix format.
//
// Each playback has a thread of its own that owns every COM object: it fills the endpoint's
// buffer, carries out what the user asked (pause, resume, rewind, volume), publishes the
// position and, once the last sound has been heard, calls the end notice, which only posts.
// Requests reach it under the playback's mutex and an event that wakes it at once. The
// player's mutex (playback_player.cpp) guards which playback is open, for PositionText from
// other threads.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// clang-format off
#include "platform/audio/win32/wasapi.h"
#include <audiopolicy.h>
#include <mmreg.h>
// clang-format on

#include "platform/audio/playback_player.h"
#include "platform/audio/sound_converter.h"
#include "platform/win32/unicode.h"

namespace vt::audio {
namespace {

using win32::ComRef;

// Ahead of what is heard the endpoint holds this much of the file: enough that a late wake-up
// leaves no gap, short enough that a rewind or a new volume is soon heard.
constexpr REFERENCE_TIME kStreamBufferHns = 200 * 10000;
constexpr DWORD kPollMilliseconds = 10;
// The file is read in pieces of about this many frames.
constexpr std::size_t kReadFrames = 2048;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// Where a WAV file's sound lies and what it is.
struct WavFile {
  FilePtr file;
  PcmLayout layout;
  long data_offset = 0;
  std::uint64_t data_bytes = 0;  // whole frames only
};

std::uint32_t Le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t Le16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

// Opens a RIFF/WAVE file of PCM (8, 16, 24 or 32 bits) or 32-bit float sound: invalid_argument
// for any other file, no_such_file_or_directory (or the system's reason) when it cannot be read.
std::error_code OpenWav(const std::string& path, WavFile* wav) {
  FilePtr file(_wfopen(vt::win32::Widen(path).c_str(), L"rb"));
  if (!file) {
    const int why = errno;
    return why == EACCES ? std::make_error_code(std::errc::permission_denied)
                         : std::make_error_code(std::errc::no_such_file_or_directory);
  }
  const auto invalid = std::make_error_code(std::errc::invalid_argument);
  if (_fseeki64(file.get(), 0, SEEK_END) != 0) return invalid;
  const long long file_size = _ftelli64(file.get());
  std::rewind(file.get());

  std::uint8_t header[12];
  if (std::fread(header, 1, 12, file.get()) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
      std::memcmp(header + 8, "WAVE", 4) != 0) {
    return invalid;
  }
  bool have_format = false;
  long long at = 12;
  for (;;) {
    std::uint8_t chunk[8];
    if (std::fread(chunk, 1, 8, file.get()) != 8) return invalid;  // no data chunk
    at += 8;
    const std::uint32_t size = Le32(chunk + 4);
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      std::uint8_t fmt[40] = {};
      const std::size_t wanted = std::min<std::uint32_t>(size, sizeof fmt);
      if (size < 16 || std::fread(fmt, 1, wanted, file.get()) != wanted) return invalid;
      std::uint16_t tag = Le16(fmt);
      // WAVE_FORMAT_EXTENSIBLE names the kind in its sub-format's first two bytes.
      if (tag == WAVE_FORMAT_EXTENSIBLE && size >= 40) tag = Le16(fmt + 24);
      const std::uint16_t channels = Le16(fmt + 2);
      const std::uint32_t rate = Le32(fmt + 4);
      const std::uint16_t block_align = Le16(fmt + 12);
      const std::uint16_t bits = Le16(fmt + 14);
      if (tag == WAVE_FORMAT_PCM && bits == 8) {
        wav->layout.encoding = PcmEncoding::kU8;
      } else if (tag == WAVE_FORMAT_PCM && bits == 16) {
        wav->layout.encoding = PcmEncoding::kS16;
      } else if (tag == WAVE_FORMAT_PCM && bits == 24) {
        wav->layout.encoding = PcmEncoding::kS24;
      } else if (tag == WAVE_FORMAT_PCM && bits == 32) {
        wav->layout.encoding = PcmEncoding::kS32;
      } else if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) {
        wav->layout.encoding = PcmEncoding::kFloat32;
      } else {
        return invalid;
      }
      wav->layout.channels = channels;
      wav->layout.rate = rate;
      if (channels < 1 || channels > 8 || rate < 1000 || rate > 384000 ||
          block_align != wav->layout.BytesPerFrame()) {
        return invalid;
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return invalid;
      // A size past the end (a file cut short, or one whose writer never came back to set it)
      // plays what is there.
      const std::uint64_t there = static_cast<std::uint64_t>(std::max(0LL, file_size - at));
      const std::uint64_t bytes = std::min<std::uint64_t>(size, there);
      wav->data_offset = static_cast<long>(at);
      wav->data_bytes = bytes - bytes % wav->layout.BytesPerFrame();
      if (_fseeki64(file.get(), at, SEEK_SET) != 0) return invalid;
      wav->file = std::move(file);
      return {};
    }
    // Chunks are padded to an even length.
    at += static_cast<long long>(size) + (size & 1);
    if (at > file_size || _fseeki64(file.get(), at, SEEK_SET) != 0) return invalid;
  }
}

class Playback final : public PlaybackStream {
 public:
  Playback(WavFile wav, std::function<void()> on_played_out)
      : wav_(std::move(wav)), on_played_out_(std::move(on_played_out)) {}
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;
  ~Playback() override { Teardown(); }

  // Opens the stream and starts playing; an error means nothing plays.
  std::error_code Start(double gain);

  void SetPaused(bool paused) override {
    Ask([&] { paused_ = paused; });
  }
  void Rewind() override {
    Ask([&] { rewind_ = true; });
  }
  void SetVolume(double gain) override {
    Ask([&] {
      gain_ = gain;
      gain_changed_ = true;
    });
  }
  double PositionSeconds() const override { return position_.load(); }
  std::error_code Failure() const override {
    const int why = failure_.load();
    return why == 0 ? std::error_code{} : std::make_error_code(static_cast<std::errc>(why));
  }

 private:
  template <class Change>
  void Ask(Change change) {
    {
      std::lock_guard lock(requests_mutex_);
      change();
    }
    SetEvent(wake_);
  }
  void Run(std::promise<std::error_code> ready);
  HRESULT OpenStream();
  // Carries out what was asked since the last look.
  HRESULT TakeRequests();
  void ApplyVolume(double gain);
  // Tops the endpoint's buffer up from the file.
  HRESULT Fill();
  // Reads and converts the next piece of the file into pending_; false at its end.
  bool ReadPiece();
  void Report();
  void Teardown();

  WavFile wav_;
  std::function<void()> on_played_out_;
  std::thread thread_;
  HANDLE wake_ = nullptr;

  std::mutex requests_mutex_;
  bool quit_ = false;          // guarded by requests_mutex_
  bool paused_ = false;        // guarded by requests_mutex_
  bool rewind_ = false;        // guarded by requests_mutex_
  double gain_ = 1.0;          // guarded by requests_mutex_
  bool gain_changed_ = false;  // guarded by requests_mutex_

  // The playback's thread only.
  ComRef<IAudioClient> client_;
  ComRef<IAudioRenderClient> render_;
  ComRef<IAudioStreamVolume> stream_volume_;
  ComRef<IAudioClock> clock_;
  std::unique_ptr<SoundConverter> converter_;
  UINT32 buffer_frames_ = 0;
  std::vector<std::uint8_t> pending_;  // converted sound not yet in the endpoint's buffer
  std::size_t pending_at_ = 0;
  std::uint64_t data_left_ = 0;
  std::uint64_t frames_written_ = 0;  // since the last rewind
  bool running_ = false;              // the stream is started
  bool file_done_ = false;            // all of the file is converted
  bool reported_ = false;
  std::chrono::steady_clock::time_point heard_by_{};  // when the drained sound has been heard
  bool draining_ = false;

  std::atomic<double> position_{0};
  std::atomic<int> failure_{0};
};

std::error_code Playback::Start(double gain) {
  gain_ = gain;
  data_left_ = wav_.data_bytes;
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (wake_ == nullptr) return std::make_error_code(std::errc::resource_unavailable_try_again);
  std::promise<std::error_code> ready;
  std::future<std::error_code> opened = ready.get_future();
  try {
    thread_ = std::thread(&Playback::Run, this, std::move(ready));
  } catch (const std::system_error&) {
    return std::make_error_code(std::errc::resource_unavailable_try_again);
  }
  const std::error_code error = opened.get();
  if (error) Teardown();
  return error;
}

HRESULT Playback::OpenStream() {
  HRESULT hr = S_OK;
  ComRef<IMMDeviceEnumerator> enumerator = win32::MakeEnumerator(&hr);
  if (!enumerator) return hr;
  ComRef<IMMDevice> endpoint;
  // The default output: where the system sends sound now.
  hr = enumerator->GetDefaultAudioEndpoint(eRender, eConsole, endpoint.Receive());
  if (FAILED(hr)) return hr;
  hr = endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, client_.ReceiveVoid());
  if (FAILED(hr)) return hr;
  win32::CoTaskMem<WAVEFORMATEX> mix;
  hr = client_->GetMixFormat(&mix.p);
  if (FAILED(hr)) return hr;
  const std::optional<PcmLayout> layout = win32::LayoutOf(*mix.p);
  if (!layout) return AUDCLNT_E_UNSUPPORTED_FORMAT;
  hr = client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, kStreamBufferHns, 0, mix.p, nullptr);
  if (FAILED(hr)) return hr;
  hr = client_->GetBufferSize(&buffer_frames_);
  if (FAILED(hr)) return hr;
  hr = client_->GetService(__uuidof(IAudioRenderClient), render_.ReceiveVoid());
  if (FAILED(hr)) return hr;
  // Without these the volume is applied to the sound itself and the position counted from it.
  if (FAILED(client_->GetService(__uuidof(IAudioStreamVolume), stream_volume_.ReceiveVoid())))
    stream_volume_.Reset();
  if (FAILED(client_->GetService(__uuidof(IAudioClock), clock_.ReceiveVoid()))) clock_.Reset();
  converter_ = std::make_unique<SoundConverter>(wav_.layout, *layout);
  return S_OK;
}

void Playback::ApplyVolume(double gain) {
  gain = std::max(0.0, gain);
  // The stream's volume acts on what is already queued too; above the file's own level the
  // rest is a gain on the sound.
  const float stream_gain = static_cast<float>(std::min(gain, 1.0));
  UINT32 channels = 0;
  if (stream_volume_ && SUCCEEDED(stream_volume_->GetChannelCount(&channels)) && channels > 0) {
    std::vector<float> volumes(channels, stream_gain);
    if (SUCCEEDED(stream_volume_->SetAllVolumes(channels, volumes.data()))) {
      converter_->SetGain(static_cast<float>(std::max(gain, 1.0)));
      return;
    }
  }
  converter_->SetGain(static_cast<float>(gain));
}

void Playback::Run(std::promise<std::error_code> ready) {
  const win32::ComScope com(true);
  HRESULT hr = com.ok() ? OpenStream() : CO_E_NOTINITIALIZED;
  if (FAILED(hr)) {
    // No output to play on counts as no sound server.
    const std::error_code error = win32::ErrorFromHresult(hr);
    ready.set_value(error == std::errc::no_such_device
                        ? std::make_error_code(std::errc::connection_refused)
                        : error);
    return;
  }
  ready.set_value({});
  bool failed = false;
  for (;;) {
    if (!failed) {
      hr = TakeRequests();
      if (SUCCEEDED(hr)) hr = Fill();
      if (FAILED(hr)) {
        // The endpoint went, or the audio service: the playback ends here.
        failed = true;
        if (client_) client_->Stop();
        if (!reported_) failure_ = static_cast<int>(std::errc::connection_aborted);
        Report();
      }
    }
    {
      std::lock_guard lock(requests_mutex_);
      if (quit_) break;
    }
    WaitForSingleObject(wake_, kPollMilliseconds);
    std::lock_guard lock(requests_mutex_);
    if (quit_) break;
  }
  if (client_) client_->Stop();
}

HRESULT Playback::TakeRequests() {
  bool paused = false, rewind = false, gain_changed = false;
  double gain = 1;
  {
    std::lock_guard lock(requests_mutex_);
    paused = paused_;
    rewind = std::exchange(rewind_, false);
    gain_changed = std::exchange(gain_changed_, false) || frames_written_ == 0;
    gain = gain_;
  }
  HRESULT hr = S_OK;
  if (gain_changed) ApplyVolume(gain);
  if (rewind) {
    // What is queued is dropped unheard; the file starts again at the next fill.
    if (running_ && FAILED(hr = client_->Stop())) return hr;
    running_ = false;
    if (FAILED(hr = client_->Reset())) return hr;
    if (_fseeki64(wav_.file.get(), wav_.data_offset, SEEK_SET) != 0)
      data_left_ = 0;
    else
      data_left_ = wav_.data_bytes;
    converter_->Reset();
    pending_.clear();
    pending_at_ = 0;
    frames_written_ = 0;
    file_done_ = false;
    draining_ = false;
    position_ = 0;
  }
  if (paused && running_) {
    // Stopped, the stream keeps its place and what is queued: a resume goes on from there.
    if (FAILED(hr = client_->Stop())) return hr;
    running_ = false;
  }
  if (!paused && !running_) {
    // Started with its buffer full, so the first sound has no gap behind it.
    if (FAILED(hr = Fill())) return hr;
    if (FAILED(hr = client_->Start())) return hr;
    running_ = true;
  }
  return S_OK;
}

bool Playback::ReadPiece() {
  const std::uint32_t frame = wav_.layout.BytesPerFrame();
  const std::uint64_t wanted = std::min<std::uint64_t>(data_left_, kReadFrames * frame);
  std::vector<std::uint8_t> piece(static_cast<std::size_t>(wanted));
  const std::size_t got =
      wanted == 0 ? 0 : std::fread(piece.data(), 1, piece.size(), wav_.file.get());
  const std::size_t frames = got / frame;
  if (frames == 0) return false;  // the end, or a file that cannot be read any further
  data_left_ -= frames * frame;
  if (pending_at_ > 0) {
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(pending_at_));
    pending_at_ = 0;
  }
  converter_->Convert(piece.data(), frames, &pending_);
  return true;
}

HRESULT Playback::Fill() {
  UINT32 padding = 0;
  HRESULT hr = client_->GetCurrentPadding(&padding);
  if (FAILED(hr)) return hr;
  const std::uint32_t frame = converter_->out().BytesPerFrame();
  const UINT32 room = buffer_frames_ - std::min(padding, buffer_frames_);
  while (!file_done_ && pending_.size() - pending_at_ < static_cast<std::size_t>(room) * frame) {
    if (!ReadPiece()) {
      // The filter's last sound, then nothing more.
      converter_->Flush(&pending_);
      file_done_ = true;
    }
  }
  const auto frames =
      static_cast<UINT32>(std::min<std::size_t>(room, (pending_.size() - pending_at_) / frame));
  if (frames > 0) {
    BYTE* target = nullptr;
    if (FAILED(hr = render_->GetBuffer(frames, &target))) return hr;
    std::memcpy(target, pending_.data() + pending_at_, static_cast<std::size_t>(frames) * frame);
    if (FAILED(hr = render_->ReleaseBuffer(frames, 0))) return hr;
    pending_at_ += static_cast<std::size_t>(frames) * frame;
    frames_written_ += frames;
    padding += frames;
  }

  // The position: what the endpoint has played of this playback.
  UINT64 frequency = 0, played = 0;
  double seconds =
      static_cast<double>(frames_written_ - std::min<UINT64>(padding, frames_written_)) /
      converter_->out().rate;
  if (clock_ && SUCCEEDED(clock_->GetFrequency(&frequency)) && frequency > 0 &&
      SUCCEEDED(clock_->GetPosition(&played, nullptr))) {
    seconds = static_cast<double>(played) / static_cast<double>(frequency);
  }
  position_ = seconds;

  // Heard to its end once the endpoint has played all of it and its own latency has passed.
  if (file_done_ && pending_at_ == pending_.size() && padding == 0 && running_ && !reported_) {
    if (!draining_) {
      REFERENCE_TIME latency = 0;
      if (FAILED(client_->GetStreamLatency(&latency))) latency = 0;
      heard_by_ = std::chrono::steady_clock::now() + std::chrono::microseconds(latency / 10);
      draining_ = true;
    }
    if (std::chrono::steady_clock::now() >= heard_by_) Report();
  }
  return S_OK;
}

void Playback::Report() {
  if (reported_) return;
  reported_ = true;
  if (on_played_out_) on_played_out_();
}

void Playback::Teardown() {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(requests_mutex_);
      quit_ = true;
    }
    SetEvent(wake_);
    thread_.join();
  }
  if (wake_ != nullptr) {
    CloseHandle(wake_);
    wake_ = nullptr;
  }
}

std::error_code OpenPlayback(const std::string& path, std::function<void()> on_played_out,
                             double gain, std::unique_ptr<PlaybackStream>* opened) {
  WavFile wav;
  if (const std::error_code error = OpenWav(path, &wav)) return error;
  auto playback = std::make_unique<Playback>(std::move(wav), std::move(on_played_out));
  if (const std::error_code error = playback->Start(gain)) return error;
  *opened = std::move(playback);
  return {};
}

}  // namespace

std::unique_ptr<Player> MakeSystemPlayer() {
  return MakePlaybackPlayer(&OpenPlayback);
}

}  // namespace vt::audio
