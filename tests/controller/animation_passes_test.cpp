// The body and facial passes on the sample avatar, driven through the host
// commands with the landmark generator's messages.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "avatar/avatar_fixture.h"
#include "avatar/bone_settings.h"
#include "controller/main_controller.h"
#include "platform/anim/expressions.h"
#include "platform/anim/rig.h"
#include "settings/settings.h"
#include "solvers/face_resolver.h"
#include "testing/landmark_generator.h"

namespace velto_test {
namespace {

namespace gen = velto::testing;
using SDKVelto::BoneSettings;
using velto::ExpressionPreset;
using velto::HumanBone;
using velto::Quaternion;
using velto::Vector3;

// Degrees in (-180, 180].
float Signed(float degrees) { return degrees > 180 ? degrees - 360 : degrees; }

void ExpectNear(Vector3 a, Vector3 b, float tol, const std::string& what) {
  EXPECT_NEAR(a.x, b.x, tol) << what;
  EXPECT_NEAR(a.y, b.y, tol) << what;
  EXPECT_NEAR(a.z, b.z, tol) << what;
}

// Tests post landmark messages through the same command path a host uses, run steps, then read the
// result from the bones, constraints and expression weights. Some also write the controller's
// fields directly, to set a state that messages could only approach.
class AnimationTest : public AvatarTest {
 protected:
  // The resolver's previous rotation is reset through the class, not an object, so it does not
  // belong to one test's controller. Clearing it before the load keeps a head turn in one test
  // from being the starting point of the next. The assertion on the rigger stops a test whose
  // avatar loaded without one, since the bodies read the rig without checking it.
  void SetUp() override {
    AvatarTest::SetUp();
    SDKVelto::FaceResolver::ResetPreviousRotationForTesting();
    Load(SamplePath());
    ASSERT_TRUE(controller->rigger);
  }

  void Face(const gen::FaceParams& p, int phoneme = 0) {
    Post("ReceiveFaceLandmark", gen::ToJson(gen::MakeFaceMessage(p, phoneme)));
  }
  void Pose(const gen::PoseParams& p) {
    Post("ReceivePoseLandmark", gen::ToJson(gen::MakePoseMessage(p)));
  }
  // The command is chosen from the same flag the generator reads, so a left hand's points can't be
  // sent as the right hand's.
  void Hand(const gen::HandParams& p) {
    Post(p.right ? "ReceiveRightHandLandmark" : "ReceiveLeftHandLandmark",
         gen::ToJson(gen::MakeHandMessage(p)));
  }
  void Post(const std::string& command, const std::string& text) {
    runtime->Post("MainController", command, text);
  }
  // n frames of one step each, posting before every frame.
  void Steps(int n, const std::function<void()>& post = {}) {
    // With `post` given, each step has a fresh message, which keeps a hand detected; without it,
    // the steps run on what was stored before. A step is 0.02 s, so 40 of them are 0.8 s of
    // tracking.
    for (int i = 0; i < n; ++i) {
      if (post) post();
      Step();
    }
  }

