#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <functional>
#include <string>

#include "math/matrix.h"
#include "math/quaternion.h"
#include "platform/base/color_space.h"
#include "platform/base/error.h"
#include "platform/base/files.h"
#include "platform/base/image.h"
#include "platform/base/log.h"
#include "platform/scene/screen.h"
#include "render_fixture.h"

namespace velto::test {
namespace {

constexpr int kMid = RenderTest::kSize / 2;

TEST_F(RenderTest, EmptySceneIsTheClearColour) {
  const Image& img = Render();
  ASSERT_EQ(img.width, kSize);
  ASSERT_EQ(img.height, kSize);
  for (int y : {0, kMid, kSize - 1}) {
    for (int x : {0, kMid, kSize - 1}) EXPECT_EQ(Distance(PixelAt(img, x, y), Clear()), 0);
  }
}

TEST_F(RenderTest, UnlitQuadShowsItsColourWhereItIsAndNowhereElse) {
  AddMesh(MakeQuad(), MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1}));
  const Image& img = Render();
  EXPECT_EQ(Distance(PixelAt(img, kMid, kMid), {255, 0, 0, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(img, 2, 2), Clear()), 0);
  EXPECT_EQ(Distance(PixelAt(img, kSize - 3, kSize - 3), Clear()), 0);
  EXPECT_EQ(renderer_->sceneRenderer().lastStats().triangles, 2u);
}

TEST_F(RenderTest, BackFacesAreCulledUnlessDoubleSided) {
  auto quad = MakeQuad();
  for (size_t i = 0; i < quad->indices.size(); i += 3)
    std::swap(quad->indices[i + 1], quad->indices[i + 2]);
  auto material = MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1});
  AddMesh(quad, material);
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), Clear()), 0);
  material->params.doubleSided = true;
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), {255, 0, 0, 255}), 0);
  material->SetFloat("_CullMode", 0);  // the MToon property wins over doubleSided
  material->params.doubleSided = false;
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), {255, 0, 0, 255}), 0);
}

// The toon ramp: a face towards the light shows the lit colour, a face away
// from it the shade colour, whatever the shader's softness.
TEST_F(RenderTest, ToonShadingPicksLitOrShadeColourByTheLight) {
  struct Case {
    Vector3 lightDirection;
    Rgba expected;
  } cases[] = {
      {{0, 0, 1}, {200, 100, 50, 255}},  // light travels +z: hits the face (normal -z)
      {{0, 0, -1}, {20, 40, 60, 255}},   // from behind: shade
  };
  auto material = MakeMaterial("VRM/MToon", {200 / 255.f, 100 / 255.f, 50 / 255.f, 1});
  material->SetColor("_ShadeColor", {20 / 255.f, 40 / 255.f, 60 / 255.f, 1});
  AddMesh(MakeQuad(), material);
  for (const Case& c : cases) {
    renderer_->settings().lightDirection = c.lightDirection;
    EXPECT_LE(Distance(PixelAt(Render(), kMid, kMid), c.expected), 1) << c.expected;
  }
}

TEST_F(RenderTest, OutlineFollowsOutlineWidth) {
  auto material = MakeMaterial("VRM/MToon", {1, 1, 1, 1});
  material->SetColor("_OutlineColor", {0, 1, 0, 1});
  renderer_->settings().lightDirection = {0, 0, 1};
  AddMesh(MakeCube(), material, {0, 0, 6});
  // The front face (z = 5) ends near column 86; a 0.5 unit hull reaches past 90.
  struct Case {
    float width;
    bool outline;
  } cases[] = {{50, true}, {0, false}, {-3, false}};
  for (const Case& c : cases) {
    material->SetFloat("_OutlineWidth", c.width);
    const Image& img = Render();
    EXPECT_EQ(Distance(PixelAt(img, kMid, kMid), {255, 255, 255, 255}), 0) << c.width;
    const Rgba edge = PixelAt(img, 90, kMid);
    EXPECT_EQ(Distance(edge, c.outline ? Rgba{0, 255, 0, 255} : Clear()), 0)
        << "width " << c.width << " pixel " << edge;
    EXPECT_EQ(renderer_->sceneRenderer().lastStats().outlineDraws, c.outline ? 1u : 0u);
  }
  // Width mode 0 means no outline; the renderer-wide switch too.
  material->SetFloat("_OutlineWidth", 50);
  material->SetFloat("_OutlineWidthMode", 0);
  EXPECT_EQ(Distance(PixelAt(Render(), 90, kMid), Clear()), 0);
  material->SetFloat("_OutlineWidthMode", 1);
  renderer_->settings().outlines = false;
  EXPECT_EQ(Distance(PixelAt(Render(), 90, kMid), Clear()), 0);
}

