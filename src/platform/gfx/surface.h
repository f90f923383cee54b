// 32-bit drawing surfaces and the few drawing operations the skinned windows need.
#pragma once

#include <cstdint>
#include <vector>

namespace vt::gfx {

// A colour as 0x00RRGGBB; the top byte is always 0 in a Surface.
using Pixel = std::uint32_t;

constexpr Pixel Rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (Pixel{r} << 16) | (Pixel{g} << 8) | Pixel{b};
}
constexpr std::uint8_t Red(Pixel p) {
  return static_cast<std::uint8_t>(p >> 16);
}
constexpr std::uint8_t Green(Pixel p) {
  return static_cast<std::uint8_t>(p >> 8);
}
constexpr std::uint8_t Blue(Pixel p) {
  return static_cast<std::uint8_t>(p);
}

// Key colour of window backgrounds and skin button faces: never painted.
inline constexpr Pixel kWindowKey = Rgb(2, 1, 255);
// Key colour of the display panel's glyphs and symbols.
inline constexpr Pixel kPanelKey = Rgb(5, 5, 5);
inline constexpr Pixel kAccent = Rgb(207, 221, 39);
inline constexpr Pixel kWhite = Rgb(255, 255, 255);

struct Point {
  int x = 0;
  int y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  int w = 0;
  int h = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;

  int Right() const { return x + w; }
  int Bottom() const { return y + h; }
  bool Empty() const { return w <= 0 || h <= 0; }
  bool Contains(Point p) const { return p.x >= x && p.y >= y && p.x < x + w && p.y < y + h; }
  Rect Intersect(const Rect& o) const;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An image in skin pixels. On a HiDPI screen a surface holds `scale` x `scale` stored pixels for
// each skin pixel: the drawing operations below take skin-pixel coordinates and fill the stored
// pixels, so what is drawn keeps its place at every scale and comes out sharper where it can (text,
// images made at that scale). At scale 1 a skin pixel is a stored pixel.
class Surface {
 public:
  Surface() = default;
  // A width x height surface in skin pixels.
  Surface(int width, int height, Pixel fill = 0, int scale = 1);
  // A width x height surface at scale 1 made of `pixels` (row by row, width * height of them).
  Surface(int width, int height, std::vector<Pixel>&& pixels);

  // The size in skin pixels.
  int Width() const { return pixel_width_ / scale_; }
  int Height() const { return pixel_height_ / scale_; }
  Size GetSize() const { return {Width(), Height()}; }
  Rect Bounds() const { return {0, 0, Width(), Height()}; }
  bool Empty() const { return Width() == 0 || Height() == 0; }
  int Scale() const { return scale_; }
  // Takes the stored pixels as an image at `scale` (an image drawn at 2x for a 2x screen). False,
  // changing nothing, unless both stored sides divide by it.
  bool SetScale(int scale);

  // The stored pixels: PixelWidth() x PixelHeight(), row by row.
  int PixelWidth() const { return pixel_width_; }
  int PixelHeight() const { return pixel_height_; }
  Pixel At(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * pixel_width_ + x]; }
  void Set(int x, int y, Pixel p) { pixels_[static_cast<std::size_t>(y) * pixel_width_ + x] = p; }
  Pixel* Row(int y) { return pixels_.data() + static_cast<std::size_t>(y) * pixel_width_; }
  const Pixel* Row(int y) const {
    return pixels_.data() + static_cast<std::size_t>(y) * pixel_width_;
  }
  const std::vector<Pixel>& Pixels() const { return pixels_; }

 private:
  int pixel_width_ = 0;
  int pixel_height_ = 0;
  int scale_ = 1;
  std::vector<Pixel> pixels_;
};

// Copies src_rect of src to (dst_x, dst_y) of dst, clipped to both surfaces; a source at another
// scale is enlarged or reduced by nearest neighbour.
void Copy(Surface& dst, int dst_x, int dst_y, const Surface& src, Rect src_rect);

// Copies src_rect of src onto dst_rect of dst, scaled by nearest neighbour when the sizes differ,
// leaving out every source pixel of the key colour.
void CopyKeyed(Surface& dst, Rect dst_rect, const Surface& src, Rect src_rect, Pixel key);

void FillRect(Surface& dst, Rect r, Pixel colour);
// A one-pixel frame just inside r.
void FrameRect(Surface& dst, Rect r, Pixel colour);
// A rectangle with rounded corners (corner ellipse ellipse_w x ellipse_h): outline in pen,
// inside in fill.
void RoundRect(Surface& dst, Rect r, int ellipse_w, int ellipse_h, Pixel pen, Pixel fill);
// Columns from left to right, column r (1-based) moved from `left` toward `right` by
// r * |difference| / width, so the last column is exactly `right`.
void GradientH(Surface& dst, Rect r, Pixel left, Pixel right);

}  // namespace vt::gfx
