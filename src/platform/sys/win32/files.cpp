// Files on Windows. The locks of the Linux code (flock) become the open's share modes: a holder's
// share mode is what keeps the others out, and a sharing violation is the lock held elsewhere.
#include <fcntl.h>

#include "platform/sys/file.h"
#include "platform/sys/sys.h"
// After the headers above: windows.h defines names like SetCurrentDirectory as macros.
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>

#include "platform/sys/win32/system_errors.h"
#include "platform/win32/unicode.h"

namespace vt::sys {
namespace {

HANDLE HandleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

DWORD Attributes(const std::string& path) {
  return ::GetFileAttributesW(win32::Widen(path).c_str());
}

// The largest piece one ReadFile or WriteFile is given.
constexpr std::size_t kLargestPiece = 1u << 30;

DWORD PieceOf(std::size_t size) {
  return static_cast<DWORD>(std::min(size, kLargestPiece));
}

}  // namespace

bool FileReadableUnlocked(const std::string& path) {
  std::error_code error;
  const std::unique_ptr<File> file = File::OpenForReading(path, File::Lock::kShared, &error);
  return file && file->IsPlainFile();
}

bool PathExists(const std::string& path) {
  // A file the system keeps open without sharing (a page file) tells nothing but that it is there.
  return Attributes(path) != INVALID_FILE_ATTRIBUTES || ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool IsSpecialFile(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  // A device name ("NUL", "COM1", on older systems also "nul.wav") resolves to the device space.
  std::wstring full(MAX_PATH, L'\0');
  DWORD length =
      ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  if (length >= full.size()) {
    full.resize(length);
    length =
        ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  }
  full.resize(length < full.size() ? length : 0);
  if (full.starts_with(L"\\\\.\\")) return true;
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0;
}

std::unique_ptr<File> File::Open(const std::string& path, int flags, Lock lock,
                                 std::error_code* error) {
  const bool writing = (flags & (O_WRONLY | O_RDWR)) != 0;
  const std::wstring wide = win32::Widen(path);
  // A writer's attributes are read to tell a plain file and the file's identity.
  const DWORD access = writing ? GENERIC_WRITE | FILE_READ_ATTRIBUTES : GENERIC_READ;
  // A locked reader lets only readers in, so it is refused while anyone writes. A writer lets in
  // readers that ask for no lock (a person's player peeking at a recording as it grows), as the
  // advisory locks of Linux do; our own readers and writers all ask for one, so they stay out.
  const DWORD share = lock == Lock::kShared || writing ? FILE_SHARE_READ : 0;
  const DWORD disposition = (flags & O_CREAT) != 0 ? OPEN_ALWAYS : OPEN_EXISTING;
  const HANDLE handle = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD failure = ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // A folder is refused as "access denied"; Linux names it.
    if (failure == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      *error = std::make_error_code(std::errc::is_a_directory);
    } else {
      *error = Win32Error(failure);
    }
    return nullptr;
  }
  *error = {};
  return std::make_unique<File>(Opened{reinterpret_cast<std::intptr_t>(handle)});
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
  if (handle_ != -1) ::CloseHandle(HandleOf(handle_));
}

bool File::IsPlainFile() const {
  BY_HANDLE_FILE_INFORMATION info{};
  return ::GetFileType(HandleOf(handle_)) == FILE_TYPE_DISK &&
         ::GetFileInformationByHandle(HandleOf(handle_), &info) &&
         (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool File::IsSameFileAs(const File& other) const {
  BY_HANDLE_FILE_INFORMATION mine{};
  BY_HANDLE_FILE_INFORMATION theirs{};
  return ::GetFileInformationByHandle(HandleOf(handle_), &mine) &&
         ::GetFileInformationByHandle(HandleOf(other.handle_), &theirs) &&
         mine.dwVolumeSerialNumber == theirs.dwVolumeSerialNumber &&
         mine.nFileIndexHigh == theirs.nFileIndexHigh && mine.nFileIndexLow == theirs.nFileIndexLow;
}

std::error_code File::Truncate(std::uint64_t length) {
  // Like ftruncate, this leaves the file position where it is.
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFileInformationByHandle(HandleOf(handle_), FileEndOfFileInfo, &end, sizeof end))
    return LastWin32Error();
  return {};
}

std::error_code File::WriteAt(std::span<const std::uint8_t> bytes, std::uint64_t offset) {
  const HANDLE handle = HandleOf(handle_);
  // A positioned write moves the file position; Append goes on from where it was (as after
  // pwrite).
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT))
    return LastWin32Error();
  std::error_code result;
  while (!bytes.empty()) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(handle, bytes.data(), PieceOf(bytes.size()), &written, &at)) {
      result = LastWin32Error();
      break;
    }
    if (written == 0) {
      result = std::make_error_code(std::errc::io_error);
      break;
    }
    bytes = bytes.subspan(written);
    offset += written;
  }
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && !result)
    result = LastWin32Error();
  return result;
}