// MToon 0.x pushes a screen-space outline 0.01 x _OutlineWidth in clip
// space: 10 is a tenth of NDC's span of 2, 5% of the screen height, 6.4 px
// along the normal; the corner normals are diagonal, so about 4.5 px
// sideways. Beyond _OutlineScaledMaxDistance it thins as the mesh does.
TEST_F(RenderTest, ScreenSpaceOutlineKeepsItsWidthUpToItsMaxDistance) {
  auto material = MakeMaterial("VRM/MToon", {1, 1, 1, 1});
  material->SetColor("_OutlineColor", {0, 1, 0, 1});
  material->SetFloat("_OutlineWidthMode", 2);
  material->SetFloat("_OutlineWidth", 10);
  MeshRenderer* r = AddMesh(MakeCube(), material, {0, 0, 6});
  const auto greenAt = [&](float distance) {
    r->transform()->SetPosition({0, 0, distance});
    const Image& img = Render();
    int green = 0;
    for (int x = kMid; x < kSize; ++x)
      green += Distance(PixelAt(img, x, kMid), {0, 255, 0, 255}) == 0;
    return green;
  };
  const int near = greenAt(6), far = greenAt(12);
  EXPECT_GE(near, 3);
  EXPECT_LE(near, 7);
  EXPECT_LE(std::abs(near - far), 1);
  // The camera is at z = 0: from 6 on, half as wide at twice the distance.
  material->SetFloat("_OutlineScaledMaxDistance", 6);
  EXPECT_LE(std::abs(greenAt(6) - near), 1);
  const int capped = greenAt(12);
  EXPECT_GE(capped, 1);
  EXPECT_LE(std::abs(2 * capped - near), 2) << near << " px at 6, " << capped << " at 12";
}

// Skinned quad with one bone and some morph targets.
struct SkinnedQuad {
  SkinnedMeshRenderer* renderer;
  GameObject* bone;
};

SkinnedQuad AddSkinnedQuad(Scene& scene, std::shared_ptr<Mesh> mesh, Vector4 color) {
  mesh->joints.assign(mesh->vertexCount() * 4, 0);
  mesh->weights.clear();
  for (size_t v = 0; v < mesh->vertexCount(); ++v)
    mesh->weights.insert(mesh->weights.end(), {1, 0, 0, 0});
  GameObject* o = scene.CreateObject("skinned");
  GameObject* bone = scene.CreateObject("bone");
  bone->transform()->SetPosition({0, 0, 5});
  auto* r = o->AddComponent<SkinnedMeshRenderer>();
  r->SetMesh(std::move(mesh));
  r->bones = {Ref<Transform>(bone->transform())};
  r->bindposes = {Matrix4x4::Identity()};
  r->SetSharedMaterials({MakeMaterial("VRM/UnlitTexture", color)});
  return {r, bone};
}

