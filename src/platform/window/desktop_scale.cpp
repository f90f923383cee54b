/*
 * Works out a whole-number pixel scale from session variables, X resource text or a command-line
 * value, and lowers a scale until a window fits the screen. ScaleFromDesktop tries
 * ScaleFromSession first, then Xft.dpi from the resource lines, then falls back to 1. ParseScale
 * signals rejection with 0.
 */
#include "platform/window/desktop_scale.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vt::win {
namespace {

// Spaces and tabs are trimmed from both ends, and the whole rest must parse. "2x", "+2" and ""
// fail, and isfinite rejects "inf" and "nan".
bool ParseNumber(std::string_view text, double& value) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

// lround rounds halves away from zero: 1.5 gives 2, 0.4 gives 0 and is raised to 1, and 7 is
// lowered to 3.
int Clamped(double scale) {
  return std::clamp(static_cast<int>(std::lround(scale)), 1, kLargestScale);
}

// The value of `name` among the resource lines ("Xft.dpi:\t192\n...").
std::string_view ResourceValue(std::string_view resources, std::string_view name) {
  // The last line is read even without a trailing '\n'. The first matching key wins. The value
  // comes back untrimmed ("\t192"), and ParseNumber strips that.
  while (!resources.empty()) {
    const std::size_t end = std::min(resources.find('\n'), resources.size());
    std::string_view line = resources.substr(0, end);
    resources.remove_prefix(std::min(end + 1, resources.size()));
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view key = line.substr(0, colon);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (key == name) return line.substr(colon + 1);
  }
  return {};
}

}  // namespace

std::optional<int> ScaleFromSession(std::string_view gdk_scale, std::string_view qt_scale_factor) {
  double value = 0;
  // GDK_SCALE is floored ("1.7" gives 1), and values below 1 fall through to QT_SCALE_FACTOR.
  // There, "1.5" gives 2 and "0.3" gives 1.
  if (ParseNumber(gdk_scale, value) && value >= 1) return Clamped(std::floor(value));
  if (ParseNumber(qt_scale_factor, value) && value > 0) return Clamped(value);
  return std::nullopt;
}

int ScaleFromDesktop(std::string_view gdk_scale, std::string_view qt_scale_factor,
                     std::string_view x_resources) {
  if (const std::optional<int> scale = ScaleFromSession(gdk_scale, qt_scale_factor)) return *scale;
  double value = 0;
  // For example, 192 dpi gives 2, 300 gives 3, and 96 falls through to 1.
  if (ParseNumber(ResourceValue(x_resources, "Xft.dpi"), value)) {
    if (value >= 240) return 3;
    if (value >= 144) return 2;
  }
  return 1;
}

int ScaleThatFits(int scale, int width, int height, int screen_width, int screen_height) {
  if (screen_width <= 0 || screen_height <= 0) return scale;
  while (scale > 1 && (width * scale > screen_width || height * scale > screen_height)) --scale;
  return scale;
}

int ParseScale(std::string_view text) {
  int scale = 0;
  // No trimming happens here, so " 2", "2 " and "" all give 0.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), scale);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;
  return scale >= 1 && scale <= kLargestScale ? scale : 0;
}

}  // namespace vt::win
