// The player as the program sees it, the same over every system's playback: Play replaces the
// open playback with a new one, Close lets go of it, and the rest is passed to the playback that
// is open. Each system supplies only its playback of one file (PlaybackStream) and how to open
// one. Free of any system's headers.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <system_error>

#include "platform/audio/player.h"

namespace vt::audio {

// One playback of one file, started. Its destructor ends it and lets go of the file; after that
// its end notice is not called.
class PlaybackStream {
 public:
  virtual ~PlaybackStream() = default;
  virtual void SetPaused(bool paused) = 0;
  virtual void Rewind() = 0;
  virtual void SetVolume(double gain) = 0;
  // Seconds of the file heard since its beginning (or the last rewind). Safe from any thread.
  virtual double PositionSeconds() const = 0;
  // Why it ended early (see Player::LastError); none while it plays or when it played out.
  // Safe from any thread.
  virtual std::error_code Failure() const = 0;
};

// Opens `path` and starts playing it at `gain` (see Player::Play for `on_played_out` and the
// errors); on success the playback is in *playback.
using PlaybackOpener =
    std::function<std::error_code(const std::string& path, std::function<void()> on_played_out,
                                  double gain, std::unique_ptr<PlaybackStream>* playback)>;

std::unique_ptr<Player> MakePlaybackPlayer(PlaybackOpener open);

}  // namespace vt::audio
