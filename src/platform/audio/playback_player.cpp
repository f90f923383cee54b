#include "platform/audio/playback_player.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace vt::audio {
namespace {

// Threads: every call but PositionText comes from the user-interface thread; PositionText may
// come from any thread. The mutex guards which playback is open; it is never held while a
// playback is torn down, so the position can be asked meanwhile and finds nothing open.
class PlaybackPlayer final : public Player {
 public:
  explicit PlaybackPlayer(PlaybackOpener open) : open_(std::move(open)) {}
  PlaybackPlayer(const PlaybackPlayer&) = delete;
  PlaybackPlayer& operator=(const PlaybackPlayer&) = delete;
  ~PlaybackPlayer() override { Close(); }

  std::error_code Play(const std::string& path, std::function<void()> on_played_out) override {
    Close();
    play_error_ = Open(path, std::move(on_played_out));
    return play_error_;
  }
  void Close() override {
    std::unique_ptr<PlaybackStream> closing;
    {
      std::lock_guard lock(playback_mutex_);
      closing = std::move(playback_);
    }
    // Torn down here, outside the mutex.
  }
  void Pause() override {
    if (playback_) playback_->SetPaused(true);
  }
  void Resume() override {
    if (playback_) playback_->SetPaused(false);
  }
  void Rewind() override {
    if (playback_) playback_->Rewind();
  }
  void SetVolume(double gain) override {
    gain_ = std::max(0.0, gain);
    if (playback_) playback_->SetVolume(gain_);
  }
  std::string PositionText() const override {
    std::lock_guard lock(playback_mutex_);
    if (!playback_) return {};
    return FormatPosition(playback_->PositionSeconds());
  }
  std::error_code LastError() const override {
    if (play_error_) return play_error_;
    std::lock_guard lock(playback_mutex_);
    return playback_ ? playback_->Failure() : std::error_code{};
  }

 private:
  std::error_code Open(const std::string& path, std::function<void()> on_played_out) {
    std::unique_ptr<PlaybackStream> playback;
    if (const std::error_code error = open_(path, std::move(on_played_out), gain_, &playback))
      return error;
    std::lock_guard lock(playback_mutex_);
    playback_ = std::move(playback);
    return {};
  }

  const PlaybackOpener open_;
  // Replaced only on the user-interface thread, under the mutex; other threads read it under
  // the mutex.
  mutable std::mutex playback_mutex_;
  std::unique_ptr<PlaybackStream> playback_;
  double gain_ = 1.0;           // user-interface thread only
  std::error_code play_error_;  // what the last Play returned; user-interface thread only
};

}  // namespace

std::unique_ptr<Player> MakePlaybackPlayer(PlaybackOpener open) {
  return std::make_unique<PlaybackPlayer>(std::move(open));
}

}  // namespace vt::audio
