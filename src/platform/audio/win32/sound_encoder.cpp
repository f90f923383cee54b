// Windows has no encoder of these types among its own libraries, and the program ships none: a take
// is saved as WAV only (the save dialog offers nothing else).
#include "platform/audio/sound_encoder.h"

#include <cerrno>

namespace vt::audio {

bool CanEncodeSoundFiles() {
  return false;
}

int OpusRateFor(int take_rate) {
  for (const int rate : {8000, 12000, 16000, 24000})
    if (take_rate <= rate) return rate;
  return 48000;
}

std::optional<EncodeFailure> EncodeSoundFile(const std::string&, const std::string&, EncodedType,
                                             const EncodedTags&,
                                             const std::function<bool(double done)>&) {
  return EncodeFailure{ENOTSUP, true};
}

}  // namespace vt::audio
