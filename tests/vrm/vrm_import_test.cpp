/*
 * Checks what an avatar file becomes in a Scene, for VRM 0.x and 1.0 samples: bones, renderers,
 * materials, expressions and the assets behind them. Most tests take bytes from the sample or an
 * edited copy, parse them to a VrmDocument, import that and inspect the LoadedVrm. The later ones
 * go through GltfData and VrmImporter instead, and compare loads that copy, move or read in place.
 * Failure tests also count scene objects, and in one case live assets, to show that nothing is
 * left over. The decoded sample document is shared between tests, so a test that alters it works
 * on a copy.
 */
#include "platform/vrm/vrm_import.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "math/matrix.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/base/error.h"
#include "support/output_folder.h"
#include "testing/sample_avatar.h"
#include "vrm/vrm_test_util.h"

namespace velto {
namespace {

// Parsed and decoded once, on first use, because both steps would otherwise be repeated for many
// tests. Callers get a const reference and must copy the document before changing it.
const VrmDocument& SampleDocument() {
  static const VrmDocument doc = [] {
    VrmDocument d = ParseVrm(test::SampleBytes().data(), test::SampleBytes().size());
    DecodeVrmImages(d, 2);
    return d;
  }();
  return doc;
}

// The search ends at the first renderer with that name. If that one is of another type the cast
// gives null, the same result as for a missing name, so callers check the pointer before use.
template <class T>
T* Find(const std::vector<Ref<Renderer>>& renderers, const std::string& name) {
  for (const auto& r : renderers)
    if (r && r->name() == name) return dynamic_cast<T*>(r.get());
  return nullptr;
}

// Member order matters: members initialise from top to bottom, so the scene exists before the
// import into it, and root before the components looked up on it. GoogleTest builds a new fixture
// for each test, so changes to weights or materials don't carry over.
class ImportFixture : public ::testing::Test {
 protected:
  Scene scene;
  LoadedVrm vrm = ImportVrm(SampleDocument(), scene);
  GameObject* root = vrm.root();
  // GetComponent's result is not checked here; the tests that use the skeleton or the expressions
  // assert first that the pointer is not null.
  HumanoidSkeleton* skeleton = root->GetComponent<HumanoidSkeleton>();
  ExpressionController* expressions = root->GetComponent<ExpressionController>();
};

TEST_F(ImportFixture, RootCarriesTheSkeletonWithEveryBone) {
  ASSERT_NE(skeleton, nullptr);
  for (HumanBone b : AllHumanBones()) {
    Transform* t = skeleton->GetBoneTransform(b);
    ASSERT_NE(t, nullptr) << HumanBoneName(b);
    std::string expected(HumanBoneName(b));
    // Objects are named like the bones with a capital first letter: for "hips", 'h' - 'a' + 'A'
    // gives 'H', hence "Hips". This holds only for names that start with a lower-case ASCII
    // letter.
    expected[0] = static_cast<char>(expected[0] - 'a' + 'A');
    EXPECT_EQ(t->gameObject()->name(), expected);
    // Looking up from the bone must lead back to the same skeleton, which shows that the bone
    // hangs below the root and not merely somewhere in the scene.
    EXPECT_EQ(t->gameObject()->GetComponentInParent<HumanoidSkeleton>(), skeleton);
  }
  // The module's frame: the avatar's left is -x, it faces +z, so its eyes are
  // in front of its head's centre.
  EXPECT_LT(skeleton->GetBoneTransform(HumanBone::leftHand)->position().x, 0);
  EXPECT_GT(skeleton->GetBoneTransform(HumanBone::head)->position().y, 1);
}

TEST_F(ImportFixture, RenderersAreHiddenUntilShownAndOwnTheirMaterials) {
  // The loops below would pass on an empty list, so a least number of renderers is required first.
  ASSERT_GE(vrm.renderers().size(), 3u);
  for (const auto& r : vrm.renderers()) EXPECT_FALSE(r->enabled()) << r->name();
  auto* hair = Find<SkinnedMeshRenderer>(vrm.renderers(), "Hair");
  auto* body = Find<SkinnedMeshRenderer>(vrm.renderers(), "Body");
  ASSERT_TRUE(hair && body);
  ASSERT_FALSE(hair->drawMaterials().empty());
  for (const auto& r : vrm.renderers()) {
    for (size_t i = 0; i < r->sharedMaterials().size(); ++i) {
      // Each slot is compared with the shared material at the same index, so drawMaterials must
      // have at least as many entries as sharedMaterials.
      EXPECT_NE(r->drawMaterials()[i], r->sharedMaterials()[i]) << r->name();  // an instance
      EXPECT_NE(r->drawMaterials()[i]->shader().find("VRM/MToon"), std::string::npos);
      EXPECT_TRUE(r->drawMaterials()[i]->HasProperty("_OutlineWidth"));
    }
  }
  // Writing to the drawn instance must not reach the shared material. The check after it needs an
  // outline width other than 0 in the sample's Hair, or it could not tell the two apart.
  hair->drawMaterials()[0]->SetFloat("_OutlineWidth", 0);
  EXPECT_NE(hair->sharedMaterials()[0]->GetFloat("_OutlineWidth"), 0);
  vrm.ShowMeshes();
  for (const auto& r : vrm.renderers()) EXPECT_TRUE(r->visible()) << r->name();
  EXPECT_GT(body->mesh()->vertexCount(), 0u);
  EXPECT_NE(body->drawMaterials()[0]->GetTexture("_MainTex"), nullptr);
}

// At rest every bone's skinning matrix is the identity: node placement and
// inverse bind matrices went through the same change of frame.
TEST_F(ImportFixture, SkinMatricesAreIdentityAtRest) {
  // One vector serves all renderers; the loop below reads what the latest ComputeSkinMatrices call
  // put there.
  std::vector<Matrix4x4> skin;
  for (const auto& r : vrm.renderers()) {
    auto* s = dynamic_cast<SkinnedMeshRenderer*>(r.get());
    // Renderers without a skin have no bones or bind poses to check.
    if (!s) continue;
    // Bones and bind poses pair up by index, so unequal lengths would leave a joint without its
    // matrix.
    ASSERT_EQ(s->bones.size(), s->bindposes.size());
    s->ComputeSkinMatrices(skin);
    for (const Matrix4x4& m : skin) {
      // The elements come out of a chain of float products, so they are held to 1e-4 and not to
      // equality.
      for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], Matrix4x4::Identity().m[i], 1e-4f);
    }
  }
}

