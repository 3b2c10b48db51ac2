// The per-frame loop must not allocate once warm. This program replaces the
// global allocator with a counting one to check that.

#include <gtest/gtest.h>

#include <vector>

#include "platform/anim/secondary_motion.h"
#include "platform/scene/runtime.h"
#include "support/counting_allocator.h"

namespace velto {
namespace {

// Poses a chain of bones every step and reads the tip back, as a rig would.
class Poser : public Component {
 public:
  // In order from the base to the tip. It must not be empty when a step runs, since FixedUpdate
  // reads the last entry.
  std::vector<Ref<Transform>> bones;
  Vector3 tip;

 protected:
  void FixedUpdate() override {
    // The angle follows the clock, so the pose keeps changing and the measured frames do real
    // work.
    float t = runtime()->Time();
    for (const Ref<Transform>& b : bones) b->SetLocalRotation(AngleAxis(t * 10, Vector3::Up()));
    // Reads a world position right after the local rotations changed, so it depends on all the
    // parents above the tip.
    tip = bones.back()->position();
  }
};

TEST(Allocation, SteadyFramesAllocateNothing) {
  Runtime rt;
  GameObject* root = rt.scene().CreateObject("root");
  Poser* poser = root->AddComponent<Poser>();
  GameObject* parent = root;
  for (int i = 0; i < 40; ++i) {
    GameObject* bone = rt.scene().CreateObject("bone");
    bone->SetParent(parent, false);
    bone->transform()->SetLocalPosition({0, 0.1f, 0});
    // The vector grows here, during set-up, and not in the frames that are counted.
    poser->bones.emplace_back(bone->transform());
    parent = bone;
  }
  Vector3 seen;
  rt.AddAfterStepHook([&] { seen = rt.scene().roots().back()->transform()->position(); });
  // Empty hooks are enough: they put the calls to them inside the measured frames.
  rt.AddPointerHook([] {});
  rt.SetDrawHook([] {});
  // Warm-up: buffers that are made or grown on first use do so before the count is taken.
  for (int i = 0; i < 3; ++i) rt.Frame(1.0 / 30);

  long before = velto_test::Allocations();
  for (int i = 0; i < 30; ++i) rt.Frame(1.0 / 30);
  EXPECT_EQ(velto_test::Allocations() - before, 0);
  // Guards against an idle pass. Only 33 frames ran, so more than 40 steps means that some frames
  // ran several fixed steps.
  EXPECT_GT(rt.StepCount(), 40);
  EXPECT_TRUE(IsFinite(poser->tip));
}

// Springs with colliders and a centre, and node constraints, stepped after
// every fixed step while the avatar's root turns.
TEST(Allocation, SecondaryMotionStepsAllocateNothing) {
  Runtime rt;
  GameObject* root = rt.scene().CreateObject("root");
  Poser* poser = root->AddComponent<Poser>();
  GameObject* head = rt.scene().CreateObject("head");
  head->SetParent(root, false);
  // The head is the one bone posed here; the hair chains hang from it and are swung by its
  // turning.
  poser->bones.emplace_back(head->transform());
  auto* motion = root->AddComponent<SecondaryMotion>();
  SpringBoneDesc& springs = motion->springs;
  springs.colliders.push_back(
      {head->transform(), SpringColliderShape::kSphere, {0, 0, 0.1f}, {}, 0.1f});
  springs.colliders.push_back(
      {head->transform(), SpringColliderShape::kCapsule, {0.1f, 0, 0}, {0.1f, -0.3f, 0}, 0.05f});
  // Groups name colliders by index, and chains name groups by index, so the order of these
  // push_back calls matters.
  springs.colliderGroups.push_back({"head", {0, 1}});
  for (int c = 0; c < 4; ++c) {
    GameObject* parent = head;
    for (int i = 0; i < 6; ++i) {
      GameObject* bone = rt.scene().CreateObject("hair");
      bone->SetParent(parent, false);
      bone->transform()->SetLocalPosition({0.03f * c, i ? -0.05f : 0.05f, -0.1f});
      parent = bone;
    }
    SpringChainDesc chain;
    // The head has no children but the hair, added one chain per pass, so child c is the first
    // bone of this chain.
    AppendJointTree(chain, head->children()[static_cast<size_t>(c)]->transform(), {}, 100);
    chain.colliderGroups = {0};
    // Chains 1 and 3 get a centre and 0 and 2 do not, so both paths are stepped.
    if (c % 2) chain.center = root->transform();
    springs.chains.push_back(chain);
  }
  GameObject* twist = rt.scene().CreateObject("twist");
  twist->SetParent(root, false);
  // Both constraints use twist, so the two are linked through one node.
  motion->constraints.push_back(
      {NodeConstraintKind::kRoll, twist->transform(), head->transform(), {0, 1, 0}, 0.5f, {}});
  motion->constraints.push_back({NodeConstraintKind::kAim,
                                 head->children()[0]->transform(),
                                 twist->transform(),
                                 {0, 0, 1},
                                 1,
                                 {}});
  for (int i = 0; i < 3; ++i) rt.Frame(1.0 / 30);
  // Four chains of six bones. Without this check, springs that were never built would pass as
  // allocating nothing.
  ASSERT_EQ(motion->springBones().JointCount(), 24u);
  ASSERT_EQ(motion->nodeConstraints().size(), 2u);

  long before = velto_test::Allocations();
  for (int i = 0; i < 30; ++i) rt.Frame(1.0 / 30);
  EXPECT_EQ(velto_test::Allocations() - before, 0);
  motion->Reset();
  // Taken again after Reset, so what Reset itself allocates is not counted, just the frame that
  // follows it.
  before = velto_test::Allocations();
  rt.Frame(1.0 / 30);
  EXPECT_EQ(velto_test::Allocations() - before, 0);
}

}  // namespace
}  // namespace velto
