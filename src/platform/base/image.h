// Picture files to pixels and back: PNG (libspng) and JPEG (TurboJPEG),
// recognised by their first bytes, never by a name.
//
// Pixels are RGBA8, 4 bytes per pixel, rows packed without padding, the TOP
// row first (file order). Textures that count rows from the bottom flip on
// upload.
//
// Safe on untrusted bytes: the header's dimensions are checked against
// ImageLimits before the pixel buffer is allocated; corrupt, truncated or
// unsupported files throw velto::Error with a message, never crash. A JPEG
// that the decoder can only finish with a warning (truncated data, corrupt
// segments) is refused rather than shown half grey. A PNG cut after its last
// image data, missing only its end marker, still has every pixel and decodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes, top row first
};

struct ImageLimits {
  int maxWidth = 8192;
  int maxHeight = 8192;
  // 32 Mpx: 128 MiB of RGBA, more than any phone photo.
  uint64_t maxPixels = uint64_t{1} << 25;
};

enum class ImageFormat { kUnknown, kPng, kJpeg };

ImageFormat DetectImageFormat(const uint8_t* data, size_t size);

// A picture's size as its header gives it, without decoding; 0 x 0 when the
// header cannot be read (decoding then says why). For planning work only:
// nothing is allocated by it, and decoding checks the limits itself.
struct ImageSize {
  int width = 0;
  int height = 0;
  uint64_t pixels() const { return uint64_t(width) * uint64_t(height); }
};
ImageSize PeekImageSize(const uint8_t* data, size_t size);

// Decodes a PNG or JPEG file held in memory. Gray, gray+alpha, palette and
// 16-bit PNGs come out as RGBA8 (tRNS transparency applied); JPEGs get alpha
// 255. The second form reuses out's buffer.
Image DecodeImage(const uint8_t* data, size_t size, const ImageLimits& limits = {});
void DecodeImage(const uint8_t* data, size_t size, Image& out, const ImageLimits& limits = {});

// The row filter a PNG encoder applies before compressing. kAdaptive tries
// every filter on each row and keeps the one a heuristic prefers: the smallest
// files, at several times the cost of one fixed filter.
enum class PngFilter { kNone, kSub, kUp, kAverage, kPaeth, kAdaptive };

struct PngOptions {
  int compressionLevel = 1;  // zlib's 0..9
  PngFilter filter = PngFilter::kAdaptive;
};

// An RGBA8 PNG of the image. compressionLevel is zlib's 0..9; the low default
// suits frames and screenshots, where speed matters more than size. Throws
// velto::Error when the image is empty or its buffer size does not match.
std::vector<uint8_t> EncodePng(const Image& image, int compressionLevel = 1);
std::vector<uint8_t> EncodePng(const Image& image, const PngOptions& options);

}  // namespace velto
