// The file layer both systems share: locks that keep a recording's readers and writers apart,
// positioned writes beside appends, the errors callers tell apart, and paths beyond ASCII.
#include "platform/sys/file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/sys.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vt::sys {
namespace {

// Copies the path's UTF-8 bytes into a plain std::string, because the file layer under test takes
// its paths as UTF-8 strings.
std::string Utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

// Turns UTF-8 bytes back into a path by way of std::u8string, so std::filesystem reads them as
// UTF-8 whatever the local code page is.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// A view of the string's bytes, not a copy: it is valid only while `text` lives, which for a
// temporary lasts to the end of the calling statement.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each test gets a fresh folder that has a non-ASCII name and sits inside a folder named with the
// process id, so parallel test runs do not meet.
class FileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Names beyond ASCII and beyond one code page: the program's strings are UTF-8 throughout.
    folder_ = Utf8(std::filesystem::temp_directory_path()) + "/vt-files-" +
              std::to_string(::getpid()) + "/\xC5\x81ukasz \xE9\x99\xB3/";
    // Without the folder every test would fail for another reason, so the test stops here.
    ASSERT_TRUE(CreateFolders(folder_));
  }
  void TearDown() override {
    std::error_code ignored;
    // folder_ ends with '/', so the first parent_path only drops the empty last name and the
    // second reaches the vt-files folder; removing that folder takes the non-ASCII folder with it.
    std::filesystem::remove_all(PathOf(folder_).parent_path().parent_path(), ignored);
  }

  // Reads under a shared lock, three bytes at a time, so one short file takes several reads and a
  // short last one. "RIFF" comes back as "RIF", then "F", then 0 bytes, which ends the loop. If
  // the open fails, the error text comes back in angle brackets so the assertion shows it.
  std::string ReadAll(const std::string& path) {
    std::error_code error;
    const auto file = File::OpenForReading(path, File::Lock::kShared, &error);
    if (!file) return "<" + error.message() + ">";
    std::string text;
    std::vector<std::uint8_t> buffer(3);
    for (std::size_t got = 0; !file->Read(buffer, &got) && got > 0;)
      text.append(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    return text;
  }

  // The file calls return an error value that is false on success, hence EXPECT_FALSE. Failures
  // are EXPECTs, not ASSERTs, so the path is returned either way.
  std::string Write(const std::string& name, const std::string& text) {
    std::error_code error;
    const std::string path = folder_ + name;
    auto file = File::OpenForWriting(path, File::Lock::kExclusive, &error);
    EXPECT_TRUE(file) << error.message();
    if (file) {
      EXPECT_FALSE(file->Append(Bytes(text)));
      EXPECT_FALSE(file->Close());
    }
    return path;
  }

  std::string folder_;
};

TEST_F(FileTest, LocksKeepWritersAndReadersApart) {
  const std::string path = Write("current.wav", "RIFF");
  using L = File::Lock;
  struct Case {
    const char* what;
    bool first_writes;
    L first_lock;
    bool second_writes;
    L second_lock;
    bool second_opens;
  };
  // Only two shared opens may share the file; each case that involves an exclusive lock expects
  // the second open to fail.
  const Case cases[] = {
      {"the recording's writer keeps Play and Save out", true, L::kExclusive, false, L::kShared,
       false},
      {"a second writer waits for the first", true, L::kExclusive, true, L::kExclusive, false},
      {"two readers copy at once", false, L::kShared, false, L::kShared, true},
      {"a copying reader keeps a new recording out", false, L::kShared, true, L::kExclusive, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code error;
    auto first = c.first_writes ? File::OpenForWriting(path, c.first_lock, &error)
                                : File::OpenForReading(path, c.first_lock, &error);
    ASSERT_TRUE(first) << error.message();
    auto second = c.second_writes ? File::OpenForWriting(path, c.second_lock, &error)
                                  : File::OpenForReading(path, c.second_lock, &error);
    EXPECT_EQ(second != nullptr, c.second_opens);
    if (!c.second_opens) {
      // A lock conflict fails at once with this error rather than waiting for the holder.
      EXPECT_EQ(error, std::errc::resource_unavailable_try_again) << error.message();
    }
    // A plain unlocked read is refused only while a writer holds the file; a reader's shared lock
    // allows it.
    EXPECT_EQ(FileReadableUnlocked(path), !c.first_writes);
    // The lock goes with the closing.
    second.reset();
    // Closing the first handle frees the file, so the next case starts with no lock on it.
    EXPECT_FALSE(first->Close());
    EXPECT_TRUE(FileReadableUnlocked(path));
  }
  // Nothing above emptied the file someone else held.
  EXPECT_EQ(ReadAll(path), "RIFF");
}

TEST_F(FileTest, PositionedWritesLeaveTheAppendsWhereTheyWere) {
  const std::string path = Write("take.wav", "old contents");
  std::error_code error;
  auto file = File::OpenForWriting(path, File::Lock::kExclusive, &error);
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->IsPlainFile());
  // The writer empties it itself; opening did not.
  EXPECT_FALSE(file->Truncate(0));
  EXPECT_FALSE(file->Append(Bytes("RIFF....WAVE")));
  EXPECT_FALSE(file->WriteAt(Bytes("1234"), 4));
  // The append goes to the end at offset 12, not to offset 8 where the positioned write stopped.
  EXPECT_FALSE(file->Append(Bytes("data")));
  EXPECT_FALSE(file->WriteAt(Bytes("!"), 20));  // past the end: a gap of zero bytes
  EXPECT_FALSE(file->Sync());
  EXPECT_FALSE(file->Close());
  // The trace: "RIFF....WAVE" is written, then "1234" replaces the dots at 4–7, "data" fills
  // 12–15, and "!" at 20 leaves zeros at 16–19, which makes 21 bytes.
  EXPECT_EQ(ReadAll(path), std::string("RIFF1234WAVEdata\0\0\0\0!", 21));
}

