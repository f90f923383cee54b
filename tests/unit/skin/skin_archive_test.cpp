// Reading the skin directory, finding entries, loading images, and the pack / extract tool.
#include "skin/skin_archive.h"

#include <gtest/gtest.h>

#include "skin/skin_archive_writer.h"
#include "skin_test_files.h"

namespace vt {
namespace {

namespace fs = std::filesystem;

// Builds a directory in memory with only names filled in and a count that matches, so the name
// lookup can be tested without an archive file.
SkinDirectory DirectoryOf(std::vector<std::string> names) {
  SkinDirectory d;
  for (std::string& n : names) d.entries.push_back({.name = std::move(n)});
  d.count = static_cast<std::uint32_t>(d.entries.size());
  return d;
}

TEST(SkinArchive, FindsNamesIgnoringCaseOfAsciiLettersOnly) {
  // Indexes 0-5 in this order. Entries 2 and 3 differ only in case, and the last two names differ
  // in one byte above 0x7F.
  const SkinDirectory d = DirectoryOf({"voxtape.bmp", "startrecording.bmp", "Pause.bmp",
                                       "pause.BMP", "caf\xC9.bmp", "caf\xE9.bmp"});
  struct Case {
    const char* name;
    std::uint16_t index;
  };
  // A lookup must match the whole name. A missing extension, a trailing space or an empty name
  // finds nothing.
  const Case cases[] = {
      {"startrecording.bmp", 1},
      {"STARTRECORDING.BMP", 1},
      {"pause.bmp", 2},    // of two names differing in case, the earlier
      {"caf\xE9.bmp", 5},  // bytes beyond A-Z compare exactly
      {"caf\xC9.BMP", 4},
      {"startrecording", kSkinNotFound},
      {"startrecording.bmp ", kSkinNotFound},
      {"", kSkinNotFound},
  };
  for (const Case& c : cases) EXPECT_EQ(FindSkinEntry(d, c.name), c.index) << c.name;
  // A default directory with no entries finds nothing.
  EXPECT_EQ(FindSkinEntry(SkinDirectory{}, "voxtape.bmp"), kSkinNotFound);
}

TEST(SkinArchive, LargestDirectoryUsesEveryIndexBelowNotFound) {
  // Entries are named after their own index, "0" to "65534", so the lookup result can be checked
  // against the name.
  std::vector<SkinArchiveItem> items(65535);
  for (std::size_t i = 0; i < items.size(); ++i) items[i].name = std::to_string(i);
  const auto bytes = BuildSkinArchive(items);
  ASSERT_TRUE(bytes);
  test::ScratchFolder dir;
  test::WriteFile(dir.archive(), *bytes);
  const SkinDirectoryRead read = ReadSkinDirectory(dir.archive().string());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.directory.count, 65535u);
  EXPECT_EQ(FindSkinEntry(read.directory, "0"), 0);
  EXPECT_EQ(FindSkinEntry(read.directory, "65534"), 65534);
  EXPECT_EQ(FindSkinEntry(read.directory, "65535"), kSkinNotFound);

