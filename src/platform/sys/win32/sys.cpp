#include "platform/sys/sys.h"

// After sys.h: windows.h makes SetCurrentDirectory a macro, which would rename ours.
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>
// clang-format on
#undef SetCurrentDirectory

#include <algorithm>
#include <cwchar>
#include <string_view>

#include "platform/sys/win32/system_errors.h"
#include "platform/win32/unicode.h"

namespace vt::sys {
namespace {

bool IsFolder(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool IsSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

std::wstring Environment(const wchar_t* name) {
  std::wstring value(64, L'\0');
  for (;;) {
    const DWORD length =
        ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) return {};
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

bool IsAbsolute(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && IsSeparator(path[2])) ||
         (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]));
}

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = path;
  ::CoTaskMemFree(path);
  return folder;
}

// One argument as the C runtime's command-line parser reads it back.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos)
    return argument;
  std::wstring quoted = L"\"";
  for (auto at = argument.begin();; ++at) {
    std::size_t backslashes = 0;
    while (at != argument.end() && *at == L'\\') {
      ++at;
      ++backslashes;
    }
    if (at == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    quoted.append(*at == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    quoted.push_back(*at);
  }
  quoted.push_back(L'"');
  return quoted;
}

std::wstring CommandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const std::string& argument : argv) {
    if (!line.empty()) line.push_back(L' ');
    line += Quoted(win32::Widen(argument));
  }
  return line;
}

std::wstring NameOf(std::wstring_view entry) {
  // "=C:=C:\\folder" entries (the current folders of drives) start with '='.
  const std::size_t equals = entry.find(L'=', 1);
  return std::wstring(entry.substr(0, equals));
}

bool SameName(const std::wstring& a, const std::wstring& b) {
  return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// The process's environment with `overrides` in place of their names' entries, as the block
// CreateProcessW takes (sorted by name, as the system keeps it).
std::wstring EnvironmentBlock(const std::vector<std::string>& overrides) {
  std::vector<std::wstring> entries;
  for (const std::string& o : overrides) entries.push_back(win32::Widen(o));
  const std::size_t replacing = entries.size();
  wchar_t* block = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry != nullptr && *entry != L'\0';
       entry += std::wcslen(entry) + 1) {
    const std::wstring name = NameOf(entry);
    const bool replaced =
        std::any_of(entries.begin(), entries.begin() + replacing,
                    [&](const std::wstring& o) { return SameName(NameOf(o), name); });
    if (!replaced) entries.emplace_back(entry);
  }
  if (block != nullptr) ::FreeEnvironmentStringsW(block);
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    const std::wstring x = NameOf(a);
    const std::wstring y = NameOf(b);
    return ::CompareStringOrdinal(x.c_str(), static_cast<int>(x.size()), y.c_str(),
                                  static_cast<int>(y.size()), TRUE) == CSTR_LESS_THAN;
  });
  std::wstring joined;
  for (const std::wstring& entry : entries) {
    joined += entry;
    joined.push_back(L'\0');
  }
  joined.push_back(L'\0');
  return joined;
}

}  // namespace

std::string ProgramFolder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    path.resize(path.size() * 2);
  }
  const std::size_t separator = path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return {};
  return win32::Narrow(path.substr(0, separator + 1));
}

// Thread names (SetThreadDescription) come only with Windows 10 1607; the profilers that read them
// are not what this program is measured with there.
void NameThisThread(const char*) {}

bool SetCurrentDirectory(const std::string& folder) {
  return ::SetCurrentDirectoryW(win32::Widen(folder).c_str()) != 0;
}

bool CreateFolder(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  return ::CreateDirectoryW(wide.c_str(), nullptr) ||
         (::GetLastError() == ERROR_ALREADY_EXISTS && IsFolder(wide));
}

