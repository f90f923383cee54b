// The recording mixer on the Windows audio endpoints. Its source lines are the active capture
// endpoints, by their friendly names, then one "What is playing on ..." line per active playback
// endpoint (its loopback). The multiplexer is the input Voxtape's own capture stream opens
// (ChosenSourceName): choosing one never changes the system's default input. Every call runs on
// the caller's thread; endpoint changes are told on a thread of the system's, which only sets a
// flag for TakeSourceChanges.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include "platform/audio/win32/wasapi.h"
#include <endpointvolume.h>
// clang-format on

#include "platform/audio/mixer_device.h"
#include "platform/audio/recording_route.h"

namespace vt::audio {
namespace {

using win32::ComRef;

std::uint32_t ToMixerVolume(float scalar) {
  const double v = std::round(std::clamp(static_cast<double>(scalar), 0.0, 1.0) * kMixerVolumeMax);
  return static_cast<std::uint32_t>(v);
}

float ToScalar(std::uint32_t value) {
  return static_cast<float>(std::min(value, kMixerVolumeMax)) / kMixerVolumeMax;
}

// Whether what is playing on `endpoint` can be recorded: a system may have the loopback flag
// and still refuse to capture from a playback endpoint (Wine does).
bool LoopbackWorks(IMMDevice* endpoint) {
  ComRef<IAudioClient> client;
  win32::CoTaskMem<WAVEFORMATEX> mix;
  ComRef<IAudioCaptureClient> capture;
  return SUCCEEDED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                      client.ReceiveVoid())) &&
         SUCCEEDED(client->GetMixFormat(&mix.p)) &&
         SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_LOOPBACK,
                                      200 * 10000, 0, mix.p, nullptr)) &&
         SUCCEEDED(client->GetService(__uuidof(IAudioCaptureClient), capture.ReceiveVoid()));
}

// The volumes of an endpoint, one per channel. Where a system has only the endpoint's master
// volume (Wine), that one stands for every channel.
std::optional<std::vector<float>> EndpointVolumes(IAudioEndpointVolume* volume, HRESULT* hr) {
  UINT count = 0;
  if (FAILED(*hr = volume->GetChannelCount(&count)) || count == 0) return std::nullopt;
  std::vector<float> scalars(count, 0.0f);
  for (UINT c = 0; c < count; ++c) {
    if (FAILED(*hr = volume->GetChannelVolumeLevelScalar(c, &scalars[c]))) {
      float master = 0;
      if (FAILED(*hr = volume->GetMasterVolumeLevelScalar(&master))) return std::nullopt;
      scalars.assign(count, master);
      break;
    }
  }
  return scalars;
}

HRESULT SetEndpointVolumes(IAudioEndpointVolume* volume, const std::vector<float>& scalars) {
  HRESULT hr = S_OK;
  for (UINT c = 0; c < scalars.size(); ++c) {
    if (FAILED(hr = volume->SetChannelVolumeLevelScalar(c, scalars[c], nullptr))) {
      double sum = 0;
      for (float s : scalars) sum += s;
      return volume->SetMasterVolumeLevelScalar(static_cast<float>(sum / scalars.size()), nullptr);
    }
  }
  return hr;
}

// Told of endpoints that come, go, change state or name. Lives as long as the mixer that
// registers it and is unregistered before it goes, so its reference count only answers COM.
class EndpointWatch final : public IMMNotificationClient {
 public:
  std::atomic<bool> changed{false};

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == __uuidof(IUnknown) || iid == __uuidof(IMMNotificationClient)) {
      *object = static_cast<IMMNotificationClient*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD) override { return Note(); }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return Note(); }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override { return Note(); }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow, ERole, LPCWSTR) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    // A new friendly name among them; the list is compared before anyone hears of a change.
    return Note();
  }

 private:
  HRESULT Note() {
    changed = true;
    return S_OK;
  }
};

class WasapiMixer final : public MixerDevice {
 public:
  WasapiMixer() = default;
  WasapiMixer(const WasapiMixer&) = delete;
  WasapiMixer& operator=(const WasapiMixer&) = delete;
  ~WasapiMixer() override { Close(); }

  std::error_code Open() override;
  void Close() override;
  bool TakeSourceChanges() override;
  std::error_code QueryDestination(int* source_count) override;
  std::error_code QuerySource(int index, MixerLine* line) override;
  std::error_code GetMux(std::vector<bool>* items) override;
  std::error_code SetMux(const std::vector<bool>& items) override;
  std::error_code GetVolume(int index, std::vector<std::uint32_t>* channels) override;
  std::error_code SetVolume(int index, const std::vector<std::uint32_t>& channels) override;

