/*
 * Encodes small pictures, decodes them again and compares the pixels, then feeds the decoder
 * damaged, oversized and unusual files. Gradient supplies the source picture, EncodePng or the
 * helpers built directly on spng and turbojpeg turn it into bytes, and several tests patch or cut
 * those bytes before decoding. DecodeError turns a thrown Error into its message, so that refusals
 * can be checked by their text. Other tests cover reading the size from the header alone, the
 * state of a reused image after a failure, and the inputs that the encoder refuses.
 */
#include "platform/base/image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/base/error.h"

namespace velto {
namespace {

using ::testing::HasSubstr;

// Red grows to the right and green downward, so a flipped or mirrored picture cannot pass for the
// original, and alpha falls with x so that losing it shows up too. Both sides must be at least 2,
// because the ramps divide by width - 1 and height - 1.
Image Gradient(int width, int height) {
  Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &image.rgba[(static_cast<size_t>(y) * width + x) * 4];
      p[0] = static_cast<uint8_t>(x * 255 / (width - 1));
      p[1] = static_cast<uint8_t>(y * 255 / (height - 1));
      p[2] = 128;
      p[3] = static_cast<uint8_t>(255 - x);
    }
  }
  return image;
}

// Returns an empty string when decoding succeeds, so a test for refusal must check that the result
// is not empty. Exceptions of other types pass through and fail the test.
std::string DecodeError(const std::vector<uint8_t>& bytes, const ImageLimits& limits = {}) {
  try {
    DecodeImage(bytes.data(), bytes.size(), limits);
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

// Writes a PNG in the colour type of ihdr from raw rows of that type.
std::vector<uint8_t> EncodeRawPng(spng_ihdr ihdr, const std::vector<uint8_t>& raw,
                                  spng_plte* plte = nullptr, spng_trns* trns = nullptr) {
  spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
  spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
  EXPECT_EQ(spng_set_ihdr(ctx, &ihdr), 0);
  if (plte) {
    EXPECT_EQ(spng_set_plte(ctx, plte), 0);
  }
  if (trns) {
    EXPECT_EQ(spng_set_trns(ctx, trns), 0);
  }
  // SPNG_FMT_PNG says that the rows are already in the header's own format, so spng converts
  // nothing and raw must have exactly the size which that format needs. SPNG_ENCODE_FINALIZE
  // writes the end marker as well.
  EXPECT_EQ(spng_encode_image(ctx, raw.data(), raw.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE), 0);
  size_t length = 0;
  int error = 0;
  // Fetching the buffer makes the caller its owner: freeing the context no longer releases it,
  // hence the copy and the std::free below.
  auto* buffer = static_cast<uint8_t*>(spng_get_png_buffer(ctx, &length, &error));
  std::vector<uint8_t> png(buffer, buffer + length);
  std::free(buffer);
  spng_ctx_free(ctx);
  return png;
}

std::vector<uint8_t> EncodeJpeg(const Image& image, int quality) {
  tjhandle tj = tjInitCompress();
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  // The pitch of 0 means tightly packed rows. TJSAMP_444 keeps colour at full resolution, which
  // holds the error small enough for the pixel comparison. As buffer starts out null, turbojpeg
  // allocates it, and it has to be released with tjFree.
  EXPECT_EQ(tjCompress2(tj, image.rgba.data(), image.width, 0, image.height, TJPF_RGBA, &buffer,
                        &length, TJSAMP_444, quality, 0),
            0);
  std::vector<uint8_t> jpeg(buffer, buffer + length);
  tjFree(buffer);
  tjDestroy(tj);
  return jpeg;
}

// The CRC-32 that PNG uses, worked out bit by bit: it starts from all ones and is inverted at the
// end.
uint32_t Crc32(const uint8_t* data, size_t size) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is applied only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void PutBigEndian(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// A valid PNG whose header (with a correct checksum) claims the given size.
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height) {
  std::vector<uint8_t> png = EncodePng(Gradient(2, 2));
  // Signature (8), IHDR length (4), "IHDR" (4), then width and height.
  PutBigEndian(&png[16], width);
  PutBigEndian(&png[20], height);
  // The checksum covers the chunk type and the 13 bytes of header data, 17 bytes from offset 12,
  // and is stored right behind them at 29. It must be computed after both sizes are written, or
  // the file would be refused for its checksum and not for its size.
  PutBigEndian(&png[29], Crc32(&png[12], 17));
  return png;
}

TEST(ImageTest, PngRoundTripKeepsEveryPixelTopRowFirst) {
  Image original = Gradient(37, 19);
  for (int level : {0, 1, 9}) {
    std::vector<uint8_t> png = EncodePng(original, level);
    EXPECT_EQ(DetectImageFormat(png.data(), png.size()), ImageFormat::kPng);
    Image back = DecodeImage(png.data(), png.size());
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 19);
    EXPECT_EQ(back.rgba, original.rgba) << "level " << level;
  }
  // Row 0 is the top: its green is 0, the last row's is 255.
  Image back = DecodeImage(EncodePng(original).data(), EncodePng(original).size());
  EXPECT_EQ(back.rgba[1], 0);
  // Index 18 * 37 is the first pixel of the last of the 19 rows, and the 1 added picks green.
  EXPECT_EQ(back.rgba[(18 * 37) * 4 + 1], 255);
}

TEST(ImageTest, EveryPngFilterKeepsEveryPixel) {
  const Image original = Gradient(37, 19);
  for (PngFilter filter : {PngFilter::kNone, PngFilter::kSub, PngFilter::kUp, PngFilter::kAverage,
                           PngFilter::kPaeth, PngFilter::kAdaptive}) {
    PngOptions options;
    options.filter = filter;
    const std::vector<uint8_t> png = EncodePng(original, options);
    EXPECT_EQ(DecodeImage(png.data(), png.size()).rgba, original.rgba)
        << "filter " << static_cast<int>(filter);
  }
}

TEST(ImageTest, JpegDecodesWithPlausiblePixels) {
  Image original = Gradient(32, 24);
  std::vector<uint8_t> jpeg = EncodeJpeg(original, 95);
  EXPECT_EQ(DetectImageFormat(jpeg.data(), jpeg.size()), ImageFormat::kJpeg);
  Image back = DecodeImage(jpeg.data(), jpeg.size());
  ASSERT_EQ(back.width, 32);
  ASSERT_EQ(back.height, 24);
  ASSERT_EQ(back.rgba.size(), 32u * 24u * 4u);
  // JPEG is lossy, so the colours need only come within 16 steps of the source. It also has no
  // alpha, so alpha must read 255 everywhere, although the gradient's own alpha varies.
  int worst = 0;
  for (size_t i = 0; i < back.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c)
      worst = std::max(worst, std::abs(back.rgba[i + c] - original.rgba[i + c]));
    EXPECT_EQ(back.rgba[i + 3], 255);
  }
  EXPECT_LE(worst, 16);
}

