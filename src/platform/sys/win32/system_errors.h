// What the Windows files of this area share: Windows' error codes told as the errno values the
// program's callers compare (std::generic_category), and the user's identity.
#pragma once

#include <windows.h>

#include <string>
#include <system_error>

namespace vt::sys {

int ErrnoFromWin32(DWORD error);

inline std::error_code Win32Error(DWORD error) {
  return {ErrnoFromWin32(error), std::generic_category()};
}

inline std::error_code LastWin32Error() {
  return Win32Error(::GetLastError());
}

// This user's SID as text ("S-1-5-21-..."); empty when the process token cannot tell.
std::string CurrentUserSid();

// A handle closed when it goes out of scope.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE handle = nullptr) : handle_(handle) {}
  ~ScopedHandle() { Reset(); }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE Release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset(HANDLE handle = nullptr) {
    if (Valid()) ::CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_;
};

}  // namespace vt::sys
