// What the capture device, the mixer and the player share of the Windows audio endpoints (WASAPI):
// COM set-up and references, the names of the inputs, the mix format and the volumes of the "what
// is playing" inputs.
#pragma once

#include <windows.h>
// Above, windows.h; below, the audio headers that need it.
#include <audioclient.h>
#include <mmdeviceapi.h>

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/audio/sound_converter.h"

namespace vt::audio::win32 {

// One reference to a COM object, released when it goes.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ComRef(ComRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComRef& operator=(ComRef&& other) noexcept {
    if (this != &other) {
      Reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  ~ComRef() { Reset(); }

  void Reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // For the calls that hand out a new reference.
  T** Receive() {
    Reset();
    return &p_;
  }
  void** ReceiveVoid() { return reinterpret_cast<void**>(Receive()); }

 private:
  T* p_ = nullptr;
};

// COM on this thread for as long as it lives. A thread of the audio code's own joins the
// multithreaded apartment; on the window's thread the caller asks for the single-threaded one
// (the shell's dialogs need it). A thread already in an apartment stays in it.
class ComScope {
 public:
  explicit ComScope(bool own_thread);
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope();
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
  bool uninitialize_ = false;
};

// A memory block of COM's allocator (CoTaskMemAlloc), freed when it goes.
template <class T>
struct CoTaskMem {
  T* p = nullptr;
  CoTaskMem() = default;
  CoTaskMem(const CoTaskMem&) = delete;
  CoTaskMem& operator=(const CoTaskMem&) = delete;
  ~CoTaskMem() { CoTaskMemFree(p); }
};

// The errors of the audio calls as the platform interfaces tell them: the audio service not
// running is "no sound server" (connection_refused), an endpoint that is not there (or went)
// no_such_device.
std::error_code ErrorFromHresult(HRESULT hr);
bool IsDeviceGone(HRESULT hr);

// The id of an input as the mixer and the chosen source name carry it: a capture endpoint's own
// id, or this marker and a playback endpoint's id for what is playing on that endpoint.
inline constexpr char kLoopbackMarker[] = "loopback:";
struct SourceId {
  std::wstring endpoint;  // the endpoint's id
  bool loopback = false;
};
SourceId ParseSourceId(const std::string& id);
std::string MakeSourceId(const std::wstring& endpoint, bool loopback);

ComRef<IMMDeviceEnumerator> MakeEnumerator(HRESULT* hr);
// The endpoint a source id names, when it is there and active; none with *hr set otherwise.
ComRef<IMMDevice> ActiveEndpoint(IMMDeviceEnumerator* enumerator, const std::wstring& id,
                                 HRESULT* hr);
std::wstring EndpointId(IMMDevice* device);
std::string FriendlyName(IMMDevice* device);

// A mix format as the converter describes it; none for one it cannot read.
std::optional<PcmLayout> LayoutOf(const WAVEFORMATEX& format);

// The volumes of the "what is playing" inputs, 0 ... kMixerVolumeMax per channel. Such an input is
// the mix of a playback endpoint, so its level in a recording is the recorder's own (applied as a
// gain on the captured sound): the endpoint's volume is what the user hears from the speakers,
// and setting it from the recorder would change that. Kept for as long as the program runs;
// unset means full level.
void SetLoopbackVolume(const std::string& id, std::vector<std::uint32_t> channels);
std::optional<std::vector<std::uint32_t>> LoopbackVolume(const std::string& id);
// The gain a recording from `id` gets (1 for a capture endpoint).
float LoopbackGain(const std::string& id);

}  // namespace vt::audio::win32
