/*
 * Checks how the pose solver turns a list of world landmarks into shoulders, elbows and hands. The
 * tests build their points with the landmark generator and hand them to the solver through a
 * HolisticLandmarks view, mostly by way of SolveWorld. A visible wrist is copied, while a hidden
 * one is rebuilt from the upper arm; the last test fixes how many points the solver needs.
 */
#include "solvers/pose_resolver.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/error.h"
#include "testing/landmark_generator.h"

namespace SDKVelto {
namespace {

using velto::testing::MakePoseLandmarks;
using velto::testing::PoseParams;

// The points sit in a named local because HolisticLandmarks refers to the caller's vector and must
// not outlive it.
DataGroups::PoseData SolveWorld(const PoseParams& params) {
  std::vector<Vector4> world = MakePoseLandmarks(params).world;
  return PoseResolver::SolvePose(HolisticLandmarks(world));
}

TEST(PoseResolver, CopiesShouldersAndElbowsWithVisibility) {
  PoseParams p;
  p.visibility = 0.7f;
  std::vector<Vector4> world = MakePoseLandmarks(p).world;
  const DataGroups::PoseData d = PoseResolver::SolvePose(HolisticLandmarks(world));
  EXPECT_EQ(d.rShoulder, world[12]);
  EXPECT_EQ(d.lShoulder, world[11]);
  EXPECT_EQ(d.rElbow, world[14]);
  EXPECT_EQ(d.lElbow, world[13]);
  EXPECT_EQ(d.rHand, world[16]);
  EXPECT_EQ(d.lHand, world[15]);
}

// Shoulder at the origin, elbow at (0.3, 0, 0): a hidden wrist is replaced by
// the upper arm continued, (0.6, 0, 0), still carrying the wrist's visibility.
struct WristCase {
  float visibility;
  Vector3 expectedHand;
};
class HiddenWrist : public ::testing::TestWithParam<WristCase> {};

TEST_P(HiddenWrist, IsExtrapolatedOnlyBelowTheThreshold) {
  const WristCase c = GetParam();
  PoseParams p;
  p.rightShoulder = {0, 0, 0};
  p.rightElbow = {0.3f, 0, 0};
  // Off the line of the upper arm, so a copied wrist cannot be mistaken for a continued arm.
  p.rightWrist = {0.1f, 0.2f, 0.3f};
  p.rightWristVisibility = c.visibility;
  p.leftShoulder = {0, 0, 0};
  p.leftElbow = {0, 0, 0};  // no upper arm: a hidden wrist stays at the elbow
  p.leftWrist = {0.5f, 0.5f, 0.5f};
  p.leftWristVisibility = c.visibility;
  const DataGroups::PoseData d = SolveWorld(p);
  EXPECT_FLOAT_EQ(d.rHand.x, c.expectedHand.x);
  EXPECT_FLOAT_EQ(d.rHand.y, c.expectedHand.y);
  EXPECT_FLOAT_EQ(d.rHand.z, c.expectedHand.z);
  EXPECT_EQ(d.rHand.w, c.visibility);
  EXPECT_EQ(d.lHand.w, c.visibility);
  if (c.visibility < 0) {
    EXPECT_EQ(d.lHand, Vector4(0, 0, 0, c.visibility));
  } else {
    EXPECT_EQ(d.lHand, Vector4(0.5f, 0.5f, 0.5f, c.visibility));
  }
}

// The threshold is 0 for the whole run: only a negative visibility hides.
INSTANTIATE_TEST_SUITE_P(Cases, HiddenWrist,
                         ::testing::Values(WristCase{-0.5f, {0.6f, 0, 0}},
                                           WristCase{0.0f, {0.1f, 0.2f, 0.3f}},  // equal: seen
                                           WristCase{0.9f, {0.1f, 0.2f, 0.3f}}));

// Elbow minus shoulder is (-0.2, 0.2, -0.1); added to the elbow at (-0.4, -0.3, 0) it gives (-0.6,
// -0.1, -0.1).
TEST(PoseResolver, ContinuedArmKeepsItsLengthAndDirection) {
  PoseParams p;
  p.rightShoulder = {-0.2f, -0.5f, 0.1f};
  p.rightElbow = {-0.4f, -0.3f, 0.0f};
  p.rightWristVisibility = -1;
  const DataGroups::PoseData d = SolveWorld(p);
  EXPECT_NEAR(d.rHand.x, -0.6f, 1e-6f);
  EXPECT_NEAR(d.rHand.y, -0.1f, 1e-6f);
  EXPECT_NEAR(d.rHand.z, -0.1f, 1e-6f);
}

TEST(PoseResolver, ArmTooLongForFloatEndsAtTheElbow) {
  PoseParams p;
  // The upper arm spans 6e38, past float's largest value of about 3.4e38, so continuing it would
  // give infinity. The elbow is expected instead, with visibility -1 kept.
  p.rightShoulder = {-3e38f, 0, 0};
  p.rightElbow = {3e38f, 0, 0};
  p.rightWristVisibility = -1;
  const DataGroups::PoseData d = SolveWorld(p);
  EXPECT_EQ(d.rHand, Vector4(3e38f, 0, 0, -1));
}

TEST(PoseResolver, NeedsSeventeenPoints) {
  std::vector<Vector4> world = MakePoseLandmarks({}).world;
  // Index 16, the right wrist, is the highest one compared above, so 17 points is the shortest
  // list that holds it.
  world.resize(16);
  EXPECT_THROW(PoseResolver::SolvePose(HolisticLandmarks(world)), velto::Error);
  world = MakePoseLandmarks({}).world;
  world.resize(17);
  EXPECT_NO_THROW(PoseResolver::SolvePose(HolisticLandmarks(world)));
}

}  // namespace
}  // namespace SDKVelto