TEST_F(ImportFixture, ExpressionsDriveTheFaceMorphsAndMaterials) {
  ASSERT_NE(expressions, nullptr);
  auto* face = Find<SkinnedMeshRenderer>(vrm.renderers(), "Face");
  ASSERT_NE(face, nullptr);
  for (ExpressionPreset p : AllExpressionPresets()) {
    // The value unknown stands for no preset, so it has no key to look up.
    if (p == ExpressionPreset::unknown) continue;
    SCOPED_TRACE(std::string(ExpressionPresetName(p)));
    // The sample's morph names are indexed by the preset's enum value, so their order has to
    // follow the enum's.
    const int morph = face->mesh()->FindMorphTarget(testing::kSampleMorphNames[int(p)]);
    ASSERT_GE(morph, 0);
    EXPECT_TRUE(expressions->Has(expressions->GetKey(p)));
    // 0.75 has an exact float form and lies strictly between 0 and 1, so a bind that only switched
    // on or off would show up here.
    expressions->SetValue(expressions->GetKey(p), 0.75f);
    EXPECT_FLOAT_EQ(face->GetMorphWeight(size_t(morph)), 0.75f);
    // Going back to 0 shows that the weight is set from the current value and not added to the
    // last one. It also leaves the face neutral for the next preset.
    expressions->SetValue(expressions->GetKey(p), 0);
    EXPECT_FLOAT_EQ(face->GetMorphWeight(size_t(morph)), 0);
  }
  // Entry 0 of the names is the morph that the custom expression Surprise drives. The loop above
  // has put the preset weights back to 0 by now.
  const int surprised = face->mesh()->FindMorphTarget(testing::kSampleMorphNames[0]);
  expressions->SetValue("Surprise", 0.4f);  // binary: shows 0
  EXPECT_EQ(face->GetMorphWeight(size_t(surprised)), 0);
  // 0.4 shows 0 and 0.6 shows 1, so a binary expression switches somewhere between the two and
  // never passes on the value itself.
  expressions->SetValue("Surprise", 0.6f);
  EXPECT_EQ(face->GetMorphWeight(size_t(surprised)), 1);

  const Vector4 before = face->drawMaterials()[0]->GetColor("_Color");
  expressions->SetValue("angry", 1);
  bool changed = false;
  for (const auto& m : face->drawMaterials()) changed |= !(m->GetColor("_Color") == before);
  EXPECT_TRUE(changed);
}

// ---- binds a file repeats -------------------------------------------------

// 2^-14: a weight whose sums and products are exact in floats, so that what
// shows equals the one-by-one sum the binds stand for, bit for bit.
constexpr double kTiny = 1.0 / 16384;
// Sums stay exact at this count: with value 0.5 each bind adds 2^-15, and every partial sum is a
// multiple of that with at most 10000 steps, far fewer than the 2^24 a float can count.
constexpr int kCopies = 10000;

// The name must match exactly, case included. A miss adds a failure and returns 0, so the caller
// carries on with the first expression's counts while the test already stands as failed.
size_t ExpressionIndex(const ExpressionController& x, const std::string& name) {
  for (size_t i = 0; i < x.expressionCount(); ++i) {
    if (x.expressionName(i) == name) return i;
  }
  ADD_FAILURE() << "no expression " << name;
  return 0;
}

// The parentheses choose the vector constructor taking a count and a value, which gives kCopies
// equal entries.
tinygltf::Value Repeated(const tinygltf::Value& one) {
  return tinygltf::Value(tinygltf::Value::Array(size_t(kCopies), one));
}

// The file is held as a function, so its bytes are built when the case runs and not when the test
// list is set up.
struct RepeatedBindsCase {
  const char* name;
  std::function<std::vector<uint8_t>()> file;
  const char* expression;
  size_t morphTargets, materialTargets;
  float morphWeight;      // of the Face's joy morph at value 0.5
  const char* property;   // a material property of the Face's first material
  Vector4 propertyValue;  // at value 0.5
};
void PrintTo(const RepeatedBindsCase& c, std::ostream* os) { *os << c.name; }

class RepeatedBinds : public ::testing::TestWithParam<RepeatedBindsCase> {};

// Ten thousand binds of one target load as one, and show what the ten
// thousand sum to: each bind adds 0.5 * 2^-14, so the morph weighs
// 10000 * 2^-15 = 0.30517578125, and a property moves that far from its base.
TEST_P(RepeatedBinds, LoadAsOneTargetShowingTheirSum) {
  const RepeatedBindsCase& c = GetParam();
  const std::vector<uint8_t> bytes = c.file();
  VrmDocument doc = ParseVrm(bytes.data(), bytes.size());
  // Decoding with 2 threads ahead of the import leaves the pictures ready for it.
  DecodeVrmImages(doc, 2);
  Scene scene;
  LoadedVrm vrm = ImportVrm(doc, scene);
  auto* x = vrm.root()->GetComponent<ExpressionController>();
  auto* face = Find<SkinnedMeshRenderer>(vrm.renderers(), "Face");
  ASSERT_TRUE(x && face);
  const size_t e = ExpressionIndex(*x, c.expression);
  // The file holds 10000 binds, so a count of 1 shows that binds of the same target were merged on
  // load and not just summed when the value is set.
  EXPECT_EQ(x->expressionMorphTargetCount(e), c.morphTargets);
  EXPECT_EQ(x->expressionMaterialTargetCount(e), c.materialTargets);
  x->SetValue(c.expression, 0.5f);
  const int joy =
      face->mesh()->FindMorphTarget(testing::kSampleMorphNames[int(ExpressionPreset::joy)]);
  EXPECT_EQ(face->GetMorphWeight(size_t(joy)), c.morphWeight);
  const Material& m = *face->materials()[0];
  // A float property is widened to a vector with zeros in the other places, so that one comparison
  // serves both kinds. The expected value for _OutlineWidth is written the same way.
  const Vector4 shown = m.floats().contains(c.property) ? Vector4{m.GetFloat(c.property), 0, 0, 0}
                                                        : m.GetColor(c.property);
  // Equality is exact on purpose: the weights were chosen so that no rounding occurs, and a
  // tolerance would hide a lost or doubled bind.
  EXPECT_EQ(shown, c.propertyValue);
}