std::error_code File::ReadAt(std::span<std::uint8_t> into, std::uint64_t offset, std::size_t* got) {
  const HANDLE handle = HandleOf(handle_);
  *got = 0;
  // A positioned read moves the file position as a write does: put it back.
  LARGE_INTEGER position{};
  if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &position, FILE_CURRENT))
    return LastWin32Error();
  std::error_code result;
  while (*got < into.size()) {
    OVERLAPPED at{};
    const std::uint64_t from = offset + *got;
    at.Offset = static_cast<DWORD>(from);
    at.OffsetHigh = static_cast<DWORD>(from >> 32);
    DWORD read = 0;
    if (!::ReadFile(handle, into.data() + *got, PieceOf(into.size() - *got), &read, &at)) {
      if (::GetLastError() != ERROR_HANDLE_EOF) result = LastWin32Error();
      break;
    }
    if (read == 0) break;
    *got += read;
  }
  if (!::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN) && !result)
    result = LastWin32Error();
  return result;
}

std::error_code File::Size(std::uint64_t* bytes) const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(HandleOf(handle_), &size)) return LastWin32Error();
  *bytes = static_cast<std::uint64_t>(size.QuadPart);
  return {};
}

std::error_code File::Append(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    DWORD written = 0;
    if (!::WriteFile(HandleOf(handle_), bytes.data(), PieceOf(bytes.size()), &written, nullptr))
      return LastWin32Error();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes = bytes.subspan(written);
  }
  return {};
}

std::error_code File::Read(std::span<std::uint8_t> into, std::size_t* got) {
  DWORD read = 0;
  if (!::ReadFile(HandleOf(handle_), into.data(), PieceOf(into.size()), &read, nullptr)) {
    const DWORD failure = ::GetLastError();
    if (failure != ERROR_HANDLE_EOF && failure != ERROR_BROKEN_PIPE) return Win32Error(failure);
    read = 0;
  }
  *got = read;
  return {};
}

std::error_code File::Sync() {
  if (::FlushFileBuffers(HandleOf(handle_))) return {};
  const DWORD failure = ::GetLastError();
  // A device or a pipe has nothing to put on a disk.
  if (failure == ERROR_INVALID_FUNCTION || ::GetFileType(HandleOf(handle_)) != FILE_TYPE_DISK)
    return {};
  return Win32Error(failure);
}

std::error_code File::Close() {
  const HANDLE handle = HandleOf(handle_);
  handle_ = -1;
  if (!::CloseHandle(handle)) return LastWin32Error();
  return {};
}

bool FileWritableOrAbsent(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  if (::GetFileAttributesW(wide.c_str()) == INVALID_FILE_ATTRIBUTES) return true;
  // The file's ACL and read-only attribute decide; an open elsewhere does not make it unwritable.
  const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return ::GetLastError() == ERROR_SHARING_VIOLATION;
  ::CloseHandle(handle);
  return true;
}

std::string UserIdText() {
  std::string sid = CurrentUserSid();
  if (!sid.empty()) return sid;
  wchar_t name[257];
  DWORD size = static_cast<DWORD>(std::size(name));
  return ::GetUserNameW(name, &size) ? win32::Narrow(name) : std::string("user");
}

std::error_code CreateUniqueFileBeside(const std::string& target, std::string* created) {
  const std::size_t slash = target.find_last_of("/\\");
  const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  // Hidden, and named after the file it becomes, so a stray one is recognised.
  for (unsigned attempt = 0;; ++attempt) {
    const std::string candidate = folder + "." + name + "." +
                                  std::to_string(::GetCurrentProcessId()) + "-" +
                                  std::to_string(attempt) + ".part";
    const HANDLE handle = ::CreateFileW(win32::Widen(candidate).c_str(), GENERIC_WRITE, 0, nullptr,
                                        CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      *created = candidate;
      return {};
    }
    const DWORD failure = ::GetLastError();
    if (failure != ERROR_FILE_EXISTS || attempt >= 100) return Win32Error(failure);
  }
}

std::error_code RenameFile(const std::string& from, const std::string& to) {
  const std::wstring source = win32::Widen(from);
  const std::wstring target = win32::Widen(to);
  // Hidden is a name on Linux and an attribute here: the file is hidden as its new name says.
  const std::size_t slash = to.find_last_of("/\\");
  const bool hidden = to.size() > slash + 1 && to[slash + 1] == '.';
  const DWORD attributes = ::GetFileAttributesW(source.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      ((attributes & FILE_ATTRIBUTE_HIDDEN) != 0) != hidden) {
    DWORD changed =
        hidden ? attributes | FILE_ATTRIBUTE_HIDDEN : attributes & ~FILE_ATTRIBUTE_HIDDEN;
    if (changed == 0) changed = FILE_ATTRIBUTE_NORMAL;
    ::SetFileAttributesW(source.c_str(), changed);
  }
  if (!::MoveFileExW(source.c_str(), target.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return LastWin32Error();
  return {};
}

void RemoveFile(const std::string& path) {
  ::DeleteFileW(win32::Widen(path).c_str());
}

std::string ModificationTimeText(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!::GetFileAttributesExW(win32::Widen(path).c_str(), GetFileExInfoStandard, &data)) return {};
  SYSTEMTIME universal{};
  SYSTEMTIME local{};
  if (!::FileTimeToSystemTime(&data.ftLastWriteTime, &universal) ||
      !::SystemTimeToTzSpecificLocalTime(nullptr, &universal, &local))
    return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", local.wYear, local.wMonth,
                local.wDay, local.wHour, local.wMinute, local.wSecond);
  return text;
}

}  // namespace vt::sys
