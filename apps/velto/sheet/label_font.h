// Text for pictures: one line of UTF-8 drawn into an RGBA image with
// FreeType, from a TrueType file such as the setup's DejaVu Sans. A
// character that file lacks is taken from the first installed font that has
// it, as fontconfig ranks the fonts for sans-serif text; one that no
// installed font has is drawn as the file's box and counted in Missing().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/image.h"

namespace velto::cli {

// The font file the pictures use: $VELTO_FONT when set, else the first
// DejaVu Sans found where Debian (fonts-dejavu-core) and other systems keep
// it, else the sans-serif font fontconfig names; empty when there is none.
std::string DefaultFontPath();

class LabelFont {
 public:
  // Throws velto::Error naming the file when FreeType cannot open it.
  LabelFont(const std::string& path, int pixelHeight);
  ~LabelFont();
  LabelFont(const LabelFont&) = delete;
  LabelFont& operator=(const LabelFont&) = delete;

  int pixelHeight() const { return pixelHeight_; }
  // Pixels from the left of the text to its end.
  int Width(const std::string& utf8) const;
  // The longest start of `utf8` that fits in maxWidth pixels, with "..." in
  // place of what was cut.
  std::string Fit(const std::string& utf8, int maxWidth) const;
  // Draws the line with its baseline at row `baseline` (from the top),
  // starting at column x, blended over the image; clipped to it.
  void Draw(Image& image, int x, int baseline, const std::string& utf8, const uint8_t rgb[3]) const;

  // The characters measured or drawn so far that no installed font has
  // (control characters aside), in the order first met.
  std::vector<char32_t> Missing() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int pixelHeight_;
};

}  // namespace velto::cli
