#include "platform/audio/sound_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>
#include <string>

namespace vt::audio {
namespace {

constexpr double kPi = std::numbers::pi;

// Samples written and read by the test's own rules (little-endian, full scale at +-1).
void Put(double v, PcmEncoding encoding, std::vector<std::uint8_t>* out) {
  auto bytes = [out](std::uint32_t q, int n) {
    for (int i = 0; i < n; ++i) out->push_back(static_cast<std::uint8_t>(q >> (8 * i)));
  };
  switch (encoding) {
    case PcmEncoding::kU8:
      return bytes(static_cast<std::uint32_t>(std::lround(v * 127) + 128), 1);
    case PcmEncoding::kS16:
      return bytes(static_cast<std::uint32_t>(std::lround(v * 32767)), 2);
    case PcmEncoding::kS24:
      return bytes(static_cast<std::uint32_t>(std::lround(v * 8388607)), 3);
    case PcmEncoding::kS32:
      return bytes(static_cast<std::uint32_t>(std::llround(v * 2147483647.0)), 4);
    case PcmEncoding::kFloat32:
      return bytes(std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
  }
}

double Get(const std::uint8_t* p, PcmEncoding encoding) {
  switch (encoding) {
    case PcmEncoding::kU8:
      return (p[0] - 128) / 128.0;
    case PcmEncoding::kS16:
      return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0;
    case PcmEncoding::kFloat32: {
      std::uint32_t bits = 0;
      std::memcpy(&bits, p, 4);
      return std::bit_cast<float>(bits);
    }
    default:
      ADD_FAILURE() << "no reader for this encoding";
      return 0;
  }
}

// `seconds` of a sine of `hz` on every channel (the second channel's with `second_sign`).
std::vector<std::uint8_t> Tone(const PcmLayout& layout, double seconds, double hz,
                               double amplitude = 0.5, double second_sign = 1) {
  std::vector<std::uint8_t> bytes;
  const auto frames = static_cast<std::size_t>(seconds * layout.rate);
  for (std::size_t f = 0; f < frames; ++f) {
    const double v = amplitude * std::sin(2 * kPi * hz * static_cast<double>(f) / layout.rate);
    for (int c = 0; c < layout.channels; ++c)
      Put(c == 1 ? v * second_sign : v, layout.encoding, &bytes);
  }
  return bytes;
}

// Converts in pieces of pseudo-random lengths (1 to 2000 frames), as a device hands them over.
std::vector<std::uint8_t> ConvertInPieces(SoundConverter& converter,
                                          const std::vector<std::uint8_t>& in, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_int_distribution<std::size_t> length(1, 2000);
  const std::size_t frame = converter.in().BytesPerFrame();
  const std::size_t frames = in.size() / frame;
  std::vector<std::uint8_t> out;
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(length(random), frames - done);
    converter.Convert(in.data() + done * frame, n, &out);
    done += n;
  }
  return out;
}

std::vector<double> Channel(const std::vector<std::uint8_t>& bytes, const PcmLayout& layout,
                            int channel) {
  std::vector<double> samples;
  const std::size_t frame = layout.BytesPerFrame();
  for (std::size_t at = 0; at + frame <= bytes.size(); at += frame)
    samples.push_back(
        Get(bytes.data() + at + channel * BytesPerSample(layout.encoding), layout.encoding));
  return samples;
}

// The least-squares sine of `hz` through samples [from, to): its amplitude, and the largest and
// mean-square distance of any sample from it. A click, a gap, a repeated piece or a wrong rate
// all show as distance.
struct Fit {
  double amplitude = 0;
  double worst = 0;
  double rms = 0;
};
Fit FitSine(const std::vector<double>& x, double rate, double hz, std::size_t from,
            std::size_t to) {
  double ss = 0, sc = 0, cc = 0, xs = 0, xc = 0;
  for (std::size_t i = from; i < to; ++i) {
    const double s = std::sin(2 * kPi * hz * i / rate), c = std::cos(2 * kPi * hz * i / rate);
    ss += s * s, sc += s * c, cc += c * c, xs += x[i] * s, xc += x[i] * c;
  }
  const double det = ss * cc - sc * sc;
  const double a = (xs * cc - xc * sc) / det, b = (xc * ss - xs * sc) / det;
  Fit fit{std::hypot(a, b), 0, 0};
  for (std::size_t i = from; i < to; ++i) {
    const double e =
        x[i] - (a * std::sin(2 * kPi * hz * i / rate) + b * std::cos(2 * kPi * hz * i / rate));
    fit.worst = std::max(fit.worst, std::abs(e));
    fit.rms += e * e;
  }
  fit.rms = std::sqrt(fit.rms / static_cast<double>(to - from));
  return fit;
}

// The frequency from the rising zero crossings (interpolated) between the first and the last.
double ZeroCrossingHz(const std::vector<double>& x, double rate, std::size_t from, std::size_t to) {
  double first = -1, last = -1;
  int crossings = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (x[i - 1] < 0 && x[i] >= 0) {
      const double at = static_cast<double>(i - 1) + x[i - 1] / (x[i - 1] - x[i]);
      if (first < 0) first = at;
      last = at;
      ++crossings;
    }
  }
  return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0;
}

std::string Name(const PcmLayout& l) {
  static const char* const kNames[] = {"u8", "s16", "s24", "s32", "f32"};
  return std::string(kNames[static_cast<int>(l.encoding)]) + "/" + std::to_string(l.channels) +
         "ch/" + std::to_string(l.rate);
}

TEST(SoundConverter, AToneComesOutCleanAtTheRightLengthAndPitchInEveryFormat) {
  std::vector<std::pair<PcmLayout, PcmLayout>> cases;
  // What a take is recorded in, from the system's usual mix format (48 kHz float stereo)...
  for (PcmEncoding encoding : {PcmEncoding::kU8, PcmEncoding::kS16})
    for (int channels : {1, 2})
      for (std::uint32_t rate : {8000u, 11025u, 22050u, 44100u})
        cases.push_back({{PcmEncoding::kFloat32, 2, 48000}, {encoding, channels, rate}});
  // ... and from other mix formats, equal rates included.
  cases.push_back({{PcmEncoding::kS16, 2, 44100}, {PcmEncoding::kS16, 2, 44100}});
  cases.push_back({{PcmEncoding::kS32, 2, 44100}, {PcmEncoding::kU8, 1, 8000}});
  cases.push_back({{PcmEncoding::kS24, 1, 96000}, {PcmEncoding::kS16, 2, 11025}});
  // What the player hands the system: a take's format to a mix format, surround included.
  cases.push_back({{PcmEncoding::kU8, 1, 8000}, {PcmEncoding::kFloat32, 2, 48000}});
  cases.push_back({{PcmEncoding::kS16, 2, 11025}, {PcmEncoding::kS16, 2, 44100}});
  cases.push_back({{PcmEncoding::kS16, 1, 22050}, {PcmEncoding::kFloat32, 6, 48000}});

  constexpr double kSeconds = 2, kHz = 440, kAmplitude = 0.5;
  unsigned seed = 1;
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(Name(in) + " -> " + Name(out));
    const std::vector<std::uint8_t> tone = Tone(in, kSeconds, kHz, kAmplitude);
    SoundConverter converter(in, out);
    const std::vector<std::uint8_t> result = ConvertInPieces(converter, tone, seed++);

    const std::uint64_t in_frames = tone.size() / in.BytesPerFrame();
    const std::uint64_t expected = (in_frames * out.rate + in.rate - 1) / in.rate;
    ASSERT_EQ(result.size(), expected * out.BytesPerFrame());

    // Cut into pieces or whole, the sound is the same to the byte.
    SoundConverter whole(in, out);
    std::vector<std::uint8_t> at_once;
    whole.Convert(tone.data(), in_frames, &at_once);
    EXPECT_TRUE(at_once == result);

    // Past the filter's start (its delay and its own length) and before the end.
    const std::size_t from =
        static_cast<std::size_t>((2.0 * converter.DelayFrames() / in.rate + 0.02) * out.rate);
    const std::size_t to = static_cast<std::size_t>(expected) - out.rate / 50;
    // Half a step of the output's scale, the input's own rounding, and the filter's ripple.
    const double step = out.encoding == PcmEncoding::kU8    ? 1 / 128.0
                        : out.encoding == PcmEncoding::kS16 ? 1 / 32768.0
                                                            : 0;
    const double input_step = in.encoding == PcmEncoding::kU8 ? 1 / 127.0 : 1 / 32767.0;
    for (int c = 0; c < out.channels; ++c) {
      const std::vector<double> x = Channel(result, out, c);
      if (c >= 2) {
        EXPECT_EQ(*std::max_element(x.begin(), x.end()), 0.0) << "channel " << c;
        continue;
      }
      const Fit fit = FitSine(x, out.rate, kHz, from, to);
      EXPECT_NEAR(fit.amplitude, kAmplitude, 0.005) << "channel " << c;
      EXPECT_LT(fit.worst, step / 2 + input_step + 0.002) << "channel " << c;
      EXPECT_NEAR(ZeroCrossingHz(x, out.rate, from, to), kHz, 0.05) << "channel " << c;
    }
  }
}

