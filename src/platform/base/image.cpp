/*
 * Turns PNG and JPEG bytes into RGBA8 pixels through libspng and TurboJPEG, and RGBA8 pixels into
 * PNG bytes. DecodeImage picks a decoder from the leading bytes; each decoder reads the header,
 * passes the dimensions through CheckLimits, and only then sizes the pixel buffer and decodes.
 * PeekImageSize stops at the header and reports failure as 0 x 0 where the decoders throw. Library
 * handles are held in unique_ptr, so a throw at any step still frees them.
 */
#include "platform/base/image.h"

#include <spng.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/base/error.h"

namespace velto {

namespace {

// Each side is tested before the product, and the product is taken in 64 bits, so it cannot wrap
// for limits held in an int. With the default limits 8192 x 8192 is refused although each side
// fits, since 67,108,864 pixels exceed 33,554,432; 8192 x 4096 is exactly at the limit and passes.
void CheckLimits(const char* kind, uint64_t width, uint64_t height, const ImageLimits& limits) {
  if (width == 0 || height == 0) {
    throw Error(std::string(kind) + " picture has no pixels (" + std::to_string(width) + " x " +
                std::to_string(height) + ")");
  }
  if (width > static_cast<uint64_t>(limits.maxWidth) ||
      height > static_cast<uint64_t>(limits.maxHeight) || width * height > limits.maxPixels) {
    throw Error(std::string(kind) + " picture of " + std::to_string(width) + " x " +
                std::to_string(height) + " pixels exceeds the limit of " +
                std::to_string(limits.maxWidth) + " x " + std::to_string(limits.maxHeight) +
                " and " + std::to_string(limits.maxPixels) + " pixels");
  }
}

struct SpngDeleter {
  void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};
using SpngPtr = std::unique_ptr<spng_ctx, SpngDeleter>;

[[noreturn]] void FailPng(const char* what, int rc) {
  throw Error(std::string("PNG picture: ") + what + ": " + spng_strerror(rc));
}

void DecodePng(const uint8_t* data, size_t size, Image& out, const ImageLimits& limits) {
  SpngPtr ctx(spng_ctx_new(0));
  if (!ctx) throw Error("PNG picture: cannot create a decoder");
  // Bound what ancillary chunks (text, profiles) may take, compressed or not.
  spng_set_chunk_limits(ctx.get(), size_t{1} << 24, size_t{1} << 26);
  // The context reads from the caller's bytes without copying them, so data has to stay alive
  // until the decode is done.
  int rc = spng_set_png_buffer(ctx.get(), data, size);
  if (rc != 0) FailPng("cannot read", rc);
  spng_ihdr ihdr{};
  rc = spng_get_ihdr(ctx.get(), &ihdr);
  if (rc != 0) FailPng("bad header", rc);
  CheckLimits("PNG", ihdr.width, ihdr.height, limits);
  size_t bytes = 0;
  rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &bytes);
  if (rc != 0) FailPng("bad header", rc);
  // The library's own size must agree with the width * height * 4 layout promised by Image; a
  // mismatch stops here, before the buffer is resized.
  if (bytes != static_cast<size_t>(ihdr.width) * ihdr.height * 4) {
    throw Error("PNG picture: unexpected decoded size");
  }
  out.rgba.resize(bytes);
  rc = spng_decode_image(ctx.get(), out.rgba.data(), bytes, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (rc != 0) {
    // Drops the partly written pixels. The width and height are still 0 from DecodeImage, so the
    // caller is left with an empty picture.
    out.rgba.clear();
    FailPng("cannot decode", rc);
  }
  // The size is set last, so a nonzero width and height mean that the decode succeeded.
  out.width = static_cast<int>(ihdr.width);
  out.height = static_cast<int>(ihdr.height);
}

struct TjDeleter {
  void operator()(void* handle) const { tjDestroy(static_cast<tjhandle>(handle)); }
};

void DecodeJpeg(const uint8_t* data, size_t size, Image& out, const ImageLimits& limits) {
  // TurboJPEG takes the length as unsigned long, which is 32 bits on some 64-bit platforms such as
  // Windows. Without this test a larger size would be cut short by the casts below.
  if constexpr (sizeof(unsigned long) < sizeof(size_t)) {
    if (size > static_cast<size_t>(static_cast<unsigned long>(-1))) {
      throw Error("JPEG picture: file too large");
    }
  }
  std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
  if (!handle) throw Error("JPEG picture: cannot create a decoder");
  tjhandle tj = handle.get();
  int width = 0, height = 0, subsampling = 0, colorspace = 0;
  if (tjDecompressHeader3(tj, data, static_cast<unsigned long>(size), &width, &height, &subsampling,
                          &colorspace) != 0) {
    throw Error(std::string("JPEG picture: bad header: ") + tjGetErrorStr2(tj));
  }
  // Must come before the casts to uint64_t, which would turn a negative value into a huge one and
  // report it as a limit exceeded.
  if (width < 0 || height < 0) throw Error("JPEG picture: bad header");
  CheckLimits("JPEG", static_cast<uint64_t>(width), static_cast<uint64_t>(height), limits);
  // The cast comes first so that the whole product is computed in size_t and not in int.
  out.rgba.resize(static_cast<size_t>(width) * height * 4);
  // Warnings (premature end of data, corrupt segments) stop the decode: a
  // half-grey picture is a failure to the user. The scan limit guards against
  // progressive files built to take forever.
  if (tjDecompress2(tj, data, static_cast<unsigned long>(size), out.rgba.data(), width, 0, height,
                    TJPF_RGBA, TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
    out.rgba.clear();
    throw Error(std::string("JPEG picture: cannot decode: ") + tjGetErrorStr2(tj));
  }
  out.width = width;
  out.height = height;
}

}  // namespace

// The length is tested before any byte is read, so empty or very short input ends as kUnknown. The
// JPEG test covers the start-of-image marker FF D8 and the FF that opens the next marker.
ImageFormat DetectImageFormat(const uint8_t* data, size_t size) {
  static const uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (size >= 8 && std::memcmp(data, kPng, 8) == 0) return ImageFormat::kPng;
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) return ImageFormat::kJpeg;
  return ImageFormat::kUnknown;
}

ImageSize PeekImageSize(const uint8_t* data, size_t size) {
  ImageSize out;
  switch (DetectImageFormat(data, size)) {
    case ImageFormat::kPng: {
      // The IHDR chunk comes first: its length and type, then the width and
      // height, big-endian.
      if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return out;
      // The 8-byte signature, 4-byte length and 4-byte type put the width at offset 16 and the
      // height at 20, hence the 24 bytes required above. Each byte is widened to uint32_t before
      // its shift, because a high byte of 0x80 or more would overflow a signed int. Bytes 00 00 04
      // 00 give 1024.
      auto be32 = [&](size_t at) {
        return uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
               uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]);
      };
      const uint32_t w = be32(16), h = be32(20);
      // A value above 0x7fffffff does not fit the int fields, so such a header is reported as 0 x
      // 0.
      if (w > 0 && h > 0 && w <= 0x7fffffffu && h <= 0x7fffffffu) {
        out.width = int(w);
        out.height = int(h);
      }
      return out;
    }
    case ImageFormat::kJpeg: {
      if constexpr (sizeof(unsigned long) < sizeof(size_t)) {
        if (size > static_cast<size_t>(static_cast<unsigned long>(-1))) return out;
      }
      std::unique_ptr<void, TjDeleter> handle(tjInitDecompress());
      int w = 0, h = 0, subsampling = 0, colorspace = 0;
      if (handle &&
          tjDecompressHeader3(handle.get(), data, static_cast<unsigned long>(size), &w, &h,
                              &subsampling, &colorspace) == 0 &&
          w > 0 && h > 0) {
        out.width = w;
        out.height = h;
      }
      return out;
    }
    case ImageFormat::kUnknown:
      break;
  }
  return out;
}

