#include "platform/audio/sound_converter.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <numeric>

namespace vt::audio {
namespace {

// The filter passes up to this share of the lower rate's band edge; the rest is its transition
// band, so (with the taps below) an 8 kHz take keeps everything up to 3.6 kHz and nothing that
// would fold back from above 4 kHz.
constexpr double kPassShare = 0.9;
// Zero crossings of the sinc on each side of its centre, and the Kaiser window's shape: about
// 80 dB against what lies beyond the transition band.
constexpr double kZeroCrossings = 24;
constexpr double kKaiserBeta = 8.0;

double BesselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 64 && term > sum * 1e-12; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

float Decode(const std::uint8_t* p, PcmEncoding encoding) {
  switch (encoding) {
    case PcmEncoding::kU8:
      return (static_cast<int>(p[0]) - 128) / 128.0f;
    case PcmEncoding::kS16:
      return static_cast<std::int16_t>(p[0] | p[1] << 8) / 32768.0f;
    case PcmEncoding::kS24: {
      const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                       static_cast<std::uint32_t>(p[1]) << 16 |
                                                       static_cast<std::uint32_t>(p[2]) << 24);
      return static_cast<float>(v / 2147483648.0);
    }
    case PcmEncoding::kS32: {
      const std::int32_t v = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
      return static_cast<float>(v / 2147483648.0);
    }
    case PcmEncoding::kFloat32: {
      const std::uint32_t bits =
          static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
          static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
      return std::bit_cast<float>(bits);
    }
  }
  return 0;
}

// Rounds to the nearest step of a `bits`-bit signed scale, clipping at full scale.
std::int32_t Quantize(float v, int bits) {
  const double scale = static_cast<double>(std::int64_t{1} << (bits - 1));
  const double q = std::nearbyint(static_cast<double>(v) * scale);
  return static_cast<std::int32_t>(std::clamp(q, -scale, scale - 1));
}

void Encode(float v, PcmEncoding encoding, std::vector<std::uint8_t>* out) {
  switch (encoding) {
    case PcmEncoding::kU8:
      out->push_back(static_cast<std::uint8_t>(Quantize(v, 8) + 128));
      return;
    case PcmEncoding::kS16: {
      const auto q = static_cast<std::uint32_t>(Quantize(v, 16));
      out->insert(out->end(), {static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q >> 8)});
      return;
    }
    case PcmEncoding::kS24: {
      const auto q = static_cast<std::uint32_t>(Quantize(v, 24));
      out->insert(out->end(), {static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q >> 8),
                               static_cast<std::uint8_t>(q >> 16)});
      return;
    }
    case PcmEncoding::kS32:
    case PcmEncoding::kFloat32: {
      const std::uint32_t q = encoding == PcmEncoding::kS32
                                  ? static_cast<std::uint32_t>(Quantize(v, 32))
                                  : std::bit_cast<std::uint32_t>(v);
      out->insert(out->end(),
                  {static_cast<std::uint8_t>(q), static_cast<std::uint8_t>(q >> 8),
                   static_cast<std::uint8_t>(q >> 16), static_cast<std::uint8_t>(q >> 24)});
      return;
    }
  }
}

}  // namespace

std::uint32_t BytesPerSample(PcmEncoding encoding) {
  switch (encoding) {
    case PcmEncoding::kU8:
      return 1;
    case PcmEncoding::kS16:
      return 2;
    case PcmEncoding::kS24:
      return 3;
    case PcmEncoding::kS32:
    case PcmEncoding::kFloat32:
      return 4;
  }
  return 1;
}

SoundConverter::SoundConverter(const PcmLayout& in, const PcmLayout& out)
    : in_(in), out_(out), mixed_channels_(std::min(out.channels, 2)) {
  in_.channels = std::max(in_.channels, 1);
  out_.channels = std::max(out_.channels, 1);
  mixed_channels_ = std::min(out_.channels, 2);
  const std::uint32_t common = std::gcd(std::max(in_.rate, 1u), std::max(out_.rate, 1u));
  up_ = std::max(out_.rate, 1u) / common;
  down_ = std::max(in_.rate, 1u) / common;
  if (up_ != down_) {
    // The cut-off, in cycles per input frame, and the taps that reach kZeroCrossings of its sinc.
    const double cutoff = 0.5 * std::min(1.0, static_cast<double>(up_) / down_) * kPassShare;
    half_width_ = static_cast<std::size_t>(std::ceil(kZeroCrossings / (2 * cutoff)));
    taps_ = 2 * half_width_;
    table_.resize(static_cast<std::size_t>(up_) * taps_);
    const double window_norm = BesselI0(kKaiserBeta);
    const double w = static_cast<double>(half_width_);
    for (std::uint32_t phase = 0; phase < up_; ++phase) {
      float* row = &table_[phase * taps_];
      double sum = 0;
      for (std::size_t k = 0; k < taps_; ++k) {
        // Distance from tap k to this phase's centre, in input frames.
        const double x = static_cast<double>(phase) / up_ + (w - 1) - static_cast<double>(k);
        const double arg = 2 * cutoff * x;
        const double sinc =
            arg == 0 ? 1 : std::sin(std::numbers::pi * arg) / (std::numbers::pi * arg);
        const double r = std::min(1.0, std::abs(x) / w);
        const double window = BesselI0(kKaiserBeta * std::sqrt(1 - r * r)) / window_norm;
        const double h = 2 * cutoff * sinc * window;
        row[k] = static_cast<float>(h);
        sum += h;
      }
      // Every phase passes a steady level unchanged, so no phase pattern rides on the sound.
      for (std::size_t k = 0; k < taps_; ++k) row[k] = static_cast<float>(row[k] / sum);
    }
  }
  Reset();
}

