// A font that draws on HiDPI surfaces at their own resolution, with the same face opened again at
// the surface's scale, rather than enlarging its letters.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/gfx/text.h"

namespace vt::gfx {

class ScaledFont : public Font {
 public:
  explicit ScaledFont(int pixel_size) : pixel_size_(pixel_size) {}

  void Draw(Surface& dst, Rect box, const std::string& text, Pixel colour,
            TextAlign align) const final {
    if (text.empty() || box.Empty()) return;
    const int scale = dst.Scale();
    if (scale == 1) {
      DrawPixels(dst, box, text, colour, align);
      return;
    }
    if (const ScaledFont* sharp = AtScale(scale)) {
      sharp->DrawPixels(dst, {box.x * scale, box.y * scale, box.w * scale, box.h * scale}, text,
                        colour, align);
    }
  }

 protected:
  int PixelSize() const { return pixel_size_; }
  // Draws into the stored pixels of `dst`; `box` is in stored pixels.
  virtual void DrawPixels(Surface& dst, Rect box, const std::string& text, Pixel colour,
                          TextAlign align) const = 0;
  // The same face at `pixel_size`; null when it cannot be opened.
  virtual std::unique_ptr<ScaledFont> OpenAtSize(int pixel_size) const = 0;

 private:
  const ScaledFont* AtScale(int scale) const {
    auto [it, added] = scaled_.try_emplace(scale, nullptr);
    if (added) it->second = OpenAtSize(pixel_size_ * scale);
    return it->second.get();
  }

  int pixel_size_;
  mutable std::map<int, std::unique_ptr<ScaledFont>> scaled_;  // by scale
};

}  // namespace vt::gfx
