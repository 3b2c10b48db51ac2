#include "solvers/hand_resolver.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "platform/base/error.h"
#include "solver_test_util.h"
#include "testing/landmark_generator.h"

namespace SDKVelto {
namespace {

using test::DegreesBetween;
using velto::testing::HandParams;
using velto::testing::MakeHandLandmarks;
using Type = HandResolver::HandType;
using Util = HandResolverUtil;

DataGroups::HandData SolveHand(const HandParams& params) {
  std::vector<Vector4> points = MakeHandLandmarks(params);
  const HolisticLandmarks set(points);
  return params.right ? HandResolver::SolveRightHand(set) : HandResolver::SolveLeftHand(set);
}

DataGroups::HandPoints Points(const HandParams& params) {
  std::vector<Vector4> v = MakeHandLandmarks(params);
  DataGroups::HandPoints h;
  for (int i = 0; i < 21; ++i) h.Data[i] = {v[size_t(i)].x, v[size_t(i)].y, v[size_t(i)].z};
  return HandResolver::SetGlobalOrigin(h);
}

const HandResolver::FingerAngle* Entry(std::span<const HandResolver::FingerAngle> list, int idx) {
  for (const auto& e : list) {
    if (e.idx == idx) return &e;
  }
  return nullptr;
}

void ExpectAngles(const HandResolver::FingerAngle* e, Vector3 expected) {
  ASSERT_NE(e, nullptr);
  EXPECT_NEAR(e->angle.x, expected.x, 2e-3f);
  EXPECT_NEAR(e->angle.y, expected.y, 2e-3f);
  EXPECT_NEAR(e->angle.z, expected.z, 2e-3f);
}

// ---- geometry helpers -------------------------------------------------------

TEST(HandResolverUtil, ProjectVecOnPlaneThroughTheOrigin) {
  const std::array<Vector3, 3> tri = {Vector3{5, 5, 5}, Vector3{6, 5, 5}, Vector3{5, 6, 5}};
  EXPECT_EQ(Util::ProjectVecOnPlane(tri, {1, 2, 3}), Vector3(1, 2, 0));
  // Points on one line span no plane: the vector is returned as it is.
  const std::array<Vector3, 3> line = {Vector3{0, 0, 0}, Vector3{0, -1, 0}, Vector3{0, -2, 0}};
  EXPECT_EQ(Util::ProjectVecOnPlane(line, {1, 2, 3}), Vector3(1, 2, 3));
}

TEST(HandResolverUtil, ProjectPointOnTheWholeLine) {
  EXPECT_EQ(Util::ProjectPointOnVector({1, 1, 0}, {0, 0, 0}, {2, 0, 0}), Vector3(1, 0, 0));
  EXPECT_EQ(Util::ProjectPointOnVector({-3, 1, 0}, {0, 0, 0}, {2, 0, 0}), Vector3(-3, 0, 0));
  EXPECT_EQ(Util::ProjectPointOnVector({1, 1, 0}, {4, 4, 4}, {4, 4, 4}), Vector3(4, 4, 4));
}

TEST(HandResolverUtil, JointAnglesAtInnerVertices) {
  const std::vector<Vector3> chain = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {2, 1, 0}, {1, 1, 0}};
  const std::vector<float> a = Util::JointAngles(chain);
  ASSERT_EQ(a.size(), 3u);
  EXPECT_FLOAT_EQ(a[0], 0);
  EXPECT_FLOAT_EQ(a[1], 90);
  EXPECT_FLOAT_EQ(a[2], 90);
  EXPECT_TRUE(Util::JointAngles(std::vector<Vector3>(2)).empty());
  EXPECT_THROW(Util::JointAngles(std::vector<Vector3>(1)), velto::Error);

