// Colour spaces in the renderer: colour textures decoded from sRGB before
// filtering, data textures as stored, light in linear values, the frame
// encoded once; the shader-decoding fallback; pictures of odd formats.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/image.h"
#include "platform/base/log.h"
#include "render_fixture.h"

namespace velto::test {
namespace {

constexpr int kMid = RenderTest::kSize / 2;

std::shared_ptr<Texture> PixelsTexture(int width, int height, std::vector<uint8_t> rgba) {
  Image img;
  img.width = width;
  img.height = height;
  img.rgba = std::move(rgba);
  return std::make_shared<Texture>(std::move(img));
}

// An unlit quad filling the middle of the frame with a base texture.
std::shared_ptr<Material> UnlitWith(std::shared_ptr<Texture> texture) {
  auto m = MakeMaterial("VRM/UnlitTexture", {1, 1, 1, 1});
  m->SetTexture("_MainTex", std::move(texture));
  return m;
}

// Halfway between a black and a white texel, the texture unit's filter
// averages light, not code values: linear 0.5 is sRGB 188, where filtering
// the stored bytes gives 128. A data texture (the normal map) is read as
// stored: its texel tilts nothing.
TEST_F(RenderTest, ColourTexturesAreFilteredAsLight) {
  auto ramp = PixelsTexture(2, 1, {0, 0, 0, 255, 255, 255, 255, 255});
  ramp->wrapS = ramp->wrapT = 33071;  // clamp to edge
  AddMesh(MakeQuad(), UnlitWith(ramp));
  const Rgba mid = PixelAt(Render(), kMid, kMid);
  EXPECT_LE(Distance(mid, {188, 188, 188, 255}), 3) << mid;
}

TEST_F(RenderTest, DataTexturesAreReadAsStored) {
  // (128, 128, 255) is the flat normal only when read linearly: decoded it
  // would be (55, 55, 255), a tilt of 66 degrees, and the light from the
  // side would light the face.
  auto flat = PixelsTexture(1, 1, {128, 128, 255, 255});
  auto material = MakeMaterial("VRM/MToon", {1, 0, 0, 1});
  material->SetColor("_ShadeColor", {0, 0, 1, 1});
  material->SetTexture("_BumpMap", flat);
  AddMesh(MakeQuad(), material);
  // From the side the decoded normal would lean to, a little behind the face.
  renderer_->settings().lightDirection = {1, 1, -0.3f};
  EXPECT_LE(Distance(PixelAt(Render(), kMid, kMid), {0, 0, 255, 255}), 2);
}

// A colour the host picks shows as that sRGB colour where nothing lights it
// up or down: stored bytes and named colours come back as they went in.
TEST_F(RenderTest, SrgbColoursComeBackAsTheyWentIn) {
  struct Case {
    const char* name;
    uint8_t texel[4];
    Vector4 color;  // the material's _Color, sRGB
    Rgba expected;
  } cases[] = {
      {"texel", {200, 100, 50, 255}, {1, 1, 1, 1}, {200, 100, 50, 255}},
      {"colour",
       {255, 255, 255, 255},
       {200 / 255.f, 100 / 255.f, 50 / 255.f, 1},
       {200, 100, 50, 255}},
      {"dark texel, on the curve's straight part", {8, 3, 1, 255}, {1, 1, 1, 1}, {8, 3, 1, 255}},
  };
  auto material = MakeMaterial("VRM/UnlitTexture", {1, 1, 1, 1});
  AddMesh(MakeQuad(), material);
  for (const Case& c : cases) {
    material->SetTexture("_MainTex", PixelsTexture(1, 1, {c.texel, c.texel + 4}));
    material->SetColor("_Color", c.color);
    EXPECT_LE(Distance(PixelAt(Render(), kMid, kMid), c.expected), 1) << c.name;
  }
}

// A PNG in memory with one IHDR, one stored (uncompressed) deflate block
// and IEND: every colour type and depth the decoder meets, without an
// encoder for each.
std::vector<uint8_t> Png(int width, int height, uint8_t colourType, uint8_t depth,
                         const std::vector<uint8_t>& rows) {
  uint32_t table[256];
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  const auto be32 = [](std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
  };
  const auto chunk = [&](const char* type, const std::vector<uint8_t>& data) {
    be32(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    uint32_t crc = 0xFFFFFFFFu;
    for (uint8_t b : body) crc = table[(crc ^ b) & 0xFF] ^ (crc >> 8);
    out.insert(out.end(), body.begin(), body.end());
    be32(out, crc ^ 0xFFFFFFFFu);
  };
  std::vector<uint8_t> ihdr;
  be32(ihdr, uint32_t(width));
  be32(ihdr, uint32_t(height));
  ihdr.insert(ihdr.end(), {depth, colourType, 0, 0, 0});
  chunk("IHDR", ihdr);
  std::vector<uint8_t> z = {0x78,
                            0x01,
                            1,
                            uint8_t(rows.size()),
                            uint8_t(rows.size() >> 8),
                            uint8_t(~rows.size()),
                            uint8_t(~rows.size() >> 8)};
  z.insert(z.end(), rows.begin(), rows.end());
  uint32_t a = 1, b = 0;
  for (uint8_t v : rows) {
    a = (a + v) % 65521;
    b = (b + a) % 65521;
  }
  be32(z, (b << 16) | a);
  chunk("IDAT", z);
  chunk("IEND", {});
  return out;
}

// Base textures of formats that are not plain RGBA: each decodes to RGBA8
// and draws its colour, on the toon kind and the unlit one alike; a normal
// map given as the base texture is just a bluish picture.
TEST_F(RenderTest, BaseTexturesOfOddFormatsDraw) {
  struct Case {
    const char* name;
    uint8_t colourType, depth;
    std::vector<uint8_t> row;  // filter byte, then one pixel
    Rgba expected;
  } cases[] = {
      {"grey", 0, 8, {0, 128}, {128, 128, 128, 255}},
      {"grey and alpha", 4, 8, {0, 90, 255}, {90, 90, 90, 255}},
      {"16-bit RGB", 2, 16, {0, 0xC8, 0x10, 0x64, 0x20, 0x32, 0x30}, {200, 100, 50, 255}},
      {"16-bit grey", 0, 16, {0, 0x40, 0xFF}, {64, 64, 64, 255}},
      {"a normal map", 2, 8, {0, 128, 128, 255}, {128, 128, 255, 255}},
  };
  auto unlit = MakeMaterial("VRM/UnlitTexture", {1, 1, 1, 1});
  auto toon = MakeMaterial("VRM/MToon", {1, 1, 1, 1});
  // Lit colour and shade alike, so the light leaves the texel as it is.
  toon->SetColor("_ShadeColor", {1, 1, 1, 1});
  MeshRenderer* quad = AddMesh(MakeQuad(), unlit);
  for (const Case& c : cases) {
    const std::vector<uint8_t> png = Png(1, 1, c.colourType, c.depth, c.row);
    auto texture = std::make_shared<Texture>(DecodeImage(png.data(), png.size()));
    for (const auto& material : {unlit, toon}) {
      material->SetTexture("_MainTex", texture);
      quad->SetSharedMaterials({material});
      EXPECT_LE(Distance(PixelAt(Render(), kMid, kMid), c.expected), 2)
          << c.name << " on " << material->shader();
    }
  }
}

// Where the GL gives no sRGB textures, the programs decode colour texels
// themselves: the same frame, one log line saying so. Forced here, since
// Mesa has them. Uniform textures, so filtering (before decoding there)
// cannot tell the two apart.
TEST_F(RenderTest, ShaderDecodingFallbackDrawsTheSameFrame) {
  CapturedLog log;
  OffscreenOptions options{kSize, kSize, 0};
  options.shaderSrgbDecode = true;
  std::unique_ptr<OffscreenRenderer> fallback;
  try {
    fallback = std::make_unique<OffscreenRenderer>(options);
  } catch (const std::exception& e) {
    GTEST_SKIP() << e.what();
  }
  EXPECT_EQ(log.Count("decoded from sRGB in the shader"), 1u);
  const auto solid = [](uint8_t r, uint8_t g, uint8_t b) {
    return PixelsTexture(2, 2, {r, g, b, 255, r, g, b, 255, r, g, b, 255, r, g, b, 255});
  };
  auto toon = MakeMaterial("VRM/MToon", {0.9f, 0.8f, 0.7f, 1});
  toon->SetColor("_ShadeColor", {0.3f, 0.2f, 0.5f, 1});
  toon->SetTexture("_MainTex", solid(200, 150, 100));
  toon->SetTexture("_ShadeTexture", solid(90, 200, 160));
  toon->SetColor("_EmissionColor", {0.2f, 0.1f, 0, 1});
  toon->SetTexture("_EmissionMap", solid(255, 128, 64));
  toon->SetTexture("_SphereAdd", solid(40, 60, 80));
  toon->SetColor("_RimColor", {0.5f, 0.5f, 0.5f, 1});
  toon->SetTexture("_RimTexture", solid(100, 200, 50));
  toon->SetFloat("_OutlineWidthMode", 1);
  toon->SetFloat("_OutlineWidth", 5);
  toon->SetFloat("_OutlineColorMode", 1);
  toon->SetColor("_OutlineColor", {0.6f, 0.6f, 0.2f, 1});
  AddMesh(MakeCube(), toon, {0, 0, 6});
  renderer_->settings().ambientColor = {0.25f, 0.25f, 0.25f};
  renderer_->settings().lightDirection = {0.5f, -0.4f, 1};
  fallback->settings() = renderer_->settings();
  const Image& expected = Render();
  const Image& got = fallback->RenderScene(scene_, *camera_);
  EXPECT_NE(Distance(PixelAt(got, kMid, kMid), Clear()), 0);
  EXPECT_LE(DifferingPixels(got, expected, 2), 0);
  EXPECT_EQ(log.Count("decoded from sRGB in the shader"), 1u) << "once per renderer";
}

// The outline's lighting mix takes the surface's shaded colour there: lit on
// the side towards the light, shade on the other (not the lit colour both
// ways).
TEST_F(RenderTest, OutlineLightingMixTakesTheShadedColour) {
  auto material = MakeMaterial("VRM/MToon", {1, 0, 0, 1});
  material->SetColor("_ShadeColor", {0, 0, 1, 1});
  material->SetColor("_OutlineColor", {1, 1, 1, 1});
  material->SetFloat("_OutlineColorMode", 1);
  material->SetFloat("_OutlineLightingMix", 1);
  material->SetFloat("_OutlineWidthMode", 2);
  material->SetFloat("_OutlineWidth", 10);
  AddMesh(MakeCube(), material, {0, 0, 6});
  renderer_->settings().lightDirection = {-1, 0, 0};  // from the right (+x)
  const Image& img = Render();
  // The outermost drawn pixel of the middle row on each side.
  const auto edge = [&](int from, int step) {
    for (int x = from; x >= 0 && x < kSize; x += step) {
      const Rgba p = PixelAt(img, x, kMid);
      if (Distance(p, Clear()) > 0) return p;
    }
    return Clear();
  };
  EXPECT_LE(Distance(edge(kSize - 1, -1), {255, 0, 0, 255}), 2) << edge(kSize - 1, -1);
  EXPECT_LE(Distance(edge(0, 1), {0, 0, 255, 255}), 2) << edge(0, 1);
}

}  // namespace
}  // namespace velto::test