  items.emplace_back();
  // The entry count is stored in 16 bits, so BuildSkinArchive refuses a 65536th entry.
  EXPECT_FALSE(BuildSkinArchive(items)) << "a 65536th entry cannot be counted";
}

TEST(SkinArchive, ReadsTheDirectoryAsStored) {
  // Header words 0x1234 and 0xABCD, two entries; the first name's zero byte ends it early.
  std::vector<std::uint8_t> a;
  test::PutU16(a, 0x1234);
  test::PutU16(a, 0xABCD);
  // Two header words are followed by the 16-bit entry count.
  test::PutU16(a, 2);
  // Each entry stores its name length, its name bytes and its size. All the entries' offsets
  // follow afterwards in a separate table.
  test::PutU32(a, 6);
  a.insert(a.end(), {'p', 'a', 'n', 'e', 0, 'x'});
  test::PutU32(a, 3);
  // The second entry has a 1-byte name and a size of 1.
  test::PutU32(a, 1);
  a.push_back('B');
  test::PutU32(a, 1);
  test::PutU32(a, 37);  // offsets: 6 + 14 + 9 + 8 bytes of directory
  test::PutU32(a, 40);
  // Bytes 37-39 ("abc") belong to the first entry and byte 40 ('d') to the second.
  a.insert(a.end(), {'a', 'b', 'c', 'd'});

  test::ScratchFolder dir;
  test::WriteFile(dir.archive(), a);
  const SkinDirectoryRead read = ReadSkinDirectory(dir.archive().string());
  ASSERT_TRUE(read.ok());
  const SkinDirectory& d = read.directory;
  // The two 16-bit words are read as one little-endian 32-bit header, with the first word in the
  // low half.
  EXPECT_EQ(d.header, 0xABCD1234u);
  EXPECT_EQ(d.count, 2u);
  ASSERT_EQ(d.entries.size(), 2u);
  // The name stops at its zero byte, but name_length keeps the stored 6, which the reader needs to
  // find the next entry.
  EXPECT_EQ(d.entries[0].name, "pane");
  EXPECT_EQ(d.entries[0].name_length, 6u);
  EXPECT_EQ(d.entries[0].size, 3u);
  EXPECT_EQ(d.entries[0].offset, 37u);
  EXPECT_EQ(d.entries[1].name, "B");
  EXPECT_EQ(d.entries[1].offset, 40u);
  // Only the second entry's one byte at offset 40 is read.
  EXPECT_EQ(ReadSkinEntryData(dir.archive().string(), d.entries[1]),
            std::vector<std::uint8_t>{'d'});
}

TEST(SkinArchive, EmptyAndMissingArchives) {
  test::ScratchFolder dir;
  // Header words 1 and 0 and a count of 0 make a valid archive with no entries.
  test::WriteFile(dir.archive(), std::vector<std::uint8_t>{1, 0, 0, 0, 0, 0});
  const SkinDirectoryRead empty = ReadSkinDirectory(dir.archive().string());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty.directory.entries.empty());
  EXPECT_FALSE(LoadSkinBitmap("voxtape.bmp", empty.directory, dir.program_folder()));

  EXPECT_EQ(ReadSkinDirectory((dir.path() / "absent.int").string()).status,
            SkinReadStatus::kCannotOpen);
  // A folder fails at opening, like a missing file, not later in reading.
  EXPECT_EQ(ReadSkinDirectory(dir.path().string()).status, SkinReadStatus::kCannotOpen)
      << "a folder is not an archive";
}

// Each test gets an archive in a scratch folder with three entries: a 24-bit BMP, the same bytes
// with the first byte altered, and an 8-bit image. ResetSkin runs before and after each test so
// that the process-wide skin state one test opens cannot leak into the next.
class SkinLoading : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = test::TestImage(5, 3);
    std::vector<std::uint8_t> not_bmp = test::Bmp24(image_);
    not_bmp[0] = 'P';
    const std::vector<SkinArchiveItem> items = {
        {"voxtape.bmp", test::Bmp24(image_)},
        {"note.txt", not_bmp},
        {"indexed.bmp", test::MakeBmp(1, 1, 8, {0, 0, 0, 0}, std::vector<std::uint8_t>(1024))},
    };
    test::WriteFile(folder_.archive(), *BuildSkinArchive(items));
    ResetSkin();
  }
  void TearDown() override { ResetSkin(); }

  test::ScratchFolder folder_;
  gfx::Surface image_;
};

TEST_F(SkinLoading, LoadsByNameAndMakesTheProgramFolderCurrent) {
  const SkinDirectoryRead read = ReadSkinDirectory(folder_.archive().string());
  ASSERT_TRUE(read.ok());
  // The name is found in a different case. The call also makes the program folder the current one.
  const auto got = LoadSkinBitmap("VoxTape.BMP", read.directory, folder_.program_folder());
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Pixels(), image_.Pixels());
  EXPECT_EQ(got->GetSize(), image_.GetSize());
  EXPECT_TRUE(fs::equivalent(fs::current_path(), folder_.path()));

  // An altered header, an 8-bit image and an absent name each give nothing.
  for (const char* refused : {"note.txt", "indexed.bmp", "absent.bmp"}) {
    EXPECT_FALSE(LoadSkinBitmap(refused, read.directory, folder_.program_folder())) << refused;
  }
}

