/*
 * Turns UTF-8 text into FreeType glyphs and either adds up their widths or blends them into an
 * RGBA image. Width and Draw walk the text the same way: Decode gives code points, Find picks a
 * face and glyph, Kern adjusts the pen, then the glyph loads and its advance is added, so measured
 * and drawn lengths agree. Fit calls Width repeatedly. The const methods still change state they
 * share through Impl (opened faces, the lookup cache, the missing list), so one LabelFont must not
 * be used by two threads at once.
 */
#include "label_font.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <unordered_map>
#include <vector>

#include "platform/base/error.h"

namespace velto::cli {

std::string DefaultFontPath() {
  // An empty variable counts as unset. The path is not checked here, so a wrong one surfaces only
  // when LabelFont opens it.
  if (const char* env = std::getenv("VELTO_FONT"); env && *env) return env;
  static const char* const kPlaces[] = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",  // Debian, Ubuntu
      "/usr/share/fonts/dejavu/DejaVuSans.ttf",
      "/usr/share/fonts/TTF/DejaVuSans.ttf",
      "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
  };
  std::error_code ec;
  for (const char* p : kPlaces) {
    if (std::filesystem::is_regular_file(p, ec)) return p;
  }
  std::string found;
  if (FcConfig* config = FcInitLoadConfigAndFonts()) {
    if (FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"))) {
      FcConfigSubstitute(config, pattern, FcMatchPattern);
      FcDefaultSubstitute(pattern);
      FcResult result = FcResultNoMatch;
      if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
        FcChar8* file = nullptr;
        if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
          // `file` points into `match`, so it is copied before the pattern is destroyed.
          found = reinterpret_cast<const char*>(file);
        }
        FcPatternDestroy(match);
      }
      FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
  }
  return found;
}

namespace {

// The code points of a UTF-8 text; a malformed byte reads as U+FFFD.
std::vector<char32_t> Decode(const std::string& s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    const int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    // Catches stray continuation bytes, impossible lead bytes and a sequence cut off by the end of
    // the text, so the loop below never reads past it.
    if (len == 0 || i + size_t(len) > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // Keeps the payload bits of the lead byte. For C3 A9, len is 2, the mask is 0x1F and c starts
    // as 3; the next byte adds 0x29, giving (3 << 6) | 0x29 = 0xE9.
    char32_t c = len == 1 ? b : b & (0x7F >> len);
    bool ok = true;
    for (int k = 1; k < len; ++k) {
      const auto n = static_cast<unsigned char>(s[i + size_t(k)]);
      ok = ok && (n >> 6) == 2;
      c = (c << 6) | (n & 0x3F);
    }
    out.push_back(ok ? c : 0xFFFD);
    // After a bad sequence only its first byte is skipped, so a valid character right behind it is
    // still read.
    i += ok ? size_t(len) : 1;
  }
  return out;
}

}  // namespace

// One glyph: the face it comes from (0 the named file, then the fallbacks
// in the order found) and its index there.
struct Glyph {
  size_t face = 0;
  FT_UInt index = 0;
};

struct LabelFont::Impl {
  FT_Library library = nullptr;
  std::vector<FT_Face> faces;
  int pixelHeight = 0;
  // The installed fonts, best first for sans-serif text; asked for once,
  // when the named file first lacks a character.
  struct Candidate {
    std::string file;
    int index = 0;
    const FcCharSet* charset = nullptr;  // owned by sorted
    size_t face = 0;                     // in faces once opened; 0: not yet
    bool unusable = false;               // FreeType cannot open or size it
  };
  FcConfig* config = nullptr;
  FcFontSet* sorted = nullptr;
  bool searched = false;
  std::vector<Candidate> candidates;
  // Results for characters the named file lacks, failures included, so each is searched for once
  // and enters `missing` once.
  std::unordered_map<char32_t, Glyph> found;
  std::vector<char32_t> missing;