TEST_F(RenderTest, RotatedBoneMovesTheSkinnedMesh) {
  // A horizontal bar, 1.6 wide and 0.2 high, rotated 90 degrees about the view axis.
  SkinnedQuad q = AddSkinnedQuad(scene_, MakeQuad(1.6f, 0.2f), {1, 1, 0, 1});
  const int side = kMid + 28;  // on the bar's long axis, about 1.26 units out
  const Image& a = Render();
  EXPECT_EQ(Distance(PixelAt(a, side, kMid), {255, 255, 0, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(a, kMid, side), Clear()), 0);
  q.bone->transform()->SetRotation(AngleAxis(90, {0, 0, 1}));
  const Image& b = Render();
  EXPECT_EQ(Distance(PixelAt(b, side, kMid), Clear()), 0);
  EXPECT_EQ(Distance(PixelAt(b, kMid, side), {255, 255, 0, 255}), 0);
}

TEST_F(RenderTest, SkinnedMeshFollowsATranslatedBone) {
  SkinnedQuad q = AddSkinnedQuad(scene_, MakeQuad(0.5f, 0.5f), {1, 1, 0, 1});
  q.bone->transform()->SetPosition({-2, 0, 5});
  const Image& img = Render();
  EXPECT_EQ(Distance(PixelAt(img, kMid, kMid), Clear()), 0);
  EXPECT_EQ(Distance(PixelAt(img, kMid - 44, kMid), {255, 255, 0, 255}), 0);
}

// A morph target moving every vertex 2 units right, at weight 1, split over
// `targets` targets (more than the shader takes at once goes through the CPU).
TEST_F(RenderTest, MorphTargetsMoveVertices) {
  struct Case {
    int targets;
    bool cpu;
  } cases[] = {{1, false}, {64, false}, {70, true}};
  for (const Case& c : cases) {
    Scene scene;
    auto mesh = MakeQuad(0.5f, 0.5f);
    for (int t = 0; t < c.targets + 3; ++t) {
      MorphTarget mt;
      mt.name = std::to_string(t);
      for (size_t v = 0; v < mesh->vertexCount(); ++v) {
        mt.positionDeltas.insert(mt.positionDeltas.end(), {2.0f / c.targets, 0, 0});
      }
      mesh->morphTargets.push_back(mt);
    }
    SkinnedQuad q = AddSkinnedQuad(scene, mesh, {0, 1, 1, 1});
    GameObject* cam = scene.CreateObject("cam");
    Camera* camera = cam->AddComponent<Camera>();
    const Image& rest = renderer_->RenderScene(scene, *camera);
    EXPECT_EQ(Distance(PixelAt(rest, kMid, kMid), {0, 255, 255, 255}), 0) << c.targets;
    // The three extra targets stay at 0: skipped.
    for (int t = 0; t < c.targets; ++t) q.renderer->SetMorphWeight(static_cast<size_t>(t), 1);
    const Image& moved = renderer_->RenderScene(scene, *camera);
    EXPECT_EQ(Distance(PixelAt(moved, kMid, kMid), Clear()), 0) << c.targets;
    EXPECT_EQ(Distance(PixelAt(moved, kMid + 44, kMid), {0, 255, 255, 255}), 0) << c.targets;
    const RenderStats& s = renderer_->sceneRenderer().lastStats();
    EXPECT_EQ(s.activeMorphs, static_cast<size_t>(c.targets));
    EXPECT_EQ(s.cpuMorphDraws, c.cpu ? 1u : 0u);
  }
}

TEST_F(RenderTest, TextureIsUploadedOnceAndAgainAfterSetPixels) {
  auto tex = std::make_shared<Texture>(2, 2);
  const uint8_t red[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  const uint8_t green[16] = {0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255, 0, 255};
  tex->SetPixels(0, 0, 2, 2, red, sizeof red);
  auto material = MakeMaterial("VRM/UnlitTexture", {1, 1, 1, 1});
  material->SetTexture("_MainTex", tex);
  AddMesh(MakeQuad(), material);
  SceneRenderer& sr = renderer_->sceneRenderer();
  const uint64_t before = sr.textureUploads();
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), {255, 0, 0, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), {255, 0, 0, 255}), 0);
  EXPECT_EQ(sr.textureUploads(), before + 1);
  tex->SetPixels(0, 0, 2, 2, green, sizeof green);
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), {0, 255, 0, 255}), 0);
  EXPECT_EQ(sr.textureUploads(), before + 2);
  tex->Destroy();  // a destroyed texture samples white
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), {255, 255, 255, 255}), 0);
}

