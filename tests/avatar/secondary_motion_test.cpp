// The secondary motion on a loaded avatar: when it runs, what it never
// moves, the switch, and the restarts after the module moves the avatar.
// The tests put a chain of their own on the sample avatar's head in place
// of the springs it carries, before its first frame.
#include "platform/anim/secondary_motion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "avatar/avatar_fixture.h"
#include "controller/main_controller.h"
#include "platform/anim/humanoid.h"

namespace {

using velto::HumanBone;
using velto::Quaternion;
using velto::Transform;
using velto::Vector3;

class SecondaryMotionTest : public velto_test::AvatarTest {
 protected:
  Transform* head = nullptr;
  std::vector<Transform*> hair;  // below the head: base, then the strand

  velto::SecondaryMotion* Motion() const {
    return Avatar()->GetComponent<velto::SecondaryMotion>();
  }
  // Loads the sample avatar and, before its first frame, hangs a strand of
  // hair from its head, described with settings as a loader would.
  enum class From { kStrand, kNeck, kNowhere };  // where the chain starts
  void LoadWithHair(velto::SpringJointSettings settings, From from = From::kStrand) {
    runtime->Post("MainController", "LoadVrm", SamplePath());
    Step();
    ASSERT_TRUE(Avatar());
    ASSERT_TRUE(Motion());
    const auto* skeleton = Avatar()->GetComponent<velto::HumanoidSkeleton>();
    head = skeleton->GetBoneTransform(HumanBone::head);
    Transform* parent = head;
    for (const Vector3 at : {Vector3{0, 0.1f, -0.08f}, Vector3{0, -0.06f, -0.03f},
                             Vector3{0, -0.06f, -0.02f}, Vector3{0, -0.06f, -0.01f}}) {
      velto::GameObject* o = runtime->scene().CreateObject("Hair" + std::to_string(hair.size()));
      o->SetParent(parent->gameObject(), false);
      o->transform()->SetLocalPosition(at);
      hair.push_back(parent = o->transform());
    }
    Motion()->springs = {};
    if (from != From::kNowhere) {
      velto::SpringChainDesc chain;
      chain.name = "hair";
      velto::AppendJointTree(
          chain, from == From::kNeck ? skeleton->GetBoneTransform(HumanBone::neck) : hair[1],
          settings, 1000);
      Motion()->springs.chains.push_back(chain);
    }
    Step();  // starts the avatar: rig, secondary motion, placement; one step
  }
  // The head turns toward yaw degrees over the next steps, as a tracked
  // face would turn it.
  void TurnHead(float yaw) {
    controller->Pose.Head.Add(velto::FromEuler(0, yaw, 0), controller->TimeNow());
  }
  // Degrees the strand's joints are turned away from their rest, at most.
  float LargestTurn() const {
    float most = 0;
    const velto::SpringBones& s = Motion()->springBones();
    for (size_t i = 0; i < s.JointCount(); ++i) {
      most = std::max(most,
                      velto::Angle(s.Joint(i).node->localRotation(), s.Joint(i).restLocalRotation));
    }
    return most;
  }
};

TEST_F(SecondaryMotionTest, EveryAvatarCarriesItWithTheSpringsItsFileDescribes) {
  Load(SamplePath());
  ASSERT_TRUE(Motion());
  EXPECT_TRUE(Motion()->built());
  EXPECT_TRUE(Motion()->enabled);
  // The VRM 0.x sample: three hair locks and a ribbon, none skipped.
  EXPECT_EQ(Motion()->springBones().JointCount(), 13u);
  EXPECT_EQ(Motion()->springBones().ColliderCount(), 2u);
  EXPECT_EQ(Motion()->nodeConstraints().size(), 0u);
  EXPECT_FALSE(log.Contains("Spring bones"));
}

// Springs so stiff and damped that each step puts them at rest under the
// head as the step leaves it: seen from the head the strand never moves,
// though the head turns on every step. Had they run before the rig, they
// would trail the head by a step.
TEST_F(SecondaryMotionTest, SpringsSeeThePoseTheRigLeftInTheSameStep) {
  velto::SpringJointSettings stiff;
  stiff.stiffness = 10000;
  stiff.dragForce = 1;
  LoadWithHair(stiff);
  ASSERT_EQ(Motion()->springBones().JointCount(), 3u);
  const Vector3 rest = head->InverseTransformPoint(Motion()->springBones().Joint(2).tail);
  TurnHead(50);
  for (int i = 0; i < 10; ++i) {
    const Quaternion before = head->rotation();
    Step();
    ASSERT_GT(velto::Angle(before, head->rotation()), 0.5f) << "step " << i;
    EXPECT_LT(
        velto::Distance(head->InverseTransformPoint(Motion()->springBones().Joint(2).tail), rest),
        1e-4f)
        << "step " << i;
  }
}

// The same session with and without a chain that lists the neck and all
// below it: the body moves exactly alike, and only the strand swings.
TEST_F(SecondaryMotionTest, AChainReachingHumanoidBonesLeavesTheBodyExactlyAsItIs) {
  std::vector<Quaternion> body[2];
  for (const bool springs : {false, true}) {
    SCOPED_TRACE(springs);
    runtime.reset();
    Build();
    Step();
    hair.clear();
    log.Clear();
    velto::SpringJointSettings s;
    s.gravityPower = 1;
    LoadWithHair(s, springs ? From::kNeck : From::kNowhere);
    TurnHead(40);
    for (int i = 0; i < 20; ++i) Step();
    const auto* skeleton = Avatar()->GetComponent<velto::HumanoidSkeleton>();
    for (const HumanBone bone : velto::AllHumanBones()) {
      const Transform* t = skeleton->GetBoneTransform(bone);
      body[springs].push_back(t ? t->localRotation() : Quaternion{});
    }
    if (springs) {
      // The strands below the head move (the test's, and the sample's 13
      // nodes of hair and ribbon); the neck, head, eyes and jaw are skipped.
      EXPECT_EQ(Motion()->springBones().JointCount(), 4u + 13u);
      EXPECT_EQ(log.Count("Spring bones: joints skipped on humanoid bones or above one (5): "
                          "'Neck', 'Head', 'LeftEye', 'RightEye', 'Jaw'"),
                1u);
      EXPECT_GT(LargestTurn(), 1);
    }
  }
  EXPECT_EQ(body[0], body[1]);
}

TEST_F(SecondaryMotionTest, TheSwitchHoldsTheSpringsAtRest) {
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    runtime.reset();
    velto::RuntimeConfig config;
    config.secondaryMotion = on;
    Build({}, config);
    Step();
    hair.clear();
    LoadWithHair({});
    EXPECT_EQ(Motion()->enabled, on);
    TurnHead(60);
    for (int i = 0; i < 15; ++i) Step();
    if (on) {
      EXPECT_GT(LargestTurn(), 2);
    } else {
      EXPECT_EQ(LargestTurn(), 0);
    }
  }
}