 private:
  // The active endpoints as lines; none when the system did not answer.
  std::optional<std::vector<MixerLine>> ListSources() const;
  bool ValidLine(int index) const { return index >= 0 && index < static_cast<int>(lines_.size()); }
  // The endpoint behind a line while it is there; *error says why not otherwise.
  ComRef<IMMDevice> EndpointOf(const MixerLine& line, std::error_code* error) const;
  ComRef<IAudioEndpointVolume> VolumeOf(IMMDevice* endpoint, HRESULT* hr) const;
  static std::error_code Closed() { return std::make_error_code(std::errc::bad_file_descriptor); }

  std::unique_ptr<win32::ComScope> com_;
  ComRef<IMMDeviceEnumerator> enumerator_;
  EndpointWatch watch_;
  bool watching_ = false;
  std::vector<MixerLine> lines_;
};

std::error_code WasapiMixer::Open() {
  if (enumerator_) return {};
  // The caller's thread is the window's: its apartment is the single-threaded one.
  com_ = std::make_unique<win32::ComScope>(false);
  if (!com_->ok()) {
    com_.reset();
    return std::make_error_code(std::errc::connection_refused);
  }
  HRESULT hr = S_OK;
  enumerator_ = win32::MakeEnumerator(&hr);
  if (!enumerator_) {
    Close();
    return std::make_error_code(std::errc::connection_refused);
  }
  watch_.changed = false;
  watching_ = SUCCEEDED(enumerator_->RegisterEndpointNotificationCallback(&watch_));
  std::optional<std::vector<MixerLine>> listed = ListSources();
  if (!listed) {
    Close();
    return std::make_error_code(std::errc::io_error);
  }
  lines_ = std::move(*listed);
  return {};
}

void WasapiMixer::Close() {
  if (enumerator_ && watching_) enumerator_->UnregisterEndpointNotificationCallback(&watch_);
  watching_ = false;
  enumerator_.Reset();
  com_.reset();
  lines_.clear();
}

std::optional<std::vector<MixerLine>> WasapiMixer::ListSources() const {
  std::vector<MixerLine> lines;
  for (const EDataFlow flow : {eCapture, eRender}) {
    const std::size_t group = lines.size();
    ComRef<IMMDeviceCollection> collection;
    if (FAILED(enumerator_->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.Receive())))
      return std::nullopt;
    UINT count = 0;
    if (FAILED(collection->GetCount(&count))) return std::nullopt;
    for (UINT i = 0; i < count; ++i) {
      ComRef<IMMDevice> endpoint;
      if (FAILED(collection->Item(i, endpoint.Receive()))) continue;
      const bool loopback = flow == eRender;
      if (loopback && !LoopbackWorks(endpoint.get())) continue;
      MixerLine line;
      line.id = win32::MakeSourceId(win32::EndpointId(endpoint.get()), loopback);
      const std::string name = win32::FriendlyName(endpoint.get());
      line.name = loopback ? "What is playing on " + name : name;
      HRESULT hr = S_OK;
      UINT channels = 0;
      const ComRef<IAudioEndpointVolume> volume = VolumeOf(endpoint.get(), &hr);
      const bool has_volume = volume && EndpointVolumes(volume.get(), &hr);
      if (volume && SUCCEEDED(volume->GetChannelCount(&channels)) && channels > 0) {
        line.channels = static_cast<int>(channels);
      } else {
        // No volume of the endpoint's own: its channels are its mix format's.
        ComRef<IAudioClient> client;
        win32::CoTaskMem<WAVEFORMATEX> mix;
        if (SUCCEEDED(endpoint->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                         client.ReceiveVoid())) &&
            SUCCEEDED(client->GetMixFormat(&mix.p))) {
          line.channels = mix.p->nChannels;
        }
        if (line.channels < 1) line.channels = 2;
      }
      // A loopback's volume is the recorder's own (see win32::SetLoopbackVolume).
      line.has_volume = loopback || has_volume;
      lines.push_back(std::move(line));
    }
    // The system lists endpoints in no promised order; by name they keep their rows.
    std::sort(lines.begin() + static_cast<std::ptrdiff_t>(group), lines.end(),
              [](const MixerLine& a, const MixerLine& b) {
                return a.name != b.name ? a.name < b.name : a.id < b.id;
              });
  }
  return lines;
}

bool WasapiMixer::TakeSourceChanges() {
  if (!enumerator_ || !watch_.changed.exchange(false)) return false;
  std::optional<std::vector<MixerLine>> listed = ListSources();
  if (!listed) {
    watch_.changed = true;  // asked again on the next call
    return false;
  }
  if (*listed == lines_) return false;  // a default or a property changed, not the list
  lines_ = std::move(*listed);
  return true;
}

std::error_code WasapiMixer::QueryDestination(int* source_count) {
  if (!enumerator_) return Closed();
  *source_count = static_cast<int>(lines_.size());
  return {};
}

std::error_code WasapiMixer::QuerySource(int index, MixerLine* line) {
  if (!enumerator_) return Closed();
  if (!ValidLine(index)) return std::make_error_code(std::errc::invalid_argument);
  *line = lines_[index];
  return {};
}

