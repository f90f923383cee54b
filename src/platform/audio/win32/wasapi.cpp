/*
 * Windows audio endpoint helpers shared by the capture device, the mixer and the player. ComScope
 * pairs CoInitializeEx with CoUninitialize on a thread, and ErrorFromHresult and IsDeviceGone turn
 * audio HRESULTs into portable error codes. Source ids join a loopback marker to an endpoint id.
 * ActiveEndpoint, EndpointId and FriendlyName look endpoints up through an IMMDeviceEnumerator
 * from MakeEnumerator. LayoutOf reads a mix format into a PcmLayout for the converter, and
 * loopback volumes live in one process-wide map behind a mutex, read as a single gain by
 * LoopbackGain.
 */
#include "platform/audio/win32/wasapi.h"

#include <mmreg.h>
#include <propidl.h>
#include <propsys.h>

#include <algorithm>
#include <map>
#include <mutex>

#include "platform/audio/mixer_device.h"
#include "platform/win32/unicode.h"

namespace vt::audio::win32 {
namespace {

// {a45c254e-df1c-4efd-8020-67d146a850e0}, 14: the name the user sees, "Microphone (USB Audio)".
const PROPERTYKEY kFriendlyNameKey = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The format tags' GUIDs share all but their first field: {tag-0000-0010-8000-00aa00389b71}.
bool IsTagGuid(const GUID& guid, WORD tag) {
  // Only the trailing fields are compared, so the base's Data1 is never read.
  static const GUID kBase = {0, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
  return guid.Data1 == tag && guid.Data2 == kBase.Data2 && guid.Data3 == kBase.Data3 &&
         std::equal(std::begin(guid.Data4), std::end(guid.Data4), std::begin(kBase.Data4));
}

// Keyed by source id, with one value per channel.
struct LoopbackVolumes {
  std::mutex mutex;
  std::map<std::string, std::vector<std::uint32_t>> volumes;  // guarded by mutex
};

// A function-local static, so the map is built on first use from whichever thread asks.
LoopbackVolumes& TheLoopbackVolumes() {
  static LoopbackVolumes volumes;
  return volumes;
}

}  // namespace

// A thread already in the other apartment gets RPC_E_CHANGED_MODE. COM is still usable there, so
// ok() is true, but this scope must not uninitialize what it did not initialize. S_FALSE counts as
// success and is balanced by CoUninitialize like S_OK.
ComScope::ComScope(bool own_thread) {
  const HRESULT hr =
      CoInitializeEx(nullptr, own_thread ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED);
  uninitialize_ = SUCCEEDED(hr);
  ok_ = SUCCEEDED(hr) || hr == RPC_E_CHANGED_MODE;
}

ComScope::~ComScope() {
  if (uninitialize_) CoUninitialize();
}

// An endpoint invalidated while open, or one not found on lookup; ActiveEndpoint also reports an
// inactive endpoint as E_NOTFOUND.
bool IsDeviceGone(HRESULT hr) {
  return hr == AUDCLNT_E_DEVICE_INVALIDATED || hr == HRESULT_FROM_WIN32(ERROR_NOT_FOUND) ||
         hr == E_NOTFOUND;
}

// Device-gone codes are checked first so they map to no_such_device; any code not listed becomes
// io_error.
std::error_code ErrorFromHresult(HRESULT hr) {
  if (SUCCEEDED(hr)) return {};
  if (IsDeviceGone(hr)) return std::make_error_code(std::errc::no_such_device);
  switch (hr) {
    case AUDCLNT_E_SERVICE_NOT_RUNNING:
    case REGDB_E_CLASSNOTREG:
    case CO_E_NOTINITIALIZED:
      return std::make_error_code(std::errc::connection_refused);
    case AUDCLNT_E_DEVICE_IN_USE:
    case AUDCLNT_E_CPUUSAGE_EXCEEDED:
      return std::make_error_code(std::errc::device_or_resource_busy);
    case AUDCLNT_E_WRONG_ENDPOINT_TYPE:  // a system that cannot capture what is playing
      return std::make_error_code(std::errc::not_supported);
    case AUDCLNT_E_UNSUPPORTED_FORMAT:
    case E_INVALIDARG:
      return std::make_error_code(std::errc::invalid_argument);
    case E_OUTOFMEMORY:
      return std::make_error_code(std::errc::not_enough_memory);
    case E_ACCESSDENIED:
      return std::make_error_code(std::errc::permission_denied);
    default:
      return std::make_error_code(std::errc::io_error);
  }
}

SourceId ParseSourceId(const std::string& id) {
  // The marker's length without its terminating null; an id shorter than the marker simply does
  // not match.
  constexpr std::size_t kMarkerLength = sizeof kLoopbackMarker - 1;
  // The marker followed by an endpoint id gives that id with loopback set; any other id is taken
  // whole as a capture endpoint.
  if (id.compare(0, kMarkerLength, kLoopbackMarker) == 0)
    return {vt::win32::Widen(id.substr(kMarkerLength)), true};
  return {vt::win32::Widen(id), false};
}

// The inverse of ParseSourceId, narrowing the endpoint id.
std::string MakeSourceId(const std::wstring& endpoint, bool loopback) {
  return (loopback ? std::string(kLoopbackMarker) : std::string()) + vt::win32::Narrow(endpoint);
}

ComRef<IMMDeviceEnumerator> MakeEnumerator(HRESULT* hr) {
  ComRef<IMMDeviceEnumerator> enumerator;
  *hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                         __uuidof(IMMDeviceEnumerator), enumerator.ReceiveVoid());
  // A failed create leaves an empty reference, with the reason in *hr.
  if (FAILED(*hr)) enumerator.Reset();
  return enumerator;
}

ComRef<IMMDevice> ActiveEndpoint(IMMDeviceEnumerator* enumerator, const std::wstring& id,
                                 HRESULT* hr) {
  ComRef<IMMDevice> device;
  *hr = enumerator->GetDevice(id.c_str(), device.Receive());
  if (FAILED(*hr)) return {};
  DWORD state = 0;
  *hr = device->GetState(&state);
  if (FAILED(*hr)) return {};
  // An endpoint that exists but is not active is reported as E_NOTFOUND, which IsDeviceGone
  // counts, so callers see no_such_device.
  if (state != DEVICE_STATE_ACTIVE) {
    *hr = E_NOTFOUND;
    return {};
  }
  return device;
}

std::wstring EndpointId(IMMDevice* device) {
  CoTaskMem<wchar_t> id;
  // Returns an empty string for no id; CoTaskMem frees the string that GetId allocated.
  if (FAILED(device->GetId(&id.p)) || id.p == nullptr) return {};
  return id.p;
}

std::string FriendlyName(IMMDevice* device) {
  ComRef<IPropertyStore> store;
  std::string name;
  if (SUCCEEDED(device->OpenPropertyStore(STGM_READ, store.Receive()))) {
    PROPVARIANT value;
    PropVariantInit(&value);
    if (SUCCEEDED(store->GetValue(kFriendlyNameKey, &value)) && value.vt == VT_LPWSTR &&
        value.pwszVal != nullptr) {
      name = vt::win32::Narrow(value.pwszVal);
    }
    // Frees the string the store allocated, whether or not it was used.
    PropVariantClear(&value);
  }
  // An endpoint without a name is still an input; its id says which.
  return name.empty() ? vt::win32::Narrow(EndpointId(device)) : name;
}

std::optional<PcmLayout> LayoutOf(const WAVEFORMATEX& format) {
  WORD tag = format.wFormatTag;
  WORD bits = format.wBitsPerSample;
  // 22 is the size of WAVEFORMATEXTENSIBLE's fields beyond WAVEFORMATEX. An extensible tag with a
  // smaller cbSize keeps its tag and is rejected below.
  if (tag == WAVE_FORMAT_EXTENSIBLE && format.cbSize >= 22) {
    const auto& extensible = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
    if (IsTagGuid(extensible.SubFormat, WAVE_FORMAT_PCM)) {
      tag = WAVE_FORMAT_PCM;
    } else if (IsTagGuid(extensible.SubFormat, WAVE_FORMAT_IEEE_FLOAT)) {
      tag = WAVE_FORMAT_IEEE_FLOAT;
    } else {
      // Extensible subformats other than integer PCM and float are not read.
      return std::nullopt;
    }
  }
  if (format.nChannels < 1 || format.nSamplesPerSec < 1) return std::nullopt;
  PcmLayout layout;
  layout.channels = format.nChannels;
  layout.rate = format.nSamplesPerSec;
  if (tag == WAVE_FORMAT_IEEE_FLOAT && bits == 32) {
    layout.encoding = PcmEncoding::kFloat32;
  } else if (tag == WAVE_FORMAT_PCM && bits == 8) {
    layout.encoding = PcmEncoding::kU8;
  } else if (tag == WAVE_FORMAT_PCM && bits == 16) {
    layout.encoding = PcmEncoding::kS16;
  } else if (tag == WAVE_FORMAT_PCM && bits == 24) {
    layout.encoding = PcmEncoding::kS24;
  } else if (tag == WAVE_FORMAT_PCM && bits == 32) {
    layout.encoding = PcmEncoding::kS32;  // 24 valid bits in 32 read the same
  } else {
    return std::nullopt;
  }
  // Rejects frames whose size does not match the encoding. For example, 24-bit samples in 4-byte
  // slots declared as 24 bits give 6 bytes in stereo against a block of 8.
  if (layout.BytesPerFrame() != format.nBlockAlign) return std::nullopt;
  return layout;
}

void SetLoopbackVolume(const std::string& id, std::vector<std::uint32_t> channels) {
  // Each channel is clamped before storing, and the whole vector replaces the earlier one.
  for (std::uint32_t& v : channels) v = std::min(v, kMixerVolumeMax);
  std::lock_guard lock(TheLoopbackVolumes().mutex);
  TheLoopbackVolumes().volumes[id] = std::move(channels);
}

std::optional<std::vector<std::uint32_t>> LoopbackVolume(const std::string& id) {
  std::lock_guard lock(TheLoopbackVolumes().mutex);
  const auto found = TheLoopbackVolumes().volumes.find(id);
  if (found == TheLoopbackVolumes().volumes.end()) return std::nullopt;
  // Returns a copy, so the caller holds nothing inside the map once the lock is released.
  return found->second;
}

float LoopbackGain(const std::string& id) {
  // Capture endpoints set their own level, so only loopback ids get a gain.
  if (!ParseSourceId(id).loopback) return 1.0f;
  const std::optional<std::vector<std::uint32_t>> volume = LoopbackVolume(id);
  if (!volume || volume->empty()) return 1.0f;
  // One gain for the whole input: the mean of its channels' (the recorder sets them alike).
  double sum = 0;
  // Two channels at full and at half of kMixerVolumeMax give a mean of three quarters, so a gain
  // of 0.75.
  for (std::uint32_t v : *volume) sum += v;
  return static_cast<float>(sum / static_cast<double>(volume->size()) / kMixerVolumeMax);
}

}  // namespace vt::audio::win32
