// The sound module (Linux): the PulseAudio backends and the compressed-file encoder live in a
// module of their own beside the program, loaded when the program first needs sound. PulseAudio's
// and libsndfile's libraries (a few dozen shared objects) would otherwise be loaded before the
// window could show. The program reaches the module through this one table of entry points.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/audio/capture_device.h"
#include "platform/audio/mixer_device.h"
#include "platform/audio/player.h"
#include "platform/audio/sound_encoder.h"

namespace vt::audio {

struct SoundModuleEntries {
  // The module and the program come from one build; a module of another build is refused.
  int build_stamp = 0;
  std::unique_ptr<CaptureDevice> (*make_capture_device)() = nullptr;
  std::unique_ptr<MixerDevice> (*make_mixer)() = nullptr;
  std::unique_ptr<Player> (*make_player)() = nullptr;
  const char* (*sound_server_name)() = nullptr;
  std::optional<EncodeFailure> (*encode_sound_file)(
      const std::string& source, const std::string& target, EncodedType type,
      const EncodedTags& tags, const std::function<bool(double)>& go_on) = nullptr;
};

// Changed whenever the table above changes.
inline constexpr int kSoundModuleBuildStamp = 1;
// The module's file, in the program's folder, and the one function it exports.
inline constexpr char kSoundModuleFile[] = "voxtape-sound.so";
inline constexpr char kSoundModuleEntryPoint[] = "voxtape_sound_module";

}  // namespace vt::audio