void SoundConverter::Reset() {
  history_.assign(static_cast<std::size_t>(mixed_channels_), {});
  if (taps_ > 0) {
    // The filter starts from silence, so the first output frame is there after one input frame.
    for (auto& row : history_) row.assign(taps_ - 1, 0.0f);
    first_ = -static_cast<std::int64_t>(taps_ - 1);
  } else {
    first_ = 0;
  }
  received_ = 0;
  next_input_ = 0;
  next_phase_ = 0;
}

void SoundConverter::Emit(const float* frame, std::vector<std::uint8_t>* out) {
  for (int c = 0; c < out_.channels; ++c)
    Encode(c < mixed_channels_ ? frame[c] : 0.0f, out_.encoding, out);
}

void SoundConverter::Convert(const std::uint8_t* in, std::size_t frames,
                             std::vector<std::uint8_t>* out) {
  const std::uint32_t in_frame = in_.BytesPerFrame();
  const std::uint32_t sample = BytesPerSample(in_.encoding);
  out->reserve(out->size() +
               static_cast<std::size_t>(static_cast<double>(frames) * up_ / down_ + 2) *
                   out_.BytesPerFrame());
  float mixed[2] = {0, 0};
  for (std::size_t f = 0; f < frames; ++f) {
    if (in != nullptr) {
      const std::uint8_t* p = in + f * in_frame;
      const float left = Decode(p, in_.encoding) * gain_;
      const float right = in_.channels > 1 ? Decode(p + sample, in_.encoding) * gain_ : left;
      if (mixed_channels_ == 1) {
        mixed[0] = in_.channels > 1 ? 0.5f * (left + right) : left;
      } else {
        mixed[0] = left;
        mixed[1] = right;
      }
    }
    if (taps_ == 0) {
      Emit(mixed, out);
    } else {
      for (int c = 0; c < mixed_channels_; ++c) history_[c].push_back(mixed[c]);
    }
  }
  if (taps_ == 0) return;
  received_ += static_cast<std::int64_t>(frames);
  Resample(out);
}

void SoundConverter::Resample(std::vector<std::uint8_t>* out) {
  float frame[2] = {0, 0};
  const auto taps = static_cast<std::int64_t>(taps_);
  while (next_input_ < received_) {
    // Output frames lie between input frames next_input_ and next_input_ + 1, at phase
    // next_phase_ / up_; the filter reads the taps_ input frames that end at next_input_.
    const auto start = static_cast<std::size_t>(next_input_ - taps + 1 - first_);
    const float* row = &table_[static_cast<std::size_t>(next_phase_) * taps_];
    for (int c = 0; c < mixed_channels_; ++c) {
      const float* x = history_[c].data() + start;
      float sum = 0;
      for (std::size_t k = 0; k < taps_; ++k) sum += row[k] * x[k];
      frame[c] = sum;
    }
    Emit(frame, out);
    next_phase_ += down_;
    next_input_ += next_phase_ / up_;
    next_phase_ %= up_;
  }
  // Only the frames the next output reads stay.
  const std::int64_t needed_from = next_input_ - taps + 1;
  const auto drop = static_cast<std::size_t>(std::clamp<std::int64_t>(
      needed_from - first_, 0, static_cast<std::int64_t>(history_[0].size())));
  if (drop == 0) return;
  for (auto& row : history_)
    row.erase(row.begin(), row.begin() + static_cast<std::ptrdiff_t>(drop));
  first_ += static_cast<std::int64_t>(drop);
}

void SoundConverter::Flush(std::vector<std::uint8_t>* out) {
  if (taps_ > 0) Convert(nullptr, half_width_, out);
}

}  // namespace vt::audio
