/*
 * Implements rectangle clipping, surface construction and the drawing operations declared in the
 * header. Each operation takes skin-pixel rectangles, clips them against the destination's
 * Bounds(), then multiplies by the surface's scale (InPixels) before touching stored rows. Copy
 * copies rows directly when both surfaces share a scale and otherwise falls back to the
 * nearest-neighbour Stretch, which CopyKeyed always uses. FrameRect, RoundRect and GradientH are
 * built from FillRect, so they get its clipping and scaling.
 */
#include "platform/gfx/surface.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace vt::gfx {

Rect Rect::Intersect(const Rect& o) const {
  const int left = std::max(x, o.x);
  const int top = std::max(y, o.y);
  const int right = std::min(Right(), o.Right());
  const int bottom = std::min(Bottom(), o.Bottom());
  // A disjoint pair still yields a rectangle, of zero size at the overlap's corner, so callers
  // test Empty() rather than checking for a missing result: {0,0,10,10} with {20,0,5,5} gives
  // {20,0,0,0}.
  if (right <= left || bottom <= top) return {left, top, 0, 0};
  return {left, top, right - left, bottom - top};
}

Surface::Surface(int width, int height, Pixel fill, int scale)
    : pixel_width_(std::max(width, 0) * std::max(scale, 1)),
      pixel_height_(std::max(height, 0) * std::max(scale, 1)),
      scale_(std::max(scale, 1)),
      pixels_(static_cast<std::size_t>(pixel_width_) * pixel_height_, fill) {}

Surface::Surface(int width, int height, std::vector<Pixel>&& pixels)
    : pixel_width_(std::max(width, 0)),
      pixel_height_(std::max(height, 0)),
      pixels_(std::move(pixels)) {
  // Pads with zero pixels or truncates so that Row() and At() stay inside the vector whatever
  // length was passed in.
  pixels_.resize(static_cast<std::size_t>(pixel_width_) * pixel_height_);
}

bool Surface::SetScale(int scale) {
  // Both sides must divide evenly so that Width() and Height() stay exact; a 30 x 20 stored image
  // accepts scale 2 but not 3.
  if (scale < 1 || pixel_width_ % scale != 0 || pixel_height_ % scale != 0) return false;
  scale_ = scale;
  return true;
}

namespace {

Rect InPixels(Rect r, int scale) {
  return {r.x * scale, r.y * scale, r.w * scale, r.h * scale};
}

Rect PixelBounds(const Surface& s) {
  return {0, 0, s.PixelWidth(), s.PixelHeight()};
}

// Stored pixels of src_rect onto dst_rect (both in stored pixels), nearest neighbour, leaving out
// the key colour when there is one.
void Stretch(Surface& dst, Rect dst_rect, const Surface& src, Rect src_rect, const Pixel* key) {
  if (dst_rect.Empty() || src_rect.Empty()) return;
  const Rect visible = dst_rect.Intersect(PixelBounds(dst));
  for (int y = visible.y; y < visible.Bottom(); ++y) {
    // Maps each destination row back to a source row in proportion: with dst_rect.h 20 and
    // src_rect.h 10, destination offset 7 reads source offset 7 * 10 / 20 = 3.
    const long sy = src_rect.y + static_cast<long>(y - dst_rect.y) * src_rect.h / dst_rect.h;
    if (sy < 0 || sy >= src.PixelHeight()) continue;
    Pixel* out = dst.Row(y);
    const Pixel* in = src.Row(static_cast<int>(sy));
    for (int x = visible.x; x < visible.Right(); ++x) {
      const long sx = src_rect.x + static_cast<long>(x - dst_rect.x) * src_rect.w / dst_rect.w;
      if (sx < 0 || sx >= src.PixelWidth()) continue;
      const Pixel p = in[sx];
      if (!key || p != *key) out[x] = p;
    }
  }
}

}  // namespace

void Copy(Surface& dst, int dst_x, int dst_y, const Surface& src, Rect src_rect) {
  src_rect = src_rect.Intersect(src.Bounds());
  // Clip the destination, then shift the source by what was cut off.
  Rect target = Rect{dst_x, dst_y, src_rect.w, src_rect.h}.Intersect(dst.Bounds());
  if (target.Empty()) return;
  // Whatever clipping cut from the left or top is skipped in the source too: dst_x = -3 clips to
  // target.x = 0, so copying starts 3 columns into src_rect.
  const int sx = src_rect.x + (target.x - dst_x);
  const int sy = src_rect.y + (target.y - dst_y);
  if (src.Scale() != dst.Scale()) {
    Stretch(dst, InPixels(target, dst.Scale()), src,
            InPixels({sx, sy, target.w, target.h}, src.Scale()), nullptr);
    return;
  }
  const int scale = dst.Scale();
  // At equal scales each skin row is `scale` stored rows and each skin column `scale` stored
  // pixels.
  for (int row = 0; row < target.h * scale; ++row) {
    std::copy_n(src.Row(sy * scale + row) + sx * scale, target.w * scale,
                dst.Row(target.y * scale + row) + target.x * scale);
  }
}

