// The tracks' apply operations on override-transform constraints, directly
// and through a scene model's rig.
#include <gtest/gtest.h>

#include <memory>

#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "platform/anim/rig.h"
#include "platform/scene/scene.h"
#include "platform/store/preferences.h"
#include "settings/settings.h"
#include "smoothing/body_state.h"

namespace {

using SDKVelto::DiscreteRotStruct;
using SDKVelto::HandValues;
using SDKVelto::SceneModel;
using velto::HumanBone;
using velto::OverrideSpace;
using velto::OverrideTransform;
using velto::Vector3;

// Compares each component in degrees without wrapping, so 359.9999 and 0 count as far apart.
// Expected angles must be given in the same 0 to 360 form that the constraints receive.
void ExpectAnglesNear(Vector3 a, Vector3 b, float tol = 1e-3f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
}

// A scene model whose rig holds constraints for some bones only.
class ApplyTest : public ::testing::Test {
 protected:
  // The in-memory store goes in before the setting is made, and the interpolation of 0.45 fixes
  // how far a track moves per step, so the angles below don't depend on the machine's own
  // preferences.
  void SetUp() override {
    velto::SetPreferenceStore(store.get());
    SDKVelto::Settings::SetTrackingInterpolation(0.45f);
    root = scene.CreateObject("avatar");
    rig = root->AddComponent<SDKVelto::RigAnimator>();
  }
  // The installed store is a raw pointer shared by the whole process. TearDown runs before the
  // fixture's members are destroyed, so the pointer is cleared while the store still exists.
  void TearDown() override { velto::SetPreferenceStore(nullptr); }

  OverrideTransform* AddBone(HumanBone bone) { return rig->CreateBone(root, bone, true); }
  // A track whose current rotation is FromEuler(0, 40, 0) after one step.
  static DiscreteRotStruct Track(HumanBone bone, float sampleTime, float updateTime) {
    // The gap between the two times decides whether the track has focus: under one second it does,
    // from one second on it is lost. Callers choose the pair for that effect.
    DiscreteRotStruct t(bone);
    t.Add(velto::FromEuler(0, 40, 0), sampleTime);
    // With a step of 1 s and interpolation 0.45 the factor is 1 * 30 * 0.45 = 13.5, which is
    // limited to 1.
    t.Update(updateTime, 1.0f);  // t >= 1: current = target
    return t;
  }

