/*
 * Encodes the working file into a compressed type on its own thread, with percent progress in a
 * shared atomic and the outcome through the Finished callback. Output goes to a unique file beside
 * the target and is renamed onto the target only on success; Stop sets a flag the encoder's
 * callback returns, then joins.
 */
#include "ui/save_job.h"

#include <cerrno>
#include <cmath>
#include <system_error>

#include "platform/audio/sound_encoder.h"
#include "platform/sys/file.h"
#include "platform/sys/sys.h"

namespace vt {
namespace {

// Any type other than Opus or MP3 maps to FLAC.
audio::EncodedType EncodedTypeFor(SaveType type) {
  switch (type) {
    case SaveType::kOggOpus:
      return audio::EncodedType::kOggOpus;
    case SaveType::kMp3:
      return audio::EncodedType::kMp3;
    default:
      return audio::EncodedType::kFlac;
  }
}

}  // namespace

std::unique_ptr<SaveJob> SaveJob::Start(const std::string& working_file, SaveTarget target,
                                        Progress progress, Finished finished,
                                        std::string* message) {
  auto job = std::make_unique<SaveJob>(std::move(target), std::move(progress));
  job->progress_->store(0);
  try {
    // A raw pointer suffices because the destructor's Stop joins the thread before the job goes
    // away.
    job->thread_ = std::thread([raw = job.get(), working_file, finished = std::move(finished)] {
      sys::NameThisThread("vt-save");
      raw->Run(working_file, finished);
    });
  } catch (const std::system_error&) {
    // Progress goes back to -1 and the thread failure is reported through EAGAIN as a
    // sharing-violation text, with no job returned.
    job->progress_->store(-1);
    *message = FileErrorText(EAGAIN, job->target_.path);
    return nullptr;
  }
  return job;
}

SaveJob::~SaveJob() {
  Stop();
}

void SaveJob::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void SaveJob::Run(const std::string& working_file, const Finished& finished) {
  std::string part;
  if (const std::error_code error = sys::CreateUniqueFileBeside(target_.path, &part)) {
    finished(FileErrorText(error.value(), target_.path));
    return;
  }
  const audio::EncodedTags tags{sys::ModificationTimeText(working_file), "Voxtape"};
  const auto failure = audio::EncodeSoundFile(
      working_file, part, EncodedTypeFor(target_.type), tags, [this](double done) {
        // Progress is the floor of the done fraction in percent, e.g. 0.437 gives 43; returning
        // false asks the encoder to stop.
        progress_->store(static_cast<int>(std::floor(done * 100)));
        return !stop_.load();
      });
  std::optional<std::string> message;
  if (failure) {
    sys::RemoveFile(part);
    // A stop through Stop ends with the part file removed and no message.
    if (failure->error != ECANCELED) {
      message = FileErrorText(failure->error, failure->in_target ? target_.path : working_file);
    }
  } else if (const std::error_code error = sys::RenameFile(part, target_.path)) {
    sys::RemoveFile(part);
    message = FileErrorText(error.value(), target_.path);
  }
  finished(std::move(message));
}

}  // namespace vt
