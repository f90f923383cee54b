#include "skin/skin_archive.h"

#include <algorithm>
#include <memory>

#include "platform/gfx/dib.h"
#include "platform/sys/file.h"
#include "platform/sys/sys.h"

namespace vt {
namespace {

constexpr std::size_t kBmpFileHeaderSize = 14;
constexpr std::size_t kBmpHeadersSize = kBmpFileHeaderSize + gfx::kDibInfoHeaderSize;  // 54
constexpr std::uint16_t kBmpFileType = 0x4D42;                                         // "BM"
// A name record is at least a length and a size; each entry also has a 4-byte offset.
constexpr std::uint64_t kMinBytesPerEntry = 4 + 4 + 4;

std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t U32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// An archive opened for reading, with its size; a FIFO or a folder is refused rather than
// blocking or failing half-way.
struct OpenArchive {
  std::unique_ptr<sys::File> file;
  std::uint64_t size = 0;
};

std::optional<OpenArchive> OpenForReading(const std::string& path) {
  std::error_code error;
  OpenArchive archive;
  archive.file = sys::File::OpenForReading(path, sys::File::Lock::kShared, &error);
  if (!archive.file || !archive.file->IsPlainFile() || archive.file->Size(&archive.size))
    return std::nullopt;
  return archive;
}

// Reads forward through a file of known size; every read is checked against what is left, so a
// length field can never ask for more than the file holds.
class Reader {
 public:
  explicit Reader(const OpenArchive& archive) : file_(*archive.file), left_(archive.size) {}

  std::uint64_t Left() const { return left_; }

  bool Bytes(void* out, std::uint64_t n) {
    if (n > left_) return false;
    std::size_t got = 0;
    if (file_.ReadAt({static_cast<std::uint8_t*>(out), static_cast<std::size_t>(n)}, at_, &got) ||
        got != n)
      return false;
    at_ += n;
    left_ -= n;
    return true;
  }
  bool U16(std::uint16_t& v) {
    std::uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    v = vt::U16(b);
    return true;
  }
  bool U32(std::uint32_t& v) {
    std::uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    v = vt::U32(b);
    return true;
  }