// Rows: the texture's top row shows at the top of the quad, on the mesh
// (glTF uvs, v down) and on a screen quad alike.
TEST_F(RenderTest, PicturesAreUprightOnMeshesAndScreenQuads) {
  Image img;
  img.width = 1;
  img.height = 2;
  img.rgba = {255, 0, 0, 255, 0, 0, 255, 255};  // top row red, bottom row blue
  auto tex = std::make_shared<Texture>(img);
  tex->magFilter = 9728;  // nearest
  auto material = MakeMaterial("VRM/UnlitTexture", {1, 1, 1, 1});
  material->SetTexture("_MainTex", tex);
  AddMesh(MakeQuad(), material, {-1.5f, 0, 5});
  Overlays o;
  o.front.push_back({tex, {100, 40}, {20, 40}});
  const Image& out = Render(o);
  EXPECT_EQ(Distance(PixelAt(out, kMid - 39, kMid + 10), {255, 0, 0, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(out, kMid - 39, kMid - 10), {0, 0, 255, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(out, 110, 75), {255, 0, 0, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(out, 110, 45), {0, 0, 255, 255}), 0);
}

// A picture drawn texel for pixel shows each texel on its own pixel, a part
// of it too; one drawn larger is filtered.
TEST_F(RenderTest, PicturesDrawnTexelForPixelAreExact) {
  Image img;
  img.width = 4;
  img.height = 4;
  for (int i = 0; i < 16; ++i) {
    img.rgba.insert(img.rgba.end(),
                    {static_cast<uint8_t>(i * 16), static_cast<uint8_t>(255 - i * 16),
                     static_cast<uint8_t>(i % 2 * 255), 255});
  }
  auto tex = std::make_shared<Texture>(img);
  Overlays o;
  o.front.push_back({tex, {10, 20}, {4, 4}});
  o.front.push_back({tex, {40, 20}, {2, 2}, {0.5f, 0.5f, 0.5f, 0.5f}});  // the top-right quarter
  const Image& out = Render(o);
  for (int y = 0; y < 4; ++y) {
    for (int x = 0; x < 4; ++x) {
      const uint8_t* p = &img.rgba[static_cast<size_t>(y * 4 + x) * 4];  // y from the top
      const Rgba texel{p[0], p[1], p[2], p[3]};
      EXPECT_EQ(Distance(PixelAt(out, 10 + x, 23 - y), texel), 0) << x << ", " << y;
      if (x >= 2 && y < 2) {
        EXPECT_EQ(Distance(PixelAt(out, 38 + x, 21 - y), texel), 0) << x << ", " << y;
      }
    }
  }
}

TEST_F(RenderTest, ScreenQuadsDrawBehindOrInFrontOfTheScene) {
  AddMesh(MakeQuad(), MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1}));
  Overlays o;
  // A full-screen background, then a white sticker over the centre.
  o.behind.push_back({nullptr, {0, 0}, {kSize, kSize}, {0, 0, 1, 1}, {0, 1, 0, 1}});
  o.behind.push_back({nullptr, {54, 54}, {20, 20}});
  const Image& a = Render(o);
  EXPECT_EQ(Distance(PixelAt(a, 2, 2), {0, 255, 0, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(a, kMid, kMid), {255, 0, 0, 255}), 0)
      << "the scene covers what is behind";
  o.front.push_back(o.behind.back());
  o.behind.pop_back();
  o.front.push_back({nullptr, {0, 0}, {8, 8}, {0, 0, 1, 1}, {1, 1, 1, 0.5f}});
  const Image& b = Render(o);
  EXPECT_EQ(Distance(PixelAt(b, kMid, kMid), {255, 255, 255, 255}), 0);
  // A known place: pixels (54..73, 54..73), y from the bottom.
  EXPECT_EQ(Distance(PixelAt(b, 54, 54), {255, 255, 255, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(b, 53, 54), {255, 0, 0, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(b, 73, 73), {255, 255, 255, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(b, 74, 73), {255, 0, 0, 255}), 0);
  // Half-transparent white over green.
  EXPECT_LE(Distance(PixelAt(b, 2, 2), {128, 255, 128, 255}), 1);
  EXPECT_EQ(renderer_->sceneRenderer().lastStats().quads, 3u);
}

TEST_F(RenderTest, AlphaModes) {
  auto tex = std::make_shared<Texture>(1, 1);
  const uint8_t px[4] = {255, 255, 255, 51};  // alpha 0.2
  tex->SetPixels(0, 0, 1, 1, px, 4);
  auto material = MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1});
  material->SetTexture("_MainTex", tex);
  AddMesh(MakeQuad(), material);
  struct Case {
    AlphaMode mode;
    float cutoff;
    Rgba expected;
  } cases[] = {
      {AlphaMode::kOpaque, 0.5f, {255, 0, 0, 255}},
      {AlphaMode::kMask, 0.5f, Clear()},
      {AlphaMode::kMask, 0.1f, {255, 0, 0, 255}},
      {AlphaMode::kBlend, 0.5f, {51, 0, 41, 255}},  // 0.2 red over (0, 0, 0.2)
  };
  for (const Case& c : cases) {
    material->params.alphaMode = c.mode;
    material->params.alphaCutoff = c.cutoff;
    EXPECT_LE(Distance(PixelAt(Render(), kMid, kMid), c.expected), 1)
        << static_cast<int>(c.mode) << " " << c.cutoff;
  }
}

TEST_F(RenderTest, TransparentDrawsAfterOpaqueWhateverTheSceneOrder) {
  auto glass = MakeMaterial("VRM/UnlitTexture", {1, 1, 1, 0.5f});
  glass->params.alphaMode = AlphaMode::kBlend;
  AddMesh(MakeQuad(), glass, {0, 0, 4});  // nearer, first in the scene
  AddMesh(MakeQuad(), MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1}), {0, 0, 5});
  EXPECT_LE(Distance(PixelAt(Render(), kMid, kMid), {255, 128, 128, 255}), 1);
}

// The pictures behind the scene show through blended surfaces and under
// nothing opaque, whatever the order the renderer draws them in.
TEST_F(RenderTest, BlendedSurfacesShowThePicturesBehind) {
  auto glass = MakeMaterial("VRM/UnlitTexture", {1, 1, 1, 0.5f});
  glass->params.alphaMode = AlphaMode::kBlend;
  glass->params.blendZWrite = true;
  AddMesh(MakeQuad(0.5f, 0.5f), glass, {-1, 0, 5});
  AddMesh(MakeQuad(0.5f, 0.5f), MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1}), {1, 0, 5});
  Overlays o;
  o.behind.push_back({nullptr, {0, 0}, {kSize, kSize}, {0, 0, 1, 1}, {0, 1, 0, 1}});
  const Image& img = Render(o);
  EXPECT_LE(Distance(PixelAt(img, kMid - 22, kMid), {128, 255, 128, 255}), 1);
  EXPECT_EQ(Distance(PixelAt(img, kMid + 22, kMid), {255, 0, 0, 255}), 0);
  EXPECT_EQ(Distance(PixelAt(img, 2, 2), {0, 255, 0, 255}), 0);
}

