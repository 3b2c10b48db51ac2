// A steady step of an imported avatar with a full rig (an override per
// humanoid bone, two arm IKs, three follow constraints) and expressions set
// every step must not allocate. This program's allocator counts.

#include <gtest/gtest.h>

#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/anim/rig.h"
#include "platform/scene/runtime.h"
#include "platform/vrm/vrm_import.h"
#include "support/counting_allocator.h"
#include "testing/sample_rig.h"
#include "vrm/vrm_test_util.h"

namespace velto {
namespace {

using testing::SampleRig;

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
  driver->rig = testing::BuildSampleRig(rt.scene(), root);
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
