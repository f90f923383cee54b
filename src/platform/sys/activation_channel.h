// A second start asks the running program to bring its window forward: over a socket of the
// user's own beside the instance lock (on Windows a named pipe of the user's), it hands over its
// activation token and waits until the running program has acted on it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace vt::sys {

// One second start's request. The second start waits until this is gone (answered or dropped).
class ActivationRequest {
 public:
  // connection: the accepted socket (on Windows the pipe's handle), closed with the request.
  ActivationRequest(std::intptr_t connection, std::string token)
      : connection_(connection), token_(std::move(token)) {}
  ~ActivationRequest();
  ActivationRequest(const ActivationRequest&) = delete;
  ActivationRequest& operator=(const ActivationRequest&) = delete;
  // The launcher's token (DESKTOP_STARTUP_ID or XDG_ACTIVATION_TOKEN) or "_TIME<x server time>";
  // on Windows whatever the second start sent (it may be empty: the second start has already let
  // the running program take the foreground).
  const std::string& Token() const { return token_; }
  // Tells the second start one line (what its notice needs of the running window).
  void Answer(const std::string& line);

 private:
  std::intptr_t connection_;
  std::string token_;
};

class ActivationChannel {
 public:
  using OnRequest = std::function<void(std::shared_ptr<ActivationRequest>)>;
  // Listens at "<marker>.sock" beside the lock (which the caller holds, so a socket found there
  // is a crashed run's); on Windows at the pipe "\\.\pipe\<marker>-<user's SID>-<session>".
  // `on_request` runs on the channel's own thread. Null when the socket cannot be made: second
  // starts then only show their notice.
  static std::unique_ptr<ActivationChannel> Listen(const std::string& marker, OnRequest on_request);
  ~ActivationChannel();
  ActivationChannel(const ActivationChannel&) = delete;
  ActivationChannel& operator=(const ActivationChannel&) = delete;

  static std::string PathFor(const std::string& marker);

 private:
  // The system's handles of a listening channel.
  struct Handles;
  ActivationChannel(std::unique_ptr<Handles> handles, std::string path);
  void Serve(OnRequest on_request);

  std::unique_ptr<Handles> handles_;
  std::string path_;
  std::thread thread_;
};

// Hands `token` to the running program and waits up to `timeout_ms` for it to act. Gives the line
// it answered (empty when it only let go); none when no program listens or it did not answer in
// time. On Windows the running program is first allowed to take the foreground.
std::optional<std::string> RequestActivation(const std::string& marker, const std::string& token,
                                             int timeout_ms);

}  // namespace vt::sys
