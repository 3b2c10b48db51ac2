// The per-frame loop must not allocate once warm. This program replaces the
// global allocator with a counting one to check that.

#include <gtest/gtest.h>

#include <vector>

#include "platform/scene/runtime.h"
#include "support/counting_allocator.h"

namespace velto {
namespace {

// Poses a chain of bones every step and reads the tip back, as a rig would.
class Poser : public Component {
 public:
  std::vector<Ref<Transform>> bones;
  Vector3 tip;

 protected:
  void FixedUpdate() override {
    float t = runtime()->Time();
    for (const Ref<Transform>& b : bones) b->SetLocalRotation(AngleAxis(t * 10, Vector3::Up()));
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
    poser->bones.emplace_back(bone->transform());
    parent = bone;
  }
  Vector3 seen;
  rt.AddAfterStepHook([&] { seen = rt.scene().roots().back()->transform()->position(); });
  rt.AddPointerHook([] {});
  rt.SetDrawHook([] {});
  for (int i = 0; i < 3; ++i) rt.Frame(1.0 / 30);

  long before = velto_test::Allocations();
  for (int i = 0; i < 30; ++i) rt.Frame(1.0 / 30);
  EXPECT_EQ(velto_test::Allocations() - before, 0);
  EXPECT_GT(rt.StepCount(), 40);
  EXPECT_TRUE(IsFinite(poser->tip));
}

}  // namespace
}  // namespace velto