void DecodeImage(const uint8_t* data, size_t size, Image& out, const ImageLimits& limits) {
  // Cleared before anything can throw, so that a failed decode never leaves the previous picture's
  // size in a reused Image.
  out.width = 0;
  out.height = 0;
  switch (DetectImageFormat(data, size)) {
    case ImageFormat::kPng:
      DecodePng(data, size, out, limits);
      return;
    case ImageFormat::kJpeg:
      DecodeJpeg(data, size, out, limits);
      return;
    case ImageFormat::kUnknown:
      break;
  }
  out.rgba.clear();
  throw Error("picture of " + std::to_string(size) + " bytes is neither PNG nor JPEG");
}

Image DecodeImage(const uint8_t* data, size_t size, const ImageLimits& limits) {
  Image image;
  DecodeImage(data, size, image, limits);
  return image;
}

namespace {

// kAdaptive leaves the switch and gets all filters, which lets the encoder choose one for each
// row.
int SpngFilterChoice(PngFilter filter) {
  switch (filter) {
    case PngFilter::kNone:
      return SPNG_DISABLE_FILTERING;
    case PngFilter::kSub:
      return SPNG_FILTER_CHOICE_SUB;
    case PngFilter::kUp:
      return SPNG_FILTER_CHOICE_UP;
    case PngFilter::kAverage:
      return SPNG_FILTER_CHOICE_AVG;
    case PngFilter::kPaeth:
      return SPNG_FILTER_CHOICE_PAETH;
    case PngFilter::kAdaptive:
      break;
  }
  return SPNG_FILTER_CHOICE_ALL;
}

}  // namespace

