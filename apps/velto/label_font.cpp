/*
 * Turns a line of UTF-8 into pixels with FreeType. Text is decoded to code points, each is looked
 * up as a glyph, and a pen moves on by kerning plus advance, cut to whole pixels. Measuring and
 * drawing do this sum the same way, so a text moves the pen by the width measured for it.
 * Shortening measures again after each cut. All of this loads glyphs into the one slot of the
 * shared face, so even the const methods change state, and two threads must not use one object at
 * once.
 */
#include "label_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "platform/base/error.h"

namespace velto::cli {

std::string DefaultFontPath() {
  if (const char* env = std::getenv("VELTO_FONT"); env && *env) return env;
  static const char* const kPlaces[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",  // Debian, Ubuntu
      "/usr/share/fonts/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/TTF/DejaVuSans.ttf",
      "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
  };
  std::error_code ec;
  for (const char* p : kPlaces) {
    // The overload with an error code makes a place that cannot be examined count as not found
    // instead of throwing.
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  return {};
}

namespace {

// The code points of a UTF-8 text; a malformed byte reads as U+FFFD.
std::vector<char32_t> Decode(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + size_t(len) > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte: for length 2 the mask is 0x7F >> 2 = 0x1F, so C3 A9
    // gives 3, then (3 << 6) | 0x29 = 0xE9.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto n = static_cast<unsigned char>(s[i + size_t(k)]);
      ok = ok && (n >> 6) == 2;
      c = (c << 6) | (n & 0x3F);
    }
    out.push_back(ok ? c : 0xFFFD);
    // A broken sequence uses up only its lead byte, so what follows is read afresh: C3 41 gives
    // U+FFFD and then 'A'.
    i += ok ? size_t(len) : 1;
  }
  return out;
}

}  // namespace

struct LabelFont::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  // Also runs when the LabelFont constructor throws halfway, hence the null checks. The face goes
  // first because it belongs to the library.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }
  // Advance of one glyph in pixels, kerning with the previous glyph added.
  int Advance(FT_UInt glyph, FT_UInt previous) const {
    int kern = 0;
    // Glyph 0 stands for the start of the text and for a missing character; neither is kerned with
    // what follows.
    if (previous && FT_HAS_KERNING(face)) {
      FT_Vector k{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &k) == 0) kern = int(k.x >> 6);
    }
    if (FT_Load_Glyph(face, glyph, FT_LOAD_DEFAULT) != 0) return kern;
    return kern + int(face->glyph->advance.x >> 6);
  }
};

LabelFont::LabelFont(const std::string& path, int pixelHeight)
    : impl_(std::make_unique<Impl>()), pixelHeight_(std::clamp(pixelHeight, 4, 256)) {
  if (path.empty()) {
    throw Error(
        "no font for the picture's labels: install the Debian package fonts-dejavu-core, or name "
        "a TrueType file with --font or VELTO_FONT");
  }
  if (FT_Init_FreeType(&impl_->library) != 0) throw Error("FreeType could not start");
  if (FT_New_Face(impl_->library, path.c_str(), 0, &impl_->face) != 0) {
    throw Error("cannot open the font '" + path +
                "' (install fonts-dejavu-core, or name a "
                "TrueType file with --font or VELTO_FONT)");
  }
  // Width 0 tells FreeType to use the height for both.
  if (FT_Set_Pixel_Sizes(impl_->face, 0, FT_UInt(pixelHeight_)) != 0) {
    throw Error("the font '" + path + "' has no size of " + std::to_string(pixelHeight_) + " px");
  }
}

LabelFont::~LabelFont() = default;

int LabelFont::Width(const std::string& utf8) const {
  int w = 0;
  FT_UInt previous = 0;
  for (char32_t c : Decode(utf8)) {
    const FT_UInt glyph = FT_Get_Char_Index(impl_->face, FT_ULong(c));
    w += impl_->Advance(glyph, previous);
    previous = glyph;
  }
  return w;
}

std::string LabelFont::Fit(const std::string& utf8, int maxWidth) const {
  // Texts come from files: no line holds more than a few hundred glyphs,
  // so a huge one is cut first rather than measured glyph by glyph.
  constexpr size_t kLongest = 512;
  std::string s = utf8;
  if (s.size() > kLongest) {
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) >> 6) == 2) --cut;
    s.resize(cut);
  } else if (Width(s) <= maxWidth) {
    return s;
  }
  // Cut at code point boundaries, from the end.
  while (!s.empty()) {
    // Steps back over continuation bytes to a lead byte: "aé" has 3 bytes, cut goes from 2 to 1,
    // and "a" is left.
    size_t cut = s.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) >> 6) == 2) --cut;
    s.resize(cut);
    // The last round tries the dots alone; if even they are too wide, the result is empty.
    if (Width(s + "...") <= maxWidth) return s + "...";
  }
  return "";
}

void LabelFont::Draw(Image& image, int x, int baseline, const std::string& utf8,
                     const uint8_t rgb[3]) const {
  FT_Face face = impl_->face;
  FT_UInt previous = 0;
  int pen = x;
  for (char32_t c : Decode(utf8)) {
    const FT_UInt glyph = FT_Get_Char_Index(face, FT_ULong(c));
    if (previous && FT_HAS_KERNING(face)) {
      FT_Vector k{};
      if (FT_Get_Kerning(face, previous, glyph, FT_KERNING_DEFAULT, &k) == 0) pen += int(k.x >> 6);
    }
    previous = glyph;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot g = face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      // bitmap_top counts upwards from the baseline while image rows count downwards, hence the
      // subtraction.
      const int left = pen + g->bitmap_left, top = baseline - g->bitmap_top;
      for (unsigned row = 0; row < bm.rows; ++row) {
        const int y = top + int(row);
        if (y < 0 || y >= image.height) continue;
        for (unsigned col = 0; col < bm.width; ++col) {
          const int px = left + int(col);
          if (px < 0 || px >= image.width) continue;
          const int a = bm.buffer[int(row) * bm.pitch + int(col)];
          if (a == 0) continue;
          uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(px)) * 4];
          // Blends by coverage, with 127 added to round to nearest: 255 over 0 at a = 128 gives
          // 32767 / 255 = 128. The image's alpha byte is left as it is.
          for (int k = 0; k < 3; ++k) p[k] = uint8_t((rgb[k] * a + p[k] * (255 - a) + 127) / 255);
        }
      }
    }
    pen += int(g->advance.x >> 6);
  }
}

}  // namespace velto::cli