 private:
  sys::File& file_;
  std::uint64_t at_ = 0;
  std::uint64_t left_;
};

bool ReadEntries(Reader& r, SkinDirectory& d) {
  std::uint16_t word1 = 0, word2 = 0, count = 0;
  if (!r.U16(word1) || !r.U16(word2) || !r.U16(count)) return false;
  d.header = word1 | (std::uint32_t{word2} << 16);
  d.count = count;
  // Refuse a count the file cannot hold before making room for it.
  if (count > r.Left() / kMinBytesPerEntry) return false;
  d.entries.resize(count);
  for (SkinEntry& e : d.entries) {
    if (!r.U32(e.name_length)) return false;
    if (e.name_length > r.Left()) return false;
    e.name.resize(e.name_length);
    if (!r.Bytes(e.name.data(), e.name_length)) return false;
    if (const std::size_t end = e.name.find('\0'); end != std::string::npos) e.name.resize(end);
    if (!r.U32(e.size)) return false;
  }
  for (SkinEntry& e : d.entries) {
    if (!r.U32(e.offset)) return false;
  }
  return true;
}

char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::size_t ColourTableEntries(std::uint16_t bit_count) {
  switch (bit_count) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

}  // namespace

SkinDirectoryRead ReadSkinDirectory(const std::string& path) {
  SkinDirectoryRead result;
  const std::optional<OpenArchive> archive = OpenForReading(path);
  if (!archive) return result;
  Reader reader(*archive);
  const auto damaged = [&result](std::string what) {
    result.directory = {};
    result.status = SkinReadStatus::kMalformed;
    result.damage = std::move(what);
    return result;
  };
  if (!ReadEntries(reader, result.directory)) return damaged("its index runs past its end");
  // Every picture must lie wholly in the file, after the index: a cut-off archive (a download
  // that stopped, a full disk) would otherwise show a window with pictures missing.
  const std::uint64_t index_end = archive->size - reader.Left();
  for (const SkinEntry& e : result.directory.entries) {
    if (std::uint64_t{e.offset} + e.size > archive->size)
      return damaged("the picture " + e.name + " runs past its end");
    if (e.size > 0 && e.offset < index_end)
      return damaged("the picture " + e.name + " lies inside its index");
  }
  result.status = SkinReadStatus::kOk;
  return result;
}

std::uint16_t FindSkinEntry(const SkinDirectory& directory, std::string_view name) {
  const std::size_t n = std::min<std::size_t>(directory.entries.size(), kSkinNotFound);
  for (std::size_t i = 0; i < n; ++i) {
    if (EqualIgnoringAsciiCase(directory.entries[i].name, name)) {
      return static_cast<std::uint16_t>(i);
    }
  }
  return kSkinNotFound;
}

namespace {

// Reads an entry's bytes into `data`, whose memory is reused from one image to the next: fresh
// memory for every image was a good part of the window's start.
bool ReadSkinEntryInto(const std::string& archive_path, const SkinEntry& entry,
                       std::vector<std::uint8_t>& data) {
  const std::optional<OpenArchive> archive = OpenForReading(archive_path);
  if (!archive) return false;
  if (std::uint64_t{entry.offset} + entry.size > archive->size) return false;
  data.resize(entry.size);
  std::size_t got = 0;
  return !archive->file->ReadAt(data, entry.offset, &got) && got == data.size();
}

}  // namespace

std::optional<std::vector<std::uint8_t>> ReadSkinEntryData(const std::string& archive_path,
                                                           const SkinEntry& entry) {
  std::vector<std::uint8_t> data;
  if (!ReadSkinEntryInto(archive_path, entry, data)) return std::nullopt;
  return data;
}

std::optional<gfx::Surface> DecodeSkinBmp(std::span<const std::uint8_t> bmp) {
  if (bmp.size() < kBmpHeadersSize) return std::nullopt;
  if (U16(bmp.data()) != kBmpFileType) return std::nullopt;
  const std::uint32_t pixel_offset = U32(bmp.data() + 10);
  if (pixel_offset < kBmpHeadersSize || pixel_offset > bmp.size()) return std::nullopt;
  const std::span<const std::uint8_t> info =
      bmp.subspan(kBmpFileHeaderSize, gfx::kDibInfoHeaderSize);
  if (ColourTableEntries(U16(info.data() + 14)) != 0) return std::nullopt;
  // Whatever lies between the info header and the pixel rows is left out.
  return gfx::DecodeDib(info, bmp.subspan(pixel_offset));
}

std::string SkinArchivePath(const std::string& program_folder) {
  std::string path = program_folder;
  if (!path.empty() && path.back() != '/') path += '/';
  return path + "Interface/voxtape.int";
}

std::optional<gfx::Surface> LoadSkinBitmap(std::string_view name, const SkinDirectory& directory,
                                           const std::string& program_folder) {
  std::vector<std::uint8_t> buffer;
  return LoadSkinBitmap(name, directory, program_folder, buffer);
}

std::optional<gfx::Surface> LoadSkinBitmap(std::string_view name, const SkinDirectory& directory,
                                           const std::string& program_folder,
                                           std::vector<std::uint8_t>& buffer) {
  const std::uint16_t index = FindSkinEntry(directory, name);
  if (index == kSkinNotFound) return std::nullopt;
  // A folder that has gone away simply makes the read below fail.
  if (!program_folder.empty()) sys::SetCurrentDirectory(program_folder);
  if (!ReadSkinEntryInto(SkinArchivePath(program_folder), directory.entries[index], buffer))
    return std::nullopt;
  return DecodeSkinBmp(buffer);
}

SkinState& Skin() {
  static SkinState state;
  return state;
}

SkinReadStatus OpenSkin(const std::string& program_folder) {
  ResetSkin();
  Skin().program_folder = program_folder;
  SkinDirectoryRead read = ReadSkinDirectory(SkinArchivePath(program_folder));
  Skin().directory = std::move(read.directory);
  Skin().damage = std::move(read.damage);
  return read.status;
}

void ResetSkin() {
  Skin() = SkinState{};
}

std::string ScaledImageName(std::string_view name, int scale) {
  const std::size_t dot = name.rfind('.');
  const std::size_t stem = dot == std::string_view::npos ? name.size() : dot;
  return std::string(name.substr(0, stem)) + "@" + std::to_string(scale) + "x" +
         std::string(name.substr(stem));
}

bool LoadSkinBitmapInto(std::string_view name, gfx::Surface& bitmap) {
  SkinState& skin = Skin();
  std::optional<gfx::Surface> loaded =
      LoadSkinBitmap(name, skin.directory, skin.program_folder, skin.read_buffer);
  if (!loaded) {
    bitmap = gfx::Surface{};
    return false;
  }
  const int scale = skin.scale;
  if (scale > 1) {
    std::optional<gfx::Surface> sharp = LoadSkinBitmap(ScaledImageName(name, scale), skin.directory,
                                                       skin.program_folder, skin.read_buffer);
    if (sharp && sharp->PixelWidth() == loaded->Width() * scale &&
        sharp->PixelHeight() == loaded->Height() * scale && sharp->SetScale(scale)) {
      loaded = std::move(sharp);
    }
  }
  bitmap = std::move(*loaded);
  return true;
}

}  // namespace vt
