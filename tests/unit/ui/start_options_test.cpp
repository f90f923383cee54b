/*
 * Checks by table how the window scale is chosen: from the desktop session's variables and X
 * resources, then lowered until a 400 x 600 window fits the screen, and from the start arguments.
 * Each row is one call and its expected result, printed with its inputs when they differ.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/recorder_app.h"
#include "platform/window/desktop_scale.h"

namespace vt {
namespace {

TEST(DesktopScale, TheSessionsVariablesComeFirstThenTheXResources) {
  struct Case {
    const char* gdk;
    const char* qt;
    const char* resources;
    int scale;
  };
  // Xft.dpi is divided by 96 and rounded half up: 143.9 gives 1.499 and so 1, 144 gives 1.5 and so
  // 2, 240 gives 2.5 and so 3. A QT factor rounds the same way, 1.75 to 2.
  const Case cases[] = {
      {"", "", "", 1},
      {"2", "", "Xft.dpi:\t96\n", 2},
      {"1", "", "Xft.dpi:\t192\n", 1},  // the session said 1: the resources are not asked
      {"4", "", "", 3},                 // no larger than the images are drawn
      {"", "1.75", "", 2},
      {"", "1.2", "Xft.dpi:\t240\n", 1},
      {"", "", "Xft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2},
      {"", "", "Xft.dpi: 143.9\n", 1},
      {"", "", "Xft.dpi:\t144\n", 2},
      {"", "", "Xft.dpi:\t240\n", 3},
      {"", "", "Xft.dpix:\t240\nXft.dpi:\tlarge\n", 1},
      {"zwei", "", "Xft.dpi:\t192\n", 2},  // a variable that says nothing leaves the resources
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win::ScaleFromDesktop(c.gdk, c.qt, c.resources), c.scale)
        << "GDK_SCALE=" << c.gdk << " QT_SCALE_FACTOR=" << c.qt << " " << c.resources;
  }
}

TEST(DesktopScale, ALargeScaleOnASmallScreenIsLoweredUntilTheWindowFits) {
  struct Case {
    int asked, screen_width, screen_height, scale;
  };
  // Each scale multiplies both sides of the 400 x 600 window: 3 on 2560 x 1400 gives 1200 x 1800,
  // too tall, so 2 (800 x 1200) is taken.
  const Case cases[] = {
      {2, 3840, 2160, 2}, {3, 3840, 2160, 3},  // 1200 x 1800 fits 2160 rows
      {2, 1280, 1024, 1},                      // 800 x 1200 does not fit 1024 rows
      {3, 2560, 1400, 2}, {1, 300, 300, 1},    // never below 1
      {3, 0, 0, 3},                            // a screen of unknown size
  };
  for (const Case& c : cases) {
    EXPECT_EQ(win::ScaleThatFits(c.asked, 400, 600, c.screen_width, c.screen_height), c.scale)
        << c.asked << "x on " << c.screen_width << "x" << c.screen_height;
  }
}

TEST(StartOptions, ScaleIsTheOnlyOptionAndTakesOneToThree) {
  struct Case {
    std::vector<std::string> arguments;
    bool ok;
    int scale;
  };
  // A scale of 0 after success means none was given; the value must be a whole number from 1 to 3,
  // as its own word or after '='.
  const Case cases[] = {
      {{}, true, 0},
      {{"--scale", "2"}, true, 2},
      {{"--scale=3"}, true, 3},
      {{"--scale", "4"}, false, 0},
      {{"--scale", "0"}, false, 0},
      {{"--scale", "2x"}, false, 0},
      {{"--scale"}, false, 0},
      {{"--verbose"}, false, 0},
  };
  for (const Case& c : cases) {
    StartOptions options;
    std::string error;
    EXPECT_EQ(ParseStartOptions(c.arguments, options, error), c.ok) << c.arguments.size();
    if (c.ok)
      EXPECT_EQ(options.scale, c.scale);
    else
      EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace vt
