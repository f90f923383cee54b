// How many screen pixels the desktop wants for each pixel of the skin (HiDPI screens).
#pragma once

#include <optional>
#include <string_view>

namespace vt::win {

inline constexpr int kLargestScale = 3;

// The scale the desktop asks for, from what a session sets: GDK_SCALE (a whole number), else
// QT_SCALE_FACTOR (rounded), else the X resources' Xft.dpi (144 dpi and up is 2, 240 and up 3).
// Empty values count as unset; the answer is 1 to kLargestScale.
int ScaleFromDesktop(std::string_view gdk_scale, std::string_view qt_scale_factor,
                     std::string_view x_resources);

// The scale the session's variables ask for (GDK_SCALE, else QT_SCALE_FACTOR); none when neither
// says.
std::optional<int> ScaleFromSession(std::string_view gdk_scale, std::string_view qt_scale_factor);

// The desktop's scale lowered until a window of `width` x `height` skin pixels fits the screen's
// usable `screen_width` x `screen_height` (a small screen with a large scale set); at least 1. An
// unknown screen (0) leaves the scale as it is.
int ScaleThatFits(int scale, int width, int height, int screen_width, int screen_height);

// A scale given on the command line ("2"); 0 when it is not 1 to kLargestScale.
int ParseScale(std::string_view text);

}  // namespace vt::win
