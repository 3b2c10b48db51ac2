/*
 * Checks textures, materials, renderers, meshes and the bookkeeping that decides when assets are
 * freed. Pixel, property and mesh tests work on standalone objects, while the renderer and asset
 * tests build a Scene and watch how its destruction releases what it used. Live and resident
 * counts cover more than one test's objects, so those tests take a baseline first and compare
 * differences.
 */
#include "platform/scene/render_data.h"

#include <gtest/gtest.h>

#include "platform/base/error.h"

namespace velto {
namespace {

TEST(Texture, PixelBlocksCountRowsFromTheBottom) {
  Texture t(3, 2);
  const uint8_t red[4] = {255, 0, 0, 255};
  // Writes one pixel at x 1, y 0. With two rows, y 0 is image row 1, so its red byte is at (1 * 3
  // + 1) * 4 = 16.
  t.SetPixels(1, 0, 1, 1, red, 4);
  // Row 0 is the bottom row, stored last (the image keeps file order).
  EXPECT_EQ(t.image().rgba[(1 * 3 + 1) * 4], 255);
  EXPECT_EQ(t.GetPixels(1, 0, 1, 1), std::vector<uint8_t>(red, red + 4));
  std::vector<uint8_t> block = t.GetPixels(0, 0, 3, 2);
  ASSERT_EQ(block.size(), 24u);
  EXPECT_EQ(block[4], 255);  // first row of the block is the bottom one
  // A block row is 3 * 4 = 12 bytes, so this is the pixel above the red one, which was not
  // written.
  EXPECT_EQ(block[12 + 4], 0);
}

TEST(Texture, BlocksOutsideTheTextureAndWrongSizesThrow) {
  Texture t(4, 4);
  std::vector<uint8_t> px(16 * 4);
  struct Case {
    int x, y, w, h;
  };
  // The cases cover a negative origin, a block one pixel past each far edge, and a negative width.
  // In the last one x + w would overflow an int, so the bounds check can't rely on that sum.
  for (Case k : {Case{-1, 0, 1, 1}, Case{0, -1, 1, 1}, Case{3, 0, 2, 1}, Case{0, 3, 1, 2},
                 Case{0, 0, -1, 1}, Case{2147483647, 0, 1, 1}}) {
    EXPECT_THROW(t.GetPixels(k.x, k.y, k.w, k.h), Error);
    EXPECT_THROW(t.SetPixels(k.x, k.y, k.w, k.h, px.data(), px.size()), Error);
  }
  // A 2 by 2 block needs 16 bytes; 15 is one short.
  EXPECT_THROW(t.SetPixels(0, 0, 2, 2, px.data(), 15), Error);
  EXPECT_THROW(Texture(-1, 4), Error);
  // This size would need 40,000,000,000 bytes, more than 32-bit arithmetic can hold, and has to be
  // refused with Error.
  EXPECT_THROW(Texture(100000, 100000), Error);
}

TEST(Texture, VersionDestroyAndFailedLoad) {
  Texture t(2, 2);
  const uint64_t v = t.version();
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // A failed decode must leave the texture as it was, with the same size and the same version.
  EXPECT_FALSE(t.LoadImage(junk, sizeof junk));
  EXPECT_EQ(t.width(), 2);
  EXPECT_EQ(t.version(), v);
  // A valid PNG replaces the contents and takes its own size, so the width goes from 2 to 1 and
  // the version rises.
  Image img{1, 1, {9, 9, 9, 9}};
  std::vector<uint8_t> png = EncodePng(img);
  EXPECT_TRUE(t.LoadImage(png.data(), png.size()));
  EXPECT_EQ(t.width(), 1);
  EXPECT_GT(t.version(), v);
  t.Destroy();
  EXPECT_TRUE(t.destroyed());
  EXPECT_EQ(t.width(), 0);
  // Even an empty block throws once the texture is destroyed.
  EXPECT_THROW(t.GetPixels(0, 0, 0, 0), Error);
}

TEST(Material, PropertiesByKind) {
  Material m("VRM/MToon");
  EXPECT_FALSE(m.HasProperty("_OutlineWidth"));
  // Reading a property that was never set gives 0 instead of an error.
  EXPECT_EQ(m.GetFloat("_OutlineWidth"), 0);
  m.SetFloat("_OutlineWidth", 0.2f);
  m.SetColor("_Color", {1, 0.5f, 0, 1});
  m.SetTexture("_MainTex", std::make_shared<Texture>(1, 1));
  for (const char* p : {"_OutlineWidth", "_Color", "_MainTex"}) EXPECT_TRUE(m.HasProperty(p));
  // A value that is not finite reads back as 0, replacing the earlier 0.2.
  m.SetFloat("_OutlineWidth", std::numeric_limits<float>::infinity());
  EXPECT_EQ(m.GetFloat("_OutlineWidth"), 0);
  // Copying gives independent float values, but both materials point at the same texture object.
  Material copy(m);
  copy.SetFloat("_OutlineWidth", 1);
  EXPECT_EQ(m.GetFloat("_OutlineWidth"), 0);
  EXPECT_EQ(copy.GetTexture("_MainTex"), m.GetTexture("_MainTex"));
}

TEST(Renderer, OwnMaterialInstancesAreMadeOnceAndGoWithTheRenderer) {
  const AssetCounts before = LiveAssets();
  auto shared = std::make_shared<Material>("VRM/MToon");
  shared->SetFloat("_OutlineWidth", 0.5f);
  {
    Scene scene;
    auto* a = scene.CreateObject("Body")->AddComponent<MeshRenderer>();
    auto* b = scene.CreateObject("Hair")->AddComponent<MeshRenderer>();
    a->SetSharedMaterials({shared});
    b->SetSharedMaterials({shared});
    // The first materials() call gives the renderer its own copy, and later calls return that same
    // one. Edits through it reach neither the shared material nor the other renderer.
    Material* mine = a->materials()[0].get();
    EXPECT_EQ(a->materials()[0].get(), mine);
    mine->SetFloat("_OutlineWidth", 0);
    EXPECT_EQ(b->materials()[0]->GetFloat("_OutlineWidth"), 0.5f);
    EXPECT_EQ(shared->GetFloat("_OutlineWidth"), 0.5f);
    EXPECT_EQ(a->drawMaterials()[0].get(), mine);
    EXPECT_EQ(a->name(), "Body");
    // One shared material plus one instance for each of the two renderers. The instance of b was
    // made by the materials() call above.
    EXPECT_EQ(LiveAssets().materials, before.materials + 3);
  }
  // The instances went with the scene; the local pointer still holds the shared material.
  EXPECT_EQ(LiveAssets().materials, before.materials + 1);
}

TEST(Assets, UnloadUnusedAssetsFreesResidentAssetsNothingUses) {
  const AssetCounts before = LiveAssets();
  // Drops unused resident assets first, so the count returned by the last unload covers this
  // test's assets alone.
  UnloadUnusedAssets();
  const AssetCounts resident = ResidentAssets();
  {
    Scene scene;
    auto* r = scene.CreateObject("r")->AddComponent<SkinnedMeshRenderer>();
    auto tex = NewAsset<Texture>(2, 2);
    auto mat = NewAsset<Material>("VRM/MToon");
    mat->SetTexture("_MainTex", tex);
    r->SetMesh(NewAsset<Mesh>());
    r->SetSharedMaterials({mat});
    // With the local pointers gone, the renderer uses the mesh and material, and only the material
    // uses the texture. The unload has to follow that chain to see that the texture is in use.
    tex.reset();
    mat.reset();
    EXPECT_EQ(UnloadUnusedAssets(), 0u);  // all in use
    EXPECT_EQ(LiveAssets().total(), before.total() + 3);
  }
  // The scene is gone, the registry still holds them.
  EXPECT_EQ(LiveAssets().total(), before.total() + 3);
  EXPECT_EQ(ResidentAssets().total(), resident.total() + 3);
  // The material goes first, then the texture it held.
  EXPECT_EQ(UnloadUnusedAssets(), 3u);
  EXPECT_EQ(LiveAssets().total(), before.total());
}

TEST(Mesh, ValidateNamesTheInconsistency) {
  // Builds a valid mesh of one triangle: 3 vertices, each with 4 joint indices and 4 weights of
  // 0.25 that add up to 1. Every case below breaks one thing in a fresh copy.
  auto make = [] {
    Mesh m;
    m.positions = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    m.indices = {0, 1, 2};
    m.submeshes = {{0, 3}};
    m.joints = {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
    m.weights.assign(12, 0.25f);
    return m;
  };
  // The argument is the bone count, so joints 0 and 1 are valid and 2 is the first that is not.
  EXPECT_NO_THROW(make().Validate(2));
  struct Case {
    const char* what;
    void (*spoil)(Mesh&);
    const char* message;
  };
  const Case cases[] = {
      {"index past the vertices", [](Mesh& m) { m.indices[2] = 3; }, "out of range"},
      {"not triangles", [](Mesh& m) { m.indices.push_back(0); }, "triangle"},
      {"short normals",
       [](Mesh& m) {
         // Three floats make one normal, but three vertices need nine.
         m.normals = {0, 1, 0};
       },
       "normals"},
      {"joint past the bones", [](Mesh& m) { m.joints[4] = 2; }, "joint 2"},
      {"submesh past the end", [](Mesh& m) { m.submeshes[0].indexCount = 6; }, "submeshes"},
      {"morph of the wrong size",
       [](Mesh& m) {
         m.morphTargets.push_back({"a", {1}, {}, {}});
       },
       "morph target 'a'"},
  };
  for (const Case& k : cases) {
    Mesh m = make();
    k.spoil(m);
    try {
      m.Validate(2);
      // Records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << k.what;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos)
          << k.what << ": " << e.what();
    }
  }
  Mesh m = make();
  m.RecalculateBounds();
  // The maximum is taken per axis, so it need not be a vertex: x comes from the second one and y
  // from the third.
  EXPECT_EQ(m.bounds.max, Vector3(1, 1, 0));
}

}  // namespace
}  // namespace velto
