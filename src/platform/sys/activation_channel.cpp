/*
 * Passes a one-line token from a second start to the running program over a Unix stream socket.
 * Listen binds at the lock's path with ".sock" in place of ".lock", limits the socket to its
 * owner, and runs Serve on its own thread. Serve polls the listener alongside a pipe; the
 * destructor writes to that pipe, joins the thread and removes the socket file. Serve reads each
 * connection up to a newline within one second and hands an ActivationRequest owning the
 * connection to the callback. RequestActivation sends the token with a newline and reads until the
 * running program closes the connection.
 */
#include "platform/sys/activation_channel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/sys/sys.h"

namespace vt::sys {
namespace {

// A token is a short line; anything longer is not one of ours.
constexpr std::size_t kLongestToken = 4096;
// How long the running program waits for a connected second start to say its token.
constexpr int kTokenWaitMs = 1000;

// False when the path and its terminating NUL do not fit in sun_path (108 bytes on Linux, so at
// most 107 characters).
bool AddressFor(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Waits for `fd` to be ready for `events` until `deadline`; false on timeout or error.
bool WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The time left is rounded down to whole milliseconds; with 0 left, poll still checks once
    // without waiting.
    if (left.count() < 0) return false;
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready > 0) return true;
    // Only EINTR is retried, and the time left is recomputed each time.
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace

struct ActivationChannel::Handles {
  int listener;
  int stop_read;
  int stop_write;
};

ActivationRequest::~ActivationRequest() {
  // Closing is the answer: the second start goes on to its notice.
  ::close(static_cast<int>(connection_));
}

void ActivationRequest::Answer(const std::string& line) {
  // A few bytes into an empty socket buffer: a second start that no longer reads loses nothing.
  const std::string text = line + "\n";
  [[maybe_unused]] const auto sent =
      ::send(static_cast<int>(connection_), text.data(), text.size(), MSG_NOSIGNAL);
}

std::string ActivationChannel::PathFor(const std::string& marker) {
  std::string path = InstanceLock::PathFor(marker);
  // Replaces the last five characters, so "x.lock" becomes "x.sock"; this needs the lock path to
  // end in ".lock".
  path.replace(path.size() - std::strlen(".lock"), std::string::npos, ".sock");
  return path;
}

std::unique_ptr<ActivationChannel> ActivationChannel::Listen(const std::string& marker,
                                                             OnRequest on_request) {
  const std::string path = PathFor(marker);
  sockaddr_un address{};
  if (!AddressFor(path, address)) return nullptr;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener < 0) return nullptr;
  ::unlink(path.c_str());
  int stop[2] = {-1, -1};
  // On any failure the listener is closed and the socket file removed, so no half-made channel is
  // left.
  if (::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 8) != 0 ||
      ::pipe2(stop, O_CLOEXEC) != 0) {
    ::close(listener);
    ::unlink(path.c_str());
    return nullptr;
  }
  std::unique_ptr<ActivationChannel> channel(
      new ActivationChannel(std::make_unique<Handles>(Handles{listener, stop[0], stop[1]}), path));
  // The thread holds a raw pointer; this is valid because the destructor joins the thread before
  // the handles are closed.
  channel->thread_ = std::thread([raw = channel.get(), on_request = std::move(on_request)] {
    NameThisThread("vt-activation");
    raw->Serve(on_request);
  });
  return channel;
}

ActivationChannel::ActivationChannel(std::unique_ptr<Handles> handles, std::string path)
    : handles_(std::move(handles)), path_(std::move(path)) {}

ActivationChannel::~ActivationChannel() {
  if (thread_.joinable()) {
    // One byte on the pipe wakes the poll in Serve, which then returns.
    const char stop = 1;
    [[maybe_unused]] const auto written = ::write(handles_->stop_write, &stop, 1);
    thread_.join();
  }
  ::close(handles_->listener);
  ::close(handles_->stop_read);
  ::close(handles_->stop_write);
  ::unlink(path_.c_str());
}

void ActivationChannel::Serve(OnRequest on_request) {
  for (;;) {
    pollfd waits[2] = {{handles_->stop_read, POLLIN, 0}, {handles_->listener, POLLIN, 0}};
    if (::poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop pipe is checked first, so shutdown wins over a pending connection.
    if (waits[0].revents != 0) return;
    const int connection =
        ::accept4(handles_->listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    // A failed accept, for example EAGAIN on the non-blocking listener, is ignored until the next
    // poll.
    if (connection < 0) continue;
    // The token ends with a newline; a caller that says nothing in time is let go.
    std::string token;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kTokenWaitMs);
    bool complete = false;
    // Reading stops at a newline, at 4096 bytes, at the one-second deadline, or at end of input or
    // an error.
    while (!complete && token.size() < kLongestToken && WaitFor(connection, POLLIN, deadline)) {
      char chunk[256];
      const ssize_t got = ::read(connection, chunk, sizeof chunk);
      // EAGAIN right after poll reported data is retried within the same deadline.
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) break;
      token.append(chunk, static_cast<std::size_t>(got));
      complete = token.find('\n') != std::string::npos;
    }
    if (!complete) {
      ::close(connection);
      continue;
    }
    // Anything after the first newline is dropped.
    token.resize(token.find('\n'));
    // The request is shared, so the callback may pass it to another thread. The connection closes
    // when the last copy goes, and that close is what the second start waits for.
    on_request(std::make_shared<ActivationRequest>(connection, std::move(token)));
  }
}

std::optional<std::string> RequestActivation(const std::string& marker, const std::string& token,
                                             int timeout_ms) {
  sockaddr_un address{};
  // A token containing a newline would be cut short by Serve, so it is refused.
  if (token.find('\n') != std::string::npos ||
      !AddressFor(ActivationChannel::PathFor(marker), address))
    return std::nullopt;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  const std::string line = token + "\n";
  std::optional<std::string> answer;
  // The whole line must go out in one send; otherwise no answer is read and the result is none.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, line.data(), line.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(line.size())) {
    // The running program answers, then closes its end once it has acted.
    std::string said;
    while (said.size() < kLongestToken && WaitFor(fd, POLLIN, deadline)) {
      char chunk[256];
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      // An answer is given only at end of input. A close without any line gives an empty string,
      // and text without a newline is returned whole.
      if (got == 0) {
        answer = said.substr(0, said.find('\n'));
        break;
      }
      said.append(chunk, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  // Stays none on timeout, on a read error, or when connecting or sending failed.
  return answer;
}

}  // namespace vt::sys