TEST(SoundConverter, ChannelsAreMixedDownAsTheMeanAndSpreadFromMono) {
  constexpr PcmLayout kStereo{PcmEncoding::kS16, 2, 8000};
  constexpr PcmLayout kMono{PcmEncoding::kS16, 1, 8000};
  // Left and right in opposite phase cancel in the mean.
  SoundConverter down(kStereo, kMono);
  std::vector<std::uint8_t> mono;
  const std::vector<std::uint8_t> opposed = Tone(kStereo, 0.5, 440, 0.5, -1);
  down.Convert(opposed.data(), opposed.size() / 4, &mono);
  for (double v : Channel(mono, kMono, 0)) ASSERT_LE(std::abs(v), 1 / 32768.0);

  SoundConverter up(kMono, kStereo);
  std::vector<std::uint8_t> stereo;
  const std::vector<std::uint8_t> tone = Tone(kMono, 0.5, 440);
  up.Convert(tone.data(), tone.size() / 2, &stereo);
  EXPECT_EQ(Channel(stereo, kStereo, 0), Channel(stereo, kStereo, 1));
  EXPECT_EQ(Channel(stereo, kStereo, 0), Channel(tone, kMono, 0));
}

TEST(SoundConverter, NothingAboveTheOutputsBandFoldsBackIntoIt) {
  // Each would land at an audible frequency below 4 kHz if it were simply decimated.
  constexpr PcmLayout kIn{PcmEncoding::kFloat32, 1, 48000};
  constexpr PcmLayout kOut{PcmEncoding::kS16, 1, 8000};
  for (double hz : {4400.0, 5000.0, 7000.0, 11000.0, 15000.0}) {
    SCOPED_TRACE(hz);
    SoundConverter converter(kIn, kOut);
    std::vector<std::uint8_t> out;
    const std::vector<std::uint8_t> tone = Tone(kIn, 1, hz, 0.9);
    converter.Convert(tone.data(), tone.size() / 4, &out);
    const std::vector<double> x = Channel(out, kOut, 0);
    double energy = 0;
    for (std::size_t i = 400; i < x.size(); ++i) energy += x[i] * x[i];
    // At least 60 dB below the tone.
    EXPECT_LT(std::sqrt(energy / static_cast<double>(x.size() - 400)), 0.9 / std::sqrt(2) / 1000);
  }
}