TEST_F(FileTest, ErrorsNameWhatWentWrong) {
  std::error_code error;
  EXPECT_FALSE(File::OpenForReading(folder_ + "missing.wav", File::Lock::kShared, &error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  // A missing parent folder is reported, not created.
  EXPECT_FALSE(File::OpenForWriting(folder_ + "no folder/x.wav", File::Lock::kExclusive, &error));
  EXPECT_EQ(error, std::errc::no_such_file_or_directory) << error.message();
  ASSERT_TRUE(CreateFolder(folder_ + "sounds"));
  EXPECT_FALSE(File::OpenForWriting(folder_ + "sounds", File::Lock::kExclusive, &error));
  EXPECT_EQ(error, std::errc::is_a_directory) << error.message();

  // A folder where a file belongs is neither readable as one nor a plain file.
  EXPECT_FALSE(FileReadableUnlocked(folder_ + "sounds"));
  // IsSpecialFile is false for a missing path, so PathExists is what separates missing from
  // present.
  EXPECT_TRUE(IsSpecialFile(folder_ + "sounds"));
  EXPECT_TRUE(PathExists(folder_ + "sounds"));
  EXPECT_FALSE(IsSpecialFile(Write("plain.wav", "x")));
  EXPECT_FALSE(IsSpecialFile(folder_ + "missing.wav"));
  EXPECT_FALSE(PathExists(folder_ + "missing.wav"));
  // A missing file counts as writable, since a save could create it.
  EXPECT_TRUE(FileWritableOrAbsent(folder_ + "missing.wav"));
  EXPECT_TRUE(FileWritableOrAbsent(folder_ + "plain.wav"));
  EXPECT_TRUE(FolderWritable(folder_));
  EXPECT_FALSE(FolderWritable(folder_ + "missing"));
}

TEST_F(FileTest, ASaveIsWrittenBesideItsTargetAndReplacesIt) {
  const std::string target = Write("\xE9\x8C\x84\xE9\x9F\xB3.wav", "older take");
  std::string part;
  // Both calls create their file, so the second must take another name; success is a false return.
  ASSERT_FALSE(CreateUniqueFileBeside(target, &part));
  std::string second;
  ASSERT_FALSE(CreateUniqueFileBeside(target, &second));
  EXPECT_NE(part, second);
  // The temporary file is in the target's own folder, so the final rename does not leave that
  // folder.
  EXPECT_EQ(part.compare(0, folder_.size(), folder_), 0) << part;
  EXPECT_EQ(part[folder_.size()], '.');  // hidden on Linux by its name
  RemoveFile(second);

  {
    std::error_code error;
    auto file = File::OpenForWriting(part, File::Lock::kExclusive, &error);
    ASSERT_TRUE(file) << error.message();
    EXPECT_FALSE(file->Append(Bytes("newer take")));
    EXPECT_FALSE(file->Close());
  }
  // The rename replaces the existing target, and the temporary name is gone afterwards.
  EXPECT_FALSE(RenameFile(part, target));
  EXPECT_FALSE(PathExists(part));
  EXPECT_FALSE(PathExists(second));
  EXPECT_EQ(ReadAll(target), "newer take");
#ifdef _WIN32
  // Hidden by an attribute here, which the saved file must not keep.
  const std::filesystem::path native = PathOf(target);
  EXPECT_EQ(::GetFileAttributesW(native.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
#endif

  // Its time, as the encoded file's tags carry it: "2026-12-11T09:30:00".
  const std::string when = ModificationTimeText(target);
  // The clock decides the digits, so only the length and the separators at 4, 10 and 16 of
  // "YYYY-MM-DDTHH:MM:SS" are checked.
  ASSERT_EQ(when.size(), 19u) << when;
  EXPECT_EQ(when[4], '-');
  EXPECT_EQ(when[10], 'T');
  EXPECT_EQ(when[16], ':');
  // A missing file gives an empty text, not an error.
  EXPECT_EQ(ModificationTimeText(folder_ + "missing.wav"), "");

  // The same file under one name, and another file.
  std::error_code error;
  auto one = File::OpenForReading(target, File::Lock::kShared, &error);
  // Two shared locks on one file coexist, so the second open succeeds.
  auto again = File::OpenForReading(target, File::Lock::kShared, &error);
  auto other = File::OpenForReading(Write("other.wav", "x"), File::Lock::kShared, &error);
  ASSERT_TRUE(one && again && other);
  // The check compares the open files themselves, not the names they were opened by.
  EXPECT_TRUE(one->IsSameFileAs(*again));
  EXPECT_FALSE(one->IsSameFileAs(*other));
}

}  // namespace
}  // namespace vt::sys
