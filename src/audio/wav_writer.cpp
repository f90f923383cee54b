/*
 * Writes a PCM WAVE file whose header is brought up to date after every append, so the file on
 * disk holds a readable recording at each moment. AppendWaveData takes whole frames only: it
 * carries a frame split across appends in partial_ and completes it from the next call. It also
 * stops at a size limit rounded down to whole frames. Bytes pass through a fixed buffer or, when
 * large, go straight to the file. They count in data_bytes_ only after the flush and the header
 * update succeed, and any failure truncates the file back to that count.
 */
#include "audio/wav_writer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vt::audio {

namespace {

// The RIFF size follows the "RIFF" tag, and the data size follows the "data" tag at 38; the data
// size is the last field of the header.
constexpr std::uint64_t kRiffSizeOffset = 4;
constexpr std::uint64_t kDataSizeOffset = 42;

void PutLe16(std::uint8_t* out, std::uint16_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint32_t RiffSize(std::uint64_t data_bytes) {
  // Counts everything after the RIFF size field: "WAVE" (4), the fmt chunk (8 + 18) and the data
  // chunk header (8) make 38, plus the data and its pad byte. Example: 1001 data bytes give 38 +
  // 1001 + 1 = 1040.
  return static_cast<std::uint32_t>(38 + data_bytes + (data_bytes & 1));
}

std::array<std::uint8_t, kWaveHeaderBytes> HeaderBytes(const WaveFormat& format,
                                                       std::uint64_t data_bytes) {
  std::array<std::uint8_t, kWaveHeaderBytes> header{};
  std::memcpy(header.data() + 0, "RIFF", 4);
  PutLe32(header.data() + kRiffSizeOffset, RiffSize(data_bytes));
  std::memcpy(header.data() + 8, "WAVEfmt ", 8);
  // The fmt body is 18 bytes because it includes cbSize.
  PutLe32(header.data() + 16, 18);
  PutLe16(header.data() + 20, format.wFormatTag);
  PutLe16(header.data() + 22, format.nChannels);
  PutLe32(header.data() + 24, format.nSamplesPerSec);
  PutLe32(header.data() + 28, format.nAvgBytesPerSec);
  PutLe16(header.data() + 32, format.nBlockAlign);
  PutLe16(header.data() + 34, format.wBitsPerSample);
  PutLe16(header.data() + 36, format.cbSize);
  std::memcpy(header.data() + 38, "data", 4);
  PutLe32(header.data() + kDataSizeOffset, static_cast<std::uint32_t>(data_bytes));
  return header;
}

}  // namespace

WaveFormat MakeWaveFormat(std::uint16_t channels, std::uint32_t samples_per_sec,
                          std::uint16_t bits_per_sample) {
  WaveFormat format;
  // Tag 1 is PCM. Any width other than 8 bits is stored as two bytes a sample. Example: 2
  // channels, 16 bits and 44100 per second give nBlockAlign 4 and nAvgBytesPerSec 176400.
  format.wFormatTag = 1;
  format.nChannels = channels;
  format.nSamplesPerSec = samples_per_sec;
  const std::uint16_t bytes_per_sample = bits_per_sample == 8 ? 1 : 2;
  format.nBlockAlign = static_cast<std::uint16_t>(channels * bytes_per_sample);
  format.nAvgBytesPerSec = format.nBlockAlign * samples_per_sec;
  format.wBitsPerSample = bits_per_sample;
  format.cbSize = 0;
  return format;
}

WaveWriter::WaveWriter(std::uint64_t data_limit)
    : data_limit_(std::min(data_limit, kMaxWaveDataBytes)) {}

WaveWriter::~WaveWriter() {
  if (IsOpen()) (void)CloseWaveFile();
}

std::error_code WaveWriter::OpenWaveFile(const std::string& path, const WaveFormat& format) {
  if (IsOpen()) return std::make_error_code(std::errc::device_or_resource_busy);
  // A frame must fit partial_ and head, arrays of kMaxFrameBytes, in AppendWaveData.
  if (format.nBlockAlign > kMaxFrameBytes) return std::make_error_code(std::errc::invalid_argument);
  std::error_code error;
  std::unique_ptr<sys::File> file =
      sys::File::OpenForWriting(path, sys::File::Lock::kExclusive, &error);
  if (!file) return error;
  // Emptied only once it is ours.
  error = file->Truncate(0);

  const std::array<std::uint8_t, kWaveHeaderBytes> header = HeaderBytes(format, 0);
  if (!error) error = file->WriteAt(header, 0);
  // On failure file_ stays unset and the writer keeps its closed state.
  if (error) return error;
  file_ = std::move(file);
  format_ = format;
  data_bytes_ = 0;
  pending_bytes_ = 0;
  buffered_ = 0;
  partial_size_ = 0;
  skip_ = 0;
  limit_reached_ = false;
  return {};
}

std::error_code WaveWriter::Flush() {
  if (buffered_ == 0) return {};
  // Buffered bytes go after the committed data and whatever this append has already written.
  const std::uint64_t offset = kWaveHeaderBytes + data_bytes_ + pending_bytes_;
  const std::error_code error = file_->WriteAt(std::span(buffer_.data(), buffered_), offset);
  // The buffer is emptied even when the write fails; AppendWaveData then rolls the whole append
  // back.
  if (!error) pending_bytes_ += buffered_;
  buffered_ = 0;
  return error;
}

std::error_code WaveWriter::Write(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    if (buffered_ == 0 && bytes.size() >= buffer_.size()) {
      // Large pieces go straight to the file rather than through the buffer.
      const std::uint64_t offset = kWaveHeaderBytes + data_bytes_ + pending_bytes_;
      const std::error_code error = file_->WriteAt(bytes, offset);
      if (error) return error;
      pending_bytes_ += bytes.size();
      return {};
    }
    const std::size_t take = std::min(bytes.size(), buffer_.size() - buffered_);
    std::memcpy(buffer_.data() + buffered_, bytes.data(), take);
    buffered_ += take;
    bytes = bytes.subspan(take);
    if (buffered_ == buffer_.size()) {
      if (const std::error_code error = Flush()) return error;
    }
  }
  return {};
}