// Each kind under a light straight along the view (onto the quad's face)
// and one from behind it, with the ambient term on; the expected colours
// are linear, as the lighting adds them up, and the frame holds them
// encoded. Metallic-roughness follows the documented model: facing the
// light, with V = L = H and roughness 1, colour = 0.96 x diffuse + 0.25 x
// F0 (+ ambient x (diffuse + F0)).
TEST_F(RenderTest, EachKindAnswersTheLightAsItAsks) {
  struct Case {
    const char* name;
    std::function<void(MaterialParams&)> set;
    Vector3 facing, away;
    // Travelled by the light in the first frame: head on unless given.
    Vector3 light{0, 0, 1};
  } cases[] = {
      {"unlit, emission added",
       [](MaterialParams& p) {
         p.kind = MaterialKind::kUnlit;
         p.baseColor = {0.2f, 0, 0, 1};
         p.emissive = {0, 0.5f, 0};
       },
       {0.2f, 0.5f, 0},
       {0.2f, 0.5f, 0}},
      {"toon, MToon 0.x's ramp: lit or shade, plus ambient x lit",
       [](MaterialParams& p) {
         p.baseColor = {0.8f, 0.4f, 0.2f, 1};
         p.mtoon.shadeColor = Vector3{0, 0, 0.4f};
       },
       {1, 0.5f, 0.25f},
       {0.2f, 0.1f, 0.45f}},
      // N.L = 0.5: (N.L - shift) / ((1 - toony) (1 - shift)) = 0.3 / 0.4.
      {"toon, MToon 0.x's ramp: 0.75 lit at 60 degrees",
       [](MaterialParams& p) {
         p.baseColor = {0.8f, 0.4f, 0.2f, 1};
         p.mtoon.shadeColor = Vector3{0, 0, 0.4f};
         p.mtoon.shadingToony = 0.5f;
         p.mtoon.shadingShift = 0.2f;
       },
       {0.8f, 0.4f, 0.3f},
       {0.2f, 0.1f, 0.45f},
       {0, -0.8660254f, 0.5f}},
      {"toon, MToon 1.0's ramp: 0.75 lit facing the light",
       [](MaterialParams& p) {
         p.baseColor = {0.8f, 0.4f, 0.2f, 1};
         p.mtoon.shadeColor = Vector3{0, 0, 0.4f};
         p.mtoon.ramp = MToonParams::Ramp::kMToon1;
         p.mtoon.shadingToony = 0.5f;
         p.mtoon.shadingShift = -0.75f;
       },
       {0.8f, 0.4f, 0.3f},
       {0.2f, 0.1f, 0.45f}},
      {"toon rim: pow(1 - N.V + lift, power) x colour",
       [](MaterialParams& p) {
         p.baseColor = {0, 0, 0, 1};
         p.mtoon.shadeColor = Vector3{0, 0, 0};
         p.mtoon.rimColor = {0, 0, 1};
         p.mtoon.rimLift = 0.5f;
       },
       {0, 0, 0.5f},
       {0, 0, 0.5f}},
      {"toon rim, lit: x (light + ambient), the light or not",
       [](MaterialParams& p) {
         p.baseColor = {0, 0, 0, 1};
         p.mtoon.shadeColor = Vector3{0, 0, 0};
         p.mtoon.rimColor = {0, 0, 0.5f};
         p.mtoon.rimLift = 0.5f;
         p.mtoon.rimLightingMix = 1;
       },
       {0, 0, 0.3125f},
       {0, 0, 0.3125f}},
      {"dielectric",
       [](MaterialParams& p) {
         p.kind = MaterialKind::kMetallicRoughness;
         p.baseColor = {0.8f, 0.4f, 0.2f, 1};
         p.metallic = 0;
       },
       {0.988f, 0.504f, 0.262f},
       {0.21f, 0.11f, 0.06f}},
      {"metal",
       [](MaterialParams& p) {
         p.kind = MaterialKind::kMetallicRoughness;
         p.baseColor = {1, 1, 1, 1};
       },
       {0.5f, 0.5f, 0.5f},
       {0.25f, 0.25f, 0.25f}},
  };
  const auto encoded = [](Vector3 c) {
    return ToRgba({LinearToSrgb(c.x), LinearToSrgb(c.y), LinearToSrgb(c.z), 1});
  };
  auto material = MakeMaterial("VRM/MToon", {1, 1, 1, 1});
  AddMesh(MakeQuad(), material);
  renderer_->settings().ambientColor = {0.25f, 0.25f, 0.25f};
  for (const Case& c : cases) {
    material->params = MaterialParams{};
    c.set(material->params);
    renderer_->settings().lightDirection = c.light;
    EXPECT_LE(Distance(PixelAt(Render(), kMid, kMid), encoded(c.facing)), 2)
        << c.name << ": " << PixelAt(Render(), kMid, kMid);
    renderer_->settings().lightDirection = {0, 0, -1};
    EXPECT_LE(Distance(PixelAt(Render(), kMid, kMid), encoded(c.away)), 2)
        << c.name << " (light behind): " << PixelAt(Render(), kMid, kMid);
  }
}

