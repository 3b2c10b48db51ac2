// A steady step of an imported avatar with a full rig (an override per
// humanoid bone, two arm IKs, three follow constraints) and expressions set
// every step must not allocate. This program's allocator counts.

#include <gtest/gtest.h>

#include "platform/expressions.h"
#include "platform/humanoid.h"
#include "platform/rig.h"
#include "platform/runtime.h"
#include "platform/vrm/vrm_import.h"
#include "support/counting_allocator.h"
#include "vrm/vrm_test_util.h"

namespace velto {
namespace {

struct SampleRig {
  std::vector<OverrideTransform*> overrides;
  TwoBoneIK* ik[2];
};

GameObject* Child(Scene& s, GameObject* parent, const char* name) {
  GameObject* o = s.CreateObject(name);
  o->SetParent(parent);
  return o;
}

SampleRig BuildRig(Scene& scene, GameObject* root) {
  SampleRig out;
  auto* skel = root->GetComponent<HumanoidSkeleton>();
  auto* builder = root->AddComponent<RigBuilder>();
  Rig* layers[3];
  for (int i = 0; i < 3; ++i) {
    layers[i] = Child(scene, root, "layer")->AddComponent<Rig>();
    builder->layers.push_back({layers[i], true});
  }
  for (HumanBone b : AllHumanBones()) {
    auto* c = Child(scene, layers[0]->gameObject(), "bone")->AddComponent<OverrideTransform>();
    c->constrainedObject = skel->GetBoneTransform(b);
    out.overrides.push_back(c);
  }
  const HumanBone arms[2][3] = {
      {HumanBone::leftUpperArm, HumanBone::leftLowerArm, HumanBone::leftHand},
      {HumanBone::rightUpperArm, HumanBone::rightLowerArm, HumanBone::rightHand}};
  for (int s = 0; s < 2; ++s) {
    auto* ik = Child(scene, layers[1]->gameObject(), "ik")->AddComponent<TwoBoneIK>();
    ik->root = skel->GetBoneTransform(arms[s][0]);
    ik->mid = skel->GetBoneTransform(arms[s][1]);
    ik->tip = skel->GetBoneTransform(arms[s][2]);
    ik->target = Child(scene, ik->gameObject(), "target")->transform();
    ik->hint = Child(scene, ik->gameObject(), "hint")->transform();
    out.ik[s] = ik;
  }
  const std::pair<HumanBone, float> follow[3] = {
      {HumanBone::chest, 0.25f}, {HumanBone::upperChest, 0.2f}, {HumanBone::neck, 0.05f}};
  for (auto [bone, w] : follow) {
    auto* m = Child(scene, layers[2]->gameObject(), "follow")->AddComponent<MultiRotation>();
    m->constrainedObject = skel->GetBoneTransform(bone);
    m->sources.push_back({skel->GetBoneTransform(HumanBone::head), w});
    m->x = bone != HumanBone::neck;
  }
  builder->Build();
  return out;
}

// Drives the rig and the expressions each step as the module does.
class Driver : public Component {
 public:
  SampleRig rig;
  ExpressionController* expressions = nullptr;
  std::vector<ExpressionKey> keys;
  float t = 0;

 protected:
  void FixedUpdate() override {
    t += 0.02f;
    rig.overrides[size_t(HumanBone::head)]->rotation = {10 * std::sin(t), 20 * std::cos(t), 0};
    rig.overrides[size_t(HumanBone::leftEye)]->rotation.y = 5 * std::sin(t);
    for (int s = 0; s < 2; ++s) {
      const Vector3 shoulder = rig.ik[s]->root->position();
      rig.ik[s]->target->SetPosition(shoulder +
                                     Vector3(s ? 0.3f : -0.3f, -0.2f, 0.2f * std::sin(t)));
      rig.ik[s]->hint->SetPosition(shoulder + Vector3(0, -0.2f, -0.3f));
    }
    for (const ExpressionKey& k : keys) {
      const float v = expressions->GetValue(k);
      expressions->SetValue(k, v + (0.5f + 0.5f * std::sin(t) - v) * 0.1f);
    }
    expressions->SetValue("Surprise", 0.5f + 0.5f * std::cos(t));
  }
};

TEST(RigAllocation, SteadyStepsOfARiggedAvatarAllocateNothing) {
  Runtime rt;
  LoadedVrm vrm =
      ImportVrm(ParseVrm(test::SampleBytes().data(), test::SampleBytes().size()), rt.scene());
  vrm.ShowMeshes();
  GameObject* root = vrm.root();
  auto* driver = root->AddComponent<Driver>();
  driver->rig = BuildRig(rt.scene(), root);
  driver->expressions = root->GetComponent<ExpressionController>();
  for (ExpressionPreset p : AllExpressionPresets()) {
    driver->keys.push_back(driver->expressions->GetKey(p));
  }
  for (int i = 0; i < 5; ++i) rt.Frame(1.0 / 30);

  const long before = velto_test::Allocations();
  for (int i = 0; i < 30; ++i) rt.Frame(1.0 / 30);
  EXPECT_EQ(velto_test::Allocations() - before, 0);
  EXPECT_EQ(rt.StepFailures(), 0u);
  auto* skel = root->GetComponent<HumanoidSkeleton>();
  for (HumanBone b : AllHumanBones()) {
    EXPECT_TRUE(IsFinite(skel->GetBoneTransform(b)->rotation())) << HumanBoneName(b);
  }
  // The IK reached its targets.
  for (int s = 0; s < 2; ++s) {
    EXPECT_LT(Distance(driver->rig.ik[s]->tip->position(), driver->rig.ik[s]->target->position()),
              0.05f);
  }
}

}  // namespace
}  // namespace velto