void CopyKeyed(Surface& dst, Rect dst_rect, const Surface& src, Rect src_rect, Pixel key) {
  Stretch(dst, InPixels(dst_rect, dst.Scale()), src, InPixels(src_rect, src.Scale()), &key);
}

void FillRect(Surface& dst, Rect r, Pixel colour) {
  // Clipping happens in skin pixels before scaling, so the scaled rectangle always lies within the
  // stored pixels.
  r = InPixels(r.Intersect(dst.Bounds()), dst.Scale());
  for (int y = r.y; y < r.Bottom(); ++y) std::fill_n(dst.Row(y) + r.x, r.w, colour);
}

void FrameRect(Surface& dst, Rect r, Pixel colour) {
  if (r.Empty()) return;
  FillRect(dst, {r.x, r.y, r.w, 1}, colour);
  FillRect(dst, {r.x, r.Bottom() - 1, r.w, 1}, colour);
  FillRect(dst, {r.x, r.y, 1, r.h}, colour);
  FillRect(dst, {r.Right() - 1, r.y, 1, r.h}, colour);
}

namespace {

// How far row `y` of a rounded rectangle is indented at its left and right ends.
int CornerInset(int y, int h, int rx, int ry) {
  if (rx <= 0 || ry <= 0) return 0;
  const int dy_top = ry - 1 - y;
  const int dy_bottom = y - (h - ry);
  // Positive only inside the top or bottom corner band: with h = 10 and ry = 3, rows 0 and 9 give
  // 2, row 5 gives -2, so no inset.
  const int dy = std::max(dy_top, dy_bottom);
  if (dy < 0) return 0;
  // Point on the ellipse of radii rx, ry at vertical distance dy (+0.5 for pixel centres).
  const double fy = (dy + 0.5) / ry;
  const double fx = fy >= 1.0 ? 0.0 : std::sqrt(1.0 - fy * fy);
  // The small epsilon stops values that are exactly whole from rounding up a pixel.
  return std::clamp(static_cast<int>(std::ceil(rx - fx * rx - 1e-9)), 0, rx);
}

}  // namespace

void RoundRect(Surface& dst, Rect r, int ellipse_w, int ellipse_h, Pixel pen, Pixel fill) {
  if (r.Empty()) return;
  const int rx = std::min(ellipse_w / 2, r.w / 2);
  const int ry = std::min(ellipse_h / 2, r.h / 2);
  for (int y = 0; y < r.h; ++y) {
    const int inset = CornerInset(y, r.h, rx, ry);
    const int left = r.x + inset;
    const int width = r.w - 2 * inset;
    if (width <= 0) continue;
    const bool edge_row = y == 0 || y == r.h - 1;
    if (edge_row) {
      FillRect(dst, {left, r.y + y, width, 1}, pen);
      continue;
    }
    // The outline also covers the steps between corner rows.
    const int above = CornerInset(y - 1, r.h, rx, ry);
    const int below = CornerInset(y + 1, r.h, rx, ry);
    // Widens the outline on this row to span the jump in inset to the row above or below, so the
    // curved edge has no gaps.
    const int step = std::max({1, inset - above, inset - below});
    FillRect(dst, {left, r.y + y, width, 1}, fill);
    FillRect(dst, {left, r.y + y, std::min(step, width), 1}, pen);
    FillRect(dst, {r.Right() - inset - std::min(step, width), r.y + y, std::min(step, width), 1},
             pen);
  }
}

void GradientH(Surface& dst, Rect r, Pixel left, Pixel right) {
  if (r.Empty()) return;
  auto channel = [&](int from, int to, int column) {
    // Integer steps toward `to`: from 0 to 100 over a width of 4, column 1 gets 25 and column 4
    // gets 100.
    const int moved = column * std::abs(to - from) / r.w;
    return static_cast<std::uint8_t>(to >= from ? from + moved : from - moved);
  };
  for (int c = 1; c <= r.w; ++c) {
    const Pixel colour =
        Rgb(channel(Red(left), Red(right), c), channel(Green(left), Green(right), c),
            channel(Blue(left), Blue(right), c));
    FillRect(dst, {r.x + c - 1, r.y, 1, r.h}, colour);
  }
}

}  // namespace vt::gfx
