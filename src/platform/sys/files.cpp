/*
 * POSIX wrappers over files and paths. A File owns one descriptor, opened non-blocking with a
 * whole-file flock lock taken at once, and closes it when destroyed unless Close already did. Its
 * read and write methods loop over short transfers and EINTR, and report failures as errno-based
 * error codes. The free functions answer one question about a path, or make, rename and remove
 * files, such as a hidden unique sibling file that RenameFile can later move over its target.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/sys/file.h"
#include "platform/sys/sys.h"

namespace vt::sys {

// True only when the path opens, a shared lock is granted without waiting (no exclusive holder)
// and it is a regular file; the file and its lock are dropped on return.
bool FileReadableUnlocked(const std::string& path) {
  std::error_code error;
  const std::unique_ptr<File> file = File::OpenForReading(path, File::Lock::kShared, &error);
  return file && file->IsPlainFile();
}

// lstat does not follow a final symlink, so a dangling link still counts as existing.
bool PathExists(const std::string& path) {
  struct stat kind {};
  return ::lstat(path.c_str(), &kind) == 0;
}

// stat follows links; a missing path gives false, not true.
bool IsSpecialFile(const std::string& path) {
  struct stat kind {};
  return ::stat(path.c_str(), &kind) == 0 && !S_ISREG(kind.st_mode);
}

namespace {

// Must run straight after the failing call, before anything else can overwrite errno.
std::error_code LastError() {
  return {errno, std::generic_category()};
}

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

}  // namespace

std::unique_ptr<File> File::Open(const std::string& path, int flags, Lock lock,
                                 std::error_code* error) {
  // O_NONBLOCK keeps open from hanging on a FIFO or similar special file; O_CLOEXEC keeps the
  // descriptor out of spawned children.
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, 0666);
  if (fd < 0) {
    *error = LastError();
    return nullptr;
  }
  // Owned before locking, so the early return below closes the descriptor.
  auto file = std::make_unique<File>(Opened{fd});
  // Any flock failure, not just contention, is reported as try-again.
  if (::flock(fd, (lock == Lock::kShared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    *error = std::make_error_code(std::errc::resource_unavailable_try_again);
    return nullptr;
  }
  *error = {};
  return file;
}

std::unique_ptr<File> File::OpenForReading(const std::string& path, Lock lock,
                                           std::error_code* error) {
  return Open(path, O_RDONLY, lock, error);
}

std::unique_ptr<File> File::OpenForWriting(const std::string& path, Lock lock,
                                           std::error_code* error) {
  return Open(path, O_WRONLY | O_CREAT, lock, error);
}

File::~File() {
  if (handle_ >= 0) ::close(Fd(handle_));
}

bool File::IsPlainFile() const {
  struct stat kind {};
  return ::fstat(Fd(handle_), &kind) == 0 && S_ISREG(kind.st_mode);
}

// Two descriptors name one file when device and inode both match, even through different paths or
// links.
bool File::IsSameFileAs(const File& other) const {
  struct stat mine {};
  struct stat theirs {};
  return ::fstat(Fd(handle_), &mine) == 0 && ::fstat(Fd(other.handle_), &theirs) == 0 &&
         mine.st_dev == theirs.st_dev && mine.st_ino == theirs.st_ino;
}

std::error_code File::Truncate(std::uint64_t length) {
  if (::ftruncate(Fd(handle_), static_cast<off_t>(length)) != 0) return LastError();
  return {};
}

// pwrite may write less than asked: for 10 bytes of which 6 land, the loop goes on with the last 4
// at offset + 6.
std::error_code File::WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written =
        ::pwrite(Fd(handle_), bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A zero-byte write would otherwise repeat forever.
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

std::error_code File::Append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(Fd(handle_), bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

// One read only, retried on EINTR: *got may be less than into.size(), and 0 means end of file.
std::error_code File::Read(std::span<std::uint8_t> into, std::size_t* got) {
  for (;;) {
    const ssize_t read = ::read(Fd(handle_), into.data(), into.size());
    if (read >= 0) {
      *got = static_cast<std::size_t>(read);
      return {};
    }
    if (errno != EINTR) return LastError();
  }
}

// Unlike Read, keeps reading until the span is full; *got is short only at end of file.
std::error_code File::ReadAt(std::span<std::uint8_t> into, std::uint64_t offset, std::size_t* got) {
  *got = 0;
  while (*got < into.size()) {
    const ssize_t read = ::pread(Fd(handle_), into.data() + *got, into.size() - *got,
                                 static_cast<off_t>(offset + *got));
    if (read == 0) break;
    if (read < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    *got += static_cast<std::size_t>(read);
  }
  return {};
}

std::error_code File::Size(std::uint64_t* bytes) const {
  struct stat st {};
  if (::fstat(Fd(handle_), &st) != 0) return LastError();
  *bytes = static_cast<std::uint64_t>(st.st_size);
  return {};
}

std::error_code File::Sync() {
  // fsync fails with EINVAL on files that cannot be synced, which is treated as success.
  if (::fsync(Fd(handle_)) != 0 && errno != EINVAL) return LastError();
  return {};
}

std::error_code File::Close() {
  const int fd = Fd(handle_);
  // Marked closed before close runs, so the destructor never closes the number again, even when
  // close fails.
  handle_ = -1;
  if (::close(fd) != 0) return LastError();
  return {};
}

bool FileWritableOrAbsent(const std::string& path) {
  // Any failure of the existence check counts as absent.
  return ::access(path.c_str(), F_OK) != 0 || ::access(path.c_str(), W_OK) == 0;
}

std::string UserIdText() {
  return std::to_string(::getuid());
}

// For "/a/song.wav" the first try is "/a/.song.wav.<pid>-0.part"; O_EXCL makes sure the file is
// new, and it is left empty and closed for the caller to reopen.
std::error_code CreateUniqueFileBeside(const std::string& target, std::string* created) {
  const std::size_t slash = target.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, and named after the file it becomes, so a stray one is recognised.
  for (unsigned attempt = 0;; ++attempt) {
    const std::string candidate = folder + "." + name + "." + std::to_string(::getpid()) + "-" +
                                  std::to_string(attempt) + ".part";
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      *created = candidate;
      return {};
    }
    // After 101 taken names the last error, EEXIST, is returned.
    if (errno != EEXIST || attempt >= 100) return LastError();
  }
}

std::error_code RenameFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return LastError();
  return {};
}

// Failure is ignored.
void RemoveFile(const std::string& path) {
  ::unlink(path.c_str());
}

// Local time without zone, like "2020-01-31T09:05:00" in shape; empty when stat or formatting
// fails.
std::string ModificationTimeText(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  struct tm local {};
  if (!::localtime_r(&st.st_mtime, &local)) return {};
  char text[32];
  if (std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local) == 0) return {};
  return text;
}

}  // namespace vt::sys
