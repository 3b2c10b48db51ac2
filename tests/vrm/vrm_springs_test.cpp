// Spring bones and node constraints read from the sample avatars' files:
// the two versions of one chain move alike, the hair trails a head turn and
// settles, and hostile settings load an avatar that stays finite, each
// fault told in one log line.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <variant>
#include <vector>

#include "math/matrix.h"
#include "platform/anim/humanoid.h"
#include "platform/anim/secondary_motion.h"
#include "platform/base/log.h"
#include "platform/vrm/vrm_import.h"
#include "testing/sample_avatar.h"
#include "vrm/vrm_test_util.h"

namespace velto {
namespace {

using tinygltf::Value;
using Bytes = std::vector<uint8_t>;

const Bytes& Sample1Bytes() {
  static const Bytes bytes = testing::MakeSampleAvatarVrm1();
  return bytes;
}

// An avatar loaded as the module loads it (warnings logged), its secondary
// motion built, in a scene of its own.
struct Loaded {
  Scene scene;
  VrmDocument doc;
  LoadedVrm vrm;
  SecondaryMotion* motion = nullptr;
  Transform* head = nullptr;

  explicit Loaded(const Bytes& bytes) {
    GltfData data;
    data.bytes = bytes;
    doc = BuildVrmData(data);
    vrm = ImportVrm(doc, scene);
    motion = vrm.root()->GetComponent<SecondaryMotion>();
    if (motion) motion->Build();
    head = vrm.root()->GetComponent<HumanoidSkeleton>()->GetBoneTransform(HumanBone::head);
  }
  Transform* Node(const std::string& name) const {
    for (const Ref<GameObject>& o : vrm.nodes()) {
      if (o && o->name() == name) return o->transform();
    }
    return nullptr;
  }
  void Step(int n = 1) {
    for (int i = 0; i < n; ++i) motion->Evaluate(0.02f);
  }
};

// Edits a value down a path of keys and indices.
using Path = std::vector<std::variant<std::string, int>>;
void Edit(Value& v, const Path& path, const std::function<void(Value&)>& change, size_t at = 0) {
  if (at == path.size()) return change(v);
  if (const auto* key = std::get_if<std::string>(&path[at])) {
    Value::Object o = test::ObjectOf(v);
    Edit(o[*key], path, change, at + 1);
    v = Value(std::move(o));
  } else {
    Value::Array a = test::ArrayOf(v);
    Edit(a.at(size_t(std::get<int>(path[at]))), path, change, at + 1);
    v = Value(std::move(a));
  }
}
void Set(Value& v, const Path& path, Value to) {
  Edit(v, path, [&](Value& e) { e = to; });
}
int NodeIndex(const tinygltf::Model& m, const std::string& name) {
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    if (m.nodes[i].name == name) return int(i);
  }
  throw std::runtime_error("no node " + name);
}
// Each node's parent in the raw file, -1 for a root.
std::vector<int> Parents(const tinygltf::Model& m) {
  std::vector<int> parent(m.nodes.size(), -1);
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    for (int c : m.nodes[i].children) parent[size_t(c)] = int(i);
  }
  return parent;
}
Value& Vrm0(tinygltf::Model& m) { return m.extensions["VRM"]; }
const Path kGroups = {"secondaryAnimation", "boneGroups"};
Path Group(int g, const std::string& key) { return {"secondaryAnimation", "boneGroups", g, key}; }

// ------------------------------------------------------------ the samples

// The hair's and the ribbon's nodes where the springs put them, world space.
std::vector<Vector3> Tails(const Loaded& a) {
  std::vector<Vector3> out;
  for (const char* name : {"HairLeft1", "HairLeft2", "HairBack1", "HairBack2", "HairRight1",
                           "HairRight2", "Ribbon1", "Ribbon2", "Ribbon3"}) {
    const Transform* t = a.Node(name);
    out.push_back(t ? t->position() : Vector3{1e9f, 0, 0});
  }
  return out;
}