TEST_F(SkinLoading, ImagesReadThroughOneBufferEachGetTheirOwnPixels) {
  // A large image and then a small one through the same buffer: the small one must not pick up
  // the large one's bytes, and a refused entry after them must not decode what was left behind.
  const gfx::Surface large = test::TestImage(40, 30);
  const std::vector<SkinArchiveItem> items = {
      {"large.bmp", test::Bmp24(large)},
      {"small.bmp", test::Bmp24(image_)},
      {"note.txt", std::vector<std::uint8_t>(10, 'x')},
  };
  test::WriteFile(folder_.archive(), *BuildSkinArchive(items));
  const SkinDirectoryRead read = ReadSkinDirectory(folder_.archive().string());
  ASSERT_TRUE(read.ok());
  // The same buffer is passed to every load below.
  std::vector<std::uint8_t> buffer;
  const auto first = LoadSkinBitmap("large.bmp", read.directory, folder_.program_folder(), buffer);
  const auto second = LoadSkinBitmap("small.bmp", read.directory, folder_.program_folder(), buffer);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Pixels(), large.Pixels());
  EXPECT_EQ(second->Pixels(), image_.Pixels());
  EXPECT_EQ(second->GetSize(), image_.GetSize());
  EXPECT_FALSE(LoadSkinBitmap("note.txt", read.directory, folder_.program_folder(), buffer));
}

TEST_F(SkinLoading, ProcessSkinLoadsIntoTheCallersSurface) {
  // OpenSkin takes the program folder and reads the archive found there. The later calls load from
  // it without being handed a directory.
  ASSERT_EQ(OpenSkin(folder_.program_folder()), SkinReadStatus::kOk);
  gfx::Surface s;
  ASSERT_TRUE(LoadSkinBitmapInto("voxtape.bmp", s));
  EXPECT_EQ(s.Pixels(), image_.Pixels());

  // A failed load empties `s`, even though it held an earlier image.
  EXPECT_FALSE(LoadSkinBitmapInto("indexed.bmp", s));
  EXPECT_TRUE(s.Empty()) << "a failed load leaves the surface empty";

  ResetSkin();
  // Once the skin is reset, a folder with no archive cannot be opened, and later loads fail.
  EXPECT_EQ(OpenSkin((folder_.path() / "elsewhere/").string()), SkinReadStatus::kCannotOpen);
  EXPECT_FALSE(LoadSkinBitmapInto("voxtape.bmp", s));
}

TEST(SkinLoadingAtScale, AnImageDrawnForTheScreensScaleStandsInOnlyAtItsExactSize) {
  test::ScratchFolder folder;
  const gfx::Surface plain = test::TestImage(3, 2);
  const gfx::Surface sharp = test::TestImage(6, 4);
  // "face" has a matching @2x at exactly twice 3x2. "odd" has a 5x4 @2x, which is not twice its
  // size. "alone" has no @2x. "orphan" has only an @2x.
  const std::vector<SkinArchiveItem> items = {
      {"face.bmp", test::Bmp24(plain)},  {"face@2x.bmp", test::Bmp24(sharp)},
      {"odd.bmp", test::Bmp24(plain)},   {"odd@2x.bmp", test::Bmp24(test::TestImage(5, 4))},
      {"alone.bmp", test::Bmp24(plain)}, {"orphan@2x.bmp", test::Bmp24(sharp)},
  };
  test::WriteFile(folder.archive(), *BuildSkinArchive(items));
  ASSERT_EQ(OpenSkin(folder.program_folder()), SkinReadStatus::kOk);
  EXPECT_EQ(ScaledImageName("face.bmp", 2), "face@2x.bmp");

  struct Case {
    const char* name;
    int scale;
    int stored_scale;  // 0: none loads
  };
  // "face" at scale 3 falls back to 1x because there is no @3x. "odd" at 2 falls back because its
  // @2x has the wrong size. "orphan" loads nothing because there is no plain image.
  for (const Case c : {Case{"face.bmp", 1, 1}, Case{"face.bmp", 2, 2}, Case{"face.bmp", 3, 1},
                       Case{"odd.bmp", 2, 1}, Case{"alone.bmp", 2, 1}, Case{"orphan.bmp", 2, 0}}) {
    // The skin's scale decides which @Nx name is tried first.
    Skin().scale = c.scale;
    gfx::Surface s;
    EXPECT_EQ(LoadSkinBitmapInto(c.name, s), c.stored_scale != 0) << c.name << " " << c.scale;
    if (c.stored_scale == 0) continue;
    // Whichever image loads, its size is the plain image's, in skin pixels.
    EXPECT_EQ(s.GetSize(), plain.GetSize()) << c.name << ": the skin's size, at every scale";
    EXPECT_EQ(s.Scale(), c.stored_scale) << c.name << " " << c.scale;
    EXPECT_EQ(s.Pixels(), (c.stored_scale == 2 ? sharp : plain).Pixels()) << c.name;
  }
  ResetSkin();
}