std::vector<uint8_t> EncodePng(const Image& image, int compressionLevel) {
  PngOptions options;
  options.compressionLevel = compressionLevel;
  return EncodePng(image, options);
}

std::vector<uint8_t> EncodePng(const Image& image, const PngOptions& options) {
  const int compressionLevel = options.compressionLevel;
  if (image.width <= 0 || image.height <= 0) {
    throw Error("PNG encoding: empty picture (" + std::to_string(image.width) + " x " +
                std::to_string(image.height) + ")");
  }
  // Both factors are widened before multiplying. The encoder is later told to read exactly this
  // many bytes from rgba, so the check below keeps it inside the buffer.
  const size_t bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
  if (image.rgba.size() != bytes) {
    throw Error("PNG encoding: " + std::to_string(image.rgba.size()) + " bytes for " +
                std::to_string(image.width) + " x " + std::to_string(image.height) +
                " RGBA pixels");
  }
  if (compressionLevel < 0 || compressionLevel > 9) {
    throw Error("PNG encoding: compression level " + std::to_string(compressionLevel) +
                " outside 0..9");
  }
  SpngPtr ctx(spng_ctx_new(SPNG_CTX_ENCODER));
  if (!ctx) throw Error("PNG encoding: cannot create an encoder");
  // Output goes to memory owned by the context; spng_get_png_buffer below depends on this option,
  // which has to be set before encoding starts.
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, compressionLevel);
  spng_set_option(ctx.get(), SPNG_FILTER_CHOICE, SpngFilterChoice(options.filter));
  spng_ihdr ihdr{};
  ihdr.width = static_cast<uint32_t>(image.width);
  ihdr.height = static_cast<uint32_t>(image.height);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  int rc = spng_set_ihdr(ctx.get(), &ihdr);
  if (rc == 0) {
    // SPNG_FMT_PNG says that the pixels are already in the format given in ihdr, here 8-bit RGBA,
    // so nothing is converted. SPNG_ENCODE_FINALIZE also writes the end marker, completing the
    // file.
    rc = spng_encode_image(ctx.get(), image.rgba.data(), bytes, SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  }
  if (rc != 0) throw Error(std::string("PNG encoding: ") + spng_strerror(rc));
  size_t length = 0;
  // Taking the buffer passes its ownership to this function. It comes from malloc, so it is copied
  // into the vector and then released with free, not delete.
  void* buffer = spng_get_png_buffer(ctx.get(), &length, &rc);
  if (buffer == nullptr) throw Error(std::string("PNG encoding: ") + spng_strerror(rc));
  std::vector<uint8_t> png(static_cast<uint8_t*>(buffer), static_cast<uint8_t*>(buffer) + length);
  std::free(buffer);
  return png;
}

}  // namespace velto
