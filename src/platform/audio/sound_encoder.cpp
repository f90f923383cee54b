/*
 * Encodes a WAV take into FLAC, Ogg Opus or MP3 with libsndfile. EncodeSoundFile opens the source
 * through OpenSource and opens the target on a descriptor of its own. It hands that descriptor to
 * libsndfile through the Target* callbacks over a TargetFile, which keeps the first write errno
 * and an offset that lets an ID3 tag sit in front for MP3. It then sets up the encoder (bit rate
 * level, tags, and a libsamplerate converter when Opus needs another rate) and passes everything
 * to Transcode, which copies kPieceFrames at a time and reports progress after each piece. Closing
 * the writer, then syncing and closing the descriptor, completes the file. A failed read, write,
 * sync or close returns an EncodeFailure that says which side was at fault.
 */
#include "platform/audio/sound_encoder.h"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <utility>
#include <vector>

namespace vt::audio {
namespace {

// Frames per read: Transcode reports progress to go_on once per piece, and sizes all its buffers
// from this.
constexpr sf_count_t kPieceFrames = 8192;
// LAME's variable bit rate at about its -V4: near 165 kb/s for music in stereo at 44.1 kHz, far
// less for a voice at a low rate.
constexpr double kMp3Quality = 0.4;

// Lets a Sndfile close its handle on every early return of EncodeSoundFile.
struct SndfileCloser {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using Sndfile = std::unique_ptr<SNDFILE, SndfileCloser>;

// Frees the libsamplerate state however EncodeSoundFile returns.
struct ResamplerDeleter {
  void operator()(SRC_STATE* state) const { src_delete(state); }
};
using Resampler = std::unique_ptr<SRC_STATE, ResamplerDeleter>;

// The written file as libsndfile sees it, through our own descriptor: that way a write that fails
// keeps its errno (a full disk is told from a denied folder), and the MP3's tag can go in front
// of what libsndfile writes (`base` bytes in).
struct TargetFile {
  // Closed by the destructor unless EncodeSoundFile has already taken it out for its own checked
  // close.
  int fd = -1;
  // Bytes before libsndfile's offset zero: the ID3 tag's size for MP3, else 0. Every pread and
  // pwrite adds it.
  sf_count_t base = 0;
  sf_count_t position = 0;  // libsndfile's, from base
  sf_count_t length = 0;    // libsndfile's, from base
  int error = 0;            // the first failure

  ~TargetFile() {
    if (fd >= 0) ::close(fd);
  }
  // Writes all `count` bytes at `at`, looping over short writes and retrying on EINTR. On any
  // other error it stores errno in `error` unless an earlier failure is already there, so the
  // first cause is the one reported.
  bool WriteAll(const void* bytes, std::size_t count, off_t at) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
      const ssize_t n = ::pwrite(fd, p, count, at);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (error == 0) error = errno;
        return false;
      }
      p += n;
      at += n;
      count -= static_cast<std::size_t>(n);
    }
    return true;
  }
};

// Only TargetWrite moves length, and only upward, so this is the highest offset written so far.
sf_count_t TargetLength(void* user) {
  return static_cast<TargetFile*>(user)->length;
}

// Moves only the recorded position; nothing touches the descriptor until the next read or write. A
// target before offset 0 is refused with -1, for example SEEK_CUR of -10 at position 4.
sf_count_t TargetSeek(sf_count_t offset, int whence, void* user) {
  auto* t = static_cast<TargetFile*>(user);
  sf_count_t to = offset;
  if (whence == SEEK_CUR) to += t->position;
  if (whence == SEEK_END) to += t->length;
  if (to < 0) return -1;
  t->position = to;
  return to;
}

// Reads at base + position, so libsndfile never sees the tag. A read error is reported as 0 bytes,
// and a short read advances the position by what arrived.
sf_count_t TargetRead(void* into, sf_count_t count, void* user) {
  auto* t = static_cast<TargetFile*>(user);
  const ssize_t n = ::pread(t->fd, into, static_cast<std::size_t>(count), t->base + t->position);
  if (n < 0) return 0;
  t->position += n;
  return n;
}

// Writes the whole count at base + position, then moves the position past it, growing length when
// the write went beyond the old end.
sf_count_t TargetWrite(const void* bytes, sf_count_t count, void* user) {
  auto* t = static_cast<TargetFile*>(user);
  if (t->error != 0) return 0;  // nothing more after a failure: the file is lost anyway
  if (!t->WriteAll(bytes, static_cast<std::size_t>(count), t->base + t->position)) return 0;
  t->position += count;
  t->length = std::max(t->length, t->position);
  return count;
}

