// What the Windows window files share among themselves.
#pragma once

#include <windows.h>

namespace vt::win {

// A NativeHandle (or another program's, passed as a number) as a window handle.
HWND HandleToHwnd(unsigned long handle);
// The innermost open dialog's window: the owner of message boxes and questions; null for none.
HWND ModalOwnerHwnd();

// While a loop of the system's own runs (a message box, a task dialog), the program's timers and
// posted work go on being served, and its windows being painted.
class ForeignLoopScope {
 public:
  ForeignLoopScope();
  ~ForeignLoopScope();
  ForeignLoopScope(const ForeignLoopScope&) = delete;
  ForeignLoopScope& operator=(const ForeignLoopScope&) = delete;
};

}  // namespace vt::win