// A normal map tilts the toon ramp's normal 45 degrees along the texture's
// +u (or its +v up the picture): the light on that side lights the face, the
// other side leaves it in shade. Frames from the mesh's tangents and from
// screen-space derivatives agree.
TEST_F(RenderTest, NormalMapsTiltTheShadingNormal) {
  struct Case {
    const char* name;
    uint8_t texel[4];  // tangent-space normal, encoded
    Vector3 litSide;   // world direction towards the lighting side
    bool tangents;
  } cases[] = {
      {"+u, derivatives", {218, 128, 218, 255}, {1, 0, 0}, false},
      {"+u, tangents", {218, 128, 218, 255}, {1, 0, 0}, true},
      {"+v up, derivatives", {128, 218, 218, 255}, {0, 1, 0}, false},
      {"+v up, tangents", {128, 218, 218, 255}, {0, 1, 0}, true},
  };
  for (const Case& c : cases) {
    Scene scene;
    auto normals = std::make_shared<Texture>(1, 1);
    normals->SetPixels(0, 0, 1, 1, c.texel, 4);
    auto mesh = MakeQuad();
    // With the module's mirrored frame, w = -1 makes cross(n, t) * w point up
    // the picture for this quad.
    if (c.tangents) mesh->tangents = {1, 0, 0, -1, 1, 0, 0, -1, 1, 0, 0, -1, 1, 0, 0, -1};
    auto material = MakeMaterial("VRM/MToon", {1, 0, 0, 1});
    material->SetColor("_ShadeColor", {0, 0, 1, 1});
    material->SetTexture("_BumpMap", normals);
    GameObject* o = scene.CreateObject("quad");
    o->transform()->SetPosition({0, 0, 5});
    auto* r = o->AddComponent<MeshRenderer>();
    r->mesh = mesh;
    r->SetSharedMaterials({material});
    Camera* camera = scene.CreateObject("cam")->AddComponent<Camera>();
    for (float side : {1.0f, -1.0f}) {
      // Travels away from the lit side, into the face.
      const Vector3 travel = Vector3{0, 0, 1} - c.litSide * side;
      renderer_->settings().lightDirection = travel;
      const Rgba expected = side > 0 ? Rgba{255, 0, 0, 255} : Rgba{0, 0, 255, 255};
      const Rgba got = PixelAt(renderer_->RenderScene(scene, *camera), kMid, kMid);
      EXPECT_LE(Distance(got, expected), 2) << c.name << " side " << side << ": " << got;
    }
  }
}

