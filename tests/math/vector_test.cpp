#include "math/vector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/mathf.h"
#include "math/plane.h"
#include "math_test_util.h"

using velto::Vector3;
using velto_test::Near;

namespace {

TEST(Vector3Ops, DotCrossDistance) {
  const Vector3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  EXPECT_EQ(velto::Cross(x, y), z);
  EXPECT_EQ(velto::Cross(y, z), x);
  EXPECT_EQ(velto::Cross(z, x), y);
  EXPECT_EQ(velto::Cross(y, x), -z);
  EXPECT_EQ(velto::Cross(Vector3(1, 2, 3), Vector3(4, 5, 6)), Vector3(-3, 6, -3));
  EXPECT_EQ(velto::Dot(Vector3(1, 2, 3), Vector3(4, 5, 6)), 32.0f);
  EXPECT_EQ(velto::Dot(x, y), 0.0f);
  EXPECT_EQ(velto::Distance(Vector3(1, 2, 3), Vector3(4, 6, 3)), 5.0f);
  EXPECT_EQ(velto::Distance(velto::Vector2(1, 1), velto::Vector2(4, 5)), 5.0f);
}

// Every product rounds to float before it is added, as vector.h promises:
// compilers for aarch64 fuse a * b + c into one multiply-add unless the build
// forbids it, and the fingers' rotations then differ from x86-64 by degrees.
TEST(Vector3Ops, EachProductRoundsBeforeItIsAdded) {
  // x * x needs one bit more than a float holds: fused, x * x - x * x leaves
  // that bit instead of 0. Each factor is read on its own, so that the
  // compiler cannot see the two products are one.
  volatile float in[4] = {1.0f + 0x1p-12f, 1.0f + 0x1p-12f, 1.0f + 0x1p-12f, 1.0f + 0x1p-12f};
  const float a = in[0], b = in[1], c = in[2], d = in[3];
  EXPECT_EQ(velto::Dot(Vector3(a, c, 0), Vector3(b, -d, 0)), 0.0f);
  EXPECT_EQ(velto::Dot(velto::Vector2(a, c), velto::Vector2(b, -d)), 0.0f);
}

TEST(Vector3Ops, NormalizeThresholdIsExclusive) {
  const float eps = 0.00001f;
  const float above = std::nextafter(eps, 1.0f);
  struct Case {
    Vector3 in;
    Vector3 out;
  } cases[] = {
      {{3, 4, 0}, {0.6f, 0.8f, 0}},
      {{0, -2, 0}, {0, -1, 0}},
      {{0, 0, 0}, {0, 0, 0}},
      {{eps, 0, 0}, {0, 0, 0}},  // exactly 0.00001 long: not above the threshold
      {{above, 0, 0}, {1, 0, 0}},
      {{0, 0, -above}, {0, 0, -1}},
      {{5e-6f, 5e-6f, 5e-6f}, {0, 0, 0}},  // 8.7e-6 long
      {{1e30f, 0, 0}, {1, 0, 0}},          // the squares overflow float
      {{-3e25f, 4e25f, 0}, {-0.6f, 0.8f, 0}},
  };
  ASSERT_EQ(Vector3(eps, 0, 0).Magnitude(), eps);
  for (const auto& c : cases) {
    EXPECT_TRUE(Near(velto::Normalize(c.in), c.out, 1e-6f)) << "in " << c.in;
  }
}

TEST(Vector3Ops, AngleBetweenVectors) {
  struct Case {
    Vector3 a, b;
    float degrees;
  } cases[] = {
      {{1, 0, 0}, {0, 1, 0}, 90},
      {{1, 0, 0}, {2, 0, 0}, 0},
      {{1, 0, 0}, {-3, 0, 0}, 180},
      {{1, 0, 0}, {1, 1, 0}, 45},
      {{1, 1, 1}, {1, 1, 1}, 0},  // cosine may round above 1: clamped, not NaN
      {{0, 0, 0}, {1, 0, 0}, 0},
      {{0, 0, 0}, {0, 0, 0}, 0},
      // sqrt(|a|^2 |b|^2) = 9e-16 < 1e-15: zero by rule
      {{3e-8f, 0, 0}, {0, 3e-8f, 0}, 0},
      // 1e-14: small, but above the rule
      {{1e-7f, 0, 0}, {0, 1e-7f, 0}, 90},
      // lengths whose products overflow float
      {{1e20f, 0, 0}, {1e20f, 0, 0}, 0},
      {{1e20f, 0, 0}, {0, 1e20f, 0}, 90},
      {{1e30f, 0, 0}, {-1e30f, 0, 0}, 180},
  };
  for (const auto& c : cases) {
    float a = velto::Angle(c.a, c.b);
    EXPECT_NEAR(a, c.degrees, 2e-3f) << c.a << " " << c.b;
  }
}

TEST(Vector3Ops, SlerpVectorInterpolatesDirectionAndLength) {
  const float r2 = std::sqrt(2.0f);
  struct Case {
    Vector3 a, b;
    float t;
    Vector3 out;
  } cases[] = {
      {{1, 0, 0}, {0, 3, 0}, 0.5f, {r2, r2, 0}},  // 45 degrees, length 2
      {{1, 0, 0}, {0, 3, 0}, 0, {1, 0, 0}},
      {{1, 0, 0}, {0, 3, 0}, 1, {0, 3, 0}},
      {{1, 0, 0}, {0, 3, 0}, -2, {1, 0, 0}},  // t clamped
      {{1, 0, 0}, {0, 3, 0}, 7, {0, 3, 0}},
      {{0, 0, 2}, {0, 0, 4}, 0.25f, {0, 0, 2.5f}},  // same direction
      {{0, 0, 0}, {0, 0, 2}, 0.5f, {0, 0, 1}},      // zero operand: linear
      {{2, 0, 0}, {0, 0, 0}, 0.25f, {1.5f, 0, 0}},
      {{9e-6f, 0, 0}, {0, 2, 0}, 0.5f, {4.5e-6f, 1, 0}},  // below 1e-5: linear
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Near(velto::SlerpVector(c.a, c.b, c.t), c.out, 1e-5f))
        << c.a << " " << c.b << " t " << c.t;
  }
}