TEST(SampleSprings, TheVrm0AndVrm1ChainsMoveAlike) {
  Loaded a(test::SampleBytes()), b(Sample1Bytes());
  ASSERT_TRUE(a.motion && b.motion);
  // 0.x: each node a joint (the ends with a virtual tail); 1.0: each node
  // but a chain's last.
  EXPECT_EQ(a.motion->springBones().JointCount(), 13u);
  EXPECT_EQ(b.motion->springBones().JointCount(), 9u);
  EXPECT_EQ(b.motion->nodeConstraints().size(), 2u);
  // The head's spheres where each other's are: 0.x offsets as stored, 1.0
  // ones mirrored and taken along when the head lost its rest rotation.
  ASSERT_EQ(a.doc.springs.colliders.size(), 2u);
  ASSERT_EQ(b.doc.springs.colliders.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    const VrmSpringCollider &x = a.doc.springs.colliders[i], &y = b.doc.springs.colliders[i];
    EXPECT_LT(Distance(a.vrm.nodes()[size_t(x.node)]->transform()->TransformPoint(x.offset),
                       b.vrm.nodes()[size_t(y.node)]->transform()->TransformPoint(y.offset)),
              1e-5f);
    // Inside the head, the smaller one at its back (velto's -z).
    EXPECT_LT(Distance(a.head->TransformPoint(x.offset), a.head->position() + Vector3{0, 0.1f, 0}),
              0.06f);
  }
  EXPECT_LT(a.doc.springs.colliders[1].offset.z, -0.02f);
  // Where the nodes would be, were the hair rigid on the head.
  std::vector<Vector3> rigid;
  for (const Vector3& p : Tails(a)) rigid.push_back(a.head->InverseTransformPoint(p));
  float most = 0;
  for (int step = 0; step < 120; ++step) {
    const Quaternion turn = FromEuler(10 * std::sin(step * 0.15f), 50 * std::sin(step * 0.1f), 0);
    a.head->SetLocalRotation(turn);
    b.head->SetLocalRotation(turn);
    a.Step();
    b.Step();
    const std::vector<Vector3> x = Tails(a), y = Tails(b);
    for (size_t i = 0; i < x.size(); ++i) {
      ASSERT_LT(Distance(x[i], y[i]), 1e-4f) << "node " << i << ", step " << step;
      most = std::max(most, Distance(x[i], a.head->TransformPoint(rigid[i])));
    }
  }
  EXPECT_GT(most, 0.02f);  // and they swing
}

// The hair's tip seen from the head: where it hangs, settled.
Vector3 TipFromHead(const Loaded& a) {
  return a.head->InverseTransformPoint(a.Node("HairBack2")->position());
}

TEST(SampleSprings, TheHairTipTrailsAHeadTurnThenSettles) {
  for (const Bytes* bytes : {&test::SampleBytes(), &Sample1Bytes()}) {
    Loaded a(*bytes);
    a.Step(200);
    const Vector3 settled = TipFromHead(a);
    a.Step();
    ASSERT_LT(Distance(TipFromHead(a), settled), 1e-4f);
    a.head->SetLocalRotation(FromEuler(0, 45, 0));
    float lag = 0;
    for (int i = 0; i < 10; ++i) {
      a.Step();
      lag = std::max(lag, Distance(TipFromHead(a), settled));
    }
    EXPECT_GT(lag, 0.02f);
    a.Step(150);
    EXPECT_LT(Distance(TipFromHead(a), settled), 2e-3f);
  }
}

TEST(SampleSprings, TheVrm1ConstraintsResolve) {
  Loaded b(Sample1Bytes());
  Transform* twist = b.Node("LeftLowerArmTwist");
  Transform* badge = b.Node("ChestBadge");
  Transform* hand =
      b.vrm.root()->GetComponent<HumanoidSkeleton>()->GetBoneTransform(HumanBone::leftHand);
  ASSERT_TRUE(twist && badge && hand);
  const Quaternion twistRest = twist->localRotation();
  // The hand rolls about the forearm (velto's x) and bends: half the roll
  // reaches the twist node, none of the bend.
  hand->SetLocalRotation(AngleAxis(60, {1, 0, 0}) * AngleAxis(30, {0, 0, 1}));
  b.Step();
  const Quaternion turned = Inverse(twistRest) * twist->localRotation();
  EXPECT_NEAR(Angle(turned, Quaternion::Identity()), 30, 1.5f);
  EXPECT_LT(Angle(turned * Vector3{1, 0, 0}, Vector3{1, 0, 0}), 0.5f);
  // The badge's y axis points at the head, wherever it goes.
  for (const float yaw : {0.0f, 40.0f}) {
    b.vrm.root()
        ->GetComponent<HumanoidSkeleton>()
        ->GetBoneTransform(HumanBone::spine)
        ->SetLocalRotation(FromEuler(20, yaw, 0));
    b.Step();
    EXPECT_LT(Angle(badge->up(), b.head->position() - badge->position()), 0.5f) << yaw;
  }
}

