// Godette's spring bones as velto reads and runs them: the frame readings
// of VRM 0.x (collider offsets as stored) checked against where the file's
// head colliders and front hair sit. Skipped where the corpus is absent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/anim/humanoid.h"
#include "platform/anim/secondary_motion.h"
#include "platform/vrm/vrm_import.h"

namespace velto {
namespace {

// VELTO_CORPUS_DIR from the environment wins over the macro of the same name; a variable that is
// set but empty counts as unset. A file that cannot be opened gives an empty vector, which SetUp
// turns into a skip.
std::vector<uint8_t> ReadGodette() {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  const std::filesystem::path path =
      std::filesystem::path(env && *env ? env : VELTO_CORPUS_DIR) / "vrm" / "Godette_vrm_v4.vrm";
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// Each test parses and imports the file afresh, so the spring steps run by one test cannot reach
// another.
class Godette : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<uint8_t> bytes = ReadGodette();
    // A skip or a fatal failure in SetUp keeps gtest from running the test body, so the tests use
    // doc, vrm and motion without checking them.
    if (bytes.empty()) GTEST_SKIP() << "Godette_vrm_v4.vrm not in the corpus";
    doc = ParseVrm(bytes.data(), bytes.size());
    vrm = ImportVrm(doc, scene);
    motion = vrm.root()->GetComponent<SecondaryMotion>();
    ASSERT_NE(motion, nullptr);
    motion->Build();
  }
  // The document's node index is also the index into vrm.nodes(). An unknown name gives nullptr,
  // so callers must check.
  Transform* Node(const std::string& name) const {
    const int i = doc.FindNode(name);
    return i < 0 ? nullptr : vrm.nodes()[size_t(i)]->transform();
  }

