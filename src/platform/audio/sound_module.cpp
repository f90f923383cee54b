// The sound module's one export: the PulseAudio backends and the encoder, for the program.
#include "platform/audio/sound_module.h"

namespace {

const vt::audio::SoundModuleEntries kEntries{
    vt::audio::kSoundModuleBuildStamp, &vt::audio::MakeCaptureDevice, &vt::audio::MakeSystemMixer,
    &vt::audio::MakeSystemPlayer,      &vt::audio::SoundServerName,   &vt::audio::EncodeSoundFile,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const vt::audio::SoundModuleEntries*
voxtape_sound_module() {
  return &kEntries;
}