// A rotation constraint reads its source's turn in the axes the file gives
// the source, though velto took the source's rest rotation away.
TEST(SampleSprings, ARotationConstraintReadsItsSourcesTurnInTheFilesAxes) {
  tinygltf::Model m = test::LoadRaw(Sample1Bytes());
  const int twist = NodeIndex(m, "LeftLowerArmTwist"), hand = NodeIndex(m, "LeftHand");
  m.nodes[size_t(twist)].extensions["VRMC_node_constraint"] = Value(Value::Object{
      {"specVersion", Value(std::string("1.0"))},
      {"constraint",
       Value(Value::Object{{"rotation", Value(Value::Object{{"source", Value(hand)}})}})}});
  // The hand's rest rotation in the file, world space, then in velto's
  // frame (glTF mirrored in x).
  const std::vector<int> parent = Parents(m);
  Quaternion rest;
  for (int k = hand; k >= 0; k = parent[size_t(k)]) {
    const std::vector<double>& r = m.nodes[size_t(k)].rotation;
    if (r.size() == 4) rest = Quaternion(float(r[0]), float(r[1]), float(r[2]), float(r[3])) * rest;
  }
  ASSERT_GT(Angle(rest, Quaternion::Identity()), 10);
  rest = Quaternion(rest.x, -rest.y, -rest.z, rest.w);
  Loaded b(test::WriteGlb(m));
  Transform* node = b.Node("LeftLowerArmTwist");
  Transform* source = b.Node("LeftHand");
  ASSERT_LT(Angle(node->localRotation(), Quaternion::Identity()), 1e-3f);
  const Quaternion turn = AngleAxis(30, {1, 0, 0});
  source->SetLocalRotation(turn);
  b.Step();
  EXPECT_LT(Angle(node->localRotation(), Inverse(rest) * turn * rest), 0.05f);
}

// A VRM 1.0 capsule on the head lands where the file puts it, in velto's
// frame (glTF's mirrored in x), though the head lost its rest rotation.
TEST(SampleSprings, AVrm1CapsuleSitsWhereTheFilePutsIt) {
  tinygltf::Model m = test::LoadRaw(Sample1Bytes());
  const Vector3 offset{0.01f, 0.08f, 0.02f}, tail{-0.03f, 0.12f, 0.01f};
  Set(m.extensions["VRMC_springBone"], {"colliders", 0, "shape"},
      Value(Value::Object{
          {"capsule",
           Value(Value::Object{
               {"offset", Value(Value::Array{Value(offset.x), Value(offset.y), Value(offset.z)})},
               {"tail", Value(Value::Array{Value(tail.x), Value(tail.y), Value(tail.z)})},
               {"radius", Value(0.05)}})}}));
  // The head's placement in the file, glTF's frame.
  const int headNode = NodeIndex(m, "Head");
  const std::vector<int> parent = Parents(m);
  Matrix4x4 world;
  for (int k = headNode; k >= 0; k = parent[size_t(k)]) {
    const tinygltf::Node& n = m.nodes[size_t(k)];
    const Vector3 t =
        n.translation.size() == 3
            ? Vector3(float(n.translation[0]), float(n.translation[1]), float(n.translation[2]))
            : Vector3{};
    const Quaternion r = n.rotation.size() == 4
                             ? Quaternion(float(n.rotation[0]), float(n.rotation[1]),
                                          float(n.rotation[2]), float(n.rotation[3]))
                             : Quaternion::Identity();
    world = Matrix4x4::TRS(t, r, Vector3::One()) * world;
  }
  const auto mirrored = [](Vector3 p) { return Vector3{-p.x, p.y, p.z}; };
  Loaded b(test::WriteGlb(m));
  const VrmSpringCollider& c = b.doc.springs.colliders[0];
  ASSERT_TRUE(c.capsule);
  EXPECT_LT(Distance(b.head->TransformPoint(c.offset), mirrored(world.MultiplyPoint(offset))),
            1e-5f);
  EXPECT_LT(Distance(b.head->TransformPoint(c.tail), mirrored(world.MultiplyPoint(tail))), 1e-5f);
}