TEST(Vector3Ops, SlerpVectorOppositeDirectionsStayFinite) {
  Vector3 v = velto::SlerpVector({2, 0, 0}, {-2, 0, 0}, 0.5f);
  ASSERT_TRUE(velto::IsFinite(v));
  EXPECT_NEAR(v.Magnitude(), 2.0f, 1e-4f);
  EXPECT_NEAR(v.x, 0.0f, 1e-3f);  // a quarter turn off both
}

// The arm offsets start at zero and ease toward their goal every step; they
// must arrive, also when the goal itself is zero.
TEST(Vector3Ops, SlerpVectorFromOrToZeroConverges) {
  Vector3 v{0, 0, 0};
  const Vector3 goal{0.1f, -0.25f, 0.05f};
  for (int i = 0; i < 200; ++i) v = velto::SlerpVector(v, goal, 0.45f);
  EXPECT_TRUE(Near(v, goal, 1e-6f));
  for (int i = 0; i < 200; ++i) v = velto::SlerpVector(v, Vector3::Zero(), 0.45f);
  EXPECT_TRUE(Near(v, Vector3::Zero(), 1e-6f));
}

TEST(Clamp01, Table) {
  struct Case {
    float in, out;
  } cases[] = {{-1, 0}, {-0.0f, 0}, {0, 0}, {0.25f, 0.25f}, {1, 1}, {1.5f, 1}, {1e30f, 1}};
  for (const auto& c : cases) EXPECT_EQ(velto::Clamp01(c.in), c.out) << c.in;
}

TEST(Plane, FromThreePointsAndSignedDistance) {
  struct Case {
    Vector3 a, b, c;
    Vector3 normal;
    float distance;
    Vector3 point;
    float signedDistance;
  } cases[] = {
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0, {3, 4, 5}, 5},
      {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0, {3, 4, -2}, -2},
      {{0, 0, 2}, {1, 0, 2}, {0, 1, 2}, {0, 0, 1}, -2, {0, 0, 5}, 3},
      {{0, 0, 2}, {0, 1, 2}, {1, 0, 2}, {0, 0, -1}, 2, {0, 0, 5}, -3},  // winding flips it
      {{1, 0, 0},
       {0, 1, 0},
       {0, 0, 1},
       Vector3(1, 1, 1) / std::sqrt(3.0f),
       -1 / std::sqrt(3.0f),
       {0, 0, 0},
       -1 / std::sqrt(3.0f)},
  };
  for (const auto& c : cases) {
    velto::Plane p(c.a, c.b, c.c);
    EXPECT_TRUE(Near(p.normal, c.normal, 1e-6f));
    EXPECT_NEAR(p.distance, c.distance, 1e-6f);
    EXPECT_NEAR(p.GetDistanceToPoint(c.point), c.signedDistance, 1e-5f);
  }
}

TEST(Plane, CollinearPointsGiveZeroNormal) {
  const Vector3 cases[][3] = {
      {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}},
      {{1, 2, 3}, {1, 2, 3}, {4, 5, 6}},
      {{0, 0, 0}, {0.001f, 0, 0}, {0, 0.001f, 0}},  // cross 1e-6 long: below the rule
  };
  for (const auto& c : cases) {
    velto::Plane p(c[0], c[1], c[2]);
    EXPECT_EQ(p.normal, Vector3::Zero());
    EXPECT_EQ(p.distance, 0.0f);
    EXPECT_EQ(p.GetDistanceToPoint({7, 8, 9}), 0.0f);
  }
}

TEST(Vector3Ops, FiniteOnExtremeFiniteInput) {
  const float big = 1e30f, tiny = 1e-30f, den = std::numeric_limits<float>::denorm_min();
  const std::vector<Vector3> in = {
      {0, 0, 0},      {tiny, 0, 0}, {den, den, den},    {big, big, big},
      {-big, 0, big}, {1, 2, 3},    {-1e15f, 1e15f, 3},
  };
  for (Vector3 a : in) {
    EXPECT_TRUE(velto::IsFinite(velto::Normalize(a))) << a;
    for (Vector3 b : in) {
      EXPECT_TRUE(std::isfinite(velto::Angle(a, b))) << a << " " << b;
      if (a.Magnitude() < 1e16f && b.Magnitude() < 1e16f) {
        EXPECT_TRUE(velto::IsFinite(velto::SlerpVector(a, b, 0.3f))) << a << " " << b;
        velto::Plane p(a, b, Vector3(1, 0, 0));
        EXPECT_TRUE(velto::IsFinite(p.normal) && std::isfinite(p.distance)) << a << " " << b;
      }
    }
  }
}

}  // namespace
