/*
 * Copies a rectangle of a surface into a white-backed image at the source's scale, then later
 * pastes back only the part of that image that a clipping rectangle leaves visible.
 */
#include "skin/background_snapshot.h"

#include <algorithm>

namespace vt {

void BackgroundSnapshot::Fill(const gfx::Surface* source, gfx::Rect area) {
  rect = area;
  image = gfx::Surface(std::max(area.w, 0), std::max(area.h, 0), gfx::kWhite,
                       source ? source->Scale() : 1);
  if (source) {
    // What lies outside the source stays white.
    const gfx::Rect inside = area.Intersect(source->Bounds());
    // E.g. area {10,10,20,20} over a 25x25 source copies {10,10,15,15} to image (0,0); the
    // remaining pixels stay white.
    gfx::Copy(image, inside.x - area.x, inside.y - area.y, *source, inside);
  }
  mode = kModeFilled;
}

void BackgroundSnapshot::PaintInto(gfx::Surface& target, gfx::Point origin,
                                   gfx::Rect visible) const {
  visible = visible.Intersect({origin.x, origin.y, image.Width(), image.Height()});
  gfx::Copy(target, visible.x, visible.y, image,
            {visible.x - origin.x, visible.y - origin.y, visible.w, visible.h});
}

}  // namespace vt
