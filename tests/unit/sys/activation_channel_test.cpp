#include "platform/sys/activation_channel.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace vt::sys {
namespace {

class ActivationChannelTest : public ::testing::Test {
 protected:
#ifdef _WIN32
  // The pipe's name is the user's: each run of the tests takes its own.
  void SetUp() override {
    marker_ = "voxtape-activation-test-" + std::to_string(::getpid());
  }
  void TearDown() override {}
#else
  void SetUp() override {
    folder_ =
        std::filesystem::temp_directory_path() / ("vt-activation-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) old_runtime_ = old;
    ::setenv("XDG_RUNTIME_DIR", folder_.c_str(), 1);
  }
  void TearDown() override {
    if (old_runtime_)
      ::setenv("XDG_RUNTIME_DIR", old_runtime_->c_str(), 1);
    else
      ::unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(folder_);
  }
#endif

  std::string marker_ = "voxtape-activation-test";
  std::filesystem::path folder_;
  std::optional<std::string> old_runtime_;
};

TEST_F(ActivationChannelTest, ASecondStartHandsOverItsTokenAndGetsTheAnswer) {
  std::mutex mutex;
  std::vector<std::string> tokens;
  auto channel = ActivationChannel::Listen(marker_, [&](std::shared_ptr<ActivationRequest> r) {
    std::lock_guard lock(mutex);
    tokens.push_back(r->Token());
    r->Answer("4194309");
  });
  ASSERT_NE(channel, nullptr);
#ifndef _WIN32
  // Only its owner may speak to the running program.
  struct stat info {};
  ASSERT_EQ(::stat(ActivationChannel::PathFor(marker_).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

  for (const std::string token : {"launcher-42_TIME12345", "_TIME7", ""})
    EXPECT_EQ(RequestActivation(marker_, token, 2000), std::optional<std::string>("4194309"));
  std::lock_guard lock(mutex);
  EXPECT_EQ(tokens, (std::vector<std::string>{"launcher-42_TIME12345", "_TIME7", ""}));
}

TEST_F(ActivationChannelTest, NobodyListeningOrNoAnswerInTimeGivesNone) {
  // Nothing there, and a socket left by a run that crashed.
  EXPECT_EQ(RequestActivation(marker_, "_TIME1", 500), std::nullopt);
#ifndef _WIN32
  std::ofstream(ActivationChannel::PathFor(marker_)) << "stale";
  EXPECT_EQ(RequestActivation(marker_, "_TIME1", 500), std::nullopt);
#endif

  // A running program that holds the request unanswered: the second start goes on after its wait.
  std::promise<std::shared_ptr<ActivationRequest>> held;
  auto channel = ActivationChannel::Listen(
      marker_, [&](std::shared_ptr<ActivationRequest> r) { held.set_value(std::move(r)); });
  ASSERT_NE(channel, nullptr) << "the stale socket was not replaced";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RequestActivation(marker_, "_TIME1", 300), std::nullopt);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));

  // A token that could end early is never sent.
  EXPECT_EQ(RequestActivation(marker_, "two\nlines", 300), std::nullopt);
  // Closing the channel removes its socket: nobody listens any more.
  channel.reset();
#ifndef _WIN32
  EXPECT_FALSE(std::filesystem::exists(ActivationChannel::PathFor(marker_)));
#endif
  EXPECT_EQ(RequestActivation(marker_, "_TIME1", 300), std::nullopt);
}

}  // namespace
}  // namespace vt::sys