TEST(ImageTest, GrayPaletteAndDeepPngsComeOutAsRgba) {
  spng_ihdr gray{};
  gray.width = 3;
  gray.height = 1;
  gray.bit_depth = 8;
  gray.color_type = SPNG_COLOR_TYPE_GRAYSCALE;
  std::vector<uint8_t> grayPng = EncodeRawPng(gray, {0, 100, 255});
  Image g = DecodeImage(grayPng.data(), grayPng.size());
  EXPECT_EQ(g.rgba, (std::vector<uint8_t>{0, 0, 0, 255, 100, 100, 100, 255, 255, 255, 255, 255}));

  spng_ihdr palette = gray;
  palette.color_type = SPNG_COLOR_TYPE_INDEXED;
  spng_plte plte{};
  plte.n_entries = 2;
  plte.entries[0] = {10, 20, 30, 0};
  plte.entries[1] = {200, 150, 100, 0};
  spng_trns trns{};
  trns.n_type3_entries = 1;
  trns.type3_alpha[0] = 64;  // entry 0 is translucent, entry 1 opaque
  // The row holds palette indices, so entry 1 must come out first and last, with the translucent
  // entry 0 between them.
  std::vector<uint8_t> palettePng = EncodeRawPng(palette, {1, 0, 1}, &plte, &trns);
  Image p = DecodeImage(palettePng.data(), palettePng.size());
  EXPECT_EQ(p.rgba, (std::vector<uint8_t>{200, 150, 100, 255, 10, 20, 30, 64, 200, 150, 100, 255}));

  spng_ihdr deep = gray;
  deep.width = 1;
  deep.bit_depth = 16;
  deep.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
  // spng takes 16-bit samples in host byte order.
  const uint16_t samples[3] = {0xFFFF, 0x8000, 0x0000};
  std::vector<uint8_t> deepRaw(sizeof samples);
  std::memcpy(deepRaw.data(), samples, sizeof samples);
  std::vector<uint8_t> deepPng = EncodeRawPng(deep, deepRaw);
  Image d = DecodeImage(deepPng.data(), deepPng.size());
  // Each sample is cut to 8 bits: 0xFFFF becomes 255 and 0x8000 becomes 128. Alpha is filled in as
  // 255.
  EXPECT_EQ(d.rgba, (std::vector<uint8_t>{255, 128, 0, 255}));
}

