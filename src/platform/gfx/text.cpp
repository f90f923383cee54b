/*
 * Draws one line of text with SDL_ttf and fontconfig, both opened with dlopen on first use, so
 * nothing of theirs is mapped until text is needed. Fonts() holds the resolved function table for
 * the rest of the process. Font::OpenSans opens the sans-serif file that fontconfig picks, which
 * is looked up once and falls back to a fixed path, and wraps it in TtfFont. For each text,
 * TtfFont finds the code points its font lacks, asks fontconfig for a sans face covering them,
 * opens that file once at the same pixel size, and remembers the choice for that text. Drawing
 * renders the text to an ARGB surface and blends its alpha onto the destination in the caller's
 * colour, clipped to the box.
 */
#include "platform/gfx/text.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <dlfcn.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "platform/gfx/scaled_font.h"
#include "platform/sys/startup_trace.h"

namespace vt::gfx {
namespace {

constexpr const char* kFallbackFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// The font libraries are loaded with the first text, not with the program: the window's first
// picture has none, and mapping them (with FreeType, HarfBuzz and GLib behind them) at the start
// held the window back. Only the functions named here are used.
struct FontLibraries {
  decltype(&TTF_Init) ttf_init = nullptr;
  decltype(&TTF_OpenFont) open_font = nullptr;
  decltype(&TTF_CloseFont) close_font = nullptr;
  decltype(&TTF_SizeUTF8) size_utf8 = nullptr;
  decltype(&TTF_FontHeight) font_height = nullptr;
  decltype(&TTF_RenderUTF8_Blended) render_utf8 = nullptr;
  decltype(&TTF_GlyphIsProvided32) glyph_is_provided = nullptr;
  decltype(&SDL_FreeSurface) free_surface = nullptr;  // SDL's, which the font library brings
  decltype(&FcInit) fc_init = nullptr;
  decltype(&FcNameParse) name_parse = nullptr;
  decltype(&FcCharSetCreate) charset_create = nullptr;
  decltype(&FcCharSetAddChar) charset_add_char = nullptr;
  decltype(&FcCharSetDestroy) charset_destroy = nullptr;
  decltype(&FcPatternAddCharSet) pattern_add_charset = nullptr;
  decltype(&FcConfigSubstitute) config_substitute = nullptr;
  decltype(&FcDefaultSubstitute) default_substitute = nullptr;
  decltype(&FcFontMatch) font_match = nullptr;
  decltype(&FcPatternGetString) pattern_get_string = nullptr;
  decltype(&FcPatternDestroy) pattern_destroy = nullptr;
};

// Casts dlsym's untyped result to the member's own function pointer type; false when the symbol is
// absent, which makes LoadFontLibraries give up.
template <typename Function>
bool Resolve(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

std::unique_ptr<FontLibraries> LoadFontLibraries() {
  // Kept for the life of the process: fonts opened through them may live as long.
  void* ttf = dlopen("libSDL2_ttf-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
  void* fc = dlopen("libfontconfig.so.1", RTLD_NOW | RTLD_LOCAL);
  // Null when either library cannot be opened; Fonts() then stays null and no text is drawn.
  if (ttf == nullptr || fc == nullptr) return nullptr;
  auto f = std::make_unique<FontLibraries>();
  // The && chain stops at the first missing symbol; a table is returned only when every member
  // resolved and TTF_Init then returned 0.
  const bool complete =
      Resolve(ttf, "TTF_Init", f->ttf_init) && Resolve(ttf, "TTF_OpenFont", f->open_font) &&
      Resolve(ttf, "TTF_CloseFont", f->close_font) && Resolve(ttf, "TTF_SizeUTF8", f->size_utf8) &&
      Resolve(ttf, "TTF_FontHeight", f->font_height) &&
      Resolve(ttf, "TTF_RenderUTF8_Blended", f->render_utf8) &&
      Resolve(ttf, "TTF_GlyphIsProvided32", f->glyph_is_provided) &&
      Resolve(ttf, "SDL_FreeSurface", f->free_surface) && Resolve(fc, "FcInit", f->fc_init) &&
      Resolve(fc, "FcNameParse", f->name_parse) &&
      Resolve(fc, "FcCharSetCreate", f->charset_create) &&
      Resolve(fc, "FcCharSetAddChar", f->charset_add_char) &&
      Resolve(fc, "FcCharSetDestroy", f->charset_destroy) &&
      Resolve(fc, "FcPatternAddCharSet", f->pattern_add_charset) &&
      Resolve(fc, "FcConfigSubstitute", f->config_substitute) &&
      Resolve(fc, "FcDefaultSubstitute", f->default_substitute) &&
      Resolve(fc, "FcFontMatch", f->font_match) &&
      Resolve(fc, "FcPatternGetString", f->pattern_get_string) &&
      Resolve(fc, "FcPatternDestroy", f->pattern_destroy);
  if (!complete || f->ttf_init() != 0) return nullptr;
  return f;
}

// The libraries, loaded on the first call; null when they cannot be (no text is drawn then).
const FontLibraries* Fonts() {
  // A function-local static is initialised once, even with several threads; a failed load stays
  // null for the whole run and is not retried.
  static const std::unique_ptr<FontLibraries> libraries = LoadFontLibraries();
  return libraries.get();
}

// Blends one channel with rounding. For example, under 0, over 255 and alpha 128 give (32640 + 0 +
// 127) / 255 = 128.
std::uint8_t Mix(std::uint8_t under, std::uint8_t over, unsigned alpha) {
  return static_cast<std::uint8_t>((over * alpha + under * (255 - alpha) + 127) / 255);
}

// The code points of a UTF-8 text; a malformed byte stands for itself.
std::vector<std::uint32_t> CodePoints(const std::string& text) {
  std::vector<std::uint32_t> points;
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // The count of continuation bytes is taken from the lead byte. For "é" (C3 A9): extra is 1,
    // point = 0xC3 & 0x1F = 0x03, then (0x03 << 6) | 0x29 = 0xE9.
    const int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    std::uint32_t point = extra == 0 ? lead : lead & (0x3F >> extra);
    std::size_t n = 1;
    for (; n <= static_cast<std::size_t>(extra) && i + n < text.size(); ++n) {
      const auto next = static_cast<unsigned char>(text[i + n]);
      if ((next & 0xC0) != 0x80) break;
      point = (point << 6) | (next & 0x3F);
    }
    // A missing continuation byte or a truncated end leaves n short of extra + 1, so only the lead
    // byte is emitted and the next byte is read again as a lead. A stray continuation byte gets
    // extra 0 and passes through alone.
    if (n != static_cast<std::size_t>(extra) + 1) {
      point = lead;
      n = 1;
    }
    points.push_back(point);
    i += n;
  }
  return points;
}

// The file of the desktop's sans font that fontconfig prefers for these characters.
std::string FindSansFontFileFor(const std::vector<std::uint32_t>& points) {
  std::string found;
  const FontLibraries* f = Fonts();
  // Gives an empty string when the libraries or FcInit are unavailable; FindFontFor then keeps the
  // main font.
  if (f == nullptr || !f->fc_init()) return found;
  FcPattern* pattern = f->name_parse(reinterpret_cast<const FcChar8*>("sans-serif"));
  FcCharSet* wanted = f->charset_create();
  // The character set holds every missing point, so the match favours a face that covers all of
  // them.
  for (std::uint32_t point : points) f->charset_add_char(wanted, point);
  f->pattern_add_charset(pattern, FC_CHARSET, wanted);
  f->config_substitute(nullptr, pattern, FcMatchPattern);
  f->default_substitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = f->font_match(nullptr, pattern, &result);
  FcChar8* file = nullptr;
  if (match && f->pattern_get_string(match, FC_FILE, 0, &file) == FcResultMatch && file) {
    found = reinterpret_cast<const char*>(file);
  }
  if (match) f->pattern_destroy(match);
  f->charset_destroy(wanted);
  f->pattern_destroy(pattern);
  return found;
}

// A ScaledFont over one TTF_Font, with fallback faces opened on demand for characters the main
// face lacks. Each fallback is shared by every text that needs the same file.
class TtfFont final : public ScaledFont {
 public:
  // Made only once Fonts() has loaded.
  TtfFont(const FontLibraries& libraries, TTF_Font* font, int pixel_size)
      : ScaledFont(pixel_size), f_(libraries), font_(font) {}
  ~TtfFont() override {
    // A file that failed to open is kept as a null entry, hence the check. The libraries
    // themselves stay mapped, so closing here is valid.
    for (auto& [file, fallback] : fallbacks_)
      if (fallback) f_.close_font(fallback);
    f_.close_font(font_);
  }

  Size Measure(const std::string& text) const override {
    int w = 0;
    int h = 0;
    // Empty text, or text that cannot be sized, measures as zero width and one line height, so
    // callers still reserve a row.
    if (text.empty() || f_.size_utf8(FontFor(text), text.c_str(), &w, &h) != 0)
      return {0, LineHeight()};
    return {w, h};
  }

  int LineHeight() const override { return f_.font_height(font_); }

  void DrawPixels(Surface& dst, Rect box, const std::string& text, Pixel colour,
                  TextAlign align) const override {
    const SDL_Color fg{Red(colour), Green(colour), Blue(colour), 255};
    // Blended text comes as 32-bit ARGB.
    SDL_Surface* argb = f_.render_utf8(FontFor(text), text.c_str(), fg);
    if (!argb) return;
    // The loop below reads 4-byte pixels only, so a surface in any other format is freed without
    // drawing.
    if (argb->format->BytesPerPixel != 4) {
      f_.free_surface(argb);
      return;
    }
    int x = box.x;
    int y = box.y;
    // Only kCentre centres horizontally; kLeftVCentre centres vertically only. For example, a box
    // 100 wide at x 10 with text 40 wide gives x = 10 + 30 = 40.
    if (align == TextAlign::kCentre) x = box.x + (box.w - argb->w) / 2;
    if (align != TextAlign::kLeftTop) y = box.y + (box.h - argb->h) / 2;
    // Source pixels falling outside both the box and the surface are skipped one by one, so text
    // wider than the box is cut rather than shrunk.
    const Rect clip = box.Intersect({0, 0, dst.PixelWidth(), dst.PixelHeight()});
    for (int row = 0; row < argb->h; ++row) {
      const int ty = y + row;
      if (ty < clip.y || ty >= clip.Bottom()) continue;
      const auto* in = reinterpret_cast<const Uint32*>(static_cast<const Uint8*>(argb->pixels) +
                                                       row * argb->pitch);
      Pixel* out = dst.Row(ty);
      for (int col = 0; col < argb->w; ++col) {
        const int tx = x + col;
        if (tx < clip.x || tx >= clip.Right()) continue;
        // Only the alpha of the rendered pixel is used; the colour comes from `colour`, blended
        // over what is already there.
        const unsigned alpha = in[col] >> 24;
        if (alpha == 0) continue;
        const Pixel under = out[tx];
        out[tx] = Rgb(Mix(Red(under), Red(colour), alpha), Mix(Green(under), Green(colour), alpha),
                      Mix(Blue(under), Blue(colour), alpha));
      }
    }
    f_.free_surface(argb);
  }

  std::unique_ptr<ScaledFont> OpenAtSize(int pixel_size) const override {
    // Uses the cached sans file, then the fixed path; null when neither opens. The new font starts
    // with empty fallback and text caches.
    TTF_Font* font = f_.open_font(FindSansFontFile().c_str(), pixel_size);
    if (!font) font = f_.open_font(kFallbackFont, pixel_size);
    if (!font) return nullptr;
    return std::make_unique<TtfFont>(f_, font, pixel_size);
  }

  // This font when it has every character of the text; otherwise the desktop's font for the
  // characters it lacks (a name in another script), at the same size.
  TTF_Font* FontFor(const std::string& text) const {
    // Keyed by the whole text, so drawing or measuring the same text again skips the glyph checks
    // and the fontconfig query.
    if (auto known = font_for_text_.find(text); known != font_for_text_.end()) return known->second;
    TTF_Font* font = FindFontFor(text);
    font_for_text_.emplace(text, font);
    return font;
  }

  TTF_Font* FindFontFor(const std::string& text) const {
    std::vector<std::uint32_t> missing;
    for (std::uint32_t point : CodePoints(text))
      if (point >= 0x20 && !f_.glyph_is_provided(font_, point)) missing.push_back(point);
    if (missing.empty()) return font_;
    const std::string file = FindSansFontFileFor(missing);
    if (file.empty()) return font_;
    // The file is recorded even when opening it fails, so a file that will not open is tried only
    // once and the main font is used afterwards.
    auto [it, added] = fallbacks_.try_emplace(file, nullptr);
    if (added) it->second = f_.open_font(file.c_str(), PixelSize());
    return it->second ? it->second : font_;
  }

  const FontLibraries& f_;
  TTF_Font* font_;
  mutable std::map<std::string, TTF_Font*> fallbacks_;      // by file
  mutable std::map<std::string, TTF_Font*> font_for_text_;  // texts drawn so far
};

// The same fontconfig query as FindSansFontFileFor, but without a character set. Gives the fixed
// path when nothing usable is found.
std::string LookUpSansFontFile() {
  std::string found;
  const FontLibraries* f = Fonts();
  if (f != nullptr && f->fc_init()) {
    FcPattern* pattern = f->name_parse(reinterpret_cast<const FcChar8*>("sans-serif"));
    f->config_substitute(nullptr, pattern, FcMatchPattern);
    f->default_substitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = f->font_match(nullptr, pattern, &result);
    FcChar8* file = nullptr;
    if (match && f->pattern_get_string(match, FC_FILE, 0, &file) == FcResultMatch && file) {
      found = reinterpret_cast<const char*>(file);
    }
    if (match) f->pattern_destroy(match);
    f->pattern_destroy(pattern);
  }
  // Only TrueType/OpenType files can be opened here.
  const bool usable = found.ends_with(".ttf") || found.ends_with(".otf") ||
                      found.ends_with(".TTF") || found.ends_with(".OTF");
  if (!usable) found = kFallbackFont;
  return found;
}

}  // namespace

// The desktop's sans-serif face does not change while the program runs: asked for once.
std::string FindSansFontFile() {
  // The lookup runs on the first call only; each call returns a copy of the stored path.
  static const std::string file = LookUpSansFontFile();
  return file;
}

// Null when the libraries cannot be loaded or neither file opens.
std::unique_ptr<Font> Font::OpenSans(int pixel_size) {
  const FontLibraries* f = Fonts();
  if (f == nullptr) return nullptr;
  TTF_Font* font = f->open_font(FindSansFontFile().c_str(), pixel_size);
  if (!font) font = f->open_font(kFallbackFont, pixel_size);
  if (!font) return nullptr;
  // Reached only once a font has opened.
  sys::MarkStartupStep("font opened");
  return std::make_unique<TtfFont>(*f, font, pixel_size);
}

}  // namespace vt::gfx