  std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
  velto::Scene scene;
  velto::GameObject* root = nullptr;
  SDKVelto::RigAnimator* rig = nullptr;
};

TEST_F(ApplyTest, GlobalPicksWorldSpaceOnlyForALostTrackWhenAsked) {
  struct Case {
    float updateTime;  // the sample is at 10
    bool localWhenLostFocus;
    OverrideSpace space;
  };
  // A sample age of 10.5 - 10 = 0.5 s keeps focus; 11 - 10 = 1.0 s has already lost it, as the
  // window is strictly under a second. Only the last row combines a lost track with the flag, so
  // it alone expects world space.
  const Case cases[] = {
      {10.5f, false, OverrideSpace::kLocal},
      {10.5f, true, OverrideSpace::kLocal},
      {11.0f, false, OverrideSpace::kLocal},
      {11.0f, true, OverrideSpace::kWorld},
  };
  for (const Case& c : cases) {
    OverrideTransform& constraint = *root->AddComponent<OverrideTransform>();
    // Pivot is neither of the expected results, so an apply that left the space alone would fail
    // in each row.
    constraint.space = OverrideSpace::kPivot;
    const DiscreteRotStruct t = Track(HumanBone::head, 10, c.updateTime);
    t.ApplyGlobal(constraint, c.localWhenLostFocus);
    EXPECT_EQ(constraint.space, c.space) << c.updateTime << " " << c.localWhenLostFocus;
    ExpectAnglesNear(constraint.rotation, {0, 40, 0});
  }
}

TEST_F(ApplyTest, GlobalSwitchesBackToLocalOnceANewSampleArrives) {
  OverrideTransform& constraint = *root->AddComponent<OverrideTransform>();
  // The sample is 2 s old at this update, so the track is lost and the flag selects world space.
  DiscreteRotStruct t = Track(HumanBone::leftHand, 10, 12);
  t.ApplyGlobal(constraint, true);
  EXPECT_EQ(constraint.space, OverrideSpace::kWorld);
  t.Add(velto::FromEuler(0, 350, 0), 12.5f);
  // The new sample is only 0.1 s old here, which restores focus. The space must be written on each
  // apply, or the constraint would stay in world space after tracking returns.
  t.Update(12.6f, 1.0f);
  t.ApplyGlobal(constraint, true);
  EXPECT_EQ(constraint.space, OverrideSpace::kLocal);
  ExpectAnglesNear(constraint.rotation, {0, 350, 0});
}

TEST_F(ApplyTest, LocalWritesTheRotationInZeroTo360AndLeavesSpaceAndWeights) {
  OverrideTransform& constraint = *root->AddComponent<OverrideTransform>();
  // These three values are set apart from what the global apply would choose or a rotation write
  // needs, so that a stray write to space or weights shows. The weights are exact in binary and
  // can be compared with EXPECT_EQ.
  constraint.space = OverrideSpace::kWorld;
  constraint.weight = 0.5f;
  constraint.rotationWeight = 0.25f;
  DiscreteRotStruct t(HumanBone::leftIndexProximal);
  t.Add(velto::FromEuler(0, 0, -30), 0);
  t.Update(0, 1.0f);
  t.ApplyLocal(constraint);
  // The same turn as the -30 degrees put in: the angle is written as 360 - 30 = 330.
  ExpectAnglesNear(constraint.rotation, {0, 0, 330});
  EXPECT_EQ(constraint.space, OverrideSpace::kWorld);
  EXPECT_EQ(constraint.weight, 0.5f);
  EXPECT_EQ(constraint.rotationWeight, 0.25f);
}

TEST_F(ApplyTest, ModelOverloadsWriteTheBonesConstraintAndSkipMissingOnes) {
  // Two constraints exist but the track belongs to the head only; the neck serves to show that the
  // look-up goes by the track's bone.
  OverrideTransform* head = AddBone(HumanBone::head);
  OverrideTransform* neck = AddBone(HumanBone::neck);
  SceneModel model(nullptr, nullptr);
  const DiscreteRotStruct t = Track(HumanBone::head, 0, 0);

  // No rig yet: nothing happens, nothing fails.
  t.ApplyGlobal(model, false);
  t.ApplyLocal(model);
  EXPECT_EQ(head->rotation, Vector3::Zero());

  // From here on the model can find constraints by bone, so the same call that did nothing above
  // now writes the head.
  model.SetRigAnimator(rig);
  t.ApplyGlobal(model, false);
  ExpectAnglesNear(head->rotation, {0, 40, 0});
  EXPECT_EQ(neck->rotation, Vector3::Zero());

  // A bone without a constraint is skipped, and the look-up adds no entry.
  const size_t entries = rig->Transforms().size();
  // The chest has no constraint in this rig. Both overloads are tried, since each does its own
  // look-up, and a look-up that inserted an empty entry would change the size compared below.
  Track(HumanBone::chest, 0, 0).ApplyLocal(model);
  Track(HumanBone::chest, 0, 0).ApplyGlobal(model, true);
  EXPECT_EQ(rig->Transforms().size(), entries);
  EXPECT_FALSE(rig->Transforms().Contains(HumanBone::chest));
}

TEST_F(ApplyTest, ApplyFingersWritesThePresentFingerConstraintsAndNotTheWrist) {
  OverrideTransform* wrist = AddBone(HumanBone::leftHand);
  OverrideTransform* index = AddBone(HumanBone::leftIndexProximal);
  OverrideTransform* thumb = AddBone(HumanBone::leftThumbDistal);
  OverrideTransform* right = AddBone(HumanBone::rightIndexProximal);
  SceneModel model(nullptr, nullptr);
  model.SetRigAnimator(rig);

  HandValues hand(true);
  // No solved hand was given, yet the tracks still move, because a fresh track has its bone's
  // start rotation as target. Only two of the fifteen finger tracks have a constraint here; the
  // rest must be passed over.
  hand.Update(0, 1.0f);  // current = the start rotations
  hand.ApplyFingers(model);
  ExpectAnglesNear(
      index->rotation,
      velto::ToEuler(DiscreteRotStruct::GetDefaultBoneRotation(HumanBone::leftIndexProximal)));
  ExpectAnglesNear(
      thumb->rotation,
      velto::ToEuler(DiscreteRotStruct::GetDefaultBoneRotation(HumanBone::leftThumbDistal)));
  EXPECT_EQ(wrist->rotation, Vector3::Zero());
  EXPECT_EQ(right->rotation, Vector3::Zero());  // the other side's bone
}

}  // namespace