// The module moves the avatar at once: its springs start again at rest from
// the new placement instead of whipping behind.
TEST_F(SecondaryMotionTest, TheSpringsRestartAtRestWhenTheModuleMovesTheAvatar) {
  velto::SpringJointSettings s;
  s.dragForce = 0.2f;
  LoadWithHair(s);
  Transform* root = Avatar()->transform();
  for (int i = 0; i < 10; ++i) Step();
  ASSERT_LT(LargestTurn(), 0.01f);

  struct Jump {
    const char* name;
    std::function<void()> move;
  };
  for (const Jump& jump :
       {Jump{"ViewControlModeCancel",
             [&] {
               controller->ViewControlModeOn(*root, R"({"enable": false, "isCancle": true})");
             }},
        Jump{"AdjustModelPosition", [&] { controller->AdjustModelPosition(); }}}) {
    SCOPED_TRACE(jump.name);
    controller->ViewControlModeOn(*root, R"({"enable": true})");  // saves the placement
    Step();
    // A jump the module does not know of whips the strand.
    root->SetPosition(root->position() + Vector3{0.5f, 0.4f, 0});
    for (int i = 0; i < 3; ++i) Step();
    ASSERT_GT(LargestTurn(), 5);
    const Vector3 before = root->position();
    jump.move();
    ASSERT_GT(velto::Distance(before, root->position()), 0.3f);
    EXPECT_LT(LargestTurn(), 0.01f);  // at rest at once
    Step();
    EXPECT_LT(LargestTurn(), 0.01f);
  }
}

// A constraint copies the head's turn onto the hair's base, and the springs
// below it see the base where the constraint put it in the same step.
TEST_F(SecondaryMotionTest, NodeConstraintsResolveBeforeTheSprings) {
  velto::SpringJointSettings stiff;
  stiff.stiffness = 10000;
  stiff.dragForce = 1;
  runtime->Post("MainController", "LoadVrm", SamplePath());
  Step();
  const auto* skeleton = Avatar()->GetComponent<velto::HumanoidSkeleton>();
  head = skeleton->GetBoneTransform(HumanBone::head);
  // The base hangs from the chest, so only the constraint turns it with the head.
  Transform* chest = skeleton->GetBoneTransform(HumanBone::upperChest);
  Transform* parent = chest;
  for (const Vector3 at :
       {Vector3{0, 0.3f, -0.1f}, Vector3{0, -0.06f, -0.03f}, Vector3{0, -0.06f, 0}}) {
    velto::GameObject* o = runtime->scene().CreateObject("Ribbon" + std::to_string(hair.size()));
    o->SetParent(parent->gameObject(), false);
    o->transform()->SetLocalPosition(at);
    hair.push_back(parent = o->transform());
  }
  velto::NodeConstraintDesc copy;
  copy.kind = velto::NodeConstraintKind::kRotation;
  copy.destination = hair[0];
  copy.source = head;
  Motion()->constraints.push_back(copy);
  velto::SpringChainDesc chain;
  velto::AppendJointTree(chain, hair[1], stiff, 10);
  Motion()->springs = {};
  Motion()->springs.chains.push_back(chain);
  Step();
  ASSERT_EQ(Motion()->nodeConstraints().size(), 1u);
  const Quaternion headRest = head->localRotation();
  const Vector3 rest = hair[0]->InverseTransformPoint(Motion()->springBones().Joint(1).tail);
  TurnHead(-45);
  for (int i = 0; i < 10; ++i) {
    Step();
    EXPECT_LT(velto::Angle(Inverse(headRest) * head->localRotation(), hair[0]->localRotation()),
              0.05f);
    EXPECT_LT(velto::Distance(hair[0]->InverseTransformPoint(Motion()->springBones().Joint(1).tail),
                              rest),
              1e-4f)
        << "step " << i;
  }
  EXPECT_GT(velto::Angle(hair[0]->localRotation(), Quaternion::Identity()), 10);
}

}  // namespace
