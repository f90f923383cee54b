/*
 * Holds the save types, the mapping from a chosen name to a target path and type, the texts for
 * errno values, and a locked chunked copy of the working file. A recognised extension in the
 * chosen name outranks the dialog's type; otherwise the type's extension is appended.
 */
#include "ui/save_recording.h"

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <vector>

#include "platform/audio/sound_encoder.h"
#include "platform/sys/file.h"

namespace vt {
namespace {

// Every pattern must contain %1: without it find gives npos and replace throws.
std::string Replace1(const char* pattern, const std::string& file) {
  std::string text = pattern;
  text.replace(text.find("%1"), 2, file);
  return text;
}

// WAV must stay first, as SaveTypes cuts the list to its first entry when encoding is unavailable;
// the last field is a further ending accepted for the type.
constexpr SaveTypeEntry kSaveTypes[] = {
    {SaveType::kWav, "Sound Files (*.wav)", "*.wav", ".wav", ""},
    {SaveType::kFlac, "FLAC, lossless (*.flac)", "*.flac", ".flac", ""},
    {SaveType::kOggOpus, "Ogg Opus (*.opus)", "*.opus", ".opus", ".ogg"},
    {SaveType::kMp3, "MP3 (*.mp3)", "*.mp3", ".mp3", ""},
};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Needs a non-empty ending with at least one character before it that is not '/', so ".wav" or
// "dir/.wav" do not count; endings must be lower case, as only the name is lowered.
bool EndsWithCaseBlind(const std::string& name, std::string_view ending) {
  return !ending.empty() && name.size() > ending.size() &&
         std::equal(name.end() - static_cast<std::ptrdiff_t>(ending.size()), name.end(),
                    ending.begin(), [](char a, char b) { return Lower(a) == b; }) &&
         name[name.size() - ending.size() - 1] != '/';
}

}  // namespace

std::string FileErrorText(int error, const std::string& file) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return Replace1("Access to %1 was denied.", file);
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case EINVAL:
    case ELOOP:
      return Replace1("%1 contains an invalid path.", file);
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
    case EFBIG:
      return Replace1("Disk full while accessing %1.", file);
    case EWOULDBLOCK:
#if EAGAIN != EWOULDBLOCK
    case EAGAIN:  // a lock held elsewhere; the same number on Linux
#endif
      return Replace1("A sharing violation occurred while accessing %1.", file);
    default:
      return Replace1("An error occurred while accessing %1.", file);
  }
}

std::span<const SaveTypeEntry> SaveTypes() {
  // WAV, the first, always; the encoded types only where this system can write them.
  static_assert(kSaveTypes[0].type == SaveType::kWav);
  return audio::CanEncodeSoundFiles() ? std::span(kSaveTypes) : std::span(kSaveTypes).first(1);
}

// Only offered types are matched, so "take.mp3" with MP3 unavailable and no chosen type becomes
// "take.mp3.wav"; "take" with MP3 chosen becomes "take.mp3".
SaveTarget SaveTargetFor(const std::string& chosen, std::optional<SaveType> chosen_type) {
  for (const SaveTypeEntry& entry : SaveTypes()) {
    if (EndsWithCaseBlind(chosen, entry.extension) || EndsWithCaseBlind(chosen, entry.also))
      return {chosen, entry.type};
  }
  const SaveType type = chosen_type.value_or(SaveType::kWav);
  for (const SaveTypeEntry& entry : SaveTypes())
    if (entry.type == type) return {chosen + entry.extension, type};
  return {chosen + ".wav", SaveType::kWav};
}

std::optional<std::string> CopyRecording(const std::string& working_file,
                                         const std::string& target) {
  using sys::File;
  std::error_code error;
  // Held shared while copying, so no recording can start writing it underneath.
  const std::unique_ptr<File> source =
      File::OpenForReading(working_file, File::Lock::kShared, &error);
  if (!source) return FileErrorText(error.value(), working_file);
  // A source that is not a regular file is reported as denied access.
  if (!source->IsPlainFile()) return FileErrorText(EACCES, working_file);

  // Opened without emptying it first: it might be the working file itself.
  const std::unique_ptr<File> out = File::OpenForWriting(target, File::Lock::kExclusive, &error);
  if (!out) return FileErrorText(error.value(), target);
  // Copying a file onto itself is caught before truncation and reported as a sharing violation.
  if (out->IsSameFileAs(*source)) return FileErrorText(EWOULDBLOCK, target);
  // Only regular files are cut to zero; another kind of target is written as it is.
  if (out->IsPlainFile()) {
    if (const std::error_code cut = out->Truncate(0)) return FileErrorText(cut.value(), target);
  }

  std::vector<std::uint8_t> buffer(1 << 16);
  for (;;) {
    std::size_t got = 0;
    if (const std::error_code read = source->Read(buffer, &got))
      return FileErrorText(read.value(), working_file);
    if (got == 0) break;
    if (const std::error_code wrote = out->Append(std::span(buffer.data(), got)))
      return FileErrorText(wrote.value(), target);
  }
  // Sync and Close are checked too, so data the disk did not take is not reported as saved.
  if (const std::error_code synced = out->Sync()) return FileErrorText(synced.value(), target);
  if (const std::error_code closed = out->Close()) return FileErrorText(closed.value(), target);
  return std::nullopt;
}

}  // namespace vt