// KHR_texture_transform and the MToon UV scroll move what a texture shows:
// a picture red on its left half, green on its right.
TEST_F(RenderTest, TextureTransformsAndUvAnimationMoveTheTexture) {
  Image img;
  img.width = 2;
  img.height = 1;
  img.rgba = {255, 0, 0, 255, 0, 255, 0, 255};
  auto tex = std::make_shared<Texture>(img);
  tex->magFilter = 9728;  // nearest
  tex->minFilter = 9728;
  auto material = MakeMaterial("VRM/MToon", {1, 1, 1, 1});
  material->SetColor("_ShadeColor", {1, 1, 1, 1});  // no light dependence
  material->SetTexture("_MainTex", tex);
  AddMesh(MakeQuad(), material);
  const int left = kMid - 20;
  const Rgba red{255, 0, 0, 255}, green{0, 255, 0, 255};
  EXPECT_LE(Distance(PixelAt(Render(), left, kMid), red), 1);
  // uv' = 0.5 + 0.5 u: the right half only.
  TextureTransform& xf = material->params.slot(TextureSlotId::kBase).transform;
  xf.offset = {0.5f, 0};
  xf.scale = {0.5f, 1};
  EXPECT_LE(Distance(PixelAt(Render(), left, kMid), green), 1);
  xf = {};
  // Half a picture a second, a second on: the halves swap.
  material->SetFloat("_UvAnimScrollX", 0.5f);
  renderer_->settings().time = 1;
  EXPECT_LE(Distance(PixelAt(Render(), left, kMid), green), 1);
  renderer_->settings().time = 2;
  EXPECT_LE(Distance(PixelAt(Render(), left, kMid), red), 1);
}

// The projection uses the camera's vertical field of view: the corner of a
// quad lands where Camera::WorldToScreenPoint puts it.
TEST_F(RenderTest, FieldOfViewMatchesWorldToScreenPoint) {
  Screen screen(kSize, kSize);
  camera_->SetScreen(&screen);
  AddMesh(MakeQuad(0.5f, 0.5f), MakeMaterial("VRM/UnlitTexture", {1, 1, 1, 1}));
  for (float fov : {20.0f, 45.0f, 90.0f}) {
    camera_->SetFieldOfView(fov);
    const Image& img = Render();
    const Vector3 corner = camera_->WorldToScreenPoint({0.5f, 0.5f, 5});
    const int x = static_cast<int>(std::floor(corner.x)),
              y = static_cast<int>(std::floor(corner.y));
    EXPECT_EQ(Distance(PixelAt(img, x - 2, y - 2), {255, 255, 255, 255}), 0) << fov;
    EXPECT_EQ(Distance(PixelAt(img, x + 2, y + 2), Clear()), 0) << fov;
  }
}