TEST(SkinPack, PackThenReadAndExtractGiveBackTheFiles) {
  test::ScratchFolder work;
  const fs::path src = work.path() / "src";
  const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files = {
      {"pane.bmp", test::Bmp24(test::TestImage(4, 2))},
      {"Close.BMP", test::Bmp24(test::TestImage(1, 1), true)},
      {"bigletters.bmp", test::Bmp24(test::TestImage(7, 3))},
  };
  for (const auto& [name, bytes] : files) test::WriteFile(src / name, bytes);
  test::WriteFile(src / "readme.txt", std::vector<std::uint8_t>{'x'});  // not packed
  test::WriteFile(src / "indexed.bmp",
                  test::MakeBmp(1, 1, 8, {0, 0, 0, 0}, std::vector<std::uint8_t>(1024)));

  const fs::path archive = work.path() / "out" / "voxtape.int";
  const SkinToolResult packed = PackSkinFolder(src.string(), archive.string());
  ASSERT_TRUE(packed.ok) << packed.error;
  // The three files plus indexed.bmp are packed: readme.txt is left out, and the 8-bit image is
  // packed but warned about.
  EXPECT_EQ(packed.entries, 4u);
  ASSERT_EQ(packed.warnings.size(), 1u) << "the indexed image will not load";
  EXPECT_NE(packed.warnings[0].find("indexed.bmp"), std::string::npos);

  const SkinDirectoryRead read = ReadSkinDirectory(archive.string());
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(read.directory.header, 1u);
  std::vector<std::string> names;
  for (const SkinEntry& e : read.directory.entries) names.push_back(e.name);
  // The entries come out in byte order, so uppercase 'C' sorts before all lowercase letters.
  EXPECT_EQ(names,
            (std::vector<std::string>{"Close.BMP", "bigletters.bmp", "indexed.bmp", "pane.bmp"}));
  // Data follows the directory back to back, in entry order.
  std::uint32_t offset = 6 + 4 * 4;
  // Here 6 + 16 + (17 + 22 + 19 + 16) = 96 is where the first entry's data starts.
  for (const SkinEntry& e : read.directory.entries) offset += 8 + e.name_length;
  for (const SkinEntry& e : read.directory.entries) {
    EXPECT_EQ(e.offset, offset) << e.name;
    offset += e.size;
  }
  // The last entry ends exactly at the end of the file, with nothing trailing.
  EXPECT_EQ(offset, fs::file_size(archive));
  for (const auto& [name, bytes] : files) {
    const SkinEntry& e = read.directory.entries[FindSkinEntry(read.directory, name)];
    EXPECT_EQ(ReadSkinEntryData(archive.string(), e), bytes) << name;
  }

  const fs::path out = work.path() / "extracted";
  const SkinToolResult extracted = ExtractSkinArchive(archive.string(), out.string());
  ASSERT_TRUE(extracted.ok) << extracted.error;
  EXPECT_EQ(extracted.entries, 4u);
  for (const auto& [name, bytes] : files) EXPECT_EQ(test::ReadFile(out / name), bytes) << name;
}

TEST(SkinPack, ExtractKeepsEveryFileInsideTheFolder) {
  test::ScratchFolder work;
  const std::vector<SkinArchiveItem> items = {
      {"../escaped.bmp", {1}}, {"sub/inner.bmp", {2}}, {"..", {3}}, {".", {4}}, {"", {5}},
      {"ok.bmp", {6}},         {"ok.bmp", {7}},
  };
  const fs::path archive = work.path() / "evil.int";
  test::WriteFile(archive, *BuildSkinArchive(items));
  const fs::path out = work.path() / "deep" / "out";
  const SkinToolResult r = ExtractSkinArchive(archive.string(), out.string());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.entries, 1u);
  EXPECT_EQ(test::ReadFile(out / "ok.bmp"), std::vector<std::uint8_t>{6}) << "first of a name wins";
  // "../escaped.bmp" would have landed in "deep", next to "out".
  EXPECT_FALSE(fs::exists(work.path() / "deep" / "escaped.bmp"));
  std::size_t files = 0;
  // Counts every regular file under the whole work folder, so "sub/inner.bmp" or any other stray
  // write would raise the count.
  for (const auto& f : fs::recursive_directory_iterator(work.path())) files += f.is_regular_file();
  EXPECT_EQ(files, 2u) << "only the archive and ok.bmp";
}

}  // namespace
}  // namespace vt