  // Into a caller's buffer: the same angles, and a buffer too small is refused.
  std::array<float, 4> out{-1, -1, -1, -1};
  EXPECT_EQ(Util::JointAngles(chain, out), 3u);
  EXPECT_FLOAT_EQ(out[1], 90);
  EXPECT_EQ(out[3], -1);
  std::array<float, 2> small{};
  EXPECT_THROW(Util::JointAngles(chain, small), velto::Error);
}

TEST(HandResolverUtil, PlaneAroundVectorFacesAwayFromIt) {
  // Contains C, U = y and Cross(x, y) = z; its normal is -x.
  const Plane p = Util::CreatePlaneAroundVector({1, 0, 0}, {2, 0, 0}, {0, 3, 0});
  EXPECT_NEAR(p.normal.x, -1, 1e-6f);
  EXPECT_NEAR(p.normal.y, 0, 1e-6f);
  EXPECT_NEAR(p.normal.z, 0, 1e-6f);
  EXPECT_NEAR(p.distance, 2, 1e-6f);
  // Only the part of vector at right angles to U counts.
  const Plane q = Util::CreatePlaneAroundVector({1, 5, 0}, {0, 0, 0}, {0, 3, 0});
  EXPECT_NEAR(q.normal.x, -1, 1e-6f);
}

// ---- bend and spread ----------------------------------------------------

// Middle finger drawn in the palm plane: knuckle above the wrist, first bone
// turned by `spread` toward the thumb, then turned on by a and b. Its three
// joint angles are |spread|, a and b, so X = (|spread| + a + b) / 3, and the
// spread against the thumb-to-index line is `spread`.
DataGroups::HandPoints MiddleFinger(float spread, float a, float b) {
  DataGroups::HandPoints h;
  h.Data[1] = {0.25f, -0.3f, 0};  // thumb CMC, below the index knuckle
  h.Data[5] = {0.25f, -1, 0};     // index MCP
  h.Data[17] = {-0.4f, -1, 0};    // pinky MCP
  h.Data[9] = {0, -1, 0};
  auto dir = [](float deg) {
    const float r = deg * velto::kDeg2Rad;
    return Vector3{std::sin(r), -std::cos(r), 0};
  };
  h.Data[10] = h.Data[9] + dir(spread) * 0.5f;
  h.Data[11] = h.Data[10] + dir(spread + a) * 0.3f;
  h.Data[12] = h.Data[11] + dir(spread + a + b) * 0.25f;
  return h;
}

struct BendCase {
  float spread, a, b;
  Vector3 leftMcp;  // the left hand's entry at 9; the right's is negated
  float leftBend;   // the left hand's z at 10 and 11
};
class LongFingerEntries : public ::testing::TestWithParam<BendCase> {};

TEST_P(LongFingerEntries, FollowTheBendAndFadeTheSpread) {
  const BendCase c = GetParam();
  const DataGroups::HandPoints h = MiddleFinger(c.spread, c.a, c.b);
  const auto left = HandResolver::FingerAngles(h, Type::Left);
  const auto right = HandResolver::FingerAngles(h, Type::Right);
  ExpectAngles(Entry(left, 9), c.leftMcp);
  ExpectAngles(Entry(right, 9), -c.leftMcp);
  for (int i : {10, 11}) {
    ExpectAngles(Entry(left, i), {0, 0, c.leftBend});
    ExpectAngles(Entry(right, i), {0, 0, -c.leftBend});
  }
  EXPECT_EQ(Entry(left, 12), nullptr);  // tips get no entry
}

INSTANTIATE_TEST_SUITE_P(Cases, LongFingerEntries,
                         ::testing::Values(
                             // X = 30, x = 33: no fading below 45.
                             BendCase{10, 40, 40, {0, 10, 33}, 33},
                             // X = 50, x = 55: spread 20 fades to 20 * (1 - 10/45).
                             BendCase{20, 65, 65, {0, 20 * (1 - 10.0f / 45), 55}, 55},
                             // A negative spread past 45 degrees of bend becomes 0.
                             BendCase{-20, 65, 65, {0, 0, 55}, 55},
                             // X = 120, x = 132: bend limited to 110, spread (60, limited to 25)
                             // faded out completely.
                             BendCase{120, 120, 120, {0, 0, 110}, 110},
                             // Spread beyond 25 degrees is limited: X = 10, x = 11.
                             BendCase{30, 0, 0, {0, 25, 11}, 11}));

TEST(HandResolver, GeneratedMiddleFingerBendsByItsCurl) {
  for (float curl : {15.0f, 30.0f, 60.0f}) {
    HandParams p;
    p.curl = {0, 0, curl, 0, 0};
    const std::array<float, 20> X = HandResolver::GetXAngles(Points(p));
    for (int i : {9, 10, 11}) EXPECT_NEAR(X[size_t(i)], curl, 1e-3f) << curl;
    EXPECT_EQ(X[12], 0);
  }
}

TEST(HandResolver, GeneratedSpreadIsMeasuredAgainstTheThumbLine) {
  for (bool right : {true, false}) {
    HandParams p;
    p.right = right;
    p.spread = {0, 12, -8, 5, -20};
    p.rotation = {10, -20, 15};  // the measure turns with the hand
    const std::array<float, 20> Z = HandResolver::GetZAngles(Points(p));
    EXPECT_NEAR(Z[5], 12, 1e-3f);
    EXPECT_NEAR(Z[9], -8, 1e-3f);
    EXPECT_NEAR(Z[13], 5, 1e-3f);
    EXPECT_NEAR(Z[17], -20, 1e-3f);
    EXPECT_EQ(Z[6], 0);
  }
}

TEST(HandResolver, ThumbBendsAboutY) {
  HandParams p;
  p.curl = {30, 0, 0, 0, 0};  // X = 30, x = 33
  const auto right = HandResolver::FingerAngles(Points(p), Type::Right);
  ExpectAngles(Entry(right, 1), {0, 33 * 1.1f - 25, -10});
  ExpectAngles(Entry(right, 2), {0, 33 * 1.1f, -10});
  ExpectAngles(Entry(right, 3), {0, 33 * 1.1f, -10});
  p.right = false;
  const auto left = HandResolver::FingerAngles(Points(p), Type::Left);
  ExpectAngles(Entry(left, 1), {0, -(33 * 1.1f - 25), 10});
  EXPECT_EQ(Entry(left, 4), nullptr);
}

// ---- whole hands ----------------------------------------------------------

TEST(HandResolver, OpenHandFacingTheCamera) {
  // Palm normal toward the camera (-z), wrist-to-knuckle up (-y in the image).
  const DataGroups::HandData right = SolveHand({});
  EXPECT_LT(DegreesBetween(right.Wrist, FromEuler(0, 270, 90)), 0.01f);
  HandParams left;
  left.right = false;
  EXPECT_LT(DegreesBetween(SolveHand(left).Wrist, FromEuler(0, 90, 270)), 0.01f);
  // The straight middle finger lies in line with the wrist: no bend, no
  // spread, so no entries; the tips never get one.
  for (int i : {4, 8, 9, 10, 11, 12, 16, 20}) EXPECT_EQ(right.Get(i), Quaternion(0, 0, 0, 0)) << i;
}

TEST(HandResolver, WristFollowsTheHandsTurn) {
  for (Vector3 turn : {Vector3{0, 0, 30}, Vector3{20, 0, 0}, Vector3{10, 40, -20}}) {
    HandParams p;
    p.rotation = turn;
    const Quaternion expected = FromEuler(turn) * FromEuler(0, 270, 90);
    EXPECT_LT(DegreesBetween(SolveHand(p).Wrist, expected), 0.02f);
  }
}

TEST(HandResolver, MirroredLeftHandGivesMirroredRotations) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> curl(0, 80), spread(-20, 20), turn(-60, 60);
  for (int n = 0; n < 50; ++n) {
    HandParams p;
    for (size_t f = 0; f < 5; ++f) {
      p.curl[f] = curl(rng);
      p.spread[f] = spread(rng);
    }
    p.rotation = {turn(rng), turn(rng), turn(rng)};
    const DataGroups::HandData right = SolveHand(p);
    p.right = false;
    const DataGroups::HandData left = SolveHand(p);
    for (int i = 0; i < 21; ++i) {
      const Quaternion r = right.Get(i), l = left.Get(i);
      if (r == Quaternion(0, 0, 0, 0)) {
        EXPECT_EQ(l, r) << i;
        continue;
      }
      // Mirroring x keeps rotations about x and reverses those about y and z.
      EXPECT_LT(DegreesBetween(l, Quaternion(r.x, -r.y, -r.z, r.w)), 0.05f) << n << " " << i;
    }
  }
}