TEST(SoundConverter, FlushLetsOutTheLastSoundAndAGainScalesIt) {
  constexpr PcmLayout kIn{PcmEncoding::kS16, 1, 8000};
  constexpr PcmLayout kOut{PcmEncoding::kFloat32, 2, 48000};
  SoundConverter converter(kIn, kOut);
  converter.SetGain(0.5f);
  const std::vector<std::uint8_t> tone = Tone(kIn, 1, 440, 0.8);
  std::vector<std::uint8_t> out;
  converter.Convert(tone.data(), 8000, &out);
  const std::size_t before = out.size() / kOut.BytesPerFrame();
  converter.Flush(&out);
  const std::size_t after = out.size() / kOut.BytesPerFrame();
  EXPECT_EQ(after - before, converter.DelayFrames() * 6);
  // The tone goes on into the flushed part, up to the input's last frame (at the end of the delay).
  const std::vector<double> x = Channel(out, kOut, 0);
  const std::size_t delay = converter.DelayFrames() * 6;
  EXPECT_NEAR(FitSine(x, kOut.rate, 440, 2 * delay, before).amplitude, 0.4, 0.002);
  const Fit flushed = FitSine(x, kOut.rate, 440, before, before + delay / 2);
  EXPECT_NEAR(flushed.amplitude, 0.4, 0.004);
  EXPECT_LT(flushed.worst, 0.01);
}

}  // namespace
}  // namespace vt::audio