  // Reads through the controller's skeleton, so it can't be used once a test has set `anim` to
  // null. The result is null for a bone the avatar lacks.
  velto::Transform* Bone(HumanBone b) const { return controller->anim->GetBoneTransform(b); }
  velto::OverrideTransform* Constraint(HumanBone b) const { return Rig()->Transforms().Find(b); }
  velto::ExpressionController* Proxy() const { return controller->model->BlendShapeProxy(); }
  float Value(ExpressionPreset p) const { return Proxy()->GetValue(Proxy()->GetKey(p)); }
  void SetValue(ExpressionPreset p, float v) { Proxy()->SetValue(Proxy()->GetKey(p), v); }
  // Detection is judged against the runtime's present time, so the answer can turn false just by
  // stepping on without hand messages.
  bool Detected(bool left) const {
    const float now = runtime->Time();
    return left ? controller->Pose.IsLeftHandDetect(now) : controller->Pose.IsRightHandDetect(now);
  }
};

// ---- head ------------------------------------------------------------------

struct HeadCase {
  float yaw;
  // Cases below 40 steps are checked for easing still under way, the others for the settled angle.
  int steps;
};
class HeadTurn : public AnimationTest, public ::testing::WithParamInterface<HeadCase> {};

TEST_P(HeadTurn, TheHeadBoneFollowsTheTrackAndTheChainAddsItsShare) {
  const HeadCase c = GetParam();
  gen::FaceParams f;
  f.yaw = c.yaw;
  Steps(c.steps, [&] { Face(f); });
  // Euler angles can come back as 330 for a turn of -30; Signed gives 330 - 360 = -30, so both
  // directions compare with the signed yaw.
  const float local = Signed(velto::ToEuler(Bone(HumanBone::head)->localRotation()).y);
  const float world = Signed(velto::ToEuler(Bone(HumanBone::head)->rotation()).y);
  const float track = Signed(velto::ToEuler(controller->Pose.Head.Current()).y);
  // The head's constraint holds the track's rotation in local space.
  EXPECT_NEAR(local, track, 0.05f);
  EXPECT_EQ(Constraint(HumanBone::head)->space, velto::OverrideSpace::kLocal);
  // The product is positive only if both angles have the same sign, which covers left and right
  // turns with one check.
  EXPECT_GT(local * c.yaw, 0) << "turns the same way as the face";
  if (c.steps >= 40) {
    EXPECT_NEAR(local, c.yaw, 0.1f);
    // Chest, upper chest and neck follow 0.25 + 0.2 + 0.05 of the head.
    EXPECT_NEAR(world, 1.5f * c.yaw, 0.5f);
  } else {
    // For a yaw of 30, three steps must leave the head below 28.5 degrees.
    EXPECT_LT(std::fabs(local), 0.95f * std::fabs(c.yaw)) << "eased, not jumped";
  }
}

INSTANTIATE_TEST_SUITE_P(Yaws, HeadTurn,
                         ::testing::Values(HeadCase{30, 3}, HeadCase{-30, 3}, HeadCase{30, 40},
                                           HeadCase{-30, 40}, HeadCase{15, 40}, HeadCase{-15, 40}));

// ---- arms ------------------------------------------------------------------

struct ArmCase {
  bool left;
  // Moves the tracked joints closer together or further apart without touching the avatar, so the
  // expected arm lengths are the same at 0.5, 1 and 2.
  float personScale;  // the tracked person's size; the avatar's arm is what counts
};
class ArmTracking : public AnimationTest, public ::testing::WithParamInterface<ArmCase> {
 protected:
  // All six points are scaled about the origin. This multiplies the distances between joints by s
  // but keeps their directions, so only a solver that used the tracked lengths would give a
  // different arm.
  static gen::PoseParams ScaledPose(float s) {
    gen::PoseParams p;
    for (Vector3* v : {&p.leftShoulder, &p.rightShoulder, &p.leftElbow, &p.rightElbow, &p.leftWrist,
                       &p.rightWrist}) {
      *v = *v * s;
    }
    return p;
  }
};

TEST_P(ArmTracking, OffsetsTakeTheAvatarsArmLengthsAndTheTargetReachesThem) {
  const ArmCase c = GetParam();
  const gen::PoseParams pose = ScaledPose(c.personScale);
  gen::HandParams hand;
  hand.right = !c.left;
  // Pose and hand are both sent at each step, as the arm's offsets come from the pose and the
  // wrist's rotation from the hand. 60 steps give the eased target time to settle to within the
  // 1e-3 checked below.
  Steps(60, [&] {
    Pose(pose);
    Hand(hand);
  });
  const HumanBone upperBone = c.left ? HumanBone::leftUpperArm : HumanBone::rightUpperArm;
  const Vector3 U = Bone(upperBone)->position();
  const Vector3 E = Bone(c.left ? HumanBone::leftLowerArm : HumanBone::rightLowerArm)->position();
  const Vector3 W = Bone(c.left ? HumanBone::leftHand : HumanBone::rightHand)->position();
  const Vector3 elbow = c.left ? controller->leftElbow : controller->rightElbow;
  const Vector3 forearm = c.left ? controller->leftHand : controller->rightHand;
  const auto& points = controller->Pose;
  // The offsets are compared with the tracks' targets, not their eased current values.
  const Vector3 shoulderPt = (c.left ? points.LeftShoulder : points.RightShoulder).Target();
  const Vector3 elbowPt = (c.left ? points.LeftElbow : points.RightElbow).Target();
  const Vector3 handPt = (c.left ? points.LeftHand : points.RightHand).Target();

  // Each segment is the avatar's own bone length plus 0.01, whatever the person's scale.
  EXPECT_NEAR(elbow.Magnitude(), velto::Distance(U, E) + 0.01f, 1e-3f);
  EXPECT_NEAR(forearm.Magnitude(), velto::Distance(E, W) + 0.01f, 1e-3f);
  // The offset runs from shoulder to elbow on the avatar, yet it matches shoulder minus elbow in
  // the tracked points: the tracked direction is reversed on its way to the avatar. A dot product
  // above 0.9999 allows under one degree of error.
  EXPECT_GT(velto::Dot(velto::Normalize(elbow), velto::Normalize(shoulderPt - elbowPt)), 0.9999f);
  EXPECT_GT(velto::Dot(velto::Normalize(forearm), velto::Normalize(elbowPt - handPt)), 0.9999f);

  velto::Transform* target = c.left ? Rig()->leftHandTarget.get() : Rig()->rightHandTarget.get();
  velto::Transform* hint = c.left ? Rig()->leftHandHint.get() : Rig()->rightHandHint.get();
  // The offsets chain from the upper arm: the hint sits at the elbow, one offset along, and the
  // target at the hand, two offsets along.
  ExpectNear(target->position(), U + elbow + forearm, 1e-3f, "target");
  ExpectNear(hint->position(), U + elbow, 1e-3f, "hint");
  const auto& wrist = (c.left ? controller->LeftHand : controller->RightHand).Wrist;
  EXPECT_LT(velto::Angle(target->rotation(), wrist.Current()), 0.01f);

  // Both arms are on IK, and the avatar's hand reaches toward the target
  // (within the 0.02 the offsets add to the arm).
  EXPECT_TRUE(Rig()->isUseHandIk);
  // Only one hand's messages are sent in a case, but the weights of both sides must be 1.
  EXPECT_EQ(Rig()->leftHandConstraints[0]->weight, 1.0f);
  EXPECT_EQ(Rig()->rightHandConstraints[0]->weight, 1.0f);
  // The two offsets make the target up to 0.02 further away than the arm can stretch, so the hand
  // can't meet it exactly; 0.01 is left as slack.
  EXPECT_LT(velto::Distance(W, target->position()), 0.03f);
}

INSTANTIATE_TEST_SUITE_P(Sides, ArmTracking,
                         ::testing::Values(ArmCase{true, 1}, ArmCase{false, 1}, ArmCase{true, 2},
                                           ArmCase{false, 0.5f}));

class HandRelease : public AnimationTest, public ::testing::WithParamInterface<bool> {};

TEST_P(HandRelease, ALostHandDriftsToItsRestPointByThreePercentAStep) {
  const bool left = GetParam();
  // The rest points mirror each other in x, and the target and the hint share the one on their
  // side.
  const Vector3 rest = left ? Vector3(-0.5f, -1, 0) : Vector3(0.5f, -1, 0);
  gen::PoseParams pose;
  gen::HandParams hand;
  hand.right = !left;
  Steps(40, [&] {
    Pose(pose);
    Hand(hand);
  });
  velto::Transform* target = left ? Rig()->leftHandTarget.get() : Rig()->rightHandTarget.get();
  velto::Transform* hint = left ? Rig()->leftHandHint.get() : Rig()->rightHandHint.get();
  const Vector3 tracked = target->position();
  // Hand messages stop; the arm is still seen. 0.3 s later the hand is lost.
  int waited = 0;
  // The limit of 30 ends the loop even if the hand is never lost; the assertion after it then
  // fails instead of the test hanging. The pose is still sent, so the silence of the hand alone
  // causes the release.
  while (Detected(left) && waited < 30) {
    Pose(pose);
    Step();
    ++waited;
  }
  ASSERT_FALSE(Detected(left));
  // 0.3 s at 0.02 s a step is 15 steps, with one either way for rounding in the summed time.
  EXPECT_GE(waited, 14);
  EXPECT_LE(waited, 16);
  const float target0 = velto::Distance(target->position(), rest);
  const float hint0 = velto::Distance(hint->position(), rest);
  // By the time the loss is seen the target has already begun to drift, so the decay is measured
  // from target0 and not from the tracked position.
  EXPECT_LT(target0, velto::Distance(tracked, rest));
  Steps(20, [&] { Pose(pose); });
  // Moving 3% of the remaining way at each step keeps 0.97 of the distance, so 20 steps leave
  // 0.97^20, about 0.544 of it. The ratio doesn't depend on how far away the hand started.
  const float expected = std::pow(0.97f, 20.0f);
  EXPECT_NEAR(velto::Distance(target->position(), rest) / target0, expected, 1e-3f);
  EXPECT_NEAR(velto::Distance(hint->position(), rest) / hint0, expected, 1e-3f);
}

INSTANTIATE_TEST_SUITE_P(Sides, HandRelease, ::testing::Bool());

struct WristGroupCase {
  bool groupOn;
  float wristVisibility;
  // kFollows: the target eases toward the tracked hand. kHolds: it doesn't move at all. kReleased:
  // it drifts toward the rest point as a lost hand does.
  enum { kFollows, kHolds, kReleased } expect;
};
class WristGroup : public AnimationTest, public ::testing::WithParamInterface<WristGroupCase> {};

TEST_P(WristGroup, IsAskedOnlyWhenTheHandIsNotTracked) {
  const WristGroupCase c = GetParam();
  gen::PoseParams pose;
  gen::HandParams hand;
  hand.right = false;
  hand.rotation = {0, 0, 20};
  Steps(40, [&] {
    Pose(pose);
    Hand(hand);
  });
  // Switched only after the 40 tracked steps, so each row starts from a target that has already
  // settled on the hand.
  BoneSettings::Set(3, c.groupOn);
  // The elbow moves, so a tracked hand has somewhere new to go.
  gen::PoseParams moved = pose;
  moved.leftElbow = {0.3f, -0.3f, -0.1f};
  // A hand message is sent in all rows, so the wrist's visibility in the pose is what decides
  // whether the hand counts as tracked: at 0.98 it does, at 0.1 it doesn't.
  moved.leftWristVisibility = c.wristVisibility;
  velto::Transform* target = Rig()->leftHandTarget.get();
  const Vector3 before = target->position();
  const Vector3 rest{-0.5f, -1, 0};
  Pose(moved);
  Hand(hand);
  // Just one step, so that the expected move is a single easing step: a fifth of the way to the
  // goal, or 3% of the way to rest.
  Step();
  const Vector3 after = target->position();
  switch (c.expect) {
    case WristGroupCase::kFollows: {
      // The goal is built from the offsets after the step, since that step has already taken in
      // the moved elbow.
      const Vector3 goal =
          Bone(HumanBone::leftUpperArm)->position() + controller->leftElbow + controller->leftHand;
      ExpectNear(after, before + (goal - before) * 0.2f, 1e-4f, "follows");
      // Without this, a goal equal to the old position would let the check above pass with nothing
      // moving.
      EXPECT_GT(velto::Distance(after, before), 1e-3f);
      break;
    }
    case WristGroupCase::kHolds:
      // Exact equality: even a small easing step would count as a failure.
      EXPECT_EQ(after, before);
      break;
    case WristGroupCase::kReleased:
      EXPECT_NEAR(velto::Distance(after, rest), 0.97f * velto::Distance(before, rest), 1e-4f);
      break;
  }
  // Whatever the group, the wrist's constraint gets the wrist track.
  ExpectNear(Constraint(HumanBone::leftHand)->rotation,
             velto::ToEuler(controller->LeftHand.Wrist.Current()), 1e-3f, "wrist");
}

// The two visible rows give the same result with the group on and off; the two hidden rows differ
// only by the group, which shows where it is consulted.
INSTANTIATE_TEST_SUITE_P(Cases, WristGroup,
                         ::testing::Values(WristGroupCase{true, 0.98f, WristGroupCase::kFollows},
                                           WristGroupCase{false, 0.98f, WristGroupCase::kFollows},
                                           WristGroupCase{true, 0.1f, WristGroupCase::kHolds},
                                           WristGroupCase{false, 0.1f, WristGroupCase::kReleased}));

// ---- fingers ---------------------------------------------------------------

TEST_F(AnimationTest, FingersCurlWithTheTrackedHand) {
  for (bool left : {true, false}) {
    const HumanBone bone =
        left ? HumanBone::leftIndexIntermediate : HumanBone::rightIndexIntermediate;
    std::vector<float> bends;
    // Each curl starts from the finger the previous one left bent, so 40 steps are run to settle
    // it before it is read.
    for (float curl : {0.0f, 45.0f, 90.0f}) {
      gen::HandParams hand;
      hand.right = !left;
      hand.curl = {0, curl, 0, 0, 0};
      Steps(40, [&] { Hand(hand); });
      const Vector3 r = Constraint(bone)->rotation;
      // Compared as rotations and not angle by angle, since different Euler triples can describe
      // the same rotation.
      EXPECT_LT(velto::Angle(Bone(bone)->localRotation(), velto::FromEuler(r)), 0.01f)
          << "the bone holds its constraint's rotation";
      bends.push_back(Signed(r.z));
    }
    // Bending turns the joint about z, toward +z on the left and -z on the
    // right; a straight finger stays near its slight start curl.
    const float sign = left ? 1.0f : -1.0f;
    EXPECT_LT(std::fabs(bends[0]), 10);
    // Multiplying by the sign makes bending positive on both hands, so one comparison serves both:
    // each 45 degrees of curl must add more than 20 degrees at this joint.
    EXPECT_GT(sign * bends[1], sign * bends[0] + 20);
    EXPECT_GT(sign * bends[2], sign * bends[1] + 20);
  }
}

// ---- eyelids ---------------------------------------------------------------

struct BlinkCase {
  float leftOpen, rightOpen;
  // The expected weights run from 0, open, to 1, shut: the opposite sense to the eye openings
  // above.
  float blinkL, blinkR;
};
class BlinkPairing : public AnimationTest, public ::testing::WithParamInterface<BlinkCase> {};

TEST_P(BlinkPairing, BothLidsSettleOnThePairedGoals) {
  const BlinkCase c = GetParam();
  gen::FaceParams f;
  f.leftEyeOpen = c.leftOpen;
  f.rightEyeOpen = c.rightOpen;
  Steps(30, [&] { Face(f); });
  EXPECT_NEAR(Value(ExpressionPreset::blink_l), c.blinkL, 1e-3f);
  EXPECT_NEAR(Value(ExpressionPreset::blink_r), c.blinkR, 1e-3f);
}

// The rows fit a closing of (0.2 - opening) / 0.1, held between 0 and 1, before the pairing rules:
// 0.15 gives 0.5, and 0.17 and 0.13 give 0.3 and 0.7. The rules then push the lids to full values
// unless both are half shut.
INSTANTIATE_TEST_SUITE_P(
    Eyes, BlinkPairing,
    ::testing::Values(BlinkCase{0.05f, 0.05f, 1, 1},        // both shut
                      BlinkCase{0.3f, 0.3f, 0, 0},          // both open
                      BlinkCase{0.05f, 0.3f, 1, 0},         // a wink stays a wink
                      BlinkCase{0.3f, 0.05f, 0, 1},         //
                      BlinkCase{0.15f, 0.15f, 0.5f, 0.5f},  // both half: no rule
                      BlinkCase{0.17f, 0.13f, 0, 1},        // 0.3 against 0.7: the closer one shuts
                      BlinkCase{0.18f, 0.18f, 0, 0}));      // both below 0.2: open

// Until a face is seen the lids stay open; the first face message stored
// decides from then on, as every later one does.
struct FirstFaceCase {
  const char* name;
  std::function<std::string()> message;  // empty: nothing is sent
  float blinkL, blinkR;
};
// GoogleTest finds this by argument lookup and prints the case's name in failures, where it would
// otherwise dump the struct's raw bytes.
void PrintTo(const FirstFaceCase& c, std::ostream* os) { *os << c.name; }

class FirstFace : public AnimationTest, public ::testing::WithParamInterface<FirstFaceCase> {};

std::string FaceWithEyes(float left, float right) {
  gen::FaceParams f;
  f.leftEyeOpen = left;
  f.rightEyeOpen = right;
  return gen::ToJson(gen::MakeFaceMessage(f));
}

TEST_P(FirstFace, TheIdleAvatarLooksOutUntilAFaceIsStored) {
  const FirstFaceCase& c = GetParam();
  Steps(30);
  // Compared exactly, because an idle lid must not have moved at all, not merely have come back
  // near 0.
  EXPECT_EQ(Value(ExpressionPreset::blink_l), 0.0f) << "idle";
  EXPECT_EQ(Value(ExpressionPreset::blink_r), 0.0f) << "idle";
  // An empty function tests false, so the first row sends nothing. The others send once only: the
  // 30 steps after it must reach the goal from the stored face alone.
  if (c.message) Post("ReceiveFaceLandmark", c.message());
  Steps(30);
  EXPECT_NEAR(Value(ExpressionPreset::blink_l), c.blinkL, 1e-3f);
  EXPECT_NEAR(Value(ExpressionPreset::blink_r), c.blinkR, 1e-3f);
}

// An empty landmark list and a point with only an x must leave the lids as if nothing had been
// sent; only a stored face ends the idle state. The lambda at the end names each test after its
// row.
INSTANTIATE_TEST_SUITE_P(
    Messages, FirstFace,
    ::testing::Values(
        FirstFaceCase{"Nothing", {}, 0, 0},
        FirstFaceCase{"NobodyInView", [] { return std::string(R"({"facelandmark": []})"); }, 0, 0},
        FirstFaceCase{"RefusedMessage",
                      [] { return std::string(R"({"facelandmark": [{"x": 0.5}]})"); }, 0, 0},
        FirstFaceCase{"EyesShut", [] { return FaceWithEyes(0.05f, 0.05f); }, 1, 1},
        FirstFaceCase{"EyesOpen", [] { return FaceWithEyes(0.3f, 0.3f); }, 0, 0},
        FirstFaceCase{"Wink", [] { return FaceWithEyes(0.05f, 0.3f); }, 1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AnimationTest, LidsMoveBySmoothDampWithNoVelocityCarried) {
  // One face with both eyes shut: both goals are 1 on every later step.
  Face([] {
    gen::FaceParams f;
    f.leftEyeOpen = f.rightEyeOpen = 0.05f;
    return f;
  }());
  // Both weights are put at 0 so the steps below start from a known value.
  SetValue(ExpressionPreset::blink_r, 0);
  SetValue(ExpressionPreset::blink_l, 0);
  // Starting from zero velocity, each step leaves the same share of the gap, 0.6631: 1 - 0.6631 =
  // 0.3369, 1 - 0.6631^2 = 0.5603, 1 - 0.6631^3 = 0.7084. If velocity were carried over, the
  // second and third steps would go further than this.
  for (float expected : {0.3369f, 0.5603f, 0.7084f}) {
    Step();
    EXPECT_NEAR(Value(ExpressionPreset::blink_r), expected, 1e-4f);
    EXPECT_NEAR(Value(ExpressionPreset::blink_l), expected, 1e-4f);
  }
}

// ---- gaze ------------------------------------------------------------------

struct GazeCase {
  float irisX;  // eye widths toward larger image x
  // The expected angle is -56 times irisX in each row, so -0.05 gives 2.8. A positive angle raises
  // lookright and a negative one lookleft.
  float eyeX;
  float lookLeft, lookRight;
};
class Gaze : public AnimationTest, public ::testing::WithParamInterface<GazeCase> {};

TEST_P(Gaze, EyesAndLookWeightsFollowTheIrises) {
  const GazeCase c = GetParam();
  gen::FaceParams f;
  f.irisOffset = {c.irisX, 0};
  Steps(45, [&] { Face(f); });
  // Fatal, as the weights and eye rotations below all follow from this angle.
  ASSERT_NEAR(controller->Face.eyeX, c.eyeX, 1e-3f);
  EXPECT_NEAR(Value(ExpressionPreset::lookleft), c.lookLeft, 1e-3f);
  EXPECT_NEAR(Value(ExpressionPreset::lookright), c.lookRight, 1e-3f);
  EXPECT_EQ(controller->currentLookLeftValue, Value(ExpressionPreset::lookleft));
  // Both eyes take the same turn, about y only, since the iris offset has no vertical part.
  for (HumanBone eye : {HumanBone::leftEye, HumanBone::rightEye}) {
    const Vector3 r = Constraint(eye)->rotation;
    EXPECT_NEAR(r.y, c.eyeX, 0.01f);
    EXPECT_NEAR(r.x, 0, 1e-3f);
    EXPECT_NEAR(r.z, 0, 1e-3f);
  }

  // While the right lid closes the gaze holds, whatever the irises do. The
  // ring still holds an open sample for one more message.
  f.rightEyeOpen = 0.05f;
  // Two messages, so that no open sample is left when the values to hold are read.
  Steps(2, [&] { Face(f); });
  const Vector3 eyeBefore = Constraint(HumanBone::rightEye)->rotation;
  const float leftBefore = Value(ExpressionPreset::lookleft);
  const float rightBefore = Value(ExpressionPreset::lookright);
  // The irises jump to the opposite side, so a gaze that was still followed would move visibly
  // within the five steps. The exact comparisons below catch even a small change.
  f.irisOffset = {-c.irisX, 0};
  Steps(5, [&] { Face(f); });
  EXPECT_EQ(Constraint(HumanBone::rightEye)->rotation, eyeBefore);
  EXPECT_EQ(Value(ExpressionPreset::lookleft), leftBefore);
  EXPECT_EQ(Value(ExpressionPreset::lookright), rightBefore);
}

// The largest offsets reach the weight's limit of 1 while the eye angle goes on growing. The
// smallest turns the eyes by 0.56 degrees but leaves both look weights at 0.
INSTANTIATE_TEST_SUITE_P(Irises, Gaze,
                         ::testing::Values(GazeCase{-0.05f, 2.8f, 0, 0.56f},
                                           GazeCase{-0.3f, 16.8f, 0, 1},
                                           GazeCase{0.1f, -5.6f, 0.56f, 0},
                                           GazeCase{0.3f, -16.8f, 1, 0},
                                           GazeCase{0.01f, -0.56f, 0, 0}));

// ---- emotions and mouth ----------------------------------------------------

TEST_F(AnimationTest, EmotionsSwitchAndNeutralEasesAroundThem) {
  const auto& names = gen::FaceScoreNames();
  // A negative first index leaves the scores at the generator's defaults, which makes the neutral
  // face.
  auto face = [&](int a, int b) {
    gen::FaceParams f;
    if (a >= 0) {
      f.scores[std::string(names[static_cast<size_t>(a)])] = 60;
      f.scores[std::string(names[static_cast<size_t>(b)])] = 60;
    }
    return f;
  };
  const gen::FaceParams joy = face(44, 45), sad = face(30, 31), neutral = face(-1, -1);
  struct Row {
    const gen::FaceParams* face;
    float joy, sorrow, neutral;
  };
  // k5 = 0.1 at 0.02 s steps. The neutral weight fades while an emotion
  // shows, and eases back to 1 once the face is neutral; only the last
  // emotion's expression fades then.
  const float n3 = 0.729f, n5 = 0.59049f;
  // Each value moves a tenth of the way to its goal per step. joy: 0.1, then 0.1 + 0.9 * 0.1 =
  // 0.19, then 0.271; once sad takes over it falls to 0.271 * 0.9 = 0.2439. neutral is 0.9^3 =
  // 0.729 after three steps and 0.9^5 = 0.59049 after five. In the neutral rows joy stays at
  // 0.21951, because sorrow was the last emotion shown and it alone fades.
  const Row rows[] = {
      {&joy, 0.1f, 0, 0.9f},
      {&joy, 0.19f, 0, 0.81f},
      {&joy, 0.271f, 0, n3},
      {&sad, 0.2439f, 0.1f, n3 * 0.9f},
      {&sad, 0.21951f, 0.19f, n5},
      {&neutral, 0.21951f, 0.171f, n5 + (1 - n5) * 0.1f},
      {&neutral, 0.21951f, 0.1539f, 1 - (1 - n5) * 0.81f},
  };
  // The first row's 0.9 is only right if neutral starts at a full 1.
  ASSERT_FLOAT_EQ(Value(ExpressionPreset::neutral), 1.0f);
  int step = 0;
  for (const Row& r : rows) {
    Face(*r.face);
    Step();
    ++step;
    EXPECT_NEAR(Value(ExpressionPreset::joy), r.joy, 1e-4f) << step;
    EXPECT_NEAR(Value(ExpressionPreset::sorrow), r.sorrow, 1e-4f) << step;
    EXPECT_NEAR(Value(ExpressionPreset::neutral), r.neutral, 1e-4f) << step;
    EXPECT_NEAR(controller->blendShapeNeutralValue, r.neutral, 1e-4f) << step;
  }
  // A neutral face doesn't clear the emotion: Sad is still remembered, which matches sorrow being
  // the one that fades in the last two rows.
  EXPECT_EQ(controller->currentMotion, SDKVelto::Emotion::Sad);
}

TEST_F(AnimationTest, TheMouthShowsTheVowelAndItsOpening) {
  gen::FaceParams f;
  f.mouthOpen = 0.5f;
  // Vowels ease by a tenth per step, so 80 steps leave 0.9^80, about 0.0002, inside the tolerance
  // of 1e-3. 40 steps would leave about 0.015 and fail.
  Steps(80, [&] { Face(f, 1); });  // A
  const float open = controller->Face.mouthOpen;
  // Above one tenth the mouth counts as open; at or below it the vowel would fade instead of
  // showing.
  ASSERT_GT(open, 0.1f);
  EXPECT_NEAR(Value(ExpressionPreset::a), 1, 1e-3f);
  EXPECT_NEAR(Value(ExpressionPreset::i), 0, 1e-3f);
  // o carries the mouth's opening itself, not an eased vowel weight, so it must match exactly.
  EXPECT_EQ(Value(ExpressionPreset::o), open);
  EXPECT_NEAR(Value(ExpressionPreset::neutral), 0, 1e-3f);
  Steps(80, [&] { Face(f, 7); });  // no such shape: every vowel fades
  EXPECT_NEAR(Value(ExpressionPreset::a), 0, 1e-3f);
  EXPECT_NEAR(Value(ExpressionPreset::u), 0, 1e-3f);
}

TEST_F(AnimationTest, AnOpeningOfExactlyOneTenthCountsAsClosed) {
  SetValue(ExpressionPreset::a, 0.5f);
  controller->blendShapeNeutralValue = 0.5f;
  // Written straight into the controller because a generated face could not be relied on to give
  // exactly 0.1. The phoneme is a real vowel, so only the closed mouth can explain a falling
  // weight. If 0.1 counted as open, neutral would go to 0.45 and a to 0.55 instead.
  controller->Face.mouthOpen = 0.1f;
  controller->Face.phoneme = SDKVelto::DataGroups::Phoneme::A;
  Step();
  EXPECT_NEAR(controller->blendShapeNeutralValue, 0.55f, 1e-6f);  // toward 1
  EXPECT_NEAR(Value(ExpressionPreset::a), 0.45f, 1e-6f);          // toward 0
  EXPECT_EQ(Value(ExpressionPreset::o), 0.1f);
}

TEST_F(AnimationTest, NonFiniteValuesReadBackRestartFromTheirGoals) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  // Easing starts from the value read back, and arithmetic on NaN gives NaN, so one bad value
  // would stay for good unless it is replaced. Weights, a constraint's rotation, an arm offset and
  // a controller field are each spoiled here, as each is read back in its own place.
  SetValue(ExpressionPreset::joy, kNaN);
  SetValue(ExpressionPreset::blink_r, kNaN);
  SetValue(ExpressionPreset::lookleft, std::numeric_limits<float>::infinity());
  Constraint(HumanBone::leftEye)->rotation = {kNaN, kNaN, kNaN};
  controller->leftElbow = {kNaN, 0, 0};
  controller->blendShapeNeutralValue = kNaN;
  gen::FaceParams f;
  f.scores["mouthSmileLeft"] = 60;
  f.scores["mouthSmileRight"] = 60;
  Face(f);
  Step();
  // joy eases from 0, as if it had read 0; the rest is finite again.
  EXPECT_NEAR(Value(ExpressionPreset::joy), 0.1f, 1e-6f);
  EXPECT_TRUE(std::isfinite(Value(ExpressionPreset::blink_r)));
  EXPECT_TRUE(std::isfinite(Value(ExpressionPreset::lookleft)));
  EXPECT_TRUE(velto::IsFinite(Constraint(HumanBone::leftEye)->rotation));
  EXPECT_TRUE(velto::IsFinite(controller->leftElbow));
  EXPECT_TRUE(std::isfinite(controller->blendShapeNeutralValue));
}

// ---- hostile input -----------------------------------------------------------

TEST_F(AnimationTest, HostileButFiniteMessagesLeaveEverythingFinite) {
  using LMC = SDKVelto::LandMarkCoordinate;
  // Generic over the list type, so it serves face, pose and hand points alike.
  auto allAt = [](auto& list, float v, float visibility) {
    for (auto& p : list) p = {v, v, v, visibility};
  };
  // A face with every point in one place (no eye width, no mouth width),
  // huge scores, and one with points near the float limit.
  LMC::FaceData flatFace = gen::MakeFaceMessage({});
  // With all points equal, widths are zero, and a ratio taken over one would divide by zero.
  allAt(flatFace.facelandmark, 0.5f, 0);
  for (auto& s : flatFace.faceblendshape) s.score = 3e38f;
  LMC::FaceData hugeFace = gen::MakeFaceMessage({});
  // The coordinates are still finite floats, but the square of a number near 3e37 is far past the
  // float limit of about 3.4e38, so lengths and products can overflow inside the solvers.
  for (auto& p : hugeFace.facelandmark) p = {p.x * 3e37f, p.y * -3e37f, p.z * 3e37f, 0};
  // A pose with every point at the origin and fully visible (no arm
  // direction), and a hand collapsed onto its wrist.
  LMC::PoseData flatPose = gen::MakePoseMessage({});
  allAt(flatPose.poseworldlandmark, 0, 1);
  allAt(flatPose.poselandmark, 0, 1);
  LMC::PoseData hugePose = gen::MakePoseMessage({});
  for (auto& p : hugePose.poseworldlandmark) p = {p.x * 1e38f, p.y * 1e38f, p.z * -1e38f, 1};
  gen::HandParams left;
  left.right = false;
  LMC::HandData flatHand = gen::MakeHandMessage(left);
  allAt(flatHand.lefthandlandmark, 0.5f, 0);
  LMC::HandData hugeHand = gen::MakeHandMessage(left);
  for (auto& p : hugeHand.lefthandlandmark) p = {p.x * 3e38f, p.y * 3e38f, p.z * 3e38f, 0};

  const std::string texts[][2] = {
      {"ReceiveFaceLandmark", gen::ToJson(flatFace)},
      {"ReceiveFaceLandmark", gen::ToJson(hugeFace)},
      {"ReceivePoseLandmark", gen::ToJson(flatPose)},
      {"ReceivePoseLandmark", gen::ToJson(hugePose)},
      {"ReceiveLeftHandLandmark", gen::ToJson(flatHand)},
      {"ReceiveLeftHandLandmark", gen::ToJson(hugeHand)},
  };
  // Three rounds let each message also arrive on top of whatever state the others left behind, not
  // only on a fresh avatar.
  for (int round = 0; round < 3; ++round) {
    for (const auto& t : texts) {
      Steps(4, [&] { Post(t[0], t[1]); });
    }
  }
  EXPECT_EQ(runtime->StepFailures(), 0u);

  auto finite = [](Vector3 v) { return velto::IsFinite(v); };
  for (HumanBone b : velto::AllHumanBones()) {
    velto::Transform* t = Bone(b);
    // An avatar need not have all the human bones; those it lacks are passed over.
    if (!t) continue;
    EXPECT_TRUE(finite(t->position())) << velto::HumanBoneName(b);
    EXPECT_TRUE(velto::IsFinite(t->rotation())) << velto::HumanBoneName(b);
    EXPECT_TRUE(finite(Constraint(b)->rotation)) << velto::HumanBoneName(b);
  }
  for (const auto& [preset, key] : controller->model->BlendShapes()) {
    EXPECT_TRUE(std::isfinite(Proxy()->GetValue(key))) << static_cast<int>(preset);
  }
  // The IK targets and hints are not human bones, so the loop above doesn't reach them.
  for (velto::Transform* t : {Rig()->leftHandTarget.get(), Rig()->leftHandHint.get(),
                              Rig()->rightHandTarget.get(), Rig()->rightHandHint.get()}) {
    EXPECT_TRUE(finite(t->position()));
    EXPECT_TRUE(velto::IsFinite(t->rotation()));
  }
  // These offsets and the values after them are kept by the controller between steps, so a bad one
  // would spread into later frames.
  for (Vector3 v : {controller->leftElbow, controller->leftHand, controller->rightElbow,
                    controller->rightHand}) {
    EXPECT_TRUE(finite(v));
  }
  EXPECT_TRUE(std::isfinite(controller->blendShapeNeutralValue));
  EXPECT_TRUE(std::isfinite(controller->currentLookLeftValue));
  EXPECT_TRUE(std::isfinite(controller->currentLookRightValue));

  // And ordinary messages work again afterwards.
  gen::FaceParams f;
  f.yaw = 20;
  // Finite output alone could hide a track that is stuck; reaching 20 degrees shows that the head
  // still follows new messages.
  Steps(60, [&] { Face(f); });
  EXPECT_NEAR(Signed(velto::ToEuler(Bone(HumanBone::head)->localRotation()).y), 20, 0.5f);
}

// ---- no avatar parts ---------------------------------------------------------

TEST_F(AnimationTest, WithoutSkeletonAndRigTheHeadWristsAndFingersStillApply) {
  // As between a load and its rig's start: the controller holds no skeleton.
  controller->anim = nullptr;
  // From here on the results are read from the rig and its constraints, as Bone() would go through
  // the skeleton that was just removed.
  const Vector3 targetBefore = Rig()->leftHandTarget->position();
  gen::FaceParams f;
  f.yaw = 25;
  gen::HandParams hand;
  hand.right = false;
  hand.curl = {0, 60, 0, 0, 0};
  Steps(40, [&] {
    Face(f);
    Hand(hand);
    Pose({});
  });
  // The arm gets both pose and hand messages, yet its target must not move at all, since its place
  // is worked out from the avatar's bones.
  EXPECT_EQ(Rig()->leftHandTarget->position(), targetBefore);
  EXPECT_NEAR(Signed(Constraint(HumanBone::head)->rotation.y), 25, 0.5f);
  EXPECT_GT(Signed(Constraint(HumanBone::leftIndexIntermediate)->rotation.z), 20);
}

TEST_F(AnimationTest, ASceneModelWithoutExpressionsOrRigIsSkipped) {
  // All three are removed together, so the step has to check for each one before using it. Value()
  // can't be used after this, because it reads through the expression proxy.
  controller->model->SetBlendShapeProxy(nullptr);
  controller->model->SetRigAnimator(nullptr);
  controller->rigger = nullptr;
  Steps(3, [&] { Face({}); });
  // The failure count is what shows that the steps ran through without the missing parts.
  EXPECT_EQ(runtime->StepFailures(), 0u);
}

}  // namespace
}  // namespace velto_test