bool CreateFolders(const std::string& path) {
  const std::wstring wide = win32::Widen(path);
  // Each step's parent; steps that are no folder to make ("C:", "\\\\server\\share") just fail.
  for (std::size_t at = 1; at < wide.size(); ++at) {
    if (!IsSeparator(wide[at]) || IsSeparator(wide[at - 1])) continue;
    const std::wstring step = wide.substr(0, at);
    if (!IsFolder(step)) ::CreateDirectoryW(step.c_str(), nullptr);
  }
  if (!IsFolder(wide)) ::CreateDirectoryW(wide.c_str(), nullptr);
  return IsFolder(wide);
}

bool CreatePrivateFolders(const std::string& path) {
  // The folders keep the ACL they inherit: under the user's profile only the user (with the
  // system and the administrators) may enter them, which is what 0700 gives on Linux.
  return CreateFolders(path);
}

bool MakeFolderPrivate(const std::string& path) {
  // A link (junction or symbolic link) could lead anywhere: refused, as lstat refuses it on Linux.
  const DWORD attributes = ::GetFileAttributesW(win32::Widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

bool FolderWritable(const std::string& path) {
  // The folder's read-only attribute means nothing for files made in it and its ACL is hard to
  // judge (Program Files lets users read, not write): making a file there is the answer.
  std::wstring folder = win32::Widen(path);
  if (folder.empty()) folder = L".";
  if (!IsSeparator(folder.back())) folder.push_back(L'\\');
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::wstring probe = folder + L".voxtape-write-test-" +
                               std::to_wstring(::GetCurrentProcessId()) + L"-" +
                               std::to_wstring(attempt);
    const HANDLE handle = ::CreateFileW(
        probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
      ::CloseHandle(handle);
      return true;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) return false;
  }
  return false;
}

std::string HomeFolder() {
  std::wstring home = Environment(L"USERPROFILE");
  if (!IsAbsolute(home)) home = KnownFolder(FOLDERID_Profile);
  return win32::Narrow(home);
}

std::string UserDataFolder() {
  std::wstring folder = KnownFolder(FOLDERID_LocalAppData);
  if (!IsAbsolute(folder)) folder = Environment(L"LOCALAPPDATA");
  if (!IsAbsolute(folder)) return {};
  if (!IsSeparator(folder.back())) folder.push_back(L'\\');
  return win32::Narrow(folder) + "Voxtape\\";
}

bool DateMonthFirst() {
  wchar_t format[128] = {};
  if (::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, format,
                        static_cast<int>(std::size(format))) == 0)
    return false;
  // "M/d/yyyy", "dd.MM.yyyy", "yyyy-MM-dd"; text in single quotes is literal.
  std::size_t month = std::wstring_view::npos;
  std::size_t day = std::wstring_view::npos;
  bool quoted = false;
  for (std::size_t at = 0; format[at] != L'\0'; ++at) {
    if (format[at] == L'\'') quoted = !quoted;
    if (quoted) continue;
    if (format[at] == L'M' && month == std::wstring_view::npos) month = at;
    if (format[at] == L'd' && day == std::wstring_view::npos) day = at;
  }
  return month != std::wstring_view::npos && day != std::wstring_view::npos && month < day;
}

std::string InstanceLock::PathFor(const std::string& marker) {
  return "Local\\" + marker;
}

std::unique_ptr<InstanceLock> InstanceLock::Acquire(const std::string& marker, Result* result) {
  // Created without ownership and never waited on: its existence is the marker.
  const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, win32::Widen(PathFor(marker)).c_str());
  const DWORD failure = ::GetLastError();
  if (mutex == nullptr) {
    // Made by another run that this one may not open (one started as administrator).
    *result = failure == ERROR_ACCESS_DENIED ? Result::kHeldElsewhere : Result::kUnavailable;
    return nullptr;
  }
  if (failure == ERROR_ALREADY_EXISTS) {
    ::CloseHandle(mutex);
    *result = Result::kHeldElsewhere;
    return nullptr;
  }
  *result = Result::kAcquired;
  return std::unique_ptr<InstanceLock>(new InstanceLock(reinterpret_cast<std::intptr_t>(mutex)));
}

