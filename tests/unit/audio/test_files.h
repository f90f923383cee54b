// Temporary folders and little-endian readers for the audio tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "scratch_folder.h"

namespace vt::audio::testutil {

// Each instance owns a fresh folder from test::MakeScratchFolder and deletes it, with everything
// inside, when destroyed, so files made through File() never outlive the test.
class TempDir {
 public:
  TempDir() {
    path_ = test::MakeScratchFolder("vt-audio");
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  // Only builds the path inside the folder; nothing is created until a test writes there.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Little-endian: the byte at `at` is the lowest. Bytes 10 00 00 00 give 16. The caller must make
// sure at + 3 is inside `bytes`. The top byte is widened first so that shifting it by 24 never
// lands in the sign bit of an int.
inline std::uint32_t Le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
  return bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) |
         (static_cast<std::uint32_t>(bytes[at + 3]) << 24);
}

// A WAV file as this program writes it: the header fields that vary and the sample bytes.
struct WavFile {
  std::uint32_t riff_size = 0;
  std::uint32_t data_size = 0;
  std::vector<std::uint8_t> header;  // the first 46 bytes
  std::vector<std::uint8_t> data;    // data_size bytes from offset 46
  std::size_t length = 0;
};

inline WavFile ReadWav(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadAll(path);
  WavFile wav;
  wav.length = bytes.size();
  // A file shorter than the 46-byte header fills in only `length`, leaving the other fields zero
  // and empty.
  if (bytes.size() < 46) return wav;
  wav.riff_size = Le32(bytes, 4);
  wav.data_size = Le32(bytes, 42);
  wav.header.assign(bytes.begin(), bytes.begin() + 46);
  // `data` stops at the end of the file. A 100-byte file claiming 1000 data bytes gives end = 100,
  // so 54 bytes.
  const std::size_t end = std::min<std::size_t>(bytes.size(), 46 + std::size_t{wav.data_size});
  wav.data.assign(bytes.begin() + 46, bytes.begin() + static_cast<std::ptrdiff_t>(end));
  return wav;
}

// The file is a complete WAV file holding exactly `data`: sizes, length and pad byte agree.
inline ::testing::AssertionResult IsWavHolding(const std::string& path,
                                               const std::vector<std::uint8_t>& data) {
  const std::vector<std::uint8_t> bytes = ReadAll(path);
  const std::size_t n = data.size();
  const std::size_t pad = n & 1;
  // For n = 3, pad = 1: the file must be 50 bytes and the RIFF size 42.
  if (bytes.size() != 46 + n + pad) {
    return ::testing::AssertionFailure() << "length " << bytes.size() << ", want " << 46 + n + pad;
  }
  // The RIFF size counts everything after its own 8-byte tag and size word, which is 46 - 8 = 38
  // header bytes plus data and pad.
  if (Le32(bytes, 4) != 38 + n + pad) {
    return ::testing::AssertionFailure() << "RIFF size " << Le32(bytes, 4);
  }
  if (Le32(bytes, 42) != n) return ::testing::AssertionFailure() << "data size " << Le32(bytes, 42);
  // This comparison cannot run past the end, because the length check above already held.
  if (!std::equal(data.begin(), data.end(), bytes.begin() + 46)) {
    return ::testing::AssertionFailure() << "sample bytes differ";
  }
  // The pad byte, if any, is the file's last byte.
  if (pad != 0 && bytes.back() != 0) return ::testing::AssertionFailure() << "pad byte not 0";
  return ::testing::AssertionSuccess();
}

}  // namespace vt::audio::testutil