// The JSON values are edited as copies: each level is taken out, changed and stored back, from the
// innermost outwards. Leaving out one of the store steps would drop the change without any error.
std::vector<uint8_t> Vrm0WithRepeatedJoy() {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  using tinygltf::Value;
  Value::Object vrm = test::ObjectOf(m.extensions["VRM"]);
  Value::Array props = test::ArrayOf(vrm["materialProperties"]);
  Value::Object face = test::ObjectOf(props[2]);  // "Face"
  Value::Object floats = test::ObjectOf(face["floatProperties"]);
  // The base width is a fixed 0.5 so that the target 0.5 + 2^-14 lies exactly 2^-14 above it. Ten
  // thousand binds at value 0.5 then give 0.5 + 0.30517578125 = 0.80517578125.
  floats["_OutlineWidth"] = Value(0.5);
  face["floatProperties"] = Value(floats);
  props[2] = Value(face);
  vrm["materialProperties"] = Value(props);
  Value::Object master = test::ObjectOf(vrm["blendShapeMaster"]);
  Value::Array groups = test::ArrayOf(master["blendShapeGroups"]);
  for (Value& group : groups) {
    Value::Object g = test::ObjectOf(group);
    if (g["presetName"].Get<std::string>() != "joy") continue;
    // VRM 0.x weights run from 0 to 100, hence the factor 100, which leaves 2^-14 for each bind.
    // Mesh 1 and index 8 have to be the Face's joy morph, since the test reads the weight back
    // under that name.
    g["binds"] = Repeated(Value(
        Value::Object{{"mesh", Value(1)}, {"index", Value(8)}, {"weight", Value(100 * kTiny)}}));
    // The old list is replaced as a whole, so _OutlineWidth of Face is the one material target
    // left and the expected count is 1.
    g["materialValues"] =
        Repeated(Value(Value::Object{{"materialName", Value(std::string("Face"))},
                                     {"propertyName", Value(std::string("_OutlineWidth"))},
                                     {"targetValue", Value(Value::Array{Value(0.5 + kTiny)})}}));
    // g is a copy, and group is a reference into the array, so this assignment is what changes the
    // array.
    group = Value(g);
  }
  master["blendShapeGroups"] = Value(groups);
  vrm["blendShapeMaster"] = Value(master);
  m.extensions["VRM"] = Value(vrm);
  return test::WriteGlb(m);
}

// The VRM 1.0 counterpart: the morph bind names a node where 0.x names a mesh, and its weight is
// on a scale from 0 to 1, so 2^-14 goes in unscaled.
std::vector<uint8_t> Vrm1WithRepeatedHappy() {
  static const std::vector<uint8_t> sample = testing::MakeSampleAvatarVrm1();
  tinygltf::Model m = test::LoadRaw(sample);
  using tinygltf::Value;
  Value::Object vrm = test::ObjectOf(m.extensions["VRMC_vrm"]);
  Value::Object expressions = test::ObjectOf(vrm["expressions"]);
  Value::Object preset = test::ObjectOf(expressions["preset"]);
  Value::Object happy = test::ObjectOf(preset["happy"]);
  // The node is looked up by name, so the bind still points at Face if the sample's node order
  // changes.
  const int face = test::NodeIndex(m, "Face");
  happy["morphTargetBinds"] = Repeated(
      Value(Value::Object{{"node", Value(face)}, {"index", Value(8)}, {"weight", Value(kTiny)}}));
  // Colour binds would count as further material targets, so they are emptied to leave the texture
  // transform as the single one.
  happy["materialColorBinds"] = Value(Value::Array{});
  // No scale is given, so it stays at 1 and only the offset moves. That gives the expected vector:
  // offset (0.30517578125, 0), then scale (1, 1).
  happy["textureTransformBinds"] =
      Repeated(Value(Value::Object{{"material", Value(2)},  // "Face"
                                   {"offset", Value(Value::Array{Value(kTiny), Value(0.0)})}}));
  preset["happy"] = Value(happy);
  expressions["preset"] = Value(preset);
  vrm["expressions"] = Value(expressions);
  m.extensions["VRMC_vrm"] = Value(vrm);
  return test::WriteGlb(m);
}

// This is 5000 / 16384 = 625 / 2048, which a float holds exactly, as it does 0.5 plus this sum.
constexpr float kSum = 0.30517578125f;  // 10000 * 0.5 * 2^-14