sf_count_t TargetTell(void* user) {
  return static_cast<TargetFile*>(user)->position;
}

// An ID3v2.4 tag with the time of the recording and the encoder, as the MP3's first bytes:
// libsndfile itself writes only the old tag at the end, which has room for the year alone.
std::vector<unsigned char> Id3Tag(const EncodedTags& tags) {
  // ID3v2 sizes carry 7 bits in each of four bytes with the top bit clear, so 300 becomes 0, 0, 2,
  // 44 (2 x 128 + 44).
  const auto syncsafe = [](std::size_t n) {
    return std::array<unsigned char, 4>{
        static_cast<unsigned char>((n >> 21) & 0x7f), static_cast<unsigned char>((n >> 14) & 0x7f),
        static_cast<unsigned char>((n >> 7) & 0x7f), static_cast<unsigned char>(n & 0x7f)};
  };
  std::vector<unsigned char> frames;
  // A text frame is its four-letter id, a size counting the encoding byte plus the text, two flag
  // bytes and the encoding byte. An empty text adds no frame.
  const auto add_text_frame = [&](const char* id, const std::string& text) {
    if (text.empty()) return;
    frames.insert(frames.end(), id, id + 4);
    const auto size = syncsafe(text.size() + 1);
    frames.insert(frames.end(), size.begin(), size.end());
    frames.insert(frames.end(), {0, 0, 3});  // no flags; UTF-8
    frames.insert(frames.end(), text.begin(), text.end());
  };
  add_text_frame("TDRC", tags.recorded_at);
  add_text_frame("TSSE", tags.encoder);
  // With neither text there is no tag at all, and the MP3 starts at offset 0.
  if (frames.empty()) return frames;
  // The header is "ID3", major version 4, revision 0 and no flags, followed by the frames' size,
  // which leaves out these 10 header bytes.
  std::vector<unsigned char> tag{'I', 'D', '3', 4, 0, 0};
  const auto size = syncsafe(frames.size());
  tag.insert(tag.end(), size.begin(), size.end());
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

// An 8-bit WAV of either sign becomes signed 8-bit, 16-bit stays 16-bit, and every other subtype,
// float and 32-bit included, is written as 24-bit.
int FlacSubtypeFor(int wav_format) {
  switch (wav_format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_S8:
      return SF_FORMAT_PCM_S8;
    case SF_FORMAT_PCM_16:
      return SF_FORMAT_PCM_16;
    default:
      return SF_FORMAT_PCM_24;
  }
}

// libsndfile's Opus level runs from 510 kb/s at 0 to 6 kb/s at 1.
double OpusLevelFor(int channels) {
  // Maps the wanted bit rate linearly onto that scale. 96 kb/s stereo gives (510000 - 96000) /
  // 504000, about 0.82; 64 kb/s mono gives about 0.88. The clamp covers rates outside 6 ... 510
  // kb/s.
  const double bits = channels > 1 ? kOpusStereoBitsPerSecond : kOpusMonoBitsPerSecond;
  return std::clamp((510000.0 - bits) / (510000.0 - 6000.0), 0.0, 1.0);
}

// A failure while reading or converting the recording.
EncodeFailure SourceFailure(int error) {
  return {error, false};
}
// Prefers the errno that the target's own write recorded over `otherwise`, which covers libsndfile
// failures with no system error behind them.
EncodeFailure TargetFailure(const TargetFile& target, int otherwise) {
  return {target.error != 0 ? target.error : otherwise, true};
}

// Opens the recording without blocking on something that is not a plain file.
Sndfile OpenSource(const std::string& path, SF_INFO* info, int* error) {
  // O_NONBLOCK keeps open from waiting on a FIFO or device; a regular file reads as usual.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = errno;
    return nullptr;
  }
  struct stat st {};
  // Anything but a regular file is refused as EACCES before libsndfile sees it.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    *error = EACCES;
    return nullptr;
  }
  // With SF_TRUE, sf_close closes the descriptor when the Sndfile goes.
  Sndfile file(sf_open_fd(fd, SFM_READ, info, SF_TRUE));
  if (!file) {
    ::close(fd);  // libsndfile leaves a descriptor it failed on to the caller
    *error = EIO;
  }
  return file;
}

// Copies every frame from `reader` to `writer`, through `resampler` when there is one.
std::optional<EncodeFailure> Transcode(SNDFILE* reader, const SF_INFO& in, SNDFILE* writer,
                                       bool lossless, SRC_STATE* resampler, double ratio,
                                       const TargetFile& target,
                                       const std::function<bool(double)>& go_on) {
  const int channels = in.channels;
  // `whole` and `floats` each hold one interleaved piece of kPieceFrames x channels samples; each
  // call uses only one of them, depending on `lossless`.
  std::vector<int> whole(static_cast<std::size_t>(kPieceFrames * channels));
  std::vector<float> floats(whole.size());
  // Room for a resampled piece plus a margin. At 44100 to 48000 the ratio is about 1.088, so 8192
  // frames give 8916 + 64 = 8980.
  const auto out_frames = static_cast<long>(kPieceFrames * ratio) + 64;
  std::vector<float> converted(static_cast<std::size_t>(out_frames * channels));
  sf_count_t done = 0;
  // The loop ends after a short read, which libsndfile gives at the end of the file (0 frames when
  // the length is a multiple of kPieceFrames).
  for (bool end = false; !end;) {
    sf_count_t got = 0;
    // FLAC copies integers as libsndfile scales them, never passing through float, and keeps the
    // source rate, so no resampler applies.
    if (lossless) {
      got = sf_readf_int(reader, whole.data(), kPieceFrames);
      if (got > 0 && sf_writef_int(writer, whole.data(), got) != got)
        return TargetFailure(target, EIO);
    } else {
      got = sf_readf_float(reader, floats.data(), kPieceFrames);
      // Known before converting, so that the last piece goes in with end_of_input set.
      end = got < kPieceFrames;
      if (!resampler) {
        if (got > 0 && sf_writef_float(writer, floats.data(), got) != got)
          return TargetFailure(target, EIO);
      } else {
        // The converter may take only part of the input when its output fills, so it is called
        // until the piece is used up.
        SRC_DATA step{};
        step.data_in = floats.data();
        step.input_frames = static_cast<long>(got);
        step.src_ratio = ratio;
        step.end_of_input = end ? 1 : 0;
        // The last call drains what the converter still holds.
        for (;;) {
          step.data_out = converted.data();
          step.output_frames = out_frames;
          if (src_process(resampler, &step) != 0) return SourceFailure(EIO);
          if (step.output_frames_gen > 0 &&
              sf_writef_float(writer, converted.data(), step.output_frames_gen) !=
                  step.output_frames_gen) {
            return TargetFailure(target, EIO);
          }
          // Skips the consumed frames; the data is interleaved, so that is frames x channels
          // floats.
          step.data_in += step.input_frames_used * channels;
          step.input_frames -= step.input_frames_used;
          if (step.input_frames > 0) continue;
          // Before the end, a used-up piece means reading the next one. At the end, calls go on
          // with empty input until one generates no frames.
          if (!end || step.output_frames_gen == 0) break;
        }
      }
    }
    // A negative count is taken as a failed read of the recording.
    if (got < 0) return SourceFailure(EIO);
    end = end || got < kPieceFrames;
    done += got;
    // Progress is frames read over the header's frame count, capped at 1, and is 1 when no count
    // is known. False from go_on stops with ECANCELED, blamed on neither file.
    if (!go_on(in.frames > 0 ? std::min(1.0, static_cast<double>(done) / in.frames) : 1.0))
      return EncodeFailure{ECANCELED, false};
  }
  return std::nullopt;
}

}  // namespace

// This build links libsndfile, so it always reports that it can encode.
bool CanEncodeSoundFiles() {
  return true;
}

// Picks the first of 8, 12, 16 and 24 kHz at or above the take's rate, else 48 kHz: 11025 Hz goes
// to 12000, and 44100 to 48000.
int OpusRateFor(int take_rate) {
  for (const int rate : {8000, 12000, 16000, 24000})
    if (take_rate <= rate) return rate;
  return 48000;
}