TEST_F(RenderTest, InvisibleRenderersDrawNothing) {
  MeshRenderer* r = AddMesh(MakeQuad(), MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1}));
  r->SetEnabled(false);
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), Clear()), 0);
  r->SetEnabled(true);
  r->gameObject()->SetActive(false);
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), Clear()), 0);
}

TEST_F(RenderTest, BadMeshIsLoggedOnceAndSkipped) {
  auto bad = MakeQuad();
  bad->indices[4] = 99;
  AddMesh(bad, MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1}));
  CapturedLog log;
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), Clear()), 0);
  Render();
  EXPECT_EQ(log.errors().size(), 1u);
  EXPECT_TRUE(log.Contains("mesh 'quad' is skipped"))
      << (log.errors().empty() ? "" : log.errors()[0]);
}

TEST_F(RenderTest, JointsPastTheBonesDrawUnskinned) {
  SkinnedQuad q = AddSkinnedQuad(scene_, MakeQuad(0.5f, 0.5f), {1, 1, 0, 1});
  q.renderer->bones.clear();
  q.renderer->gameObject()->transform()->SetPosition({0, 0, 5});
  EXPECT_EQ(Distance(PixelAt(Render(), kMid, kMid), {255, 255, 0, 255}), 0);
}

TEST_F(RenderTest, GpuCopiesGoWithTheirAssets) {
  SceneRenderer& sr = renderer_->sceneRenderer();
  sr.ReleaseUnused();
  // Other tests' resident assets may still be there; count from here.
  const GpuResourceCounts base = sr.resourceCounts();
  auto tex = std::make_shared<Texture>(4, 4);
  auto material = MakeMaterial("VRM/MToon", {1, 1, 1, 1});
  material->SetTexture("_MainTex", tex);
  MeshRenderer* r = AddMesh(MakeCube(), material);
  Render();
  EXPECT_EQ(sr.resourceCounts().meshes, base.meshes + 1);
  EXPECT_EQ(sr.resourceCounts().textures, base.textures + 1);
  scene_.Destroy(r->gameObject());
  scene_.FlushDestroyed();
  material.reset();
  Render();
  EXPECT_EQ(sr.resourceCounts().meshes, base.meshes);
  EXPECT_EQ(sr.resourceCounts().textures, base.textures + 1) << "the test still holds the texture";
  tex.reset();
  sr.ReleaseUnused();
  EXPECT_EQ(sr.resourceCounts().textures, base.textures);
}

TEST_F(RenderTest, WritesTheFrameAsPng) {
  AddMesh(MakeQuad(), MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1}));
  const Image& img = Render();
  const std::string path = std::string(VELTO_BINARY_DIR) + "/render_test_frame.png";
  renderer_->WriteFramePng(path);
  const auto bytes = ReadFile(path, 1 << 20);
  const Image back = DecodeImage(bytes.data(), bytes.size());
  EXPECT_EQ(back.width, img.width);
  EXPECT_EQ(back.rgba, img.rgba);
  std::remove(path.c_str());
  EXPECT_THROW(renderer_->WriteFramePng("/nonexistent-dir/x.png"), Error);
}

TEST_F(RenderTest, ResizeAndMultisampling) {
  AddMesh(MakeQuad(), MakeMaterial("VRM/UnlitTexture", {1, 0, 0, 1}));
  renderer_->Resize(40, 80);
  const Image& img = Render();
  EXPECT_EQ(img.width, 40);
  EXPECT_EQ(img.height, 80);
  EXPECT_EQ(img.rgba.size(), 40u * 80 * 4);
  EXPECT_EQ(Distance(PixelAt(img, 20, 40), {255, 0, 0, 255}), 0);
  EXPECT_THROW(renderer_->Resize(0, 10), Error);
  EXPECT_THROW(renderer_->Resize(10, OffscreenRenderer::kMaxSide + 1), Error);

  OffscreenRenderer msaa(OffscreenOptions{64, 64, 4});
  const Image& m = msaa.RenderScene(scene_, *camera_);
  EXPECT_EQ(Distance(PixelAt(m, 32, 32), {255, 0, 0, 255}), 0);
}

}  // namespace
}  // namespace velto::test