ComRef<IMMDevice> WasapiMixer::EndpointOf(const MixerLine& line, std::error_code* error) const {
  HRESULT hr = S_OK;
  ComRef<IMMDevice> endpoint =
      win32::ActiveEndpoint(enumerator_.get(), win32::ParseSourceId(line.id).endpoint, &hr);
  if (!endpoint) {
    *error = win32::IsDeviceGone(hr) || hr == E_INVALIDARG
                 ? std::make_error_code(std::errc::no_such_device)
                 : win32::ErrorFromHresult(hr);
  }
  return endpoint;
}

ComRef<IAudioEndpointVolume> WasapiMixer::VolumeOf(IMMDevice* endpoint, HRESULT* hr) const {
  ComRef<IAudioEndpointVolume> volume;
  *hr =
      endpoint->Activate(__uuidof(IAudioEndpointVolume), CLSCTX_ALL, nullptr, volume.ReceiveVoid());
  if (FAILED(*hr)) volume.Reset();
  return volume;
}

std::error_code WasapiMixer::GetMux(std::vector<bool>* items) {
  if (!enumerator_) return Closed();
  int current = LineWithId(lines_, ChosenSourceName());
  if (current < 0) {
    // The system's default input, which a recording with no choice opens.
    ComRef<IMMDevice> fallback;
    if (SUCCEEDED(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, fallback.Receive())))
      current = LineWithId(lines_, win32::MakeSourceId(win32::EndpointId(fallback.get()), false));
  }
  *items = MuxItemsFor(static_cast<int>(lines_.size()), current);
  return {};
}

std::error_code WasapiMixer::SetMux(const std::vector<bool>& items) {
  if (!enumerator_) return Closed();
  const int line = LineOfMuxItems(items, static_cast<int>(lines_.size()));
  if (line < 0) return std::make_error_code(std::errc::invalid_argument);
  const MixerLine& chosen = lines_[line];
  std::error_code error;
  if (!EndpointOf(chosen, &error)) return error;
  // A running recording moves to it (the capture device follows the choice); otherwise it holds
  // from the next recording.
  SetChosenSourceName(chosen.id);
  return {};
}

std::error_code WasapiMixer::GetVolume(int index, std::vector<std::uint32_t>* channels) {
  if (!enumerator_) return Closed();
  if (!ValidLine(index)) return std::make_error_code(std::errc::invalid_argument);
  const MixerLine& line = lines_[index];
  std::error_code error;
  const ComRef<IMMDevice> endpoint = EndpointOf(line, &error);
  if (!endpoint) return error;
  if (win32::ParseSourceId(line.id).loopback) {
    *channels = win32::LoopbackVolume(line.id).value_or(
        std::vector<std::uint32_t>(static_cast<std::size_t>(line.channels), kMixerVolumeMax));
    return {};
  }
  HRESULT hr = S_OK;
  const ComRef<IAudioEndpointVolume> volume = VolumeOf(endpoint.get(), &hr);
  std::optional<std::vector<float>> scalars;
  if (!volume || !(scalars = EndpointVolumes(volume.get(), &hr)))
    return win32::ErrorFromHresult(hr);
  channels->clear();
  for (float scalar : *scalars) channels->push_back(ToMixerVolume(scalar));
  return {};
}

std::error_code WasapiMixer::SetVolume(int index, const std::vector<std::uint32_t>& channels) {
  if (!enumerator_) return Closed();
  if (!ValidLine(index) || channels.empty())
    return std::make_error_code(std::errc::invalid_argument);
  const MixerLine& line = lines_[index];
  std::error_code error;
  const ComRef<IMMDevice> endpoint = EndpointOf(line, &error);
  if (!endpoint) return error;
  // One value per channel of the line as it is now; missing ones take the last given.
  const auto value = [&channels](std::size_t c) {
    return channels[std::min(c, channels.size() - 1)];
  };
  if (win32::ParseSourceId(line.id).loopback) {
    std::vector<std::uint32_t> values;
    for (std::size_t c = 0; c < static_cast<std::size_t>(std::max(line.channels, 1)); ++c)
      values.push_back(value(c));
    win32::SetLoopbackVolume(line.id, std::move(values));
    return {};
  }
  HRESULT hr = S_OK;
  const ComRef<IAudioEndpointVolume> volume = VolumeOf(endpoint.get(), &hr);
  UINT count = 0;
  if (!volume || FAILED(hr = volume->GetChannelCount(&count))) return win32::ErrorFromHresult(hr);
  std::vector<float> scalars;
  for (UINT c = 0; c < count; ++c) scalars.push_back(ToScalar(value(c)));
  return win32::ErrorFromHresult(SetEndpointVolumes(volume.get(), scalars));
}

}  // namespace

std::unique_ptr<MixerDevice> MakeSystemMixer() {
  return std::make_unique<WasapiMixer>();
}

}  // namespace vt::audio
