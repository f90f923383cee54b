// A copy of the window background behind a control, so that the control can repaint its own
// background and look transparent over the skin.
#pragma once

#include "platform/gfx/surface.h"

namespace vt {

struct BackgroundSnapshot {
  static constexpr int kModeEmpty = 1;
  static constexpr int kModeFilled = 4;

  // In the coordinates of the surface the pixels were read from.
  gfx::Rect rect;
  // rect.w x rect.h skin pixels at the source's scale; empty until filled.
  gfx::Surface image;
  int mode = kModeEmpty;

  // Reads every pixel (rect.x + x, rect.y + y) of `source`. Without a source, and for pixels that
  // lie outside it, the colour is white.
  void Fill(const gfx::Surface* source, gfx::Rect area);

  bool HasPixels() const { return !image.Empty(); }
  bool Filled() const { return (mode & kModeFilled) != 0; }
  // Paints the part of the snapshot that falls inside `visible` (in target coordinates) with the
  // snapshot's top left corner at `origin`.
  void PaintInto(gfx::Surface& target, gfx::Point origin, gfx::Rect visible) const;
};

}  // namespace vt