// The size for planning comes from the header alone, whatever the data
// after it; what cannot be read gives 0 x 0.
TEST(ImageTest, PeekReadsTheSizeFromTheHeaderOnly) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int width, height;
  };
  std::vector<uint8_t> cut_png = EncodePng(Gradient(40, 24));
  // Signature, chunk length, chunk type, width and height take 8 + 4 + 4 + 4 + 4 = 24 bytes, so
  // the cut falls right after the height and even the header's checksum is gone.
  cut_png.resize(24);
  std::vector<uint8_t> cut_jpeg = EncodeJpeg(Gradient(40, 24), 90);
  // This leaves only the start marker and the first byte of the next one, well short of the frame
  // header that holds the size.
  cut_jpeg.resize(3);
  const Case cases[] = {
      {"png", EncodePng(Gradient(40, 24)), 40, 24},
      {"png cut after its size", cut_png, 40, 24},
      {"png claiming more than any limit", PngClaiming(100000, 70000), 100000, 70000},
      {"png with a zero side", PngClaiming(0, 5), 0, 0},
      {"jpeg", EncodeJpeg(Gradient(40, 24), 90), 40, 24},
      {"jpeg cut in its header", cut_jpeg, 0, 0},
      {"neither",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
       0,
       0},
  };
  for (const Case& c : cases) {
    const ImageSize size = PeekImageSize(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(size.width, c.width) << c.name;
    EXPECT_EQ(size.height, c.height) << c.name;
  }
}

TEST(ImageTest, OversizedDimensionsRefusedBeforeDecoding) {
  std::vector<uint8_t> huge = PngClaiming(100000, 100000);
  EXPECT_THAT(DecodeError(huge), HasSubstr("PNG picture of 100000 x 100000 pixels exceeds"));
  // Within each side's cap but over the pixel count.
  EXPECT_THAT(DecodeError(PngClaiming(8192, 8192)), HasSubstr("exceeds the limit"));
  // The JPEG's width of 32 breaks the side cap. The 10 x 11 PNG fits both sides, but its 110
  // pixels exceed the cap of 100.
  ImageLimits tight;
  tight.maxWidth = 16;
  tight.maxHeight = 16;
  tight.maxPixels = 100;
  std::vector<uint8_t> jpeg = EncodeJpeg(Gradient(32, 8), 90);
  EXPECT_THAT(DecodeError(jpeg, tight), HasSubstr("JPEG picture of 32 x 8 pixels exceeds"));
  std::vector<uint8_t> png = EncodePng(Gradient(10, 11));
  EXPECT_THAT(DecodeError(png, tight), HasSubstr("10 x 11 pixels exceeds"));
  // A JPEG header claiming 60000 x 60000 (patched frame header).
  std::vector<uint8_t> bigJpeg = EncodeJpeg(Gradient(8, 8), 90);
  // The search starts behind the two-byte start marker and looks for FF C0, the baseline frame
  // header. Two length bytes and one precision byte follow it, so the height is at i + 5 and the
  // width at i + 7, high byte first: 0xEA60 is 60000. The loop bound keeps the last write, at i +
  // 8, inside the file.
  for (size_t i = 2; i + 9 < bigJpeg.size(); ++i) {
    if (bigJpeg[i] == 0xFF && bigJpeg[i + 1] == 0xC0) {
      bigJpeg[i + 5] = 0xEA;  // height 60000
      bigJpeg[i + 6] = 0x60;
      bigJpeg[i + 7] = 0xEA;  // width 60000
      bigJpeg[i + 8] = 0x60;
      break;
    }
  }
  EXPECT_THAT(DecodeError(bigJpeg), HasSubstr("JPEG picture of 60000 x 60000 pixels exceeds"));
}

