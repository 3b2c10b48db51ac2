// VRM 1.0 read onto the VRM 0.x data: the sample in both versions gives the
// same avatar in the module's frame, and the rest pose is undone without
// moving anything.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "math/matrix.h"
#include "platform/base/error.h"
#include "platform/vrm/vrm_document.h"
#include "platform/vrm/vrm_import.h"
#include "vrm_test_util.h"

namespace velto {
namespace {

using Bytes = std::vector<uint8_t>;

const Bytes& Sample1Bytes() {
  static const Bytes bytes = testing::MakeSampleAvatarVrm1();
  return bytes;
}
const VrmDocument& Doc0() {
  static const VrmDocument d = ParseVrm(test::SampleBytes().data(), test::SampleBytes().size());
  return d;
}
const VrmDocument& Doc1() {
  static const VrmDocument d = ParseVrm(Sample1Bytes().data(), Sample1Bytes().size());
  return d;
}

Bytes Edited(const std::function<void(tinygltf::Model&)>& edit) {
  tinygltf::Model m = test::LoadRaw(Sample1Bytes());
  edit(m);
  return test::WriteGlb(m);
}

// World placement of a node from its document's local ones.
Matrix4x4 World(const VrmDocument& d, int node) {
  Matrix4x4 m;
  for (int k = node; k >= 0; k = d.nodes[size_t(k)].parent) {
    const VrmNode& n = d.nodes[size_t(k)];
    m = Matrix4x4::TRS(n.translation, n.rotation, n.scale) * m;
  }
  return m;
}

void ExpectNear(const std::vector<float>& a, const std::vector<float>& b, float tolerance,
                const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  float worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  EXPECT_LE(worst, tolerance) << what;
}

TEST(Vrm1Document, TheSampleInBothVersionsIsOneAvatarInTheModulesFrame) {
  const VrmDocument& a = Doc0();
  const VrmDocument& b = Doc1();
  EXPECT_EQ(a.vrm_major, 0);
  EXPECT_EQ(b.vrm_major, 1);
  EXPECT_EQ(b.spec_version, "1.0");
  EXPECT_TRUE(b.warnings.empty());
  // The mirror in x of a model turned half round is the mirror in z.
  ASSERT_EQ(a.meshes.size(), b.meshes.size());
  for (size_t m = 0; m < a.meshes.size(); ++m) {
    for (size_t p = 0; p < a.meshes[m].primitives.size(); ++p) {
      const VrmPrimitive& x = a.meshes[m].primitives[p];
      const VrmPrimitive& y = b.meshes[m].primitives[p];
      ExpectNear(x.positions, y.positions, 1e-6f, a.meshes[m].name + " positions");
      ExpectNear(x.normals, y.normals, 1e-6f, a.meshes[m].name + " normals");
      EXPECT_EQ(x.indices, y.indices) << a.meshes[m].name;
    }
  }
  // Every bone where the VRM 0.x one is, without a rest rotation, under the
  // same name (the thumbs' VRM 1.0 names included).
  for (HumanBone bone : AllHumanBones()) {
    const int i = a.humanoid.node(bone), j = b.humanoid.node(bone);
    ASSERT_GE(j, 0) << HumanBoneName(bone);
    EXPECT_EQ(a.nodes[size_t(i)].name, b.nodes[size_t(j)].name);
    const Vector3 p = World(a, i).MultiplyPoint({}), q = World(b, j).MultiplyPoint({});
    EXPECT_LT(Distance(p, q), 1e-5f) << HumanBoneName(bone);
    EXPECT_LT(Angle(b.nodes[size_t(j)].rotation, Quaternion::Identity()), 1e-3f)
        << HumanBoneName(bone);
  }
  // The humanoid's joints bound alike; the spring nodes after them keep
  // their rest rotations, each bound where it rests.
  const auto humanoid = [](const VrmDocument& d) {
    return std::vector<float>(d.skins[0].inverse_bind_matrices.begin(),
                              d.skins[0].inverse_bind_matrices.begin() + kHumanBoneCount * 16);
  };
  ExpectNear(humanoid(a), humanoid(b), 1e-5f, "inverse bind matrices");
  ASSERT_EQ(a.skins[0].joints.size(), b.skins[0].joints.size());
  for (size_t j = kHumanBoneCount; j < a.skins[0].joints.size(); ++j) {
    for (const VrmDocument* d : {&a, &b}) {
      Matrix4x4 ibm;
      std::copy_n(&d->skins[0].inverse_bind_matrices[j * 16], 16, ibm.m.begin());
      const Matrix4x4 bound = World(*d, d->skins[0].joints[j]) * ibm;
      ExpectNear(std::vector<float>(bound.m.begin(), bound.m.end()),
                 {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, 1e-5f,
                 d->nodes[size_t(d->skins[0].joints[j])].name);
    }
    EXPECT_LT(Distance(World(a, a.skins[0].joints[j]).MultiplyPoint({}),
                       World(b, b.skins[0].joints[j]).MultiplyPoint({})),
              1e-5f);
  }
  // The same expressions, bound alike at 0..1; surprise under both names.
  ASSERT_EQ(a.expressions.size(), b.expressions.size());
  for (const VrmExpression& e : a.expressions) {
    const VrmExpression* f = e.preset == ExpressionPreset::unknown ? b.FindExpression("surprised")
                                                                   : b.FindExpression(e.preset);
    ASSERT_TRUE(f) << e.name;
    ASSERT_EQ(f->binds.size(), e.binds.size());
    EXPECT_EQ(f->binds[0].weight, e.binds[0].weight);
    EXPECT_EQ(f->binds[0].morph_index, e.binds[0].morph_index);
    EXPECT_EQ(f->is_binary, e.is_binary);
    EXPECT_EQ(f->material_values.size(), e.material_values.size()) << e.name;
  }
  EXPECT_EQ(b.FindExpression("surprised")->aliases, std::vector<std::string>{"Surprise"});
  // MToon 1.0 with widths in metres; a lookAt of the bone kind.
  ASSERT_TRUE(b.materials[0].has_mtoon1);
  EXPECT_FLOAT_EQ(b.materials[0].mtoon1.outline_width, 0.0008f);
  EXPECT_EQ(b.materials[0].mtoon1.outline_width_mode, "worldCoordinates");
  EXPECT_EQ(b.look_at.type, VrmLookAt::Type::kBone);
  EXPECT_FLOAT_EQ(b.look_at.horizontal_outer.output_scale, 180);
}

// A mesh drawn at a bone's node (no skin) keeps its place when the bone
// loses its rest rotation; the other user of the mesh keeps it unchanged.
TEST(Vrm1Document, ARigidMeshOnABoneIsTurnedWithItsNode) {
  // Hair, also drawn skinned by its own root node, on the head itself.
  const Bytes bytes =
      Edited([](tinygltf::Model& m) { m.nodes[size_t(test::NodeIndex(m, "Head"))].mesh = 2; });
  const VrmDocument doc = ParseVrm(bytes.data(), bytes.size());
  const int clip = doc.FindNode("Head");
  ASSERT_GE(clip, 0);
  EXPECT_NE(doc.nodes[size_t(clip)].mesh, 2);  // a copy of its own
  ExpectNear(doc.meshes[2].primitives[0].positions, Doc1().meshes[2].primitives[0].positions, 0,
             "the skinned hair");
  // Where the file's transforms put the clip's vertices.
  tinygltf::Model m = test::LoadRaw(bytes);
  Matrix4x4 file;
  std::vector<int> parent(m.nodes.size(), -1);
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    for (int c : m.nodes[i].children) parent[size_t(c)] = int(i);
  }
  for (int k = test::NodeIndex(m, "Head"); k >= 0; k = parent[size_t(k)]) {
    const tinygltf::Node& n = m.nodes[size_t(k)];
    Vector3 t, s = Vector3::One();
    Quaternion r;
    if (!n.translation.empty())
      t = {float(n.translation[0]), float(n.translation[1]), float(n.translation[2])};
    if (!n.rotation.empty()) {
      r = Quaternion(float(n.rotation[0]), float(n.rotation[1]), float(n.rotation[2]),
                     float(n.rotation[3]));
    }
    file = Matrix4x4::TRS(t, r, s) * file;
  }
  const std::vector<float>& mine =
      doc.meshes[size_t(doc.nodes[size_t(clip)].mesh)].primitives[0].positions;
  // The hair as the file holds it, in the module's frame: the skinned one
  // is not turned.
  const std::vector<float>& hair = Doc1().meshes[2].primitives[0].positions;
  const Matrix4x4 world = World(doc, clip);
  float worst = 0;
  for (size_t v = 0; v + 2 < hair.size(); v += 3) {
    // raw is in the module's frame: back to the file's to place it.
    const Vector3 expected = file.MultiplyPoint({-hair[v], hair[v + 1], hair[v + 2]});
    const Vector3 got = world.MultiplyPoint({mine[v], mine[v + 1], mine[v + 2]});
    worst = std::max(worst, Distance({-expected.x, expected.y, expected.z}, got));
  }
  EXPECT_LT(worst, 1e-5f);
}

TEST(Vrm1Document, AHumanoidBoneWithANegativeScaleIsRefused) {
  const Bytes bytes = Edited([](tinygltf::Model& m) {
    m.nodes[size_t(test::NodeIndex(m, "LeftLowerArm"))].scale = {-1, 1, 1};
  });
  try {
    (void)ParseVrm(bytes.data(), bytes.size());
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("\"LeftLowerArm\": scale (-1"), std::string::npos)
        << e.what();
  }
}

// A humanoid map whose order is not the skeleton's loads with a warning; a
// parent the map leaves out stands for its own parent.
TEST(VrmHumanoid, AMapOutOfTheSkeletonsOrderLoadsWithAWarning) {
  using tinygltf::Value;
  auto swapped = [](const Bytes& sample) {
    tinygltf::Model m = test::LoadRaw(sample);
    const int hips = test::NodeIndex(m, "Hips"), head = test::NodeIndex(m, "Head");
    auto swap = [&](Value& bone) {
      Value::Object b = test::ObjectOf(bone);
      const int node = b["node"].GetNumberAsInt();
      b["node"] = Value(node == hips ? head : node == head ? hips : node);
      bone = Value(b);
    };
    if (m.extensions.count("VRMC_vrm")) {
      Value::Object vrm = test::ObjectOf(m.extensions["VRMC_vrm"]);
      Value::Object humanoid = test::ObjectOf(vrm["humanoid"]);
      Value::Object bones = test::ObjectOf(humanoid["humanBones"]);
      swap(bones["hips"]);
      swap(bones["head"]);
      humanoid["humanBones"] = Value(bones);
      vrm["humanoid"] = Value(humanoid);
      m.extensions["VRMC_vrm"] = Value(vrm);
    } else {
      Value::Object vrm = test::ObjectOf(m.extensions["VRM"]);
      Value::Object humanoid = test::ObjectOf(vrm["humanoid"]);
      Value::Array bones = test::ArrayOf(humanoid["humanBones"]);
      for (Value& b : bones) swap(b);
      humanoid["humanBones"] = Value(bones);
      vrm["humanoid"] = Value(humanoid);
      m.extensions["VRM"] = Value(vrm);
    }
    return test::WriteGlb(m);
  };
  const std::string warning =
      "humanoid: the humanoid's order is not the skeleton's (\"leftUpperLeg\" (nodes[2] "
      "\"LeftUpperLeg\") is not below \"hips\" (nodes[11] \"Head\"); \"rightUpperLeg\" (nodes[3] "
      "\"RightUpperLeg\") is not below \"hips\" (nodes[11] \"Head\"); \"spine\" (nodes[8] "
      "\"Spine\") is not below \"hips\" (nodes[11] \"Head\"); and 1 more); the avatar may move "
      "the wrong parts";
  for (const Bytes* sample : {&test::SampleBytes(), &Sample1Bytes()}) {
    const Bytes bytes = swapped(*sample);
    const VrmDocument d = ParseVrm(bytes.data(), bytes.size());
    EXPECT_EQ(std::count(d.warnings.begin(), d.warnings.end(), warning), 1) << d.warnings.size();
  }
  EXPECT_TRUE(Doc0().warnings.empty());
  const Bytes neckless = Edited([](tinygltf::Model& m) {
    Value::Object vrm = test::ObjectOf(m.extensions["VRMC_vrm"]);
    Value::Object humanoid = test::ObjectOf(vrm["humanoid"]);
    Value::Object bones = test::ObjectOf(humanoid["humanBones"]);
    bones.erase("neck");
    humanoid["humanBones"] = Value(bones);
    vrm["humanoid"] = Value(humanoid);
    m.extensions["VRMC_vrm"] = Value(vrm);
  });
  EXPECT_TRUE(ParseVrm(neckless.data(), neckless.size()).warnings.empty());
}

// The extensions read here may be required; springs and constraints, which
// are not read yet, may be carried.
TEST(Vrm1Document, RequiredExtensionsItReadsAreAccepted) {
  const Bytes bytes = Edited([](tinygltf::Model& m) {
    m.extensionsRequired = {"VRMC_vrm", "VRMC_materials_mtoon", "KHR_texture_transform"};
    m.extensionsUsed.push_back("VRMC_springBone");
    m.extensions["VRMC_springBone"] = tinygltf::Value(
        tinygltf::Value::Object{{"specVersion", tinygltf::Value(std::string("1.0"))}});
  });
  EXPECT_NO_THROW((void)ParseVrm(bytes.data(), bytes.size()));
}

TEST(Vrm1Names, TheThumbsAreRenamedAndTheRestKeepTheirNames) {
  EXPECT_EQ(Vrm1HumanBoneName(HumanBone::leftThumbProximal), "leftThumbMetacarpal");
  EXPECT_EQ(Vrm1HumanBoneName(HumanBone::rightThumbIntermediate), "rightThumbProximal");
  EXPECT_EQ(Vrm1HumanBoneName(HumanBone::leftThumbDistal), "leftThumbDistal");
  EXPECT_EQ(ParseVrm1HumanBone("leftThumbProximal"), HumanBone::leftThumbIntermediate);
  EXPECT_EQ(ParseVrm1HumanBone("leftThumbIntermediate"), std::nullopt);
  EXPECT_EQ(ParseVrm1HumanBone("LeftUpperArm"), std::nullopt);  // case-sensitive
  for (HumanBone b : AllHumanBones()) EXPECT_EQ(ParseVrm1HumanBone(Vrm1HumanBoneName(b)), b);
  EXPECT_EQ(RequiredVrm1HumanBones().size(), 15u);
  for (HumanBone b : RequiredVrm1HumanBones()) {
    EXPECT_TRUE(IsRequiredHumanBone(b));
    EXPECT_NE(b, HumanBone::chest);
    EXPECT_NE(b, HumanBone::neck);
  }
  EXPECT_EQ(ParseVrm1ExpressionPreset("happy"), ExpressionPreset::joy);
  EXPECT_EQ(ParseVrm1ExpressionPreset("blinkLeft"), ExpressionPreset::blink_l);
  EXPECT_EQ(ParseVrm1ExpressionPreset("surprised"), std::nullopt);
  EXPECT_EQ(ParseVrm1ExpressionPreset("joy"), std::nullopt);
  for (ExpressionPreset p : AllExpressionPresets()) {
    if (p != ExpressionPreset::unknown) {
      EXPECT_EQ(ParseVrm1ExpressionPreset(Vrm1ExpressionPresetName(p)), p);
    }
  }
}

}  // namespace
}  // namespace velto
