/*
 * Converts between a source line and the multiplexer's item vector, whose items run in reverse
 * line order, and finds a line by its id, giving -1 when nothing matches.
 */
#include "platform/audio/mixer_device.h"

#include <algorithm>

namespace vt::audio {

std::vector<bool> MuxItemsFor(int line_count, int line) {
  // A negative count gives an empty vector.
  std::vector<bool> items(static_cast<std::size_t>(std::max(line_count, 0)), false);
  // The items run in the reverse order of the lines.
  if (line >= 0 && line < line_count) items[line_count - 1 - line] = true;
  return items;
}

int LineOfMuxItems(const std::vector<bool>& items, int line_count) {
  if (static_cast<int>(items.size()) != line_count ||
      std::count(items.begin(), items.end(), true) != 1) {
    return -1;
  }
  return line_count - 1 -
         static_cast<int>(std::find(items.begin(), items.end(), true) - items.begin());
}

int LineWithId(const std::vector<MixerLine>& lines, const std::string& id) {
  if (id.empty()) return -1;
  const auto it = std::find_if(lines.begin(), lines.end(),
                               [&id](const MixerLine& line) { return line.id == id; });
  return it == lines.end() ? -1 : static_cast<int>(it - lines.begin());
}

}  // namespace vt::audio
