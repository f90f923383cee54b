// The program's side of the sound module: the system's sound functions, loaded from the module
// beside the program the first time one of them is called (after the window is up).
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <string>

#include "platform/audio/sound_module.h"

namespace vt::audio {
namespace {

std::string ModulePath() {
  char exe[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (length <= 0) return kSoundModuleFile;
  std::string path(exe, static_cast<std::size_t>(length));
  path.resize(path.rfind('/') + 1);
  return path + kSoundModuleFile;
}

struct LoadedModule {
  const SoundModuleEntries* entries = nullptr;
  std::string problem;  // why it could not be loaded
};

LoadedModule LoadModule() {
  const std::string path = ModulePath();
  // Kept for the life of the process: the devices it makes live as long.
  void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  LoadedModule loaded;
  if (module == nullptr) {
    const char* why = dlerror();
    loaded.problem = why ? why : "it cannot be opened";
    // The loader's words begin with the path, which the message names already.
    if (loaded.problem.starts_with(path + ": ")) loaded.problem.erase(0, path.size() + 2);
  } else if (auto entry = reinterpret_cast<const SoundModuleEntries* (*)()>(
                 dlsym(module, kSoundModuleEntryPoint));
             entry == nullptr) {
    loaded.problem = "it has no entry point";
  } else if (const SoundModuleEntries* entries = entry();
             entries->build_stamp != kSoundModuleBuildStamp) {
    loaded.problem = "it belongs to another build of the program";
  } else {
    loaded.entries = entries;
  }
  if (!loaded.entries) {
    loaded.problem = "its sound module " + path + " cannot be loaded (" + loaded.problem + ")";
    std::fprintf(stderr, "voxtape: %s\n", loaded.problem.c_str());
  }
  return loaded;
}

// Loaded once, by whichever thread asks first. Without it the program has no sound devices and
// saves WAV only.
const LoadedModule& Loaded() {
  static const LoadedModule loaded = LoadModule();
  return loaded;
}

const SoundModuleEntries* Module() {
  return Loaded().entries;
}

}  // namespace

std::unique_ptr<CaptureDevice> MakeCaptureDevice() {
  return Module() ? Module()->make_capture_device() : nullptr;
}

std::unique_ptr<MixerDevice> MakeSystemMixer() {
  return Module() ? Module()->make_mixer() : nullptr;
}

std::unique_ptr<Player> MakeSystemPlayer() {
  return Module() ? Module()->make_player() : nullptr;
}

const char* SoundServerName() {
  return Module() ? Module()->sound_server_name() : "PulseAudio or PipeWire";
}

std::string SoundUnavailableReason() {
  return Loaded().problem;
}

bool CanEncodeSoundFiles() {
  return Module() != nullptr;
}

std::optional<EncodeFailure> EncodeSoundFile(const std::string& source, const std::string& target,
                                             EncodedType type, const EncodedTags& tags,
                                             const std::function<bool(double done)>& go_on) {
  if (!Module()) return EncodeFailure{ENOTSUP, false};
  return Module()->encode_sound_file(source, target, type, tags, go_on);
}

}  // namespace vt::audio
