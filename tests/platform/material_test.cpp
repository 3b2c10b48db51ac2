/*
 * Drives Material's named setters and checks what arrives in its typed params. Most of the work is
 * a table: an entry pairs a function that sets properties by name with one that inspects the
 * resulting MaterialParams, and a single parameterized test runs the pair on a fresh MToon
 * material. The later tests cover reading names back, the kind chosen from the shader name, the
 * render queue, culling and the texture matrix. Queue and culling need no Material, since they are
 * worked out from MaterialParams alone.
 */
#include "platform/scene/material.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "platform/scene/render_data.h"

namespace velto {
namespace {

// One named property set on a fresh MToon material, and what the typed
// parameters then hold.
struct NamedCase {
  // Becomes the last part of the gtest name, so it must be unique in the table and hold no spaces
  // or punctuation.
  const char* name;
  std::function<void(Material&)> set;
  std::function<void(const MaterialParams&)> check;
};

// gtest finds this overload by argument-dependent lookup and prints the case name; otherwise a
// failure would show the struct as raw bytes.
void PrintTo(const NamedCase& c, std::ostream* os) { *os << c.name; }

const NamedCase kNamedCases[] = {
    // VRM 0.x's colours are sRGB: decoded (0.5 -> 0.2140, 0.04 on the
    // curve's straight part -> 0.04 / 12.92), alpha as it is.
    {"Color",
     [](Material& m) {
       m.SetColor("_Color", {0.5f, 0.04f, 1, 0.4f});
     },
     [](const MaterialParams& p) {
       EXPECT_NEAR(p.baseColor.x, 0.21404f, 1e-5f);
       EXPECT_NEAR(p.baseColor.y, 0.0030960f, 1e-6f);
       EXPECT_FLOAT_EQ(p.baseColor.z, 1);
       EXPECT_EQ(p.baseColor.w, 0.4f);
     }},
    {"ShadeColor",
     [](Material& m) {
       m.SetColor("_ShadeColor", {0.5f, 0, 0.25f, 0});
     },
     [](const MaterialParams& p) {
       // The ASSERT leaves only this lambda, ahead of the dereferences below; the version check in
       // the test body still runs.
       ASSERT_TRUE(p.mtoon.shadeColor);
       EXPECT_NEAR(p.mtoon.shadeColor->x, 0.21404f, 1e-5f);
       EXPECT_EQ(p.mtoon.shadeColor->y, 0);
       // 0.25 lies on the curved part: ((0.25 + 0.055) / 1.055) ^ 2.4 = 0.0509.
       EXPECT_NEAR(p.mtoon.shadeColor->z, 0.050876f, 1e-5f);
     }},
    {"EmissionRimAndOutlineColours",
     [](Material& m) {
       m.SetColor("_EmissionColor", {1, 0.5f, 0, 1});
       m.SetColor("_RimColor", {0, 0, 0.25f, 1});
       m.SetColor("_OutlineColor", {0.5f, 0, 0, 0.5f});
     },
     [](const MaterialParams& p) {
       EXPECT_NEAR(p.emissive.y, 0.21404f, 1e-5f);
       EXPECT_FLOAT_EQ(p.emissive.x, 1);
       EXPECT_NEAR(p.mtoon.rimColor.z, 0.050876f, 1e-5f);
       // Blue is the one channel set, and that already counts as a rim.
       EXPECT_TRUE(p.mtoon.HasRim());
       EXPECT_NEAR(p.outline.color.x, 0.21404f, 1e-5f);
       EXPECT_EQ(p.outline.color.w, 0.5f);
     }},
    {"ShadingAndRimFloats",
     [](Material& m) {
       // These five pass through unscaled, which is why the checks compare exactly.
       m.SetFloat("_ShadeShift", -0.3f);
       m.SetFloat("_ShadeToony", 0.2f);
       m.SetFloat("_RimFresnelPower", 3);
       m.SetFloat("_RimLift", 0.1f);
       m.SetFloat("_RimLightingMix", 0.5f);
     },
     [](const MaterialParams& p) {
       EXPECT_EQ(p.mtoon.shadingShift, -0.3f);
       EXPECT_EQ(p.mtoon.shadingToony, 0.2f);
       EXPECT_EQ(p.mtoon.rimFresnelPower, 3);
       EXPECT_EQ(p.mtoon.rimLift, 0.1f);
       EXPECT_EQ(p.mtoon.rimLightingMix, 0.5f);
     }},
    // Centimetres to metres.
    {"OutlineWidth", [](Material& m) { m.SetFloat("_OutlineWidth", 50); },
     [](const MaterialParams& p) {
       EXPECT_FLOAT_EQ(p.outline.width, 0.5f);
       // No mode was named: a width by itself gives a world-space outline.
       EXPECT_EQ(p.outline.widthMode, OutlineWidthMode::kWorld);
       EXPECT_TRUE(p.HasOutline());
     }},
    {"OutlineWidthZeroIsNoOutline", [](Material& m) { m.SetFloat("_OutlineWidth", 0); },
     [](const MaterialParams& p) { EXPECT_FALSE(p.HasOutline()); }},
    // MToon 0.x's clip-space 0.01 x width is half that of the screen height,
    // whichever of the two names comes first; no distance cap unless given.
    {"OutlineScreenMode",
     [](Material& m) {
       m.SetFloat("_OutlineWidth", 50);
       // The mode comes after the width, so the 0.5 already derived as metres must be worked out
       // again from the stored 50: 50 x 0.01 / 2 = 0.25.
       m.SetFloat("_OutlineWidthMode", 2);
     },
     [](const MaterialParams& p) {
       EXPECT_EQ(p.outline.widthMode, OutlineWidthMode::kScreen);
       EXPECT_FLOAT_EQ(p.outline.width, 0.25f);
       EXPECT_EQ(p.outline.screenMaxDistance, INFINITY);
     }},
    {"OutlineScreenModeFirst",
     [](Material& m) {
       // Same result with the mode known first; the distance cap is taken over as given.
       m.SetFloat("_OutlineWidthMode", 2);
       m.SetFloat("_OutlineWidth", 50);
       m.SetFloat("_OutlineScaledMaxDistance", 1.5f);
     },
     [](const MaterialParams& p) {
       EXPECT_FLOAT_EQ(p.outline.width, 0.25f);
       EXPECT_EQ(p.outline.screenMaxDistance, 1.5f);
     }},
    {"OutlineUnknownModeIsNone",
     [](Material& m) {
       // The width is non-zero, so the missing outline below can only come from the mode.
       m.SetFloat("_OutlineWidth", 1);
       m.SetFloat("_OutlineWidthMode", 3);
     },
     [](const MaterialParams& p) {
       EXPECT_EQ(p.outline.widthMode, OutlineWidthMode::kNone);
       EXPECT_FALSE(p.HasOutline());
     }},
    {"OutlineMixedColourTakesTheLightingMix",
     [](Material& m) {
       // The mix arrives before the mode that makes use of it, so it has to be remembered by name
       // and applied once the mode is set.
       m.SetFloat("_OutlineLightingMix", 0.4f);
       m.SetFloat("_OutlineColorMode", 1);
       m.SetColor("_OutlineColor", {0, 1, 0, 1});
     },
     [](const MaterialParams& p) {
       EXPECT_EQ(p.outline.lightingMix, 0.4f);
       // 0 and 1 decode to themselves, so the colour can be compared exactly.
       EXPECT_EQ(p.outline.color, (Vector4{0, 1, 0, 1}));
     }},
    {"OutlineMixedColourWithoutAMixTakesAll",
     [](Material& m) { m.SetFloat("_OutlineColorMode", 1); },
     [](const MaterialParams& p) { EXPECT_EQ(p.outline.lightingMix, 1); }},
    {"OutlineFixedColourIgnoresTheMix",
     [](Material& m) {
       m.SetFloat("_OutlineColorMode", 0);
       // Set after the fixed mode, the mix must still not get through: the stored mode is
       // consulted again here.
       m.SetFloat("_OutlineLightingMix", 0.4f);
     },
     [](const MaterialParams& p) { EXPECT_EQ(p.outline.lightingMix, 0); }},
    {"CullFront", [](Material& m) { m.SetFloat("_CullMode", 1); },
     [](const MaterialParams& p) { EXPECT_EQ(p.Culling(), CullMode::kFront); }},
    {"CullUnknownIsOff", [](Material& m) { m.SetFloat("_CullMode", 7); },
     [](const MaterialParams& p) { EXPECT_EQ(p.Culling(), CullMode::kOff); }},
    {"ZWrite", [](Material& m) { m.SetFloat("_ZWrite", 1); },
     [](const MaterialParams& p) { EXPECT_TRUE(p.blendZWrite); }},
    // Unity's offset and scale, v upward, as a glTF transform (v down) on
    // every slot read with the main uv; the matcap is not one of them.
    {"MainTexScaleAndOffset",
     [](Material& m) {
       // The four channels are offset x, offset y, scale x, scale y, not a colour, so no sRGB
       // decoding may touch them.
       m.SetColor("_MainTex", {0.25f, 0.5f, 2, 0.25f});
     },
     [](const MaterialParams& p) {
       for (TextureSlotId s : {TextureSlotId::kBase, TextureSlotId::kShade,
                               TextureSlotId::kEmission, TextureSlotId::kOutlineWidth}) {
         const TextureTransform& t = p.slot(s).transform;
         EXPECT_EQ(t.scale, (Vector2{2, 0.25f}));
         // Flipping v turns the offset into 1 - offset y - scale y = 1 - 0.5 - 0.25 = 0.25; u
         // keeps its 0.25.
         EXPECT_EQ(t.offset, (Vector2{0.25f, 0.25f}));
       }
       EXPECT_TRUE(p.slot(TextureSlotId::kMatcap).transform.IsIdentity());
     }},
    {"NamedTexturesFillTheirSlots",
     [](Material& m) {
       // Each texture has its own size, so the widths read below tell which one landed in which
       // slot.
       m.SetTexture("_ShadeTexture", std::make_shared<Texture>(1, 1));
       m.SetTexture("_SphereAdd", std::make_shared<Texture>(2, 2));
       m.SetTexture("_OutlineWidthTexture", std::make_shared<Texture>(3, 3));
     },
     [](const MaterialParams& p) {
       EXPECT_EQ(p.slot(TextureSlotId::kShade).texture->width(), 1);
       EXPECT_EQ(p.slot(TextureSlotId::kMatcap).texture->width(), 2);
       EXPECT_EQ(p.slot(TextureSlotId::kOutlineWidth).texture->width(), 3);
       // No name for the base texture was set, so its slot must stay empty.
       EXPECT_EQ(p.slot(TextureSlotId::kBase).texture, nullptr);
       EXPECT_FALSE(p.slot(TextureSlotId::kShade).sampler) << "the texture's own sampler";
     }},
    {"UvAnimation",
     [](Material& m) {
       m.SetFloat("_UvAnimScrollX", 0.5f);
       m.SetFloat("_UvAnimScrollY", 0.25f);
       m.SetFloat("_UvAnimRotation", 0.5f);
     },
     [](const MaterialParams& p) {
       // The v axis points the other way in the typed form, so the vertical speed changes sign
       // while the horizontal one does not.
       EXPECT_EQ(p.mtoon.uvScrollSpeed, (Vector2{0.5f, -0.25f}));
       // The named value counts whole turns and the typed one radians: 0.5 x 2 pi = pi.
       EXPECT_FLOAT_EQ(p.mtoon.uvRotationSpeed, 3.1415927f);
       EXPECT_TRUE(p.mtoon.HasUvAnimation());
     }},
    {"NonFiniteIsZero",
     [](Material& m) {
       // Only the bad channel is replaced; the three ones beside it survive.
       m.SetColor("_Color", {std::numeric_limits<float>::quiet_NaN(), 1, 1, 1});
     },
     [](const MaterialParams& p) {
       EXPECT_EQ(p.baseColor, (Vector4{0, 1, 1, 1}));
     }},
    // Unknown names are stored and change nothing typed.
    {"UnknownNames",
     [](Material& m) {
       m.SetFloat("_Cutoff", 0.9f);
       m.SetColor("_Colour", {0, 0, 0, 0});
       // The name is known as a colour only. Set as a float it must leave baseColor white.
       m.SetFloat("_Color", 0);
     },
     [](const MaterialParams& p) {
       EXPECT_EQ(p.alphaCutoff, 0.5f);
       EXPECT_EQ(p.baseColor, (Vector4{1, 1, 1, 1}));
     }},
};

class NamedProperty : public ::testing::TestWithParam<NamedCase> {};

TEST_P(NamedProperty, BringsTheTypedParameterUpToDate) {
  Material m("VRM/MToon");
  // Read before the setters run, as the baseline for the comparison at the end.
  const uint64_t version = m.version();
  GetParam().set(m);
  GetParam().check(m.params);
  // Holds for the unknown names too, which raise the version though no typed parameter moves. The
  // size of the step is left open, since a case may call several setters.
  EXPECT_GT(m.version(), version);
}

INSTANTIATE_TEST_SUITE_P(Material, NamedProperty, ::testing::ValuesIn(kNamedCases),
                         [](const ::testing::TestParamInfo<NamedCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(Material, NamedValuesReadBackAsGiven) {
  Material m("VRM/MToon");
  m.SetFloat("_OutlineWidthMode", 1.4f);
  m.SetFloat("_OutlineWidth", 0.25f);
  // The name returns 1.4 unchanged, while the typed mode below resolves it to kWorld.
  EXPECT_EQ(m.GetFloat("_OutlineWidthMode"), 1.4f);
  EXPECT_EQ(m.GetFloat("_OutlineWidth"), 0.25f);
  EXPECT_EQ(m.params.outline.widthMode, OutlineWidthMode::kWorld);
  // Typed edits leave the names alone.
  m.params.outline.width = 0;
  // Values flow from names to typed parameters and not back, so the name still holds 0.25 after
  // the typed width became 0.
  EXPECT_EQ(m.GetFloat("_OutlineWidth"), 0.25f);
  // The typed base colour has a default, but a name counts as present only once it has been set.
  EXPECT_FALSE(m.HasProperty("_Color"));
}

// A named colour is sRGB whatever the shader: VRM 0.x's MToon and Unlit,
// VRM 1.0's MToon and glTF's materials alike (their importers store linear
// factors encoded); the name keeps the value as given.
TEST(Material, NamedColoursAreSrgbForEveryShader) {
  for (const char* shader :
       {"VRM/MToon", "VRM/UnlitTexture", "VRMC_materials_mtoon", "VRM_USE_GLTFSHADER", ""}) {
    Material m(shader);
    m.SetColor("_Color", {0.5f, 0.5f, 0.5f, 0.5f});
    m.SetColor("_ShadeColor", {0.5f, 0.5f, 0.5f, 1});
    EXPECT_NEAR(m.params.baseColor.x, 0.21404f, 1e-5f) << shader;
    EXPECT_EQ(m.params.baseColor.w, 0.5f) << shader;
    EXPECT_NEAR(m.params.mtoon.shadeColor->z, 0.21404f, 1e-5f) << shader;
    EXPECT_EQ(m.GetColor("_Color"), (Vector4{0.5f, 0.5f, 0.5f, 0.5f})) << shader;
  }
}

// Names that match no known family, the empty one included, fall back to MToon.
TEST(Material, KindFollowsTheShaderName) {
  struct Case {
    const char* shader;
    MaterialKind kind;
  } cases[] = {{"VRM/MToon", MaterialKind::kMToon},
               {"VRM/UnlitTransparent", MaterialKind::kUnlit},
               {"Standard", MaterialKind::kMToon},
               {"", MaterialKind::kMToon}};
  for (const Case& c : cases) {
    EXPECT_EQ(Material(c.shader).params.kind, c.kind) << c.shader;
    // Starting from an Unlit shader means the MToon rows pass only if SetShader replaces the kind
    // the constructor chose.
    Material m("VRM/UnlitTexture");
    m.SetShader(c.shader);
    EXPECT_EQ(m.params.kind, c.kind) << c.shader;
  }
}

// The queue is a base per mode plus the offset: 2501 + 3 = 2504 for a blend that writes depth,
// 3000 - 2 = 2998 for one that does not. A renderQueue of -1 means none was given; an explicit one
// is returned without the offset, so 2000 with offset 5 stays 2000.
TEST(Material, QueueFollowsTheAlphaModes) {
  struct Case {
    AlphaMode mode;
    bool zwrite;
    int renderQueue;
    int offset;
    int queue;
  } cases[] = {
      {AlphaMode::kOpaque, false, -1, 0, 2000},  {AlphaMode::kMask, false, -1, 0, 2450},
      {AlphaMode::kBlend, true, -1, 3, 2504},    {AlphaMode::kBlend, false, -1, -2, 2998},
      {AlphaMode::kBlend, false, 2000, 5, 2000},  // an explicit queue wins
  };
  for (const Case& c : cases) {
    MaterialParams p;
    p.alphaMode = c.mode;
    p.blendZWrite = c.zwrite;
    p.renderQueue = c.renderQueue;
    p.renderQueueOffset = c.offset;
    EXPECT_EQ(p.Queue(), c.queue) << static_cast<int>(c.mode) << " " << c.renderQueue;
  }
}

TEST(Material, CullingWithoutACullModeFollowsDoubleSided) {
  MaterialParams p;
  EXPECT_EQ(p.Culling(), CullMode::kBack);
  p.doubleSided = true;
  EXPECT_EQ(p.Culling(), CullMode::kOff);
  // A cull mode that was set outranks doubleSided, which is still true here.
  p.cull = CullMode::kBack;
  EXPECT_EQ(p.Culling(), CullMode::kBack);
}

// uv' = offset + rotate(rotation) * (scale * uv), rotate(r) taking (1, 0)
// to (cos r, -sin r).
TEST(TextureTransform, MatrixScalesRotatesThenOffsets) {
  // Unequal scales and a quarter turn make the order visible: rotating before scaling would swap
  // the 2 and the 3 in the results.
  TextureTransform t;
  t.offset = {0.5f, 0.25f};
  t.rotation = 1.5707964f;
  t.scale = {2, 3};
  const auto m = t.Matrix();
  auto apply = [&m](float u, float v) {
    // The six values are stored column by column: the images of u and v first, then the offset.
    return Vector2{m[0] * u + m[2] * v + m[4], m[1] * u + m[3] * v + m[5]};
  };
  const Vector2 a = apply(1, 0), b = apply(0, 1);
  // (1, 0) scales to (2, 0), turns to (0, -2) and moves to (0.5, -1.75).
  EXPECT_NEAR(a.x, 0.5f, 1e-6f);
  EXPECT_NEAR(a.y, 0.25f - 2, 1e-6f);
  // (0, 1) scales to (0, 3), turns to (3, 0) and moves to (3.5, 0.25).
  EXPECT_NEAR(b.x, 0.5f + 3, 1e-6f);
  EXPECT_NEAR(b.y, 0.25f, 1e-6f);
  EXPECT_FALSE(t.IsIdentity());
  EXPECT_TRUE(TextureTransform{}.IsIdentity());
}

}  // namespace
}  // namespace velto