// Directions as each version writes them, read into velto's frame: VRM 0.x
// gravity in glTF's frame (z mirrored), its offsets as stored; VRM 1.0
// everything mirrored in x.
TEST(SampleSprings, VectorsAreReadInEachVersionsFrame) {
  {
    tinygltf::Model m = test::LoadRaw(test::SampleBytes());
    Set(Vrm0(m), Group(0, "gravityDir"),
        Value(Value::Object{{"x", Value(0.6)}, {"y", Value(0.0)}, {"z", Value(0.8)}}));
    Set(Vrm0(m), {"secondaryAnimation", "colliderGroups", 0, "colliders", 0, "offset"},
        Value(Value::Object{{"x", Value(0.01)}, {"y", Value(0.02)}, {"z", Value(0.03)}}));
    const Bytes bytes = test::WriteGlb(m);
    const VrmDocument d = ParseVrm(bytes.data(), bytes.size());
    EXPECT_LT(Distance(d.springs.chains[0].joints[0].gravity_dir, {0.6f, 0, -0.8f}), 1e-6f);
    EXPECT_LT(Distance(d.springs.colliders[0].offset, {0.01f, 0.02f, 0.03f}), 1e-6f);
  }
  {
    tinygltf::Model m = test::LoadRaw(Sample1Bytes());
    Set(m.extensions["VRMC_springBone"], {"springs", 0, "joints", 0, "gravityDir"},
        Value(Value::Array{Value(0.6), Value(0.0), Value(0.8)}));
    const Bytes bytes = test::WriteGlb(m);
    const VrmDocument d = ParseVrm(bytes.data(), bytes.size());
    EXPECT_LT(Distance(d.springs.chains[0].joints[0].gravity_dir, {-0.6f, 0, 0.8f}), 1e-6f);
    // The constraints' axes too: glTF's X is velto's -X.
    ASSERT_EQ(d.constraints.size(), 2u);
    EXPECT_EQ(d.constraints[0].axis, (Vector3{-1, 0, 0}));  // roll "X"
    EXPECT_EQ(d.constraints[1].axis, (Vector3{0, 1, 0}));   // aim "PositiveY"
  }
}

// ------------------------------------------------------------ hostile files

struct HostileCase {
  const char* name;
  bool vrm1;
  std::function<void(tinygltf::Model&)> edit;
  const char* line;  // the one log line that tells of it
  int joints;        // joints built; -1: not checked
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.name; }

