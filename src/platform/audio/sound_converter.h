// Turning PCM sound of one format into another, piece by piece: sample format, channel count and
// rate. The capture device records in the system's own mix format and hands the take over in the
// format the user chose; the player hands a file's sound to the system in its mix format. Free of
// any system header, so it runs (and is tested) on every system.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vt::audio {

enum class PcmEncoding {
  kU8,       // unsigned 8-bit
  kS16,      // signed 16-bit little-endian
  kS24,      // signed 24-bit little-endian, packed in 3 bytes
  kS32,      // signed 32-bit little-endian (also 24 valid bits in a 32-bit container)
  kFloat32,  // IEEE 32-bit float little-endian, full scale at +-1
};

std::uint32_t BytesPerSample(PcmEncoding encoding);

struct PcmLayout {
  PcmEncoding encoding = PcmEncoding::kS16;
  int channels = 2;  // 1 or more; the first two are left and right
  std::uint32_t rate = 44100;

  std::uint32_t BytesPerFrame() const {
    return BytesPerSample(encoding) * static_cast<std::uint32_t>(channels);
  }
};

// A converter keeps what it needs of earlier pieces (the resampling filter's history), so a sound
// cut into pieces of any lengths comes out exactly as the whole would. Channels: a mono output is
// the mean of the input's left and right; a stereo output takes the input's left and right (a mono
// input on both); outputs beyond two channels are silent. Rates: a windowed-sinc low-pass at the
// lower rate's band edge, run as a polyphase filter, so nothing above the output's band folds
// back into it when the rate goes down and no images of the input rise above it when it goes up.
class SoundConverter {
 public:
  SoundConverter(const PcmLayout& in, const PcmLayout& out);

  // Converts `frames` frames at `in` (null: that many frames of silence) and appends what comes
  // out to `out`. After n input frames in all, exactly ceil(n * out rate / in rate) frames have
  // come out, so the output keeps time with the input.
  void Convert(const std::uint8_t* in, std::size_t frames, std::vector<std::uint8_t>* out);
  // Appends what the filter still holds of the input's last DelayFrames() (when the sound ends),
  // as if silence followed.
  void Flush(std::vector<std::uint8_t>* out);
  // Back to the state after construction (the history forgotten).
  void Reset();

  // A factor on every input sample from the next piece on (1: unchanged).
  void SetGain(float gain) { gain_ = gain; }

  // How far the output lags the input, in input frames (0 when the rates are equal).
  std::size_t DelayFrames() const { return half_width_; }

  const PcmLayout& in() const { return in_; }
  const PcmLayout& out() const { return out_; }

 private:
  void Resample(std::vector<std::uint8_t>* out);
  void Emit(const float* frame, std::vector<std::uint8_t>* out);

  PcmLayout in_;
  PcmLayout out_;
  int mixed_channels_ = 0;  // channels carried through the filter: min(out channels, 2)
  float gain_ = 1.0f;

  // The rate ratio out/in as up/down in lowest terms; equal rates skip the filter.
  std::uint32_t up_ = 1;
  std::uint32_t down_ = 1;
  std::size_t half_width_ = 0;  // taps on each side of a phase's centre, in input frames
  std::size_t taps_ = 0;        // 2 x half_width_
  std::vector<float> table_;    // up_ phases of taps_ coefficients each

  // The last input frames the filter needs, one row per mixed channel; history_[c][0] is input
  // frame `first_` (negative at the start: the silence the filter starts from).
  std::vector<std::vector<float>> history_;
  std::int64_t first_ = 0;
  std::int64_t received_ = 0;    // input frames so far
  std::int64_t next_input_ = 0;  // the input frame at or before the next output's time
  std::uint32_t next_phase_ = 0;
  std::vector<float> scratch_;
};

}  // namespace vt::audio