TEST(ImageTest, BrokenFilesThrowWithAMessage) {
  const std::vector<uint8_t> png = EncodePng(Gradient(64, 64), 9);
  const std::vector<uint8_t> jpeg = EncodeJpeg(Gradient(64, 64), 90);
  std::vector<uint8_t> corruptPng = png;
  corruptPng[corruptPng.size() / 2] ^= 0x5A;  // inside the image data: checksum fails
  std::vector<uint8_t> corruptJpeg = jpeg;
  for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 64; ++i) corruptJpeg[i] = 0xFF;
  std::vector<uint8_t> zeroPng = PngClaiming(0, 5);

  const std::pair<const char*, std::vector<uint8_t>> cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"png signature only", {png.begin(), png.begin() + 8}},
      {"png truncated in header", {png.begin(), png.begin() + 20}},
      {"png truncated in data", {png.begin(), png.begin() + static_cast<long>(png.size() / 2)}},
      {"png corrupt", corruptPng},
      {"png zero width", zeroPng},
      {"jpeg marker only", {0xFF, 0xD8, 0xFF}},
      {"jpeg truncated", {jpeg.begin(), jpeg.begin() + static_cast<long>(jpeg.size() / 2)}},
      {"jpeg corrupt", corruptJpeg},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    // Only some message is required here, since the wording depends on where the decoder gives up.
    EXPECT_NE(DecodeError(bytes), "");
  }
  EXPECT_EQ(DecodeError({'h', 'i'}), "picture of 2 bytes is neither PNG nor JPEG");

  // Cut after the last image data, only the end marker missing: every pixel
  // is there, so the picture decodes whole.
  std::vector<uint8_t> noEnd(png.begin(), png.end() - 12);
  // The end chunk has no data, just its length, type and checksum of 4 bytes each, which makes the
  // 12 bytes cut off above.
  Image whole = DecodeImage(noEnd.data(), noEnd.size());
  EXPECT_EQ(whole.rgba, Gradient(64, 64).rgba);
}

TEST(ImageTest, DecodeIntoReusedImageResetsOnFailure) {
  std::vector<uint8_t> png = EncodePng(Gradient(4, 4));
  Image out;
  DecodeImage(png.data(), png.size(), out);
  EXPECT_EQ(out.width, 4);
  // The signature and the complete header chunk take 33 bytes, so at 40 the size is still readable
  // and decoding fails only afterwards. The image must nevertheless end up empty, not holding the
  // new size or the earlier picture.
  std::vector<uint8_t> bad(png.begin(), png.begin() + 40);
  EXPECT_THROW(DecodeImage(bad.data(), bad.size(), out), Error);
  EXPECT_EQ(out.width, 0);
  EXPECT_EQ(out.height, 0);
  EXPECT_TRUE(out.rgba.empty());
}

TEST(ImageTest, EncodeRefusesInconsistentImages) {
  EXPECT_THROW(EncodePng(Image{}), Error);
  // A 2 x 2 picture needs 16 bytes, so 15 is one short. The level of 10 below is one above the
  // highest, 9.
  EXPECT_THROW(EncodePng(Image{2, 2, std::vector<uint8_t>(15)}), Error);
  EXPECT_THROW(EncodePng(Gradient(2, 2), 10), Error);
}

}  // namespace
}  // namespace velto
