/*
 * Turns the error codes of opening the working file, opening capture, playback and a failed
 * recording into the messages the user sees. Errno values reach FileErrorText only where it has a
 * fitting text, and the capture and playback texts compare against portable std::errc conditions
 * rather than raw numbers.
 */
#include "ui/recording_errors.h"

#include <cerrno>

#include "ui/save_recording.h"

namespace vt {
namespace {

// True when value() is an errno number, the only case in which it may be handed to FileErrorText
// as one.
bool IsErrno(const std::error_code& error) {
  return error.category() == std::generic_category() || error.category() == std::system_category();
}

}  // namespace

// Only disk-full and lock conflicts keep their own text; every other failure, errno or not, reads
// as denied access, so ENOENT gives "Access to FILE was denied." rather than the invalid-path
// text.
std::string OpenWorkingFileErrorText(const std::error_code& error, const std::string& file) {
  if (IsErrno(error)) {
    switch (error.value()) {
      case ENOSPC:
#ifdef EDQUOT
      case EDQUOT:
#endif
      case EFBIG:
      case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
      case EAGAIN:  // a lock held elsewhere; the same number on Linux
#endif
        return FileErrorText(error.value(), file);
      default:
        break;
    }
  }
  return FileErrorText(EACCES, file);
}

std::string OpenCaptureErrorText(const std::error_code& error, const std::string& input) {
  // A non-empty reason from the sound layer outranks whatever the error code says.
  if (const std::string reason = audio::SoundUnavailableReason(); !reason.empty())
    return "Nothing can be recorded: " + reason + ". Install Voxtape again.";
  if (error == std::errc::connection_refused || error == std::errc::timed_out ||
      error == std::errc::connection_aborted) {
    return std::string("Nothing can be recorded: no sound server is running (") +
           audio::SoundServerName() + "). Start it and press Record again.";
  }
  // The named-input text needs a name; with an empty one the next check gives the general no-input
  // text.
  if (error == std::errc::no_such_device && !input.empty()) {
    return "Nothing can be recorded: the input \"" + input +
           "\" is not there any more. Choose another input, then press Record again.";
  }
  if (error == std::errc::no_such_device) {
    return "Nothing can be recorded: the sound server has no input to record from. Connect a "
           "microphone or choose an input, then press Record again.";
  }
  return "Nothing can be recorded: the sound input could not be opened (" + error.message() + ").";
}

std::string PlaybackErrorText(const std::error_code& error, const std::string& file) {
  if (!error) return {};
  if (error == std::errc::connection_refused || error == std::errc::timed_out) {
    return std::string("Nothing can be played: no sound server is running (") +
           audio::SoundServerName() + "). Start it and press Play again.";
  }
  // Here a dropped connection means the server went away mid-playback, so it gets its own text
  // instead of the not-running one.
  if (error == std::errc::connection_aborted) {
    return "The sound server stopped during playback, so playback was stopped.";
  }
  return "The recording in " + file + " cannot be played.";
}

// The failure kind picks the text; kWriteFailed and kNone fall through to the write error, and
// with no write error the result is empty.
std::string RecordingFailureText(audio::CAviFile::Failure failure,
                                 const std::error_code& write_error, const std::string& file,
                                 const std::string& input) {
  using Failure = audio::CAviFile::Failure;
  switch (failure) {
    case Failure::kDeviceLost:
      return "The sound server stopped during the recording, so the recording was stopped. "
             "The sound up to that moment is kept in " +
             file + "; save it before you record again.";
    case Failure::kInputLost:
      return (input.empty() ? std::string("The input") : "The input \"" + input + "\"") +
             " went away during the recording, so the recording was stopped. The sound up to "
             "that moment is kept in " +
             file + "; save it before you record again.";
    case Failure::kFileFull:
      return "The recording reached the largest size a WAV file can hold (4 GB) and was "
             "stopped. It is complete in " +
             file + ".";
    case Failure::kWriteFailed:
    case Failure::kNone:
      break;
  }
  if (!write_error) return {};
  // A write error outside the errno categories is reported as EIO, which yields the general "An
  // error occurred" text.
  return FileErrorText(IsErrno(write_error) ? write_error.value() : EIO, file);
}

}  // namespace vt