  // Faces must be closed before the library, which would otherwise free them first. This also
  // cleans up when the LabelFont constructor throws, since impl_ is already built by then.
  ~Impl() {
    if (sorted) FcFontSetDestroy(sorted);
    if (config) FcConfigDestroy(config);
    for (FT_Face f : faces) FT_Done_Face(f);
    if (library) FT_Done_FreeType(library);
  }

  void ListInstalled() {
    // Set before anything can fail, so a broken fontconfig setup is not tried again for every
    // character.
    searched = true;
    config = FcInitLoadConfigAndFonts();
    if (!config) return;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
    if (!pattern) return;
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    // FcFalse keeps fonts that add no characters over earlier ones; they can still serve when an
    // earlier one fails to open.
    sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted) return;
    for (int i = 0; i < sorted->nfont; ++i) {
      FcChar8* file = nullptr;
      FcCharSet* charset = nullptr;
      int index = 0;
      if (FcPatternGetString(sorted->fonts[i], FC_FILE, 0, &file) != FcResultMatch ||
          FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) {
        continue;
      }
      FcPatternGetInteger(sorted->fonts[i], FC_INDEX, 0, &index);
      candidates.push_back({reinterpret_cast<const char*>(file), index, charset});
    }
  }

  // The face of a candidate, opened at the size; 0 when it cannot be.
  size_t Open(Candidate& c) {
    // 0 can mean "not opened" because slot 0 of `faces` always holds the named file.
    if (c.face || c.unusable) return c.face;
    FT_Face face = nullptr;
    if (FT_New_Face(library, c.file.c_str(), FT_Long(c.index), &face) != 0) {
      c.unusable = true;
      return 0;
    }
    if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelHeight)) != 0) {
      // The face is not in `faces` yet, so the destructor would not close it.
      FT_Done_Face(face);
      c.unusable = true;
      return 0;
    }
    faces.push_back(face);
    c.face = faces.size() - 1;
    return c.face;
  }

  Glyph Find(char32_t c) {
    if (const FT_UInt i = FT_Get_Char_Index(faces[0], FT_ULong(c)); i != 0) return {0, i};
    if (auto it = found.find(c); it != found.end()) return it->second;
    Glyph g;
    // Control characters keep the default glyph, the named file's box, without a search and
    // without being reported as missing.
    const bool control = c < 0x20 || (c >= 0x7F && c < 0xA0);
    if (!control) {
      if (!searched) ListInstalled();
      for (Candidate& k : candidates) {
        // The charset answers without opening the font file, so only fonts that claim the
        // character get loaded.
        if (!FcCharSetHasChar(k.charset, FcChar32(c))) continue;
        const size_t face = Open(k);
        const FT_UInt i = face ? FT_Get_Char_Index(faces[face], FT_ULong(c)) : 0;
        if (i != 0) {
          g = {face, i};
          break;
        }
      }
      if (g.index == 0) missing.push_back(c);
    }
    found.emplace(c, g);
    return g;
  }

  // Kerning between two glyphs when they come from one face, pixels.
  int Kern(Glyph previous, Glyph g) const {
    FT_Face face = faces[g.face];
    // Kerning takes two indexes of the same face. Index 0 covers both the start of the line and a
    // missing glyph.
    if (!previous.index || previous.face != g.face || !FT_HAS_KERNING(face)) return 0;
    FT_Vector k{};
    if (FT_Get_Kerning(face, previous.index, g.index, FT_KERNING_DEFAULT, &k) != 0) return 0;
    // FreeType gives 26.6 fixed point, 64 units to a pixel: -128 becomes -2.
    return int(k.x >> 6);
  }
};