  // Declared before vrm and so destroyed after it, as members go in reverse order. motion is only
  // a pointer to a component found on the avatar's root.
  Scene scene;
  VrmDocument doc;
  LoadedVrm vrm;
  SecondaryMotion* motion = nullptr;
};

TEST_F(Godette, ReadsItsGroupsJointsAndColliders) {
  const VrmSpringBones& s = doc.springs;
  ASSERT_EQ(s.chains.size(), 3u);
  size_t roots = 0;
  // The roots are summed over the three chains: 8 roots and 16 joints make two joints to a root on
  // average.
  for (const VrmSpringChain& c : s.chains) roots += c.roots.size();
  EXPECT_EQ(roots, 8u);
  EXPECT_EQ(s.joint_count(), 16u);
  ASSERT_EQ(s.collider_groups.size(), 2u);
  for (const VrmSpringColliderGroup& g : s.collider_groups) EXPECT_EQ(g.colliders.size(), 2u);
  // The running simulation must hold what the document declares: the same 16 joints, and 4
  // colliders from two groups of two.
  EXPECT_EQ(motion->springBones().JointCount(), 16u);
  EXPECT_EQ(motion->springBones().ColliderCount(), 4u);
}

// The box of the vertices that follow the head bone most, at bind.
struct Box {
  // Starts inside out, so the first Add sets both corners. A box that got no point keeps lo above
  // hi, which the test checks before it uses the box.
  Vector3 lo{1e9f, 1e9f, 1e9f}, hi{-1e9f, -1e9f, -1e9f};
  void Add(Vector3 p) {
    lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
    hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
  }
  // Gives the point of the box nearest to p, or p itself when it lies inside. std::clamp needs lo
  // <= hi, so at least one point must have been added.
  Vector3 Clamp(Vector3 p) const {
    return {std::clamp(p.x, lo.x, hi.x), std::clamp(p.y, lo.y, hi.y), std::clamp(p.z, lo.z, hi.z)};
  }
};

TEST_F(Godette, EachHeadSphereSitsInsideTheHead) {
  const auto* skeleton = vrm.root()->GetComponent<HumanoidSkeleton>();
  const Transform* head = skeleton->GetBoneTransform(HumanBone::head);
  const int headNode = doc.humanoid.node(HumanBone::head);
  Box box;
  for (const VrmNode& n : doc.nodes) {
    if (n.mesh < 0 || n.skin < 0) continue;
    const VrmSkin& skin = doc.skins[size_t(n.skin)];
    for (const VrmPrimitive& p : doc.meshes[size_t(n.mesh)].primitives) {
      // Without joints there is nothing to follow, so the loop ends at once for such a primitive.
      for (size_t v = 0; v < p.vertex_count() && !p.joints.empty(); ++v) {
        // Each vertex has four weights in a row, and best is the slot of the largest, the first
        // one on a tie. Weights 0.1, 0.6, 0.3, 0 give slot 1.
        const size_t best =
            size_t(std::max_element(&p.weights[v * 4], &p.weights[v * 4 + 4]) - &p.weights[v * 4]);
        // A vertex names a slot in its skin's joint list, and that slot holds the node index, so
        // two lookups come before the comparison with the head's node.
        if (skin.joints[p.joints[v * 4 + best]] != headNode) continue;
        // Positions are used as the document holds them, with no node transform or skinning, while
        // the sphere centres below go through the head's transform. The test relies on the two
        // frames agreeing for this avatar as loaded.
        box.Add({p.positions[v * 3], p.positions[v * 3 + 1], p.positions[v * 3 + 2]});
      }
    }
  }
  ASSERT_LT(box.lo.y, box.hi.y);
  // Taken by position in the file; the assert on each collider's node confirms that this group
  // belongs to the head.
  const VrmSpringColliderGroup& group = doc.springs.collider_groups[1];
  for (int i : group.colliders) {
    const VrmSpringCollider& c = doc.springs.colliders[size_t(i)];
    ASSERT_EQ(vrm.nodes()[size_t(c.node)]->transform(), head);
    const Vector3 centre = head->TransformPoint(c.offset);
    // Over the head, on its vertical axis, and reaching into it.
    EXPECT_GT(centre.x, box.lo.x);
    EXPECT_LT(centre.x, box.hi.x);
    EXPECT_GT(centre.z, box.lo.z);
    EXPECT_LT(centre.z, box.hi.z);
    EXPECT_GT(centre.y, box.lo.y);
    // The distance from the centre to the box is 0 inside it. A centre 0.03 above the top passes
    // with a radius of 0.1, because the sphere still reaches into the box.
    EXPECT_LT(Distance(box.Clamp(centre), centre), c.radius) << "sphere " << i;
  }
}

TEST_F(Godette, TheFrontHairIsPushedOutOfTheHeadAndSettles) {
  std::vector<const Transform*> hair;
  for (const char* name :
       {"FrontHair_Center_L", "FrontHair_Center_R", "FrontHair_R", "FrontHair_L"}) {
    hair.push_back(Node(name));
    ASSERT_TRUE(hair.back()) << name;
  }
  // At rest the tails of two strands are just inside the head's smaller
  // sphere (within 2 cm of its surface, hit radius counted), the
  // others outside both.
  const float hitRadius = doc.springs.chains[0].joints[0].hit_radius;
  int inside = 0;
  for (const Transform* strand : hair) {
    // A strand's tail is where its first child sits.
    const Vector3 tail = strand->gameObject()->GetChild(0)->transform()->position();
    for (int k : doc.springs.collider_groups[1].colliders) {
      const VrmSpringCollider& sphere = doc.springs.colliders[size_t(k)];
      const Vector3 centre =
          vrm.nodes()[size_t(sphere.node)]->transform()->TransformPoint(sphere.offset);
      // Positive when the tail's own sphere overlaps the collider: radius 0.10 and hit radius 0.02
      // with the tail 0.11 from the centre give a depth of 0.01.
      const float depth = sphere.radius + hitRadius - Distance(tail, centre);
      if (depth > 0) {
        // This counts pairs of strand and sphere. As sphere 2 is the only one accepted, the count
        // also stands for strands.
        ++inside;
        EXPECT_LT(depth, 0.02f);
        EXPECT_EQ(k, 2);
      }
    }
  }
  EXPECT_EQ(inside, 2);
  std::vector<Quaternion> rest;
  // Taken before the first Evaluate, as the angles below are measured from this pose.
  for (const Transform* t : hair) rest.push_back(t->localRotation());
  const float dt = 0.02f;
  std::vector<float> most(hair.size(), 0), at01(hair.size(), 0), last(hair.size(), 0);
  for (int step = 1; step <= 50; ++step) {
    motion->Evaluate(dt);
    for (size_t i = 0; i < hair.size(); ++i) {
      const float a = Angle(hair[i]->localRotation(), rest[i]);
      most[i] = std::max(most[i], a);
      // 50 steps of 0.02 make one second, and step 5 is the 0.1 s mark.
      if (step == 5) at01[i] = a;
      last[i] = a;
    }
  }
  // Out by about 10 degrees on the first step, then held there.
  int pushed = 0;
  for (size_t i = 0; i < hair.size(); ++i) {
    // Strands that never turned by a full degree were not pushed and have no angle to check.
    if (most[i] < 1) continue;
    ++pushed;
    EXPECT_GT(last[i], 7.0f);
    EXPECT_LT(last[i], 13.0f);
    // After 0.1 s the angle is already within half a degree of its final value, and the peak is
    // within one degree of it: the strand neither creeps out slowly nor swings far past.
    EXPECT_NEAR(at01[i], last[i], 0.5f);
    EXPECT_NEAR(most[i], last[i], 1.0f);
  }
  EXPECT_EQ(pushed, 2);
}

}  // namespace
}  // namespace velto
