// The VRM 1.0 lookAt: the eye rotation the rig leaves, through the range
// maps, onto the eye bones or the look expressions.
#include "platform/anim/look_at.h"

#include <gtest/gtest.h>

#include <limits>

#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/anim/rig.h"

namespace velto {
namespace {

// An avatar with a head, two eyes and the four look expressions, each eye
// turned by a local override as the module's gaze turns it.
class LookAtTest : public ::testing::Test {
 protected:
  Scene scene;
  GameObject* avatar = scene.CreateObject("avatar");
  HumanoidSkeleton* skeleton = avatar->AddComponent<HumanoidSkeleton>();
  ExpressionController* x = avatar->AddComponent<ExpressionController>();
  LookAt* look = avatar->AddComponent<LookAt>();
  Transform* eyes[2] = {};
  OverrideTransform* gaze[2] = {};

  void Build(bool with_eyes = true) {
    GameObject* head = scene.CreateObject("Head");
    head->SetParent(avatar, false);
    skeleton->SetBone(HumanBone::head, head->transform());
    auto* builder = avatar->AddComponent<RigBuilder>();
    GameObject* layer = scene.CreateObject("Layer");
    layer->SetParent(avatar, false);
    builder->layers.push_back({layer->AddComponent<Rig>(), true});
    const HumanBone bones[2] = {HumanBone::leftEye, HumanBone::rightEye};
    for (int i = 0; i < 2; ++i) {
      GameObject* c = scene.CreateObject("Gaze");
      c->SetParent(layer, false);
      gaze[i] = c->AddComponent<OverrideTransform>();
      if (!with_eyes) continue;
      GameObject* eye = scene.CreateObject(i == 0 ? "LeftEye" : "RightEye");
      eye->SetParent(head, false);
      eye->transform()->SetLocalPosition({i == 0 ? -0.03f : 0.03f, 0.05f, 0.08f});
      eyes[i] = eye->transform();
      skeleton->SetBone(bones[i], eyes[i]);
      gaze[i]->constrainedObject = eyes[i];
    }
    const ExpressionPreset looks[4] = {ExpressionPreset::lookleft, ExpressionPreset::lookright,
                                       ExpressionPreset::lookup, ExpressionPreset::lookdown};
    for (ExpressionPreset p : looks) {
      ExpressionDefinition d;
      d.name = std::string(ExpressionPresetName(p));
      d.preset = p;
      x->AddExpression(std::move(d));
    }
    builder->Build();
  }
  // The module's gaze: the same rotation on both eyes, then the rig.
  void Gaze(float pitch, float yaw) {
    for (OverrideTransform* g : gaze) g->rotation = {pitch, yaw, 0};
    EvaluateRigs(scene, 0.02f);
  }
  Vector3 Euler(int eye) const {
    Vector3 e = ToEuler(eyes[eye]->localRotation());
    for (float* a : {&e.x, &e.y, &e.z}) {
      if (*a > 180) *a -= 360;
    }
    return e;
  }
  float Shown(ExpressionPreset p) const { return x->GetShownValue(x->GetKey(p)); }
};

TEST(LookAtRangeMap, MapsTheSizeOfAnAngle) {
  const LookAtRangeMap m{90, 10};
  EXPECT_FLOAT_EQ(m.Map(45), 5);
  EXPECT_FLOAT_EQ(m.Map(-45), 5);
  EXPECT_FLOAT_EQ(m.Map(120), 10);
  EXPECT_FLOAT_EQ(m.Map(0), 0);
  // No input range: all or nothing, never a division by zero.
  const LookAtRangeMap flat{0, 3};
  EXPECT_FLOAT_EQ(flat.Map(0), 0);
  EXPECT_FLOAT_EQ(flat.Map(0.01f), 3);
  EXPECT_FLOAT_EQ(m.Map(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST_F(LookAtTest, BoneKindTurnsEachEyeByItsOwnMaps) {
  look->horizontalInner = {90, 45};
  look->horizontalOuter = {90, 10};
  look->verticalDown = {90, 9};
  look->verticalUp = {90, 20};
  Build();
  // Toward +x, the avatar's right: inward for the left eye.
  Gaze(0, 18);
  EXPECT_NEAR(Euler(0).y, 9, 1e-3f);
  EXPECT_NEAR(Euler(1).y, 2, 1e-3f);
  Gaze(0, -45);
  EXPECT_NEAR(Euler(0).y, -5, 1e-3f);
  EXPECT_NEAR(Euler(1).y, -22.5f, 1e-3f);
  Gaze(30, 0);  // down
  EXPECT_NEAR(Euler(0).x, 3, 1e-3f);
  EXPECT_NEAR(Euler(1).x, 3, 1e-3f);
  Gaze(-45, 0);  // up
  EXPECT_NEAR(Euler(0).x, -10, 1e-3f);
  // Nothing reaches the look expressions.
  EXPECT_EQ(Shown(ExpressionPreset::lookup), 0);
}

TEST_F(LookAtTest, ExpressionKindSetsTheLookWeightsAndLeavesTheEyesAtRest) {
  look->type = LookAt::Type::kExpression;
  look->horizontalOuter = {90, 1};
  look->verticalDown = {30, 0.5f};
  look->verticalUp = {90, 1};
  Build();
  x->SetValue(x->GetKey(ExpressionPreset::lookleft), 0.8f);  // the facial pass's own
  Gaze(15, 45);
  EXPECT_FLOAT_EQ(Shown(ExpressionPreset::lookright), 0.5f);
  EXPECT_FLOAT_EQ(Shown(ExpressionPreset::lookleft), 0);
  EXPECT_FLOAT_EQ(Shown(ExpressionPreset::lookdown), 0.25f);
  EXPECT_FLOAT_EQ(Shown(ExpressionPreset::lookup), 0);
  EXPECT_FLOAT_EQ(x->GetValue(x->GetKey(ExpressionPreset::lookleft)), 0.8f);
  for (int i = 0; i < 2; ++i) EXPECT_NEAR(Angle(eyes[i]->localRotation(), Quaternion()), 0, 1e-3f);
  Gaze(0, -90);
  EXPECT_FLOAT_EQ(Shown(ExpressionPreset::lookleft), 1);
  EXPECT_FLOAT_EQ(Shown(ExpressionPreset::lookright), 0);
}

TEST_F(LookAtTest, ExpressionKindWithoutEyeBonesKeepsTheLookValues) {
  look->type = LookAt::Type::kExpression;
  Build(false);
  x->SetValue(x->GetKey(ExpressionPreset::lookleft), 0.8f);
  Gaze(0, 45);
  EXPECT_FLOAT_EQ(Shown(ExpressionPreset::lookleft), 0.8f);
}

}  // namespace
}  // namespace velto
