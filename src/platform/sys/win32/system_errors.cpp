/*
 * Converts Windows error codes into the errno values that callers compare through
 * std::generic_category, and reads the running user's SID once as text. ErrnoFromWin32 is a flat
 * lookup with no state, while CurrentUserSid caches its answer for the life of the process.
 */
#include "platform/sys/win32/system_errors.h"

#include <sddl.h>

#include <cerrno>
#include <vector>

#include "platform/win32/unicode.h"

namespace vt::sys {

// Several Windows codes often share one errno, and any code not listed becomes EIO. ERROR_SUCCESS
// maps to 0, so Win32Error(ERROR_SUCCESS) gives an error_code that tests false.
int ErrnoFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_NO_MORE_FILES:
      return ENOENT;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
    case ERROR_NEGATIVE_SEEK:
      return EINVAL;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_ACCESS_DENIED:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_CANNOT_MAKE:
    case ERROR_PRIVILEGE_NOT_HELD:
    case ERROR_INVALID_ACCESS:
      return EACCES;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    // Another program holds the file: the program's word for a lock held elsewhere.
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_USER_MAPPED_FILE:
      return EAGAIN;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
    case 1295:  // ERROR_DISK_QUOTA_EXCEEDED
      return ENOSPC;
    case ERROR_FILE_TOO_LARGE:
      return EFBIG;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
    case ERROR_NO_SYSTEM_RESOURCES:
      return ENOMEM;
    case ERROR_INVALID_HANDLE:
      return EBADF;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
      return EPIPE;
    case ERROR_DEV_NOT_EXIST:
      return ENODEV;
    case ERROR_OPERATION_ABORTED:
      return ECANCELED;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOTSUP;
    default:
      // A failing disk, a network share gone away, a removed medium, ...
      return EIO;
  }
}

std::string CurrentUserSid() {
  // The lambda runs only on the first call, and C++ makes that start thread-safe. A failure caches
  // the empty string, which is then returned for the rest of the run.
  static const std::string sid = [] {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return std::string();
    const ScopedHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    // The first GetTokenInformation call passes no buffer and only reports the size needed. A size
    // of 0 means the token gave nothing to read.
    if (size == 0) return std::string();
    std::vector<unsigned char> buffer(size);
    if (!::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return std::string();
    wchar_t* text = nullptr;
    // The buffer begins with a TOKEN_USER whose Sid points into the same buffer, so the buffer
    // must live until the conversion is done.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
      return std::string();
    // The text from ConvertSidToStringSidW is copied as UTF-8 before LocalFree releases it.
    std::string result = win32::Narrow(text);
    ::LocalFree(text);
    return result;
  }();
  return sid;
}

}  // namespace vt::sys