LabelFont::LabelFont(const std::string& path, int pixelHeight)
    : impl_(std::make_unique<Impl>()), pixelHeight_(std::clamp(pixelHeight, 4, 256)) {
  if (path.empty()) {
    throw Error(
        "no font for the picture's labels: install the Debian package fonts-dejavu-core, or name "
        "a TrueType file with --font or VELTO_FONT");
  }
  impl_->pixelHeight = pixelHeight_;
  if (FT_Init_FreeType(&impl_->library) != 0) throw Error("FreeType could not start");
  FT_Face face = nullptr;
  if (FT_New_Face(impl_->library, path.c_str(), 0, &face) != 0) {
    throw Error("cannot open the font '" + path +
                "' (install fonts-dejavu-core, or name a "
                "TrueType file with --font or VELTO_FONT)");
  }
  // Stored before sizing, so a throw below still closes it. It must be the first entry, as Find
  // treats faces[0] as the named file.
  impl_->faces.push_back(face);
  if (FT_Set_Pixel_Sizes(face, 0, FT_UInt(pixelHeight_)) != 0) {
    throw Error("the font '" + path + "' has no size of " + std::to_string(pixelHeight_) + " px");
  }
}

LabelFont::~LabelFont() = default;

int LabelFont::Width(const std::string& utf8) const {
  int w = 0;
  Glyph previous;
  for (char32_t c : Decode(utf8)) {
    const Glyph g = impl_->Find(c);
    w += impl_->Kern(previous, g);
    previous = g;
    const FT_Face face = impl_->faces[g.face];
    if (FT_Load_Glyph(face, g.index, FT_LOAD_DEFAULT) == 0) w += int(face->glyph->advance.x >> 6);
  }
  return w;
}

std::vector<char32_t> LabelFont::Missing() const { return impl_->missing; }

std::string LabelFont::Fit(const std::string& utf8, int maxWidth) const {
  // Texts come from files: no line holds more than a few hundred glyphs,
  // so a huge one is cut first rather than measured glyph by glyph.
  constexpr size_t kLongest = 512;
  std::string s = utf8;
  if (s.size() > kLongest) {
    // s[cut] is the first byte dropped; while it is a continuation byte the cut moves back. A
    // three-byte character at 511 to 513 is thus dropped whole, with cut ending at 511.
    size_t cut = kLongest;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) >> 6) == 2) --cut;
    s.resize(cut);
  } else if (Width(s) <= maxWidth) {
    return s;
  }
  // Cut at code point boundaries, from the end.
  while (!s.empty()) {
    size_t cut = s.size() - 1;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) >> 6) == 2) --cut;
    s.resize(cut);
    // The last round tests "..." alone, so the empty result below means that not even the dots
    // fit.
    if (Width(s + "...") <= maxWidth) return s + "...";
  }
  return "";
}

void LabelFont::Draw(Image& image, int x, int baseline, const std::string& utf8,
                     const uint8_t rgb[3]) const {
  Glyph previous;
  int pen = x;
  for (char32_t c : Decode(utf8)) {
    const Glyph g = impl_->Find(c);
    const FT_Face face = impl_->faces[g.face];
    pen += impl_->Kern(previous, g);
    previous = g;
    if (FT_Load_Glyph(face, g.index, FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    const FT_Bitmap& bm = slot->bitmap;
    // Bitmaps in other formats are not drawn, but the pen still moves past them.
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
      // bitmap_top counts upwards from the baseline while image rows count downwards, hence the
      // subtraction.
      const int left = pen + slot->bitmap_left, top = baseline - slot->bitmap_top;
      for (unsigned row = 0; row < bm.rows; ++row) {
        const int y = top + int(row);
        if (y < 0 || y >= image.height) continue;
        for (unsigned col = 0; col < bm.width; ++col) {
          const int px = left + int(col);
          if (px < 0 || px >= image.width) continue;
          const int a = bm.buffer[int(row) * bm.pitch + int(col)];
          if (a == 0) continue;
          uint8_t* p = &image.rgba[(size_t(y) * size_t(image.width) + size_t(px)) * 4];
          // Coverage blend, rounded to nearest: 255 over 0 at a = 128 gives (32640 + 127) / 255 =
          // 128. The image's alpha byte is left as it was.
          for (int k = 0; k < 3; ++k) p[k] = uint8_t((rgb[k] * a + p[k] * (255 - a) + 127) / 255);
        }
      }
    }
    pen += int(slot->advance.x >> 6);
  }
}

}  // namespace velto::cli
