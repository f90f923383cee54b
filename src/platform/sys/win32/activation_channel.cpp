// The activation channel on Windows: a named pipe that only this user may open, named after the
// marker, the user and the session (the instance marker is per session too). The protocol is
// Linux's: the second start writes its token and a newline, the running program answers one line
// and closes its end once it has acted.
#include "platform/sys/activation_channel.h"

// windows.h first: the others need its definitions.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <chrono>

#include "platform/sys/win32/system_errors.h"
#include "platform/win32/unicode.h"

namespace vt::sys {
namespace {

using Clock = std::chrono::steady_clock;

// A token is a short line; anything longer is not one of ours.
constexpr std::size_t kLongestToken = 4096;
// How long the running program waits for a connected second start to say its token.
constexpr int kTokenWaitMs = 1000;
// How long an answer may wait for room in the pipe (a few bytes: it never does).
constexpr int kAnswerWaitMs = 500;
constexpr DWORD kPipeBuffer = 4096;

HANDLE HandleOf(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

std::wstring PipeName(const std::string& marker) {
  const std::string sid = CurrentUserSid();
  if (sid.empty()) return {};
  DWORD session = 0;
  ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
  return L"\\\\.\\pipe\\" + win32::Widen(marker) + L"-" + win32::Widen(sid) + L"-" +
         std::to_wstring(session);
}

DWORD MillisecondsUntil(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<DWORD>(left) : 0;
}

// Ends an overlapped read or write begun on `handle`: waits until `deadline` (or until `stop`, when
// given, is set) and cancels it when it has not completed by then. True when it completed well.
bool Complete(HANDLE handle, OVERLAPPED& overlapped, BOOL begun, DWORD* transferred,
              Clock::time_point deadline, HANDLE stop = nullptr) {
  if (!begun && ::GetLastError() != ERROR_IO_PENDING) return false;
  if (!begun) {
    const HANDLE waits[2] = {overlapped.hEvent, stop};
    const DWORD waited =
        ::WaitForMultipleObjects(stop ? 2 : 1, waits, FALSE, MillisecondsUntil(deadline));
    if (waited != WAIT_OBJECT_0) {
      ::CancelIoEx(handle, &overlapped);
      ::GetOverlappedResult(handle, &overlapped, transferred, TRUE);
      return false;
    }
  }
  return ::GetOverlappedResult(handle, &overlapped, transferred, FALSE) != 0;
}

// Reads from `pipe` until a newline (the running program's side) or the other end's closing;
// false on timeout or failure. *ended tells that the other end closed.
bool ReadLine(HANDLE pipe, HANDLE event, std::string* text, bool* ended, Clock::time_point deadline,
              HANDLE stop, bool until_closed) {
  *ended = false;
  while (text->size() < kLongestToken) {
    char chunk[256];
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    DWORD got = 0;
    const BOOL begun = ::ReadFile(pipe, chunk, sizeof chunk, nullptr, &overlapped);
    if (!Complete(pipe, overlapped, begun, &got, deadline, stop)) {
      *ended =
          ::GetLastError() == ERROR_BROKEN_PIPE || ::GetLastError() == ERROR_PIPE_NOT_CONNECTED;
      return *ended;
    }
    text->append(chunk, got);
    if (!until_closed && text->find('\n') != std::string::npos) return true;
  }
  return false;
}

}  // namespace

struct ActivationChannel::Handles {
  std::wstring name;
  PSECURITY_DESCRIPTOR security = nullptr;
  ScopedHandle listening;  // the pipe instance that waits for the next second start
  ScopedHandle stop;       // set when the channel closes
  ScopedHandle event;      // the serving thread's overlapped operations

  ~Handles() {
    if (security != nullptr) ::LocalFree(security);
  }

  HANDLE MakeInstance(bool first) {
    SECURITY_ATTRIBUTES attributes{sizeof attributes, security, FALSE};
    return ::CreateNamedPipeW(
        name.c_str(),
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kPipeBuffer, kPipeBuffer, 0, &attributes);
  }
};

ActivationRequest::~ActivationRequest() {
  // Closing is the answer: the second start reads what was written, then the pipe's end.
  ::CloseHandle(HandleOf(connection_));
}

void ActivationRequest::Answer(const std::string& line) {
  const std::string text = line + "\n";
  const ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  DWORD written = 0;
  const BOOL begun = ::WriteFile(HandleOf(connection_), text.data(),
                                 static_cast<DWORD>(text.size()), nullptr, &overlapped);
  Complete(HandleOf(connection_), overlapped, begun, &written,
           Clock::now() + std::chrono::milliseconds(kAnswerWaitMs));
}

std::string ActivationChannel::PathFor(const std::string& marker) {
  return win32::Narrow(PipeName(marker));
}

std::unique_ptr<ActivationChannel> ActivationChannel::Listen(const std::string& marker,
                                                             OnRequest on_request) {
  auto handles = std::make_unique<Handles>();
  handles->name = PipeName(marker);
  if (handles->name.empty()) return nullptr;
  // Only this user may open it (the default lets everyone read).
  const std::wstring sddl = L"D:P(A;;GA;;;" + win32::Widen(CurrentUserSid()) + L")";
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                              &handles->security, nullptr))
    return nullptr;
  // The first instance: a pipe of that name already there is someone else's.
  handles->listening.Reset(handles->MakeInstance(true));
  handles->stop.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  handles->event.Reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!handles->listening.Valid() || !handles->stop.Valid() || !handles->event.Valid())
    return nullptr;
  const std::string path = win32::Narrow(handles->name);
  std::unique_ptr<ActivationChannel> channel(new ActivationChannel(std::move(handles), path));
  channel->thread_ = std::thread(
      [raw = channel.get(), on_request = std::move(on_request)] { raw->Serve(on_request); });
  return channel;
}

