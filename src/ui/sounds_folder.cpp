/*
 * Picks the folder that recordings are written to, and reopens the working file there when access
 * is refused. ChooseSoundsFolder tries the program folder's sounds/ first and otherwise uses the
 * user's fall-back folder. OpenWorkingFileWithFallback first retries after making the folder
 * again, then switches the caller's folder string to the fall-back.
 */
#include "ui/sounds_folder.h"

#include <cerrno>

#include "platform/sys/file.h"
#include "platform/sys/sys.h"

namespace vt {
namespace {

bool MakeFolder(const std::string& folder) {
  return sys::CreateFolders(folder);
}

// Refusals that another folder may not meet.
bool IsAccessError(const std::error_code& error) {
  if (error.category() != std::generic_category() && error.category() != std::system_category())
    return false;
  switch (error.value()) {
    case EACCES:
    case EPERM:
    case EROFS:
    case ENOENT:
    case ENOTDIR:
    case EISDIR:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string FallbackSoundsFolder() {
  return sys::UserDataFolder() + "sounds" + sys::kFolderSeparator;
}

bool MakeFallbackFolder(const std::string& folder) {
  // Only the user may read recordings kept outside the program folder.
  if (!sys::CreatePrivateFolders(folder)) return false;
  // The search starts at size()-2 to skip the trailing separator, so ".../voxtape/sounds/" yields
  // ".../voxtape".
  const std::string voxtape =
      folder.substr(0, folder.rfind(sys::kFolderSeparator, folder.size() - 2));
  return sys::MakeFolderPrivate(voxtape);
}

bool SoundsFolderUsable(const std::string& folder) {
  return MakeFolder(folder) && sys::FolderWritable(folder) &&
         sys::FileWritableOrAbsent(folder + "current.wav");
}

std::string ChooseSoundsFolder(const std::string& program_folder) {
  const std::string own = program_folder + "sounds" + sys::kFolderSeparator;
  if (SoundsFolderUsable(own)) return own;
  const std::string fallback = FallbackSoundsFolder();
  // The result is ignored: the fall-back path is returned even when it could not be made.
  MakeFallbackFolder(fallback);
  return fallback;
}

std::error_code OpenWorkingFileWithFallback(
    std::string& sounds_folder, const std::function<std::error_code(const std::string&)>& open) {
  std::error_code error = open(sounds_folder + "current.wav");
  // Errors other than access refusals are returned as they are, without a retry.
  if (!error || !IsAccessError(error)) return error;
  // Removed since start-up: made again.
  if (MakeFolder(sounds_folder)) {
    error = open(sounds_folder + "current.wav");
    if (!error || !IsAccessError(error)) return error;
  }
  const std::string fallback = FallbackSoundsFolder();
  // When the fall-back is already in use, there is nowhere else to go, so the last error stands.
  if (fallback == sounds_folder) return error;
  if (!MakeFallbackFolder(fallback)) return error;
  sounds_folder = fallback;
  return open(sounds_folder + "current.wav");
}

}  // namespace vt
