/*
 * Checks the drawing operations of Surface (copy, keyed and scaled copy, fill, frame, rounded
 * rectangle, gradient) and Font text. Small surfaces are compared as character pictures, and
 * larger ones pixel by pixel. Surfaces built with a scale are checked against the same scene drawn
 * at 1x and then enlarged. Images and text made at the target's scale must keep their own finer
 * pixels instead of being blown up from 1x.
 */
#include "platform/gfx/surface.h"

#include <gtest/gtest.h>

#include "platform/gfx/text.h"

namespace vt::gfx {
namespace {

constexpr Pixel kRed = Rgb(255, 0, 0);
constexpr Pixel kGreen = Rgb(0, 255, 0);

// Rows of the surface as characters: '.' for 0, 'R' red, 'G' green, 'K' the window key, '?' other.
std::vector<std::string> Picture(const Surface& s) {
  std::vector<std::string> rows;
  for (int y = 0; y < s.Height(); ++y) {
    std::string row;
    for (int x = 0; x < s.Width(); ++x) {
      const Pixel p = s.At(x, y);
      // Any colour the picture does not name shows up as '?', so a wrong pixel stays visible in
      // the failure message.
      row += p == 0 ? '.' : p == kRed ? 'R' : p == kGreen ? 'G' : p == kWindowKey ? 'K' : '?';
    }
    rows.push_back(row);
  }
  return rows;
}

TEST(Surface, CopyIsClippedOnBothSides) {
  Surface src(3, 3, kRed);
  src.Set(2, 2, kGreen);
  Surface dst(4, 3);
  // At x = -1, source column 0 falls off the left edge and columns 1-2 land in columns 0-1. Source
  // rows 0-1 land in rows 1-2, and row 2, with the green pixel, falls off the bottom.
  Copy(dst, -1, 1, src, src.Bounds());
  EXPECT_EQ(Picture(dst), (std::vector<std::string>{"....", "RR..", "RR.."}));
  // The rectangle is clipped to the source's 3x3 bounds, leaving only the green pixel at (2,2),
  // which lands at (3,0).
  Copy(dst, 3, 0, src, {2, 2, 5, 5});  // source rectangle past the source's edge
  EXPECT_EQ(Picture(dst)[0], "...G");
}

TEST(Surface, KeyedCopyLeavesKeyPixelsAndScalesByNearestNeighbour) {
  Surface face(2, 2, kRed);
  face.Set(1, 0, kWindowKey);
  face.Set(0, 1, kGreen);
  Surface dst(5, 4);
  // Each of the 2x2 face pixels covers a 2x2 block of the 4x4 target. The key pixel's block
  // (columns 2-3, rows 0-1) keeps its 0, and column 4 lies outside the target rectangle.
  CopyKeyed(dst, {0, 0, 4, 4}, face, face.Bounds(), kWindowKey);
  EXPECT_EQ(Picture(dst), (std::vector<std::string>{"RR...", "RR...", "GGRR.", "GGRR."}));

  Surface unscaled(3, 2);
  // A 2x2 target rectangle means no scaling. The key pixel at face (1,0) leaves (2,0) untouched.
  CopyKeyed(unscaled, {1, 0, 2, 2}, face, face.Bounds(), kWindowKey);
  EXPECT_EQ(Picture(unscaled), (std::vector<std::string>{".R.", ".GR"}));
}

TEST(Surface, FillAndFrame) {
  Surface s(5, 4);
  // The fill is clipped to columns 3-4 and rows 2-3. The frame is drawn after it, so the frame's
  // corner at (3,2) covers one green pixel.
  FillRect(s, {3, 2, 10, 10}, kGreen);
  FrameRect(s, {0, 0, 4, 3}, kRed);
  EXPECT_EQ(Picture(s), (std::vector<std::string>{"RRRR.", "R..R.", "RRRRG", "...GG"}));
}

TEST(Surface, RoundRectCutsTheCornersAndFillsInside) {
  Surface s(6, 5);
  // On a 6x5 surface with 3x3 rounding, only the four corner pixels are cut. The border is red and
  // the inside green.
  RoundRect(s, s.Bounds(), 3, 3, kRed, kGreen);
  EXPECT_EQ(Picture(s),
            (std::vector<std::string>{".RRRR.", "RGGGGR", "RGGGGR", "RGGGGR", ".RRRR."}));
}

TEST(Surface, GradientEndsExactlyOnTheRightColour) {
  Surface s(4, 1);
  // The differences are +162, +178 and -14, so column 0 expects (44+40, 44+44, 52-3), which is
  // (84, 88, 49), and the last column gets the end colour itself.
  GradientH(s, s.Bounds(), Rgb(44, 44, 52), Rgb(206, 222, 38));
  // Column r of 4 moves each channel by r * |difference| / 4, truncated.
  EXPECT_EQ(s.At(0, 0), Rgb(44 + 162 / 4, 44 + 178 / 4, 52 - 14 / 4));
  EXPECT_EQ(s.At(1, 0), Rgb(44 + 2 * 162 / 4, 44 + 2 * 178 / 4, 52 - 2 * 14 / 4));
  EXPECT_EQ(s.At(3, 0), Rgb(206, 222, 38));
}

// One scene of every drawing operation, at any scale.
void DrawScene(Surface& s) {
  // The same face as in the keyed-copy test, so each operation in the scene matches one already
  // checked on its own.
  Surface face(2, 2, kRed);
  face.Set(1, 0, kWindowKey);
  face.Set(0, 1, kGreen);
  FillRect(s, {1, 1, 12, 3}, kGreen);
  FrameRect(s, {0, 0, 9, 6}, kRed);
  RoundRect(s, {3, 5, 8, 5}, 3, 3, kRed, kGreen);
  GradientH(s, {0, 10, 7, 2}, Rgb(44, 44, 52), Rgb(206, 222, 38));
  CopyKeyed(s, {9, 0, 4, 4}, face, face.Bounds(), kWindowKey);
  Copy(s, 11, 6, face, face.Bounds());
  Copy(s, -1, 8, face, face.Bounds());  // clipped at the left edge
}

TEST(Surface, AtEveryScaleTheSceneIsTheOneSkinPixelSceneEnlarged) {
  Surface plain(13, 12);
  DrawScene(plain);
  for (int scale : {2, 3}) {
    Surface sharp(13, 12, 0, scale);
    DrawScene(sharp);
    // The size stays in skin pixels at every scale, while the stored width grows to 13 * scale.
    ASSERT_EQ(sharp.GetSize(), plain.GetSize());
    ASSERT_EQ(sharp.PixelWidth(), 13 * scale);
    // At scale 3, stored pixel (7,4) must equal 1x pixel (2,1).
    for (int y = 0; y < sharp.PixelHeight(); ++y)
      for (int x = 0; x < sharp.PixelWidth(); ++x)
        ASSERT_EQ(sharp.At(x, y), plain.At(x / scale, y / scale)) << scale << ": " << x << "," << y;
  }
}

TEST(Surface, AnImageDrawnAtTheScreensScaleIsCopiedPixelForPixel) {
  // Stored pixels 0..15 of a 2x2 image made at 2x: each keeps its place in a 2x target, and a
  // 1x target takes one pixel of each block.
  Surface image(4, 4);
  // Values start at 1 so that no image pixel can be taken for an untouched 0.
  for (int i = 0; i < 16; ++i) image.Set(i % 4, i / 4, static_cast<Pixel>(i + 1));
  // This reinterprets the 4x4 stored pixels as a 2x2 image at scale 2, without changing them.
  ASSERT_TRUE(image.SetScale(2));
  EXPECT_EQ(image.GetSize(), (Size{2, 2}));
  EXPECT_FALSE(Surface(3, 4).SetScale(2)) << "3 stored columns are no whole number of 2x pixels";

  Surface sharp(3, 3, 0, 2);
  // Skin position (1,1) in a 2x target is stored position (2,2), so the image's 16 pixels fill
  // stored columns and rows 2-5 unchanged.
  Copy(sharp, 1, 1, image, image.Bounds());
  // Skin pixel (1,1) of the image is the stored block with values 11, 12, 15 and 16. It goes to
  // stored (0,0)-(1,1), hence the checks of 11 and 16 below.
  CopyKeyed(sharp, {0, 0, 1, 1}, image, {1, 1, 1, 1}, kWindowKey);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(sharp.At(2 + i % 4, 2 + i / 4), Pixel(i + 1)) << i;
  EXPECT_EQ(sharp.At(0, 0), Pixel(11));
  EXPECT_EQ(sharp.At(1, 1), Pixel(16));

  Surface plain(2, 2);
  Copy(plain, 0, 0, image, image.Bounds());
  // At 1x, each 2x2 block gives its top-left stored pixel: (0,0)=1, (2,0)=3, (0,2)=9 and (2,2)=11.
  EXPECT_EQ(plain.Pixels(), (std::vector<Pixel>{1, 3, 9, 11}));
}

TEST(Text, DrawsInItsColourOnlyInsideItsBox) {
  // Without a sans font on the machine, the assertion stops the test here.
  auto font = Font::OpenSans(13);
  ASSERT_TRUE(font) << "no sans font on this machine";
  const Size size = font->Measure("Voxtape");
  EXPECT_GT(size.w, 20);
  EXPECT_GE(size.h, 13);

  Surface s(80, 30);
  const Rect box{10, 5, 30, 20};  // narrower than the word: it is clipped
  font->Draw(s, box, "Voxtape", kWhite, TextAlign::kLeftVCentre);
  int inked = 0;
  bool pure_white = false;
  for (int y = 0; y < s.Height(); ++y) {
    for (int x = 0; x < s.Width(); ++x) {
      const Pixel p = s.At(x, y);
      if (p == 0) continue;
      // Every inked pixel lies inside the box, including where the word is cut off on the right.
      ASSERT_TRUE(box.Contains({x, y})) << x << "," << y;
      // Blended grey levels only: white text over black never gets a colour cast.
      ASSERT_TRUE(Red(p) == Green(p) && Green(p) == Blue(p));
      // At least one pixel must be fully covered, so the text is not just faint edges.
      pure_white |= p == kWhite;
      ++inked;
    }
  }
  EXPECT_GT(inked, 40);
  EXPECT_TRUE(pure_white);
}

TEST(Text, OnAHiDpiSurfaceLettersAreDrawnAtItsResolutionNotEnlarged) {
  auto font = Font::OpenSans(13);
  ASSERT_TRUE(font) << "no sans font on this machine";
  const Size measured = font->Measure("Voxtape");
  Surface sharp(80, 30, 0, 2);
  const Rect box{4, 2, 76, 26};
  font->Draw(sharp, box, "Voxtape", kWhite, TextAlign::kLeftVCentre);
  // Drawing at 2x must not change the measured size.
  EXPECT_EQ(font->Measure("Voxtape"), measured) << "layout stays in skin pixels";
  int inked = 0;
  int lone = 0;  // inked pixels whose 2x2 block is not all one colour: drawn finer than a block
  for (int y = 0; y < sharp.PixelHeight(); ++y) {
    for (int x = 0; x < sharp.PixelWidth(); ++x) {
      if (sharp.At(x, y) == 0) continue;
      // Stored coordinates are halved to skin coordinates before the box test.
      ASSERT_TRUE(box.Contains({x / 2, y / 2})) << x << "," << y;
      ++inked;
      // Clearing the low bit gives the top-left of the 2x2 block: x = 7 becomes 6.
      const int bx = x & ~1;
      const int by = y & ~1;
      if (sharp.At(bx, by) != sharp.At(bx + 1, by) || sharp.At(bx, by) != sharp.At(bx, by + 1) ||
          sharp.At(bx, by) != sharp.At(bx + 1, by + 1))
        ++lone;
    }
  }
  EXPECT_GT(inked, 160);
  // Text drawn at 1x and enlarged would make every block uniform and leave `lone` at 0. Needing
  // more than a quarter of inked pixels shows the detail is finer than a block.
  EXPECT_GT(lone, inked / 4);
}

}  // namespace
}  // namespace vt::gfx