ActivationChannel::ActivationChannel(std::unique_ptr<Handles> handles, std::string path)
    : handles_(std::move(handles)), path_(std::move(path)) {}

ActivationChannel::~ActivationChannel() {
  if (thread_.joinable()) {
    ::SetEvent(handles_->stop.Get());
    thread_.join();
  }
}

void ActivationChannel::Serve(OnRequest on_request) {
  const HANDLE stop = handles_->stop.Get();
  const HANDLE event = handles_->event.Get();
  while (handles_->listening.Valid()) {
    const HANDLE pipe = handles_->listening.Get();
    OVERLAPPED overlapped{};
    overlapped.hEvent = event;
    ::ResetEvent(event);
    bool connected = ::ConnectNamedPipe(pipe, &overlapped) != 0;
    if (!connected) {
      const DWORD failure = ::GetLastError();
      if (failure == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (failure == ERROR_IO_PENDING) {
        const HANDLE waits[2] = {stop, event};
        if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) {
          ::CancelIoEx(pipe, &overlapped);
          DWORD ignored = 0;
          ::GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
          return;
        }
        DWORD ignored = 0;
        connected = ::GetOverlappedResult(pipe, &overlapped, &ignored, FALSE) != 0;
      }
    }
    if (!connected) {
      // A second start that came and went: the instance waits for the next one.
      if (!::DisconnectNamedPipe(pipe)) return;
      continue;
    }
    // The next instance listens before this one is handed over, so a second start never finds
    // none. Without one the channel ends after this request.
    ScopedHandle connection(handles_->listening.Release());
    handles_->listening.Reset(handles_->MakeInstance(false));

    std::string token;
    bool ended = false;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kTokenWaitMs);
    if (!ReadLine(connection.Get(), event, &token, &ended, deadline, stop, false) ||
        token.find('\n') == std::string::npos) {
      if (::WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) return;
      continue;
    }
    token.resize(token.find('\n'));
    on_request(std::make_shared<ActivationRequest>(
        reinterpret_cast<std::intptr_t>(connection.Release()), std::move(token)));
  }
}

std::optional<std::string> RequestActivation(const std::string& marker, const std::string& token,
                                             int timeout_ms) {
  const std::wstring name = PipeName(marker);
  if (token.find('\n') != std::string::npos || name.empty()) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  ScopedHandle pipe;
  for (;;) {
    // Identification only: whoever holds the name learns who asks, and cannot act as us.
    pipe.Reset(::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                             nullptr));
    if (pipe.Valid()) break;
    // Every instance busy with another second start: wait for one.
    if (::GetLastError() != ERROR_PIPE_BUSY || MillisecondsUntil(deadline) == 0)
      return std::nullopt;
    ::WaitNamedPipeW(name.c_str(), std::max<DWORD>(MillisecondsUntil(deadline), 1));
  }
  // The running program may then bring its window forward: Windows lets only the program the
  // user just started (this one) take the foreground, and this one may hand that on.
  ULONG server = 0;
  if (::GetNamedPipeServerProcessId(pipe.Get(), &server)) ::AllowSetForegroundWindow(server);

  const ScopedHandle event(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!event.Valid()) return std::nullopt;
  const std::string line = token + "\n";
  OVERLAPPED overlapped{};
  overlapped.hEvent = event.Get();
  DWORD written = 0;
  const BOOL begun =
      ::WriteFile(pipe.Get(), line.data(), static_cast<DWORD>(line.size()), nullptr, &overlapped);
  if (!Complete(pipe.Get(), overlapped, begun, &written, deadline) || written != line.size())
    return std::nullopt;
  // The running program answers, then closes its end once it has acted.
  std::string said;
  bool ended = false;
  ReadLine(pipe.Get(), event.Get(), &said, &ended, deadline, nullptr, true);
  if (!ended) return std::nullopt;
  return said.substr(0, said.find('\n'));
}

}  // namespace vt::sys