const HostileCase kHostile[] = {
    {"StiffnessTooLargeForAFloat", false,
     [](tinygltf::Model& m) { Set(Vrm0(m), Group(0, "stiffiness"), Value(1e39)); },
     "Spring bones: joint settings clamped or defaulted (9)", 13},
    {"NegativeStiffness", false,
     [](tinygltf::Model& m) { Set(Vrm0(m), Group(0, "stiffiness"), Value(-4.0)); },
     "Spring bones: joint settings clamped or defaulted (9)", 13},
    {"DragAboveOne", false,
     [](tinygltf::Model& m) { Set(Vrm0(m), Group(1, "dragForce"), Value(7.0)); },
     "Spring bones: joint settings clamped or defaulted (4)", 13},
    {"NegativeRadius", false,
     [](tinygltf::Model& m) {
       Set(Vrm0(m), {"secondaryAnimation", "colliderGroups", 0, "colliders", 0, "radius"},
           Value(-1.0));
     },
     "Spring bones: collider settings clamped or defaulted (1)", 13},
    {"ZeroLengthBone", false,
     [](tinygltf::Model& m) {
       m.nodes[size_t(NodeIndex(m, "HairBack1"))].translation = {0, 0, 0};
     },
     "Spring bones: joints skipped with a bone of zero length (1): 'HairBack0'", 12},
    // A bone of 1e30: its length squared is no float, and the joint beyond
    // it sits where a float cannot tell its tail from its head.
    {"BoneTooLongForFloats", false,
     [](tinygltf::Model& m) {
       m.nodes[size_t(NodeIndex(m, "HairBack2"))].translation = {0, 1e30, 0};
     },
     "Spring bones: joints skipped with a bone too long or too far out for floats (2): "
     "'HairBack1', 'HairBack2'",
     11},
    {"BoneInTwoGroups", false,
     [](tinygltf::Model& m) {
       Edit(Vrm0(m), Group(1, "bones"), [&](Value& v) {
         Value::Array a = test::ArrayOf(v);
         a.push_back(Value(NodeIndex(m, "HairBack0")));
         v = Value(a);
       });
     },
     "Spring bones: joints listed twice skipped (the first listing kept) (3)", 13},
    {"HumanoidBoneListed", false,
     [](tinygltf::Model& m) {
       Set(Vrm0(m), Group(1, "bones"), Value(Value::Array{Value(NodeIndex(m, "Neck"))}));
     },
     "Spring bones: joints skipped on humanoid bones or above one (5)", -1},
    {"ColliderGroupOutOfRange", false,
     [](tinygltf::Model& m) {
       Set(Vrm0(m), Group(0, "colliderGroups"), Value(Value::Array{Value(0), Value(7)}));
     },
     "VRM warning: VRM.secondaryAnimation: references to a collider group that does not exist, "
     "left out (VRM.secondaryAnimation.boneGroups[0].colliderGroups[1])",
     13},
    {"BoneNodeOutOfRange", false,
     [](tinygltf::Model& m) { Set(Vrm0(m), Group(1, "bones"), Value(Value::Array{Value(5000)})); },
     "VRM warning: VRM.secondaryAnimation: references to a node that does not exist, left out", 9},
    {"GroupsNotAList", false,
     [](tinygltf::Model& m) { Set(Vrm0(m), kGroups, Value(std::string("hair"))); },
     "VRM warning: VRM.secondaryAnimation.boneGroups: not an array; the avatar loads without "
     "its spring bones",
     0},
    {"ChainOfTenThousandJoints", false,
     [](tinygltf::Model& m) {
       int parent = NodeIndex(m, "Head");
       const int first = int(m.nodes.size());
       for (int i = 0; i < 10000; ++i) {
         tinygltf::Node n;
         n.name = "Tail" + std::to_string(i);
         n.translation = {0, -0.01, 0};
         m.nodes[size_t(parent)].children.push_back(int(m.nodes.size()));
         parent = int(m.nodes.size());
         m.nodes.push_back(n);
       }
       Set(Vrm0(m), Group(1, "bones"), Value(Value::Array{Value(first)}));
     },
     "VRM warning: VRM.secondaryAnimation: joints past 4096 for the avatar, left out", 4096},
    {"GravityNotAVector", false,
     [](tinygltf::Model& m) { Set(Vrm0(m), Group(0, "gravityDir"), Value(3.0)); },
     "VRM warning: VRM.secondaryAnimation: vectors that are not {x, y, z}, read as their "
     "defaults (VRM.secondaryAnimation.boneGroups[0].gravityDir)",
     13},
    {"Vrm1ColliderWithoutAShape", true,
     [](tinygltf::Model& m) {
       Set(m.extensions["VRMC_springBone"], {"colliders", 0, "shape"}, Value(Value::Object{}));
     },
     "VRM warning: VRMC_springBone: colliders with neither a sphere nor a capsule, left out", 9},
    {"Vrm1JointNodeOutOfRange", true,
     [](tinygltf::Model& m) {
       Set(m.extensions["VRMC_springBone"], {"springs", 1, "joints", 1, "node"}, Value(999));
     },
     "VRM warning: VRMC_springBone: references to a node that does not exist, left out "
     "(extensions.VRMC_springBone.springs[1].joints[1].node)",
     8},
    {"Vrm1ColliderOutOfRange", true,
     [](tinygltf::Model& m) {
       Set(m.extensions["VRMC_springBone"], {"colliderGroups", 0, "colliders", 1}, Value(-3));
     },
     "VRM warning: VRMC_springBone: references to a collider that does not exist, left out", 9},
    {"Vrm1UnknownAimAxis", true,
     [](tinygltf::Model& m) {
       Set(m.nodes[size_t(NodeIndex(m, "ChestBadge"))].extensions["VRMC_node_constraint"],
           {"constraint", "aim", "aimAxis"}, Value(std::string("Up")));
     },
     "VRM warning: VRMC_node_constraint: constraints with an unknown axis, left out", 9},
    {"Vrm1SpringBoneNotAnObject", true,
     [](tinygltf::Model& m) { m.extensions["VRMC_springBone"] = Value(5); },
     "VRM warning: extensions.VRMC_springBone: not an object; the avatar loads without its "
     "spring bones",
     0},
    {"Vrm1ConstraintNotAnObject", true,
     [](tinygltf::Model& m) {
       m.nodes[size_t(NodeIndex(m, "ChestBadge"))].extensions["VRMC_node_constraint"] =
           Value(std::string("aim"));
     },
     "VRM warning: VRMC_node_constraint: extensions that are not objects, left out "
     "(nodes[70].extensions.VRMC_node_constraint)",
     9},
    {"Vrm1CircularConstraints", true,
     [](tinygltf::Model& m) {
       const int twist = NodeIndex(m, "LeftLowerArmTwist"), badge = NodeIndex(m, "ChestBadge");
       for (const auto& [node, source] : {std::pair{twist, badge}, std::pair{badge, twist}}) {
         m.nodes[size_t(node)].extensions["VRMC_node_constraint"] = Value(Value::Object{
             {"specVersion", Value(std::string("1.0"))},
             {"constraint", Value(Value::Object{
                                {"rotation", Value(Value::Object{{"source", Value(source)}})}})}});
       }
     },
     "Node constraints: refused for a circular dependency, the avatar runs without them (2)", 9},
};