std::optional<EncodeFailure> EncodeSoundFile(const std::string& source, const std::string& target,
                                             EncodedType type, const EncodedTags& tags,
                                             const std::function<bool(double done)>& go_on) {
  SF_INFO in{};
  int source_error = 0;
  const Sndfile reader = OpenSource(source, &in, &source_error);
  if (!reader) return SourceFailure(source_error);
  // A header with no channels would size every piece buffer at zero.
  if (in.channels < 1) return SourceFailure(EIO);

  TargetFile out_file;
  // O_TRUNC empties an existing file; the mode is then narrowed by the process umask.
  out_file.fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (out_file.fd < 0) return EncodeFailure{errno, true};

  SF_INFO out{};
  out.channels = in.channels;
  // Only Opus changes the rate; FLAC and MP3 keep the take's.
  out.samplerate = in.samplerate;
  switch (type) {
    case EncodedType::kFlac:
      out.format = SF_FORMAT_FLAC | FlacSubtypeFor(in.format);
      break;
    case EncodedType::kOggOpus:
      out.format = SF_FORMAT_OGG | SF_FORMAT_OPUS;
      out.samplerate = OpusRateFor(in.samplerate);
      break;
    case EncodedType::kMp3: {
      out.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
      const std::vector<unsigned char> tag = Id3Tag(tags);
      // The tag is written at offset 0 before libsndfile opens the file, and `base` then puts
      // libsndfile's offset 0 just after it. An empty tag writes nothing.
      if (!out_file.WriteAll(tag.data(), tag.size(), 0)) return TargetFailure(out_file, EIO);
      out_file.base = static_cast<sf_count_t>(tag.size());
      break;
    }
  }
  // A format, rate and channel combination that libsndfile cannot write is refused as the target's
  // fault.
  if (!sf_format_check(&out)) return TargetFailure(out_file, EINVAL);

  // Every callback gets &out_file, which must outlive the writer. It is declared first, so it is
  // destroyed after the writer.
  SF_VIRTUAL_IO io{TargetLength, TargetSeek, TargetRead, TargetWrite, TargetTell};
  Sndfile writer(sf_open_virtual(&io, SFM_WRITE, &out, &out_file));
  if (!writer) return TargetFailure(out_file, EINVAL);

  Resampler resampler;
  if (type == EncodedType::kOggOpus) {
    double level = OpusLevelFor(out.channels);
    sf_command(writer.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
    // Resamples only when OpusRateFor moved the rate, for example 44100 to 48000; a 48000 take
    // goes straight through.
    if (out.samplerate != in.samplerate) {
      int error = 0;
      // libsamplerate's own error code is not used: any failed src_new is reported as out of
      // memory.
      resampler.reset(src_new(SRC_SINC_FASTEST, out.channels, &error));
      if (!resampler) return SourceFailure(ENOMEM);
    }
  } else if (type == EncodedType::kMp3) {
    int mode = SF_BITRATE_MODE_VARIABLE;
    sf_command(writer.get(), SFC_SET_BITRATE_MODE, &mode, sizeof mode);
    double level = kMp3Quality;
    sf_command(writer.get(), SFC_SET_COMPRESSION_LEVEL, &level, sizeof level);
  }
  // MP3 carries these in the ID3 tag already written; the other types take them as libsndfile
  // strings.
  if (type != EncodedType::kMp3) {
    if (!tags.recorded_at.empty())
      sf_set_string(writer.get(), SF_STR_DATE, tags.recorded_at.c_str());
    if (!tags.encoder.empty()) sf_set_string(writer.get(), SF_STR_SOFTWARE, tags.encoder.c_str());
  }

  // Transcode sizes its output buffer from this; only a resampler actually converts by it.
  const double ratio = static_cast<double>(out.samplerate) / in.samplerate;
  if (auto failure = Transcode(reader.get(), in, writer.get(), type == EncodedType::kFlac,
                               resampler.get(), ratio, out_file, go_on)) {
    return failure;
  }
  // Closing writes what the encoder still holds, and the MP3's and FLAC's headers.
  if (sf_close(writer.release()) != 0 || out_file.error != 0) return TargetFailure(out_file, EIO);
  // Synced so that success means the data is on the disk. EINVAL, from a descriptor that cannot be
  // synced, is not treated as a failure.
  if (::fsync(out_file.fd) != 0 && errno != EINVAL) return EncodeFailure{errno, true};
  // Taken out of out_file so its destructor does not close the descriptor again after this checked
  // close.
  const int fd = std::exchange(out_file.fd, -1);
  // EINTR from close is not reported as a failure.
  if (::close(fd) != 0 && errno != EINTR) return EncodeFailure{errno, true};
  return std::nullopt;
}

}  // namespace vt::audio