InstanceLock::~InstanceLock() {
  ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool StartDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) return false;
  std::wstring line = CommandLine(argv);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  // Nothing inherited, no console of its own, and outside our console's Ctrl+C.
  if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &startup,
                        &process))
    return false;
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return true;
}

bool RunAndCapture(const std::vector<std::string>& argv, std::string* output,
                   const std::vector<std::string>& environment_overrides) {
  if (argv.empty()) return false;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inheritable, 0)) return false;
  ScopedHandle reader(read_end);
  ScopedHandle writer(write_end);
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  ScopedHandle nothing(::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                     OPEN_EXISTING, 0, nullptr));
  if (!nothing.Valid()) return false;

  // Only these two handles go to the program: another thread's inheritable handle (another
  // program's pipe) must not, or that pipe would not end when its program does.
  HANDLE inherited[2] = {write_end, nothing.Get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<unsigned char> attribute_memory(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_memory.data());
  if (!::InitializeProcThreadAttributeList(attributes, 1, 0, &size)) return false;
  const bool listed = ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                                  inherited, sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = nothing.Get();
  startup.StartupInfo.hStdOutput = write_end;
  startup.StartupInfo.hStdError = nothing.Get();
  startup.lpAttributeList = listed ? attributes : nullptr;

  std::wstring line = CommandLine(argv);
  std::wstring environment;
  if (!environment_overrides.empty()) environment = EnvironmentBlock(environment_overrides);
  PROCESS_INFORMATION process{};
  const BOOL started = ::CreateProcessW(
      nullptr, line.data(), nullptr, nullptr, TRUE,
      CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | (listed ? EXTENDED_STARTUPINFO_PRESENT : 0),
      environment.empty() ? nullptr : environment.data(), nullptr, &startup.StartupInfo, &process);
  ::DeleteProcThreadAttributeList(attributes);
  // Our copy of the writing end goes, so the pipe ends when the program ends.
  writer.Reset();
  if (!started) return false;
  ScopedHandle process_handle(process.hProcess);
  ::CloseHandle(process.hThread);

  std::string text;
  char buffer[4096];
  DWORD got = 0;
  while (::ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0)
    text.append(buffer, got);
  ::WaitForSingleObject(process.hProcess, INFINITE);
  DWORD status = 1;
  ::GetExitCodeProcess(process.hProcess, &status);
  if (output) *output = text;
  return status == 0;
}

bool ProgramOnPath(const std::string& name) {
  const std::wstring program = win32::Widen(name);
  std::vector<std::wstring> endings{L""};
  // A name without an ending runs as the first of PATHEXT's that is there.
  if (program.find(L'.') == std::wstring::npos) {
    std::wstring extensions = Environment(L"PATHEXT");
    if (extensions.empty()) extensions = L".COM;.EXE;.BAT;.CMD";
    std::size_t start = 0;
    while (start <= extensions.size()) {
      const std::size_t end = std::min(extensions.find(L';', start), extensions.size());
      if (end > start) endings.push_back(extensions.substr(start, end - start));
      start = end + 1;
    }
  }
  const std::wstring path = Environment(L"PATH");
  std::size_t start = 0;
  while (start < path.size()) {
    const std::size_t end = std::min(path.find(L';', start), path.size());
    std::wstring folder = path.substr(start, end - start);
    start = end + 1;
    folder.erase(std::remove(folder.begin(), folder.end(), L'"'), folder.end());
    if (folder.empty()) continue;
    if (!IsSeparator(folder.back())) folder.push_back(L'\\');
    for (const std::wstring& ending : endings) {
      const DWORD attributes = ::GetFileAttributesW((folder + program + ending).c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        return true;
    }
  }
  return false;
}

bool OpenWithDesktop(const std::string& path) {
  std::wstring target = win32::Widen(path);
  // The program joins paths with '/'; the shell wants a local path in Windows' own spelling.
  if (target.find(L"://") == std::wstring::npos)
    std::replace(target.begin(), target.end(), L'/', L'\\');
  const HINSTANCE result =
      ::ShellExecuteW(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  return reinterpret_cast<INT_PTR>(result) > 32;
}

}  // namespace vt::sys