std::error_code WaveWriter::UpdateHeader() {
  // An odd data size is followed by a zero pad byte, because RIFF chunks are word aligned;
  // RiffSize counts that byte.
  if (data_bytes_ & 1) {
    const std::uint8_t pad = 0;
    const std::uint64_t offset = kWaveHeaderBytes + data_bytes_;
    if (const std::error_code error = file_->WriteAt(std::span(&pad, 1), offset)) return error;
  }
  // Both sizes in one write, with the unchanged bytes between them: someone reading the file while
  // it records never sees one size brought up to date and the other not.
  const std::array<std::uint8_t, kWaveHeaderBytes> header = HeaderBytes(format_, data_bytes_);
  return file_->WriteAt(std::span(header).subspan(kRiffSizeOffset), kRiffSizeOffset);
}

void WaveWriter::RollBack() {
  pending_bytes_ = 0;
  buffered_ = 0;
  // Cut back to the header, the committed data and its pad byte, dropping what the failed append
  // wrote.
  const std::uint64_t length = kWaveHeaderBytes + data_bytes_ + (data_bytes_ & 1);
  // Best effort: cutting a file short and rewriting bytes it already has do not need free space.
  (void)file_->Truncate(length);
  (void)UpdateHeader();
}

std::error_code WaveWriter::AppendWaveData(std::span<const std::uint8_t> bytes) {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  if (limit_reached_) return std::make_error_code(std::errc::file_too_large);

  // A zero nBlockAlign is taken as one-byte frames, so the modulo below never divides by zero.
  const std::size_t block_align = std::max<std::uint16_t>(format_.nBlockAlign, 1);
  // The rest of a frame that a failed append broke is never written: it would shift every frame
  // after it.
  const std::size_t dropped = std::min(skip_, bytes.size());
  bytes = bytes.subspan(dropped);
  skip_ -= dropped;

  // A frame begun by the previous append is completed by the first bytes of this one.
  std::array<std::uint8_t, kMaxFrameBytes> head{};
  std::size_t head_size = 0;
  if (partial_size_ > 0) {
    // Example: nBlockAlign 4, 3 bytes left over and 10 new. One byte completes the frame, and of
    // the 9 left, 8 are whole frames and 1 becomes the next partial frame.
    const std::size_t take = std::min(block_align - partial_size_, bytes.size());
    std::copy_n(bytes.begin(), take, partial_.begin() + partial_size_);
    partial_size_ += take;
    bytes = bytes.subspan(take);
    // Too few bytes to finish the frame: they are kept and nothing is written.
    if (partial_size_ < block_align) return {};
    head = partial_;
    head_size = block_align;
    partial_size_ = 0;
  }
  const std::size_t whole = bytes.size() - bytes.size() % block_align;
  const std::span<const std::uint8_t> tail = bytes.subspan(whole);
  bytes = bytes.first(whole);

  // The limit is rounded down to whole frames, and data_bytes_ grows only by whole frames, so the
  // data never ends mid-frame at the limit.
  const std::uint64_t max_data = data_limit_ - data_limit_ % block_align;
  const std::uint64_t room = max_data > data_bytes_ ? max_data - data_bytes_ : 0;
  // Frames beyond room are dropped. Since room is a multiple of the frame size, the head frame is
  // written either whole or not at all.
  const bool at_limit = head_size + whole > room;
  const std::size_t head_take = static_cast<std::size_t>(std::min<std::uint64_t>(head_size, room));
  const std::size_t body_take =
      static_cast<std::size_t>(std::min<std::uint64_t>(whole, room - head_take));

  const std::uint64_t before = data_bytes_;
  // Each append starts with nothing pending, so an error undoes only this append's bytes.
  pending_bytes_ = 0;
  buffered_ = 0;
  std::error_code error = Write(std::span<const std::uint8_t>(head.data(), head_take));
  if (!error) error = Write(bytes.first(body_take));
  if (!error) error = Flush();
  if (!error) {
    // The bytes count as data only once the flush has succeeded, and the header then records them.
    data_bytes_ += pending_bytes_;
    pending_bytes_ = 0;
    error = UpdateHeader();
  }
  if (error) {
    // The count returns to its value before the append, so RollBack truncates to it.
    data_bytes_ = before;
    RollBack();
    // These bytes are lost, the frame begun by the last of them too.
    if (!tail.empty()) skip_ = block_align - tail.size();
    return error;
  }
  if (at_limit) {
    // From now on every append fails at once; this append's tail frame is dropped.
    limit_reached_ = true;
    return std::make_error_code(std::errc::file_too_large);
  }
  // The incomplete last frame waits in partial_ for the next append.
  std::copy(tail.begin(), tail.end(), partial_.begin());
  partial_size_ = tail.size();
  return {};
}

std::error_code WaveWriter::CloseWaveFile() {
  if (!IsOpen()) return std::make_error_code(std::errc::bad_file_descriptor);
  // The file is closed and released even when the header update fails; the first error is
  // returned.
  std::error_code error = UpdateHeader();
  const std::error_code closed = file_->Close();
  file_.reset();
  if (!error) error = closed;
  return error;
}

}  // namespace vt::audio