INSTANTIATE_TEST_SUITE_P(
    Files, RepeatedBinds,
    ::testing::Values(RepeatedBindsCase{"Vrm0", Vrm0WithRepeatedJoy, "Joy", 1, 1, kSum,
                                        "_OutlineWidth", Vector4{0.5f + kSum, 0, 0, 0}},
                      RepeatedBindsCase{"Vrm1", Vrm1WithRepeatedHappy, "happy", 1, 1, kSum,
                                        "_TextureTransform", Vector4{kSum, 0, 1, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

// The sample with its first two materials turned into plain glTF materials
// (VRM_USE_GLTFSHADER): Skin unlit with a texture transform, Clothes
// metallic-roughness with normal, metallic-roughness and emissive textures.
std::vector<uint8_t> WithGltfMaterials() {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  using tinygltf::Value;
  tinygltf::Material& skin = m.materials[0];
  // An empty object is enough, as the extension's presence alone marks the material as unlit.
  skin.extensions["KHR_materials_unlit"] = Value(Value::Object{});
  skin.pbrMetallicRoughness.baseColorTexture.extensions["KHR_texture_transform"] =
      Value(Value::Object{{"offset", Value(Value::Array{Value(0.5), Value(0.25)})},
                          {"rotation", Value(0.5)},
                          {"scale", Value(Value::Array{Value(2.0), Value(3.0)})}});
  tinygltf::Material& clothes = m.materials[1];
  clothes.pbrMetallicRoughness.metallicFactor = 0.25;
  clothes.pbrMetallicRoughness.roughnessFactor = 0.75;
  // Texture 1 is used here and again for emission below, so that the import can be seen to share
  // one texture between two slots.
  clothes.pbrMetallicRoughness.metallicRoughnessTexture.index = 1;
  clothes.normalTexture.index = 0;
  clothes.normalTexture.scale = 0.5;
  clothes.emissiveTexture.index = 1;
  // With the strength of 2 below, the expected emissive colour is (1, 0.5, 0) * 2 = (2, 1, 0),
  // which goes above 1.
  clothes.emissiveFactor = {1, 0.5, 0};
  clothes.extensions["KHR_materials_emissive_strength"] =
      Value(Value::Object{{"emissiveStrength", Value(2.0)}});
  // Texture 1 samples nearest; its image keeps the first texture's sampler.
  tinygltf::Sampler nearest;
  nearest.magFilter = nearest.minFilter = TINYGLTF_TEXTURE_FILTER_NEAREST;
  m.samplers.push_back(nearest);
  // The index relies on the sample having one sampler, so that the one just added is number 1.
  m.textures[1].sampler = 1;
  Value::Object vrm = test::ObjectOf(m.extensions["VRM"]);
  Value::Array props = test::ArrayOf(vrm["materialProperties"]);
  // VRM 0.x material properties line up with the glTF materials by index, so entries 0 and 1
  // belong to the two materials edited above.
  for (int i : {0, 1}) {
    Value::Object p = test::ObjectOf(props[size_t(i)]);
    p["shader"] = Value(std::string("VRM_USE_GLTFSHADER"));
    // With the VRM property tables emptied, the values the test expects can only come from the
    // glTF material itself.
    for (const char* k : {"floatProperties", "vectorProperties", "textureProperties"})
      p[k] = Value(Value::Object{});
    props[size_t(i)] = Value(p);
  }
  vrm["materialProperties"] = Value(props);
  m.extensions["VRM"] = Value(vrm);
  return test::WriteGlb(m);
}

TEST(Import, GltfShaderMaterialsAreDrawnAsTheirGltfKind) {
  const std::vector<uint8_t> bytes = WithGltfMaterials();
  // The pictures are not decoded beforehand here, so the import gets them still encoded and has to
  // make the textures from that.
  VrmDocument doc = ParseVrm(bytes.data(), bytes.size());
  Scene scene;
  LoadedVrm vrm = ImportVrm(doc, scene);
  // The map holds plain pointers to materials owned elsewhere, which stay valid while the avatar
  // lives. If two drawn materials share a name, the later one wins.
  std::map<std::string, const Material*> byName;
  for (const auto& r : vrm.renderers())
    for (const auto& mat : r->drawMaterials()) byName[mat->name] = mat.get();
  // The names are checked with count first, because operator[] would add a null entry for a
  // missing name and the next lines would dereference it.
  ASSERT_TRUE(byName.count("Skin") && byName.count("Clothes") && byName.count("Hair"));

  const MaterialParams& skin = byName["Skin"]->params;
  EXPECT_EQ(skin.kind, MaterialKind::kUnlit);
  const TextureSlot& base = skin.slot(TextureSlotId::kBase);
  ASSERT_NE(base.texture, nullptr);
  // The transform's numbers are exact in binary, so they can be compared with equality after the
  // way from double to float.
  EXPECT_EQ(base.transform.offset, (Vector2{0.5f, 0.25f}));
  EXPECT_EQ(base.transform.rotation, 0.5f);
  EXPECT_EQ(base.transform.scale, (Vector2{2, 3}));
  ASSERT_TRUE(base.sampler);
  EXPECT_EQ(base.sampler->minFilter, TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR);
  // The names the module's commands use are still there.
  EXPECT_TRUE(byName["Skin"]->HasProperty("_Color"));
  EXPECT_FALSE(byName["Skin"]->HasProperty("_OutlineWidth"));

  const MaterialParams& clothes = byName["Clothes"]->params;
  EXPECT_EQ(clothes.kind, MaterialKind::kMetallicRoughness);
  EXPECT_EQ(clothes.metallic, 0.25f);
  EXPECT_EQ(clothes.roughness, 0.75f);
  EXPECT_EQ(clothes.emissive, (Vector3{2, 1, 0}));
  EXPECT_EQ(clothes.slot(TextureSlotId::kNormal).scale, 0.5f);
  EXPECT_NE(clothes.slot(TextureSlotId::kNormal).texture, nullptr);
  const TextureSlot& mr = clothes.slot(TextureSlotId::kMetallicRoughness);
  // Checked before the pointers are compared further down, as two null textures would also be
  // equal.
  ASSERT_NE(mr.texture, nullptr);
  ASSERT_TRUE(mr.sampler);
  EXPECT_EQ(mr.sampler->magFilter, TINYGLTF_TEXTURE_FILTER_NEAREST);
  // Both slots name texture 1 in the file, and comparing pointers shows that they share one object
  // and not two equal copies.
  EXPECT_EQ(clothes.slot(TextureSlotId::kEmission).texture, mr.texture);
  EXPECT_FALSE(clothes.HasOutline());

  // MToon stays MToon, with its outline.
  EXPECT_EQ(byName["Hair"]->params.kind, MaterialKind::kMToon);
  EXPECT_TRUE(byName["Hair"]->params.HasOutline());
}

// Gives the first drawn instance with this name, or null. The pointer does not own the material,
// so it is good only while the avatar lives.
const Material* MaterialNamed(const LoadedVrm& vrm, const std::string& name) {
  for (const auto& r : vrm.renderers())
    for (const auto& mat : r->drawMaterials())
      if (mat->name == name) return mat.get();
  return nullptr;
}

// The typed colours are linear whichever way the file holds them: VRM 0.x's
// sRGB names decoded, VRM 1.0's linear factors exactly, their names (and
// the colour binds driving them) encoded. The two samples hold the same
// colours each its own way, so they import, and change colour, alike; 0.x's
// Skin _Color 0.78 is linear 0.5705.
TEST(Import, ColoursReachTheTypedParametersLinearFromEitherVersion) {
  const std::vector<uint8_t> bytes1 = testing::MakeSampleAvatarVrm1();
  VrmDocument doc1 = ParseVrm(bytes1.data(), bytes1.size());
  Scene scene;
  // Both avatars live in one scene at the same time, so driving one must not depend on the other.
  LoadedVrm v0 = ImportVrm(SampleDocument(), scene);
  LoadedVrm v1 = ImportVrm(doc1, scene);
  const Material* skin = MaterialNamed(v0, "Skin");
  const Material* skin1 = MaterialNamed(v1, "Skin");
  ASSERT_TRUE(skin && skin1);
  // The sRGB curve takes 0.78 to ((0.78 + 0.055) / 1.055)^2.4, about 0.57048. The power is
  // computed in floating point, hence the tolerance.
  EXPECT_NEAR(skin->params.baseColor.x, 0.57048f, 1e-5f);
  EXPECT_FLOAT_EQ(skin->GetColor("_Color").x, 0.78f) << "the name keeps the file's value";
  EXPECT_NEAR(skin1->GetColor("_Color").x, 0.78f, 1e-5f) << "the factor, encoded";
  // No conversion lies between the file's linear factor and the typed parameter, so this one is
  // compared exactly, after the same narrowing to float.
  EXPECT_EQ(skin1->params.baseColor.x, float(doc1.materials[0].base_color_factor[0]));
  // The comparison below runs with angry fully on, so it covers the colours after the binds have
  // acted as well as those that no bind touches.
  for (LoadedVrm* v : {&v0, &v1})
    v->root()->GetComponent<ExpressionController>()->SetValue("angry", 1);
  // Compares component by component; three-part colours are passed with a fixed 1 as the fourth,
  // which then always matches.
  const auto near = [](Vector4 a, Vector4 b) {
    return std::abs(a.x - b.x) < 1e-5f && std::abs(a.y - b.y) < 1e-5f &&
           std::abs(a.z - b.z) < 1e-5f && std::abs(a.w - b.w) < 1e-5f;
  };
  for (const char* name : {"Skin", "Clothes", "Hair", "Highlight", "Lips", "Face", "Blush"}) {
    const Material* a = MaterialNamed(v0, name);
    const Material* b = MaterialNamed(v1, name);
    ASSERT_TRUE(a && b) << name;
    EXPECT_TRUE(near(a->params.baseColor, b->params.baseColor)) << name;
    // The shade colour is dereferenced without a check, so the materials in the list must all have
    // one set.
    const Vector3 sa = *a->params.mtoon.shadeColor, sb = *b->params.mtoon.shadeColor;
    EXPECT_TRUE(near({sa.x, sa.y, sa.z, 1}, {sb.x, sb.y, sb.z, 1})) << name;
    EXPECT_TRUE(near(a->params.outline.color, b->params.outline.color)) << name;
    const Vector3 ea = a->params.emissive, eb = b->params.emissive;
    EXPECT_TRUE(near({ea.x, ea.y, ea.z, 1}, {eb.x, eb.y, eb.z, 1})) << name;
  }
}

// Where a VRM 0.x MToon material names no _Color, the glTF factor stands in:
// linear in the file, so the sRGB name holds it encoded and draws it as is.
// A VRM 1.0 screen-space outline factor pushes that far in normalised
// device coordinates: half of it of the screen height.
TEST(Import, ColourAndOutlineFallbacksKeepTheirMeaning) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  using tinygltf::Value;
  // Linear 0.21404 encodes to sRGB 0.5, so the name and the typed parameter must show clearly
  // different numbers. The alpha of 0.5 is no colour and has to come through unchanged.
  m.materials[0].pbrMetallicRoughness.baseColorFactor = {0.21404, 0.5, 1, 0.5};
  Value::Object vrm = test::ObjectOf(m.extensions["VRM"]);
  Value::Array props = test::ArrayOf(vrm["materialProperties"]);
  Value::Object p = test::ObjectOf(props[0]);
  Value::Object vectors = test::ObjectOf(p["vectorProperties"]);
  // Only _Color goes; the other vectors stay, so the material is still read as MToon with a single
  // name missing.
  vectors.erase("_Color");
  p["vectorProperties"] = Value(vectors);
  props[0] = Value(p);
  vrm["materialProperties"] = Value(props);
  m.extensions["VRM"] = Value(vrm);
  const std::vector<uint8_t> bytes = test::WriteGlb(m);
  VrmDocument doc = ParseVrm(bytes.data(), bytes.size());
  Scene scene;
  LoadedVrm v0 = ImportVrm(doc, scene);
  const Material* skin = MaterialNamed(v0, m.materials[0].name);
  ASSERT_NE(skin, nullptr);
  // The name holds the encoded value and baseColor the linear one. Swapping the two, or encoding
  // twice, would miss these narrow tolerances.
  EXPECT_NEAR(skin->GetColor("_Color").x, 0.5f, 1e-4f);
  EXPECT_NEAR(skin->params.baseColor.x, 0.21404f, 1e-5f);
  EXPECT_NEAR(skin->params.baseColor.y, 0.5f, 1e-5f);
  EXPECT_EQ(skin->params.baseColor.w, 0.5f);

  tinygltf::Model m1 = test::LoadRaw(testing::MakeSampleAvatarVrm1());
  Value::Object x = test::ObjectOf(m1.materials[0].extensions["VRMC_materials_mtoon"]);
  x["outlineWidthMode"] = Value(std::string("screenCoordinates"));
  // Normalised device coordinates run from -1 to 1, so the screen is 2 units high: a factor of
  // 0.02 is 0.02 / 2 = 0.01 of its height.
  x["outlineWidthFactor"] = Value(0.02);
  m1.materials[0].extensions["VRMC_materials_mtoon"] = Value(x);
  const std::vector<uint8_t> bytes1 = test::WriteGlb(m1);
  VrmDocument doc1 = ParseVrm(bytes1.data(), bytes1.size());
  LoadedVrm v1 = ImportVrm(doc1, scene);
  const Material* first = MaterialNamed(v1, m1.materials[0].name);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->params.outline.widthMode, OutlineWidthMode::kScreen);
  EXPECT_FLOAT_EQ(first->params.outline.width, 0.01f);
  // An infinite distance means that no limit is put on the screen-space width.
  EXPECT_EQ(first->params.outline.screenMaxDistance, INFINITY);
}

TEST(Import, DestroyedAvatarAndUnloadUnusedAssetsReturnTheCounts) {
  // Assets left resident by earlier tests are dropped first. Otherwise the unload inside the loop
  // would take them away too, and the counts would end below the starting point.
  UnloadUnusedAssets();
  const AssetCounts before = LiveAssets();
  Scene scene;
  const size_t objects = scene.ObjectCount();
  // Several rounds against the same starting counts would reveal a remainder that grows with each
  // import.
  for (int round = 0; round < 3; ++round) {
    LoadedVrm vrm = ImportVrm(SampleDocument(), scene);
    EXPECT_GT(LiveAssets().total(), before.total());
    scene.Destroy(vrm.root());
    // The checks on the root and the object count come after the flush, which completes the
    // destruction that Destroy asked for.
    scene.FlushDestroyed();
    EXPECT_EQ(vrm.root(), nullptr);
    vrm.ShowMeshes();  // harmless once gone
    EXPECT_EQ(scene.ObjectCount(), objects);
    // Resident until unloaded.
    EXPECT_GT(LiveAssets().total(), before.total());
    // The LoadedVrm is still in scope here, so the counts also show that holding it does not keep
    // a destroyed avatar's assets alive.
    UnloadUnusedAssets();
    const AssetCounts after = LiveAssets();
    EXPECT_EQ(after.meshes, before.meshes);
    EXPECT_EQ(after.textures, before.textures);
    EXPECT_EQ(after.materials, before.materials);
  }
}

TEST(Import, FailedImportLeavesNothingBehind) {
  // The spoil functions are lambdas without captures, which convert to plain function pointers. An
  // empty message is found in any text, so such a case checks only that an Error is thrown.
  struct Case {
    const char* what;
    void (*spoil)(VrmDocument&);
    const char* message;
  };
  const Case cases[] = {
      {"expression bind past the meshes",
       [](VrmDocument& d) {
         // The 99 is the mesh index, far past the sample's meshes.
         d.expressions[0].binds.push_back({99, 0, 1});
       },
       "out of range"},
      {"skin joint past the nodes", [](VrmDocument& d) { d.skins[0].joints[0] = 5000; }, "joints"},
      {"primitive material past the materials",
       [](VrmDocument& d) { d.meshes[0].primitives[0].material = 77; }, "material"},
      {"index past the vertices",
       [](VrmDocument& d) { d.meshes[0].primitives[0].indices[0] = 1u << 30; }, "out of range"},
      {"image that does not decode",
       [](VrmDocument& d) {
         // The shared document already holds decoded pixels, so these are cleared as well; ten
         // bytes are then all that is left to decode.
         d.images[0].rgba.clear();
         d.images[0].encoded.resize(10);
       },
       ""},
  };
  UnloadUnusedAssets();
  const AssetCounts before = LiveAssets();
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A copy, since spoiling the shared document would break the tests that run after this one.
    VrmDocument doc = SampleDocument();
    k.spoil(doc);
    Scene scene;
    // An unrelated object stands in the scene beforehand, so that the clean-up can be seen to
    // remove what the import made and nothing else.
    scene.CreateObject("previous avatar");
    try {
      ImportVrm(doc, scene);
      ADD_FAILURE() << "no failure";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
    scene.FlushDestroyed();
    EXPECT_EQ(scene.ObjectCount(), 1u);
    // No unload is called before this count: unlike a destroyed avatar, a failed import must not
    // leave its assets resident.
    EXPECT_EQ(LiveAssets().total(), before.total());
  }
}

class LoaderTest : public ::testing::Test {
 protected:
  // Declared before dir, which is a reference to this folder's path and needs it to exist first.
  velto_test::TempFolder folder;
  const std::filesystem::path& dir = folder.path();
  // The stream is a temporary that closes at the end of its statement, so the bytes are written
  // out before the path is returned.
  std::string Write(const char* name, const std::vector<uint8_t>& bytes) {
    const auto p = dir / name;
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return p.string();
  }
};

// The importer's load moves the data's pixels and vertices into the avatar
// instead of copying them: what it makes equals an import of the same data,
// and it loads once.
TEST_F(LoaderTest, TheImportersLoadEqualsAnImportOfTheSameData) {
  VrmDocument doc = ParseVrm(test::SampleBytes().data(), test::SampleBytes().size());
  DecodeVrmImages(doc, 1);
  Scene copied_scene, moved_scene;
  // The document is passed as it is and stays usable, so this import has to copy the pixels and
  // vertices. It serves as the reference for the moving load.
  const LoadedVrm copied = ImportVrm(doc, copied_scene);
  VrmImporter importer(ParseVrm(test::SampleBytes().data(), test::SampleBytes().size()));
  const LoadedVrm moved = importer.LoadSync(moved_scene);
  // The first load gave the data away, so a second must throw and not build an avatar from emptied
  // vectors.
  EXPECT_THROW(importer.LoadSync(moved_scene), Error);
  ASSERT_EQ(copied.renderers().size(), moved.renderers().size());
  size_t meshes = 0, textures = 0;
  for (size_t i = 0; i < copied.renderers().size(); ++i) {
    auto* a = dynamic_cast<SkinnedMeshRenderer*>(copied.renderers()[i].get());
    auto* b = dynamic_cast<SkinnedMeshRenderer*>(moved.renderers()[i].get());
    // Renderers are compared pairwise by index, so both loads must create them in the same order
    // and of the same type.
    ASSERT_EQ(a == nullptr, b == nullptr);
    if (a != nullptr) {
      const Mesh& x = *a->mesh();
      const Mesh& y = *b->mesh();
      EXPECT_EQ(x.positions, y.positions);
      EXPECT_EQ(x.normals, y.normals);
      EXPECT_EQ(x.uvs, y.uvs);
      EXPECT_EQ(x.joints, y.joints);
      EXPECT_EQ(x.weights, y.weights);
      EXPECT_EQ(x.indices, y.indices);
      ASSERT_EQ(x.morphTargets.size(), y.morphTargets.size());
      for (size_t t = 0; t < x.morphTargets.size(); ++t) {
        EXPECT_EQ(x.morphTargets[t].positionDeltas, y.morphTargets[t].positionDeltas);
      }
      ++meshes;
    }
    const auto& ma = a != nullptr ? a->sharedMaterials() : copied.renderers()[i]->sharedMaterials();
    const auto& mb = b != nullptr ? b->sharedMaterials() : moved.renderers()[i]->sharedMaterials();
    ASSERT_EQ(ma.size(), mb.size());
    for (size_t m = 0; m < ma.size(); ++m) {
      const auto ta = ma[m]->GetTexture("_MainTex");
      const auto tb = mb[m]->GetTexture("_MainTex");
      ASSERT_EQ(ta == nullptr, tb == nullptr);
      if (ta == nullptr) continue;
      EXPECT_EQ(ta->image().rgba, tb->image().rgba);
      // Two empty pictures would be equal as well; this makes sure that pixels really arrived.
      EXPECT_FALSE(ta->image().rgba.empty());
      ++textures;
    }
  }
  // Meshes and textures without a counterpart to compare are skipped above, so the counters guard
  // against a run that compared nothing.
  EXPECT_GT(meshes, 0u);
  EXPECT_GT(textures, 0u);
}

TEST_F(LoaderTest, LoadsAFileStepByStep) {
  const std::string path = Write("sample.vrm", test::SampleBytes());
  Scene scene;
  GltfData data = ParseGltfFile(path);
  VrmImporter importer(BuildVrmData(data));
  LoadedVrm vrm = importer.LoadSync(scene);
  data.Dispose();
  // Dispose may be called twice, here on the data and below on the importer; the second call must
  // do nothing.
  data.Dispose();
  importer.Dispose();
  importer.Dispose();
  EXPECT_THROW(importer.LoadSync(scene), Error);
  // Disposed data is refused with an Error, not turned into an empty document.
  EXPECT_THROW(BuildVrmData(data), Error);
  // The avatar is inspected only after both the data and the importer were disposed, so it must
  // not depend on either.
  ASSERT_NE(vrm.root(), nullptr);
  EXPECT_NE(vrm.root()->GetComponent<HumanoidSkeleton>(), nullptr);
  for (const auto& r : vrm.renderers()) EXPECT_FALSE(r->enabled());
  vrm.ShowMeshes();
  for (const auto& r : vrm.renderers()) EXPECT_TRUE(r->enabled());
}

// Every picture's texture, in renderer and slot order.
std::vector<const std::vector<uint8_t>*> MainTextures(const LoadedVrm& vrm) {
  std::vector<const std::vector<uint8_t>*> out;
  for (const auto& r : vrm.renderers()) {
    for (const auto& m : r->sharedMaterials()) {
      const auto t = m->GetTexture("_MainTex");
      // A slot without a texture adds a null entry, which keeps the two lists aligned by index.
      // The pointers lead into the textures' own pixels and last only as long as those do.
      out.push_back(t ? &t->image().rgba : nullptr);
    }
  }
  return out;
}

// Built in place, the data keeps only where each picture lies in the file,
// and the load with that file makes what the copying load makes.
TEST_F(LoaderTest, InPlaceDataDecodesThePicturesWhereTheyLieInTheFile) {
  const GltfData data{test::SampleBytes()};
  const VrmDocument copied = BuildVrmData(data);
  VrmDocument in_place = BuildVrmDataInPlace(data);
  ASSERT_EQ(copied.images.size(), in_place.images.size());
  ASSERT_GT(in_place.images.size(), 0u);
  // The document records the size of the file it was built from, and the size of the bytes handed
  // to the load can be held against it.
  EXPECT_EQ(in_place.images_in_file, data.bytes.size());
  for (size_t i = 0; i < in_place.images.size(); ++i) {
    const VrmImage& img = in_place.images[i];
    EXPECT_TRUE(img.encoded.empty());
    // The range is asserted before iterators are formed from it, since a range past the end would
    // be undefined behaviour.
    ASSERT_LE(img.file_offset + img.file_size, data.bytes.size());
    const auto at = data.bytes.begin() + std::ptrdiff_t(img.file_offset);
    EXPECT_EQ(std::vector<uint8_t>(at, at + std::ptrdiff_t(img.file_size)),
              copied.images[i].encoded);
  }
  Scene copied_scene, in_place_scene;
  // The importer takes a copy, while the in-place document below is moved in. The comparison of
  // the encoded bytes is finished by then.
  VrmImporter copying(copied);
  const LoadedVrm a = copying.LoadSync(copied_scene);
  VrmImporter reading(std::move(in_place));
  // The file's bytes are passed again because the document carries only offsets and sizes, and
  // data must still be undisposed at this point.
  const LoadedVrm b = reading.LoadSync(in_place_scene, data);
  const auto ta = MainTextures(a), tb = MainTextures(b);
  ASSERT_EQ(ta.size(), tb.size());
  size_t textures = 0;
  for (size_t i = 0; i < ta.size(); ++i) {
    ASSERT_EQ(ta[i] == nullptr, tb[i] == nullptr);
    if (ta[i] == nullptr) continue;
    EXPECT_FALSE(ta[i]->empty());
    EXPECT_EQ(*ta[i], *tb[i]);
    ++textures;
  }
  EXPECT_GT(textures, 0u);
}

// Data built in place never reads bytes it was not given: a load without
// the file, after it was disposed, or with another one is refused before
// anything is made, and the importer still loads with the right file.
TEST_F(LoaderTest, InPlaceDataLoadsOnlyWithItsFile) {
  const GltfData data{test::SampleBytes()};
  GltfData disposed{test::SampleBytes()};
  disposed.Dispose();
  std::vector<uint8_t> longer = test::SampleBytes();
  // Everything up to the old end is unchanged, so the picture offsets would still lie in range and
  // point at the right bytes. The file differs only in its length, which must be enough to refuse
  // it.
  longer.resize(longer.size() + 64);
  const GltfData other{longer};
  struct Case {
    const char* what;
    const GltfData* with;  // nullptr: LoadSync(scene)
  };
  const Case cases[] = {{"no file", nullptr}, {"disposed", &disposed}, {"another file", &other}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Scene scene;
    VrmImporter importer(BuildVrmDataInPlace(data));
    try {
      if (k.with == nullptr) {
        importer.LoadSync(scene);
      } else {
        importer.LoadSync(scene, *k.with);
      }
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find("file's bytes"), std::string::npos) << e.what();
    }
    scene.FlushDestroyed();
    // Zero objects after a refused load shows that the check comes before the scene is touched.
    EXPECT_EQ(scene.ObjectCount(), 0u);
    // The same importer is used again: a refusal must not use up its data, as a successful load
    // does.
    EXPECT_NE(importer.LoadSync(scene, data).root(), nullptr);
  }
}

// A picture that does not decode fails the in-place load as it fails the
// copying one.
TEST_F(LoaderTest, InPlaceDataFailsABrokenPictureWithTheSameMessage) {
  GltfData data{test::SampleBytes()};
  {
    // A throwaway document tells where the first picture lies in the file. It is built before the
    // damage and dropped at the end of the block.
    const VrmDocument probe = BuildVrmDataInPlace(data);
    ASSERT_GT(probe.images.size(), 0u);
    const VrmImage& img = probe.images[0];
    // Overwriting at most the first 32 bytes ruins the picture's header but leaves the container's
    // structure and sizes intact, so parsing still succeeds and the failure comes from decoding.
    // Both loads below read these same damaged bytes.
    std::fill_n(data.bytes.begin() + std::ptrdiff_t(img.file_offset),
                std::min<size_t>(img.file_size, 32), uint8_t{0xEE});
  }
  // Returns the error's text, or "loaded" when nothing was thrown, so an unexpected success shows
  // up as a readable difference in the checks below.
  auto message = [&](bool in_place) {
    Scene scene;
    VrmImporter importer(in_place ? BuildVrmDataInPlace(data) : BuildVrmData(data));
    try {
      importer.LoadSync(scene, data);
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("loaded");
  };
  const std::string copied = message(false);
  // The message has to name the damaged picture by its index. This is checked on the copying load,
  // and the comparison that follows extends it to the in-place one.
  EXPECT_NE(copied.find("images[0]"), std::string::npos) << copied;
  EXPECT_EQ(message(true), copied);
}

TEST_F(LoaderTest, BadFilesFailWithAMessage) {
  std::vector<uint8_t> truncated = test::SampleBytes();
  truncated.resize(truncated.size() / 2);
  std::vector<uint8_t> badMagic = test::SampleBytes();
  badMagic[0] = 'X';
  // The cap is the largest file size the load accepts. 512 << 20 is 536870912 bytes, or 512 MiB,
  // far above what these files need, so only the last case is refused for its size.
  struct Case {
    std::string path;
    const char* message;
    size_t cap;
  };
  // The cases cover a path that does not exist, a directory, text, a wrong first byte, a file cut
  // in half and a good file over its cap. The sample must be larger than 1000 bytes for the last
  // one to fail.
  const Case cases[] = {
      {(dir / "missing.vrm").string(), "missing.vrm", size_t{512} << 20},
      {dir.string(), "", size_t{512} << 20},
      {Write("text.vrm", {'h', 'e', 'l', 'l', 'o'}), "glTF", size_t{512} << 20},
      {Write("magic.vrm", badMagic), "glTF", size_t{512} << 20},
      {Write("half.vrm", truncated), "", size_t{512} << 20},
      {Write("big.vrm", test::SampleBytes()), "", 1000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.path);
    Scene scene;
    VrmLoadOptions options;
    options.limits.max_file_bytes = k.cap;
    try {
      LoadVrmFile(k.path, scene, options);
      ADD_FAILURE() << "loaded";
    } catch (const Error& e) {
      // Needed beside the search below, because an empty expected text is found even in an empty
      // message.
      EXPECT_GT(std::string(e.what()).size(), 0u);
      EXPECT_NE(std::string(e.what()).find(k.message), std::string::npos) << e.what();
    }
    scene.FlushDestroyed();
    // Wherever the load stopped, the scene must end up as empty as it began.
    EXPECT_EQ(scene.ObjectCount(), 0u);
  }
}

}  // namespace
}  // namespace velto
