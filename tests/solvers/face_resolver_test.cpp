/*
 * Checks the face solver against landmark sets generated from known parameters or placed by hand,
 * comparing eye openness, mouth, gaze, head rotation and emotion with values worked out
 * beforehand. Head rotation depends on what the previous solve remembered, so the FaceSolve
 * fixture clears that memory around its tests, and the easing tests call SolveFace repeatedly to
 * stand for successive frames. The mouth, pupil and head-turn tables run on the same fixture
 * because they go through a full solve. Angle clamping, rotation limiting, emotion and eye ratio
 * are called directly and need no reset.
 */
#include "solvers/face_resolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/base/error.h"
#include "solver_test_util.h"
#include "testing/landmark_generator.h"

namespace SDKVelto {
namespace {

using test::DegreesBetween;
using velto::testing::FaceParams;
using velto::testing::MakeFaceLandmarks;

// Every test starts from the memory the module starts with.
class FaceSolve : public ::testing::Test {
 protected:
  void SetUp() override { FaceResolver::ResetPreviousRotationForTesting(); }
  // The remembered rotation outlives a test object, so it is cleared here too; otherwise a later
  // test without this fixture would start from the last pose solved.
  void TearDown() override { FaceResolver::ResetPreviousRotationForTesting(); }

  // Each call moves the remembered rotation on by one step, so two calls with the same parameters
  // return different neck rotations unless the memory is reset between them.
  static DataGroups::FaceData SolveFace(const FaceParams& params) {
    std::vector<Vector4> points = MakeFaceLandmarks(params);
    return FaceResolver::Solve(HolisticLandmarks(points));
  }
};

TEST_F(FaceSolve, FrontalFaceReadsBackItsParameters) {
  FaceParams p;
  p.leftEyeOpen = 0.3f;
  p.rightEyeOpen = 0.25f;
  p.mouthOpen = 0.5f;
  const DataGroups::FaceData f = SolveFace(p);
  ASSERT_TRUE(f.lEyeOpen && f.rEyeOpen);
  EXPECT_NEAR(*f.lEyeOpen, 0.3f, 1e-5f);
  EXPECT_NEAR(*f.rEyeOpen, 0.25f, 1e-5f);
  EXPECT_NEAR(f.mouthOpen, 0.5f, 1e-5f);
  EXPECT_NEAR(f.eyeX, 0.0f, 1e-4f);
  EXPECT_LT(DegreesBetween(f.neckRotation, Quaternion::Identity()), 0.01f);
}

TEST_F(FaceSolve, EyeOpennessIsTheSameWhateverTheHeadPose) {
  // Both lengths are taken over x, y and z, so turning the head changes neither.
  FaceParams p;
  p.leftEyeOpen = 0.12f;
  p.rightEyeOpen = 0.34f;
  p.yaw = 25;
  p.pitch = -15;
  p.roll = 10;
  const DataGroups::FaceData f = SolveFace(p);
  EXPECT_NEAR(*f.lEyeOpen, 0.12f, 1e-5f);
  EXPECT_NEAR(*f.rEyeOpen, 0.34f, 1e-5f);
}

// ratio = 2 |p13 - p14| / |p324 - p78| on a mouth one unit wide.
struct MouthCase {
  float gap;    // |p13 - p14|
  float width;  // |p324 - p78|
  float expected;
};
class MouthRatio : public FaceSolve, public ::testing::WithParamInterface<MouthCase> {};

TEST_P(MouthRatio, LimitsTheRatio) {
  const MouthCase c = GetParam();
  // The other points stay at the origin. They still have to exist, because Solve throws on a set
  // that is too short.
  std::vector<Vector4> points(478);
  points[78] = {0, 0, 0, 0};
  points[324] = {c.width, 0, 0, 0};
  points[13] = {0.5f, 0, 0, 0};
  // Points 13 and 14 share x and z, so their distance is exactly the gap: 0.25 over a width of 1
  // gives 2 * 0.25 / 1 = 0.5.
  points[14] = {0.5f, c.gap, 0, 0};
  const DataGroups::FaceData f = FaceResolver::Solve(HolisticLandmarks(points));
  EXPECT_FLOAT_EQ(f.mouthOpen, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MouthRatio,
    ::testing::Values(MouthCase{0.02f, 1, 0},       // ratio 0.04
                      MouthCase{0.025f, 1, 0.05f},  // exactly 0.05: not below it
                      MouthCase{0.25f, 1, 0.5f}, MouthCase{0.5f, 1, 1},
                      MouthCase{0.65f, 1, 1},   // ratio 1.3
                      MouthCase{0, 0, 0},       // 0/0: no mouth at all is closed
                      MouthCase{0.1f, 0, 1}));  // no width, some height: fully open

// Both irises moved by a fraction of the eye width along image x.
struct PupilCase {
  float offset;
  float expected;  // each eye's PupilPos
};
class Pupil : public FaceSolve, public ::testing::WithParamInterface<PupilCase> {};

// An offset of -2 gives 16 and passes unchanged, while -3 would give 24 and is cut to 20.
TEST_P(Pupil, OffsetScalesWithEyeWidthAndIsLimited) {
  const PupilCase c = GetParam();
  FaceParams p;
  p.irisOffset = {c.offset, 0};
  std::vector<Vector4> points = MakeFaceLandmarks(p);
  const HolisticLandmarks set(points);
  EXPECT_NEAR(FaceResolver::PupilPos(set, true), c.expected, 1e-4f);
  EXPECT_NEAR(FaceResolver::PupilPos(set, false), c.expected, 1e-4f);
  // Both irises move alike here, so the combined gaze is 7 times one eye's value; at the limit of
  // 20 that makes 140.
  EXPECT_NEAR(FaceResolver::Solve(set).eyeX, c.expected * 7, 1e-3f);
}

// x = (centre - pupil) * 4 / (width / 2) = -8 * offset, within [-20, 20].
INSTANTIATE_TEST_SUITE_P(Cases, Pupil,
                         ::testing::Values(PupilCase{0, 0}, PupilCase{-0.25f, 2},
                                           PupilCase{0.25f, -2}, PupilCase{-2, 16},
                                           PupilCase{-3, 20}, PupilCase{3, -20}));

// Only one eye is collapsed, so the other must still report its openness. The iris is put 0.05 to
// the side of the collapsed corners, which makes the gaze a non-zero offset over zero width; it
// has to come out as 0, not infinity.
TEST_F(FaceSolve, EyeOfNoWidthGivesNoOpennessAndNoGaze) {
  std::vector<Vector4> points = MakeFaceLandmarks({});
  for (int i : {33, 133, 130}) points[static_cast<size_t>(i)] = {0.4f, 0.3f, 0, 0};
  points[468] = {0.45f, 0.3f, 0, 0};
  const HolisticLandmarks set(points);
  const DataGroups::FaceData f = FaceResolver::Solve(set);
  EXPECT_FALSE(f.rEyeOpen.has_value());
  EXPECT_TRUE(f.lEyeOpen.has_value());
  EXPECT_EQ(FaceResolver::PupilPos(set, true), 0.0f);
  EXPECT_TRUE(std::isfinite(f.eyeX));
}

TEST_F(FaceSolve, AllPointsTogetherGiveFiniteRestValues) {
  std::vector<Vector4> points(478, Vector4(0.5f, 0.5f, 0, 0));
  const DataGroups::FaceData f = FaceResolver::Solve(HolisticLandmarks(points));
  EXPECT_FALSE(f.lEyeOpen.has_value());
  EXPECT_FALSE(f.rEyeOpen.has_value());
  EXPECT_EQ(f.mouthOpen, 0.0f);
  EXPECT_EQ(f.eyeX, 0.0f);
  EXPECT_EQ(f.neckRotation, Quaternion::Identity());
}

// One solve from rest: the target is the pose limited to 30 degrees per axis,
// and the result is halfway to it.
struct TurnCase {
  float pitch, yaw, roll;
  Vector3 firstResult;  // Euler angles of the first result
};
class HeadTurn : public FaceSolve, public ::testing::WithParamInterface<TurnCase> {};

// A yaw of 50 is first limited to 30 and then halved to 15, the same result as a yaw of 30. A yaw
// of 20 is under the limit and gives 10.
TEST_P(HeadTurn, FirstSolveGoesHalfwayToTheLimitedTarget) {
  const TurnCase c = GetParam();
  FaceParams p;
  p.pitch = c.pitch;
  p.yaw = c.yaw;
  p.roll = c.roll;
  const Quaternion got = SolveFace(p).neckRotation;
  EXPECT_LT(DegreesBetween(got, FromEuler(c.firstResult)), 0.02f)
      << ToEuler(got).x << " " << ToEuler(got).y << " " << ToEuler(got).z;
  // The eased result is what gets remembered, not the target, so the next solve continues from
  // where this one stopped.
  EXPECT_EQ(FaceResolver::PreviousRotation(), got);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadTurn,
    ::testing::Values(TurnCase{0, 20, 0, {0, 10, 0}}, TurnCase{0, -20, 0, {0, -10, 0}},
                      TurnCase{0, 50, 0, {0, 15, 0}}, TurnCase{50, 0, 0, {15, 0, 0}},
                      TurnCase{0, 0, -50, {0, 0, -15}}, TurnCase{0, 30, 0, {0, 15, 0}}));

// From rest toward 30 degrees, the distance left after each solve is 15, 7.5, 3.75 and 1.875. The
// memory must not be reset inside the loop.
TEST_F(FaceSolve, SteadyTargetIsApproachedByHalves) {
  FaceParams p;
  p.yaw = 30;
  const float expected[] = {15, 22.5f, 26.25f, 28.125f};
  for (float e : expected) {
    const Quaternion q = SolveFace(p).neckRotation;
    EXPECT_LT(DegreesBetween(q, FromEuler(0, e, 0)), 0.02f) << e;
  }
}

TEST_F(FaceSolve, AJumpIsLimitedTo30DegreesBeforeEasing) {
  FaceParams p;
  p.yaw = -30;
  // Each solve halves the remaining distance, so forty of them bring the memory to -30 within
  // float precision, and the jump below starts from a known angle.
  for (int i = 0; i < 40; ++i) SolveFace(p);
  p.yaw = 30;  // 60 degrees away: limited to 30, then halved
  EXPECT_LT(DegreesBetween(SolveFace(p).neckRotation, FromEuler(0, -15, 0)), 0.05f);
}

TEST_F(FaceSolve, LargerTurnNeverGivesSmallerYaw) {
  float last = -1000;
  for (int yaw = -80; yaw <= 80; yaw += 2) {
    // Every yaw is solved from rest; without this reset the results would depend on the yaws
    // before them.
    FaceResolver::ResetPreviousRotationForTesting();
    FaceParams p;
    p.yaw = static_cast<float>(yaw);
    float y = ToEuler(SolveFace(p).neckRotation).y;
    // An angle of -10 can be read back as 350, which would break the comparison with the previous
    // yaw, so the upper half turn is mapped to negative values.
    if (y > 180) y -= 360;
    EXPECT_GE(y, last - 1e-4f) << yaw;
    EXPECT_LE(std::fabs(y), 15.0f + 1e-3f);
    last = y;
  }
}

// The first solve takes the memory off its rest value, so a change or a reset caused by a failed
// solve would be noticed. 473 points still throw and 474 are enough, so index 473 is the last one
// that must exist.
TEST_F(FaceSolve, ShortSetFailsBeforeTheMemoryMoves) {
  FaceParams p;
  p.yaw = 20;
  SolveFace(p);
  const Quaternion before = FaceResolver::PreviousRotation();
  for (size_t n : {468u, 473u}) {
    std::vector<Vector4> points = MakeFaceLandmarks({});
    points.resize(n);
    EXPECT_THROW(FaceResolver::Solve(HolisticLandmarks(points)), velto::Error) << n;
    EXPECT_EQ(FaceResolver::PreviousRotation(), before);
  }
  std::vector<Vector4> enough = MakeFaceLandmarks({});
  enough.resize(474);
  EXPECT_NO_THROW(FaceResolver::Solve(HolisticLandmarks(enough)));
}

// The memory holds a roll of about 10 degrees when the bad set arrives. The other points form a
// frontal face, so had that pose been used, the rotation would have eased toward zero; instead the
// remembered one is returned.
TEST_F(FaceSolve, NonFinitePointsLeaveTheMemoryAlone) {
  FaceParams p;
  p.roll = 20;
  SolveFace(p);
  const Quaternion before = FaceResolver::PreviousRotation();
  std::vector<Vector4> points = MakeFaceLandmarks({});
  points[93].x = std::numeric_limits<float>::quiet_NaN();
  const DataGroups::FaceData f = FaceResolver::Solve(HolisticLandmarks(points));
  EXPECT_EQ(f.neckRotation, before);
  EXPECT_EQ(FaceResolver::PreviousRotation(), before);
}

// At this size the square of a length no longer fits in a float, so plain squared distances would
// turn infinite.
TEST_F(FaceSolve, HugeFaceMeasuresLikeANormalOne) {
  FaceParams p;
  p.yaw = 12;
  p.mouthOpen = 0.4f;
  p.irisOffset = {0.1f, 0};
  const DataGroups::FaceData normal = SolveFace(p);
  // Without this reset the second solve would go on from 6 degrees to 9, and the two rotations
  // could not be compared.
  FaceResolver::ResetPreviousRotationForTesting();
  p.size = 3e37f;
  p.centre = {0, 0};
  const DataGroups::FaceData huge = SolveFace(p);
  EXPECT_NEAR(huge.mouthOpen, normal.mouthOpen, 1e-4f);
  EXPECT_NEAR(*huge.lEyeOpen, *normal.lEyeOpen, 1e-4f);
  EXPECT_NEAR(huge.eyeX, normal.eyeX, 1e-2f);
  EXPECT_LT(DegreesBetween(huge.neckRotation, normal.neckRotation), 0.01f);
}

struct ClampCase {
  float angle, min, max, expected;
};
class ClampAngle : public ::testing::TestWithParam<ClampCase> {};
// Angles above 180 lose 360 before the limits apply: 350 becomes -10 and stays, while 190 becomes
// -170 and is raised to -30.
TEST_P(ClampAngle, WrapsAboveHalfTurnThenLimits) {
  const ClampCase c = GetParam();
  EXPECT_EQ(FaceResolver::ClampAngle(c.angle, c.min, c.max), c.expected);
}
INSTANTIATE_TEST_SUITE_P(Cases, ClampAngle,
                         ::testing::Values(ClampCase{10, -30, 30, 10}, ClampCase{350, -30, 30, -10},
                                           ClampCase{190, -30, 30, -30},
                                           ClampCase{180, -30, 30, 30},  // 180 does not wrap
                                           ClampCase{40, -30, 30, 30},
                                           ClampCase{0, 10, -10, 10}));  // min wins

TEST(LimitRotationChange, MovesAtMostMaxDelta) {
  const Quaternion from = Quaternion::Identity();
  EXPECT_LT(DegreesBetween(FaceResolver::LimitRotationChange(from, FromEuler(0, 60, 0), 30),
                           FromEuler(0, 30, 0)),
            0.01f);
  // Within reach, and no change at all, go the whole way.
  EXPECT_LT(DegreesBetween(FaceResolver::LimitRotationChange(from, FromEuler(0, 30, 0), 30),
                           FromEuler(0, 30, 0)),
            0.01f);
  // Equal rotations have no angle between them, so a step worked out as maxDelta over that angle
  // would divide by zero. The input must come back exactly.
  EXPECT_EQ(FaceResolver::LimitRotationChange(from, from, 30), from);
}

// Scores at given positions of a 52-score list.
std::vector<LandMarkCoordinate::Blendshapes> Scores(
    std::initializer_list<std::pair<int, float>> set, size_t count = 52) {
  // Only scores are filled in, at 0 unless listed, so these cases select by position. Positions in
  // the set must be below count, as the write is unchecked.
  std::vector<LandMarkCoordinate::Blendshapes> s(count);
  for (auto [i, v] : set) s[static_cast<size_t>(i)].score = v;
  return s;
}

struct EmotionCase {
  std::vector<LandMarkCoordinate::Blendshapes> scores;
  Emotion expected;
};
class FaceEmotion : public ::testing::TestWithParam<EmotionCase> {};
// Both scores of a pair must be strictly above the threshold: 51 counts for joy and 50 does not.
// With 44 at 60 but 45 at 40 joy fails, and the pair at 30 and 31 gives Sad. Angry is chosen
// although 21 and 22 would also pass for Surprised.
TEST_P(FaceEmotion, FirstPairAboveItsThresholdsWins) {
  EXPECT_EQ(FaceResolver::FaceEmotion(GetParam().scores), GetParam().expected);
}
INSTANTIATE_TEST_SUITE_P(
    Cases, FaceEmotion,
    ::testing::Values(EmotionCase{{}, Emotion::Neutral}, EmotionCase{Scores({}), Emotion::Neutral},
                      EmotionCase{Scores({{44, 51}, {45, 51}, {30, 5}, {31, 5}}), Emotion::Joy},
                      EmotionCase{Scores({{44, 60}, {45, 40}, {30, 5}, {31, 5}}), Emotion::Sad},
                      EmotionCase{Scores({{44, 50}, {45, 90}}), Emotion::Neutral},
                      EmotionCase{Scores({{1, 8}, {2, 8}, {21, 2}, {22, 2}}), Emotion::Angry},
                      EmotionCase{Scores({{1, 7}, {2, 8}}), Emotion::Neutral},
                      EmotionCase{Scores({{21, 1.6f}, {22, 1.6f}}), Emotion::Surprised},
                      EmotionCase{Scores({{21, 1.5f}, {22, 1.6f}}), Emotion::Neutral},
                      // A short list reads 0 for the scores it lacks.
                      EmotionCase{Scores({{44, 60}}, 45), Emotion::Neutral},
                      EmotionCase{Scores({{1, 8}, {2, 8}}, 10), Emotion::Angry}));

// Ties the blendshape names to the positions FaceEmotion reads; the table above uses bare
// positions and would not notice a generator that orders its names differently.
TEST(FaceEmotion, GeneratedScoresByName) {
  FaceParams p;
  p.scores = {{"mouthSmileLeft", 70}, {"mouthSmileRight", 80}};
  EXPECT_EQ(FaceResolver::FaceEmotion(velto::testing::MakeFaceScores(p)), Emotion::Joy);
  p.scores = {{"browDownLeft", 9}, {"browDownRight", 9}};
  EXPECT_EQ(FaceResolver::FaceEmotion(velto::testing::MakeFaceScores(p)), Emotion::Angry);
}

// The lids are 0.5 apart along z only and the corners 2 apart, giving 0.25; a measure in x and y
// alone would give 0. Coinciding corners give no value, even with the lids apart.
TEST(EyeAspectRatio, HeightOverWidthInSpace) {
  const auto ear = FacePoints::CalculateEyeAspectRatio(
      {Vector3{0, 0, 0}, Vector3{2, 0, 0}, Vector3{1, 0, 0.25f}, Vector3{1, 0, -0.25f}});
  ASSERT_TRUE(ear.has_value());
  EXPECT_FLOAT_EQ(*ear, 0.25f);
  EXPECT_FALSE(FacePoints::CalculateEyeAspectRatio(
                   {Vector3{1, 1, 1}, Vector3{1, 1, 1}, Vector3{1, 0, 0}, Vector3{1, 2, 0}})
                   .has_value());
}

}  // namespace
}  // namespace SDKVelto