TEST(HandResolver, MoreCurlNeverBendsLess) {
  for (size_t f = 1; f < 5; ++f) {
    float last = -1;
    for (float c = 0; c <= 100; c += 5) {
      HandParams p;
      p.curl[f] = c;
      const float x = HandResolver::GetXAngles(Points(p))[size_t(HandResolver::Fingers[f][0])];
      EXPECT_GE(x, last - 1e-3f) << f << " " << c;
      last = x;
    }
  }
}

TEST(HandResolver, PointCountsAreChecked) {
  std::vector<Vector4> points = MakeHandLandmarks({});
  points.push_back({});
  EXPECT_THROW(HandResolver::SolveRightHand(HolisticLandmarks(points)), velto::Error);
  // Fewer points leave the rest at the origin: degenerate but finite.
  points.resize(5);
  const DataGroups::HandData d = HandResolver::SolveLeftHand(HolisticLandmarks(points));
  for (int i = 0; i < 21; ++i) EXPECT_TRUE(IsFinite(d.Get(i))) << i;
}

TEST(HandResolver, HugeHandSolvesLikeANormalOne) {
  HandParams p;
  p.curl = {20, 30, 40, 50, 60};
  p.spread = {0, 5, -5, 10, -10};
  p.rotation = {15, 25, -35};
  const DataGroups::HandData normal = SolveHand(p);
  p.size = 1e37f;
  p.wrist = {-2e38f, 2e38f};
  const DataGroups::HandData huge = SolveHand(p);
  for (int i = 0; i < 21; ++i) {
    ASSERT_TRUE(IsFinite(huge.Get(i))) << i;
    if (normal.Get(i) == Quaternion(0, 0, 0, 0)) continue;
    EXPECT_LT(DegreesBetween(huge.Get(i), normal.Get(i)), 0.05f) << i;
  }
}

TEST(HandResolver, ConvertDataKeepsTheLastEntryPerPosition) {
  const DataGroups::HandData d = HandResolver::ConvertData(std::vector<HandResolver::FingerAngle>{
      {0, Vector3{0, 10, 0}}, {3, Vector3{5, 0, 0}}, {0, Vector3{0, 0, 20}}});
  EXPECT_LT(DegreesBetween(d.Wrist, FromEuler(0, 0, 20)), 1e-3f);
  EXPECT_LT(DegreesBetween(d.ThumbIP, FromEuler(5, 0, 0)), 1e-3f);
  EXPECT_EQ(d.ThumbMCP, Quaternion(0, 0, 0, 0));
}

}  // namespace
}  // namespace SDKVelto
