// Text through GDI in the system's message font, drawn anti-aliased into a DIB and blended onto a
// Surface in the caller's colour.
#include "platform/gfx/text.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>

#include "platform/gfx/scaled_font.h"
#include "platform/win32/unicode.h"

namespace vt::gfx {
namespace {

// The font the system shows its messages in (Segoe UI on Windows today, Tahoma under Wine).
LOGFONTW MessageFont() {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof(metrics);
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0))
    return metrics.lfMessageFont;
  LOGFONTW font{};
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = DEFAULT_CHARSET;
  wcscpy_s(font.lfFaceName, L"Segoe UI");
  return font;
}

std::uint8_t Mix(std::uint8_t under, std::uint8_t over, unsigned alpha) {
  return static_cast<std::uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

class GdiFont final : public ScaledFont {
 public:
  GdiFont(HFONT font, HDC dc, int pixel_size) : ScaledFont(pixel_size), font_(font), dc_(dc) {
    old_font_ = SelectObject(dc_, font_);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc_, &metrics);
    line_height_ = metrics.tmHeight;
    overhang_ = std::max<int>(metrics.tmOverhang, metrics.tmHeight / 4);
  }
  ~GdiFont() override {
    SelectObject(dc_, old_font_);
    DeleteDC(dc_);
    DeleteObject(font_);
  }
  GdiFont(const GdiFont&) = delete;
  GdiFont& operator=(const GdiFont&) = delete;

  // The message font at `pixel_size` pixels to the em, smoothed in grey (not ClearType, whose
  // coloured fringes would not survive a blend in another colour); null when GDI cannot make it.
  static std::unique_ptr<GdiFont> Open(int pixel_size) {
    LOGFONTW face = MessageFont();
    face.lfHeight = -std::max(pixel_size, 1);
    face.lfWidth = 0;
    face.lfQuality = ANTIALIASED_QUALITY;
    HFONT font = CreateFontIndirectW(&face);
    if (!font) return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    if (!dc) {
      DeleteObject(font);
      return nullptr;
    }
    return std::make_unique<GdiFont>(font, dc, pixel_size);
  }

  Size Measure(const std::string& text) const override {
    if (text.empty()) return {0, LineHeight()};
    const std::wstring wide = win32::Widen(text);
    SIZE size{};
    if (!GetTextExtentPoint32W(dc_, wide.c_str(), static_cast<int>(wide.size()), &size))
      return {0, LineHeight()};
    return {static_cast<int>(size.cx), line_height_};
  }

  int LineHeight() const override { return line_height_; }

  void DrawPixels(Surface& dst, Rect box, const std::string& text, Pixel colour,
                  TextAlign align) const override {
    const std::wstring wide = win32::Widen(text);
    SIZE extent{};
    if (!GetTextExtentPoint32W(dc_, wide.c_str(), static_cast<int>(wide.size()), &extent)) return;
    const int text_w = static_cast<int>(extent.cx);
    const int text_h = line_height_;
    if (text_w <= 0 || text_h <= 0) return;
    // Letters that lean out of their advance (italics, some 'f's) keep their ends.
    const int w = text_w + overhang_;
    const int h = text_h;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP dib = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!dib) return;
    HGDIOBJ old_bitmap = SelectObject(dc_, dib);
    std::memset(bits, 0, static_cast<std::size_t>(w) * h * 4);
    // White on black: each pixel's brightness is how much of the letter covers it.
    SetTextColor(dc_, RGB(255, 255, 255));
    SetBkMode(dc_, TRANSPARENT);
    SetTextAlign(dc_, TA_LEFT | TA_TOP | TA_NOUPDATECP);
    TextOutW(dc_, 0, 0, wide.c_str(), static_cast<int>(wide.size()));
    GdiFlush();

    int x = box.x;
    int y = box.y;
    if (align == TextAlign::kCentre) x = box.x + (box.w - text_w) / 2;
    if (align != TextAlign::kLeftTop) y = box.y + (box.h - text_h) / 2;
    const Rect clip = box.Intersect({0, 0, dst.PixelWidth(), dst.PixelHeight()});
    const auto* in_rows = static_cast<const std::uint32_t*>(bits);
    for (int row = 0; row < h; ++row) {
      const int ty = y + row;
      if (ty < clip.y || ty >= clip.Bottom()) continue;
      const std::uint32_t* in = in_rows + static_cast<std::size_t>(row) * w;
      Pixel* out = dst.Row(ty);
      for (int col = 0; col < w; ++col) {
        const int tx = x + col;
        if (tx < clip.x || tx >= clip.Right()) continue;
        const unsigned alpha = std::max({Red(in[col]), Green(in[col]), Blue(in[col])});
        if (alpha == 0) continue;
        const Pixel under = out[tx];
        out[tx] = Rgb(Mix(Red(under), Red(colour), alpha), Mix(Green(under), Green(colour), alpha),
                      Mix(Blue(under), Blue(colour), alpha));
      }
    }
    SelectObject(dc_, old_bitmap);
    DeleteObject(dib);
  }

  std::unique_ptr<ScaledFont> OpenAtSize(int pixel_size) const override { return Open(pixel_size); }

  HFONT font_;
  HDC dc_;  // a memory device context holding the font, for measuring and drawing
  HGDIOBJ old_font_ = nullptr;
  int line_height_ = 0;
  int overhang_ = 0;
};

}  // namespace

std::string FindSansFontFile() {
  return win32::Narrow(MessageFont().lfFaceName);
}

std::unique_ptr<Font> Font::OpenSans(int pixel_size) {
  return GdiFont::Open(pixel_size);
}

}  // namespace vt::gfx