class Hostile : public ::testing::TestWithParam<HostileCase> {};

TEST_P(Hostile, LoadsWithOneLineAndStaysFiniteAndBounded) {
  const HostileCase& c = GetParam();
  tinygltf::Model m = test::LoadRaw(c.vrm1 ? Sample1Bytes() : test::SampleBytes());
  c.edit(m);
  const Bytes bytes = test::WriteGlb(m);
  CapturedLog log;
  std::unique_ptr<Loaded> a;
  ASSERT_NO_THROW(a = std::make_unique<Loaded>(bytes));
  EXPECT_EQ(log.Count(c.line), 1u) << c.line;
  // Without springs or constraints left the avatar carries nothing to run.
  if (c.joints == 0 && !c.vrm1) {
    EXPECT_EQ(a->motion, nullptr);
    return;
  }
  ASSERT_TRUE(a->motion);
  const SpringBones& springs = a->motion->springBones();
  if (c.joints >= 0) {
    EXPECT_EQ(springs.JointCount(), size_t(c.joints));
  }
  for (int step = 0; step < 60; ++step) {
    a->head->SetLocalRotation(FromEuler(0, 60 * std::sin(step * 0.3f), 0));
    a->Step();
  }
  for (size_t j = 0; j < springs.JointCount(); ++j) {
    const SpringBones::JointView v = springs.Joint(j);
    const Quaternion q = v.node->localRotation();
    ASSERT_TRUE(std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) &&
                std::isfinite(q.w))
        << "joint " << j;
    ASSERT_NEAR(Distance(v.tail, v.node->position()), v.boneLength, 1e-3f + v.boneLength * 1e-3f)
        << "joint " << j;
    EXPECT_GE(v.settings.stiffness, 0);
    EXPECT_LE(v.settings.dragForce, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Hostile, ::testing::ValuesIn(kHostile),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto
