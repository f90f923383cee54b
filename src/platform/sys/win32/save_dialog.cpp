// The system's save dialog (IFileSaveDialog), owned by the recorder window.
// clang-format off
#include <windows.h>
#include <shobjidl.h>
// clang-format on

#include <memory>

#include "platform/sys/sys.h"
#include "platform/win32/unicode.h"

namespace vt::sys {
namespace {

struct Releaser {
  void operator()(IUnknown* object) const { object->Release(); }
};
template <typename T>
using ComPtr = std::unique_ptr<T, Releaser>;

// The component runtime for this thread while the dialog is up; the UI thread has it already.
class ComScope {
 public:
  ComScope()
      : initialised_(SUCCEEDED(
            ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE))) {}
  ~ComScope() {
    if (initialised_) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  bool initialised_;
};

// "*.wav" -> "wav": what the dialog adds to a name typed without an ending.
std::wstring EndingOf(const std::string& pattern) {
  if (pattern.size() > 2 && pattern.compare(0, 2, "*.") == 0 &&
      pattern.find_first_of("*?;", 2) == std::string::npos)
    return win32::Widen(pattern.substr(2));
  return {};
}

}  // namespace

std::optional<SaveFileChoice> ChooseSaveFile(const std::string& title, std::uintptr_t parent_window,
                                             const std::vector<SaveFileFilter>& filters) {
  const ComScope com;
  IFileSaveDialog* made = nullptr;
  if (FAILED(::CoCreateInstance(CLSID_FileSaveDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&made))))
    return std::nullopt;
  const ComPtr<IFileSaveDialog> dialog(made);

  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_OVERWRITEPROMPT | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                     FOS_NOREADONLYRETURN);
  dialog->SetTitle(win32::Widen(title).c_str());

  std::vector<std::wstring> names;
  std::vector<std::wstring> patterns;
  for (const SaveFileFilter& filter : filters) {
    names.push_back(win32::Widen(filter.name));
    patterns.push_back(win32::Widen(filter.pattern));
  }
  std::vector<COMDLG_FILTERSPEC> specs;
  for (std::size_t i = 0; i < filters.size(); ++i)
    specs.push_back({names[i].c_str(), patterns[i].c_str()});
  if (!specs.empty()) {
    dialog->SetFileTypes(static_cast<UINT>(specs.size()), specs.data());
    dialog->SetFileTypeIndex(1);
    // Set once, the ending then follows the type the user picks.
    const std::wstring ending = EndingOf(filters.front().pattern);
    if (!ending.empty()) dialog->SetDefaultExtension(ending.c_str());
  }

  // Window handles keep 32 significant bits (sign-extended), so one passed through a 32-bit
  // integer comes back whole.
  const HWND owner = reinterpret_cast<HWND>(static_cast<std::intptr_t>(
      static_cast<std::int32_t>(static_cast<std::uint32_t>(parent_window))));
  if (FAILED(dialog->Show(parent_window != 0 ? owner : nullptr))) return std::nullopt;

  IShellItem* item = nullptr;
  if (FAILED(dialog->GetResult(&item)) || item == nullptr) return std::nullopt;
  const ComPtr<IShellItem> result(item);
  wchar_t* path = nullptr;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path)) || path == nullptr)
    return std::nullopt;
  SaveFileChoice choice{win32::Narrow(path), -1};
  ::CoTaskMemFree(path);
  UINT type = 0;
  if (SUCCEEDED(dialog->GetFileTypeIndex(&type)) && type >= 1 && type <= filters.size())
    choice.filter = static_cast<int>(type) - 1;
  return choice;
}

}  // namespace vt::sys
