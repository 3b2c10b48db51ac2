/*
 * Checks the quaternion functions against hand-worked rotations, algebraic identities and edge
 * cases, with angles in degrees. FromEuler is pinned early, by literal components and by a product
 * of AngleAxis turns, because later tests use it to build both inputs and expected results. Near
 * compares component by component and so also fixes the sign of a quaternion, while SameRotation
 * accepts q and -q alike. Tests of ToEuler mostly convert back and compare rotations, since
 * different angle triples can describe one rotation.
 */
#include "math/quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "math/vector.h"
#include "math_test_util.h"

using velto::FromEuler;
using velto::Quaternion;
using velto::ToEuler;
using velto::Vector3;
using velto_test::Near;
using velto_test::SameRotation;

namespace {

// Sine and cosine of 45 degrees: a quarter turn stores half its angle, so both its axis part and
// its w have this size.
const float kS45 = std::sqrt(0.5f);
const Vector3 kRight{1, 0, 0}, kUp{0, 1, 0}, kForward{0, 0, 1};

// A positive s keeps the rotation but breaks unit length; s = -1 keeps the length and gives the
// other quaternion for the same rotation.
Quaternion Scaled(Quaternion q, float s) { return {q.x * s, q.y * s, q.z * s, q.w * s}; }

TEST(QuaternionProduct, ComponentsFollowHamilton) {
  Quaternion q{1, 2, 3, 4}, r{5, 6, 7, 8};
  // For w: 4*8 - 1*5 - 2*6 - 3*7 = -6. Swapping the operands leaves w alone but flips the cross
  // product part, so x goes from 24 to 32.
  EXPECT_EQ(q * r, Quaternion(24, 48, 48, -6));
  EXPECT_EQ(r * q, Quaternion(32, 32, 56, -6));
  EXPECT_EQ(Quaternion::Identity() * q, q);
  EXPECT_EQ(q * Quaternion::Identity(), q);
}

TEST(QuaternionProduct, RightOperandAppliesFirst) {
  const Quaternion yaw = FromEuler(0, 90, 0), pitch = FromEuler(90, 0, 0);
  // pitch turns forward to down; yaw leaves down alone.
  EXPECT_TRUE(Near((yaw * pitch) * kForward, {0, -1, 0}));
  // Rotating in two steps must agree with rotating once by the product above.
  EXPECT_TRUE(Near(yaw * (pitch * kForward), {0, -1, 0}));
  // yaw turns forward to right; pitch leaves right alone.
  EXPECT_TRUE(Near((pitch * yaw) * kForward, kRight));
}

TEST(FromEuler, QuarterTurnsAboutEachAxis) {
  struct Case {
    Vector3 euler;
    Quaternion q;
    Vector3 from, to;  // q * from == to
  } cases[] = {
      {{90, 0, 0}, {kS45, 0, 0, kS45}, kForward, {0, -1, 0}},  // nose down
      {{0, 90, 0}, {0, kS45, 0, kS45}, kForward, kRight},
      {{0, 0, 90}, {0, 0, kS45, kS45}, kRight, kUp},
      {{0, 180, 0}, {0, 1, 0, 0}, kForward, {0, 0, -1}},
      {{-90, 0, 0}, {-kS45, 0, 0, kS45}, kForward, kUp},
      {{0, 0, 0}, {0, 0, 0, 1}, kUp, kUp},
  };
  for (const auto& c : cases) {
    Quaternion q = FromEuler(c.euler);
    EXPECT_TRUE(Near(q, c.q, 1e-6f)) << c.euler;
    EXPECT_TRUE(Near(q * c.from, c.to, 1e-6f)) << c.euler;
  }
}

TEST(FromEuler, AppliesZThenXThenY) {
  const Vector3 angles[] = {{10, 20, 30}, {-45, 120, 75}, {80, -170, 5}, {33, 0, -60}};
  for (Vector3 e : angles) {
    // The rightmost factor acts first, so this product turns about z, then x, then y.
    Quaternion composed = velto::AngleAxis(e.y, kUp) * velto::AngleAxis(e.x, kRight) *
                          velto::AngleAxis(e.z, kForward);
    EXPECT_TRUE(Near(FromEuler(e), composed, 1e-6f)) << e;
  }
}

TEST(FromEuler, AcceptsAnyAngle) {
  // 370, -350 and 730 all reduce to 10. An extra full turn can flip the quaternion's sign, so the
  // comparison is by rotation and not by component.
  EXPECT_TRUE(SameRotation(FromEuler(370, -350, 730), FromEuler(10, 10, 10)));
  EXPECT_TRUE(SameRotation(FromEuler(-720, 540, 0), FromEuler(0, 180, 0)));
  // Neighbouring floats at this size are far more than a full turn apart, so no particular angle
  // is expected, just a finite unit quaternion.
  Quaternion huge = FromEuler(1e30f, -1e30f, 3e20f);
  EXPECT_TRUE(velto::IsFinite(huge));
  EXPECT_NEAR(velto_test::Length(huge), 1.0f, 1e-5f);
}

TEST(ToEuler, KnownAnglesComeBackInZeroTo360) {
  struct Case {
    Vector3 in, out;
  } cases[] = {
      {{10, 20, 30}, {10, 20, 30}}, {{-10, -20, -30}, {350, 340, 330}},
      {{45, 180, 0}, {45, 180, 0}}, {{0, -90, 0}, {0, 270, 0}},
      {{0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_TRUE(Near(ToEuler(FromEuler(c.in)), c.out, 2e-4f)) << c.in;
}

TEST(ToEuler, RoundTripsOverAGrid) {
  // Pitch stops at 89 on both sides to stay clear of the poles, which have looser tests of their
  // own.
  for (float x = -89; x <= 89; x += 7.3f) {
    for (float y = -180; y < 180; y += 19.1f) {
      for (float z = -180; z < 180; z += 23.9f) {
        Quaternion q = FromEuler(x, y, z);
        Vector3 e = ToEuler(q);
        for (float a : {e.x, e.y, e.z}) {
          // The range is not exactly 0 to 360: angles slightly below zero are left negative, and
          // the top of the range is lower by about the same amount.
          EXPECT_GE(a, -0.005729578f);
          EXPECT_LE(a, 359.99426f);
        }
        // Compares rotations, not angles, because y and z start at -180 and come back wrapped into
        // the positive range.
        EXPECT_TRUE(SameRotation(FromEuler(e), q, 0.01)) << x << " " << y << " " << z;
      }
    }
  }
}

// Angles just below zero stay negative inside the tolerance and wrap past it.
TEST(ToEuler, WrapToleranceBothSides) {
  struct Case {
    // 359.995 is the same rotation as -0.005, which is inside the tolerance, so it comes back
    // negative; 359.99 equals -0.01, which is outside, so it stays.
    float angle, expected;
  } cases[] = {
      {-0.005f, -0.005f}, {-0.0057f, -0.0057f}, {-0.006f, 359.994f},
      {-0.01f, 359.99f},  {359.995f, -0.005f},  {359.99f, 359.99f},
  };
  for (const auto& c : cases) {
    Vector3 e[] = {ToEuler(FromEuler(c.angle, 0, 0)), ToEuler(FromEuler(0, c.angle, 0)),
                   ToEuler(FromEuler(0, 0, c.angle))};
    EXPECT_NEAR(e[0].x, c.expected, 2e-4f) << c.angle;
    EXPECT_NEAR(e[1].y, c.expected, 2e-4f) << c.angle;
    EXPECT_NEAR(e[2].z, c.expected, 2e-4f) << c.angle;
  }
  // Wrapped values land at or below the upper tolerance, never back below zero.
  Vector3 e = ToEuler(FromEuler(-0.00573f, 0, 0));
  // -0.00573 lies just past the tolerance of 0.005729578, so this is about the smallest negative
  // angle that wraps.
  EXPECT_GT(e.x, 359.99f);
  EXPECT_LE(e.x, 359.99426f);
}

TEST(ToEuler, PolesPutEverythingInY) {
  struct Case {
    // At pitch 90, y = 30 and z = 20 give y - z = 10, returned as y = 10 with z = 0. At -90 the
    // sum 50 goes into y, and the pitch itself wraps to 270.
    Vector3 in;
    float x, y;
  } cases[] = {
      {{90, 30, 0}, 90, 30},    {{90, 30, 20}, 90, 10},  // only y - z is determined
      {{-90, 30, 20}, 270, 50},                          // only y + z is determined
      {{90, 0, 0}, 90, 0},      {{-90, -40, 0}, 270, 320},
  };
  for (const auto& c : cases) {
    Quaternion q = FromEuler(c.in);
    Vector3 e = ToEuler(q);
    EXPECT_NEAR(e.x, c.x, 0.05f) << c.in;
    EXPECT_NEAR(e.y, c.y, 0.05f) << c.in;
    // Exact, not approximate: z is set to zero at a pole rather than computed.
    EXPECT_EQ(e.z, 0.0f) << c.in;
    EXPECT_TRUE(SameRotation(FromEuler(e), q, 0.05)) << c.in;
  }
}

TEST(ToEuler, NearPoleRoundTripStaysClose) {
  // Small steps cross the pole, so samples fall before, very near and beyond 90. Beyond it the
  // returned angles may differ from the input, hence the comparison by rotation.
  for (float x = 89; x <= 91; x += 0.0137f) {
    for (float y = -180; y < 180; y += 37.1f) {
      for (float z = -180; z < 180; z += 41.3f) {
        Quaternion q = FromEuler(x, y, z);
        // The tolerance is wide because pitch is recovered from a sine near 1, where a tiny
        // rounding error moves the angle a lot.
        EXPECT_TRUE(SameRotation(FromEuler(ToEuler(q)), q, 0.2)) << x << " " << y << " " << z;
      }
    }
  }
}

TEST(ToEuler, NonUnitInputIsNormalisedFirst) {
  Quaternion q = FromEuler(20, 40, 60);
  EXPECT_TRUE(Near(ToEuler(Scaled(q, 3)), ToEuler(q), 1e-4f));
  EXPECT_TRUE(Near(ToEuler(Scaled(q, 0.01f)), ToEuler(q), 1e-4f));
  EXPECT_EQ(ToEuler({0, 0, 0, 0}), Vector3::Zero());  // below 1e-6: identity
  EXPECT_EQ(ToEuler({1e-7f, 0, 0, 0}), Vector3::Zero());
  // The squares of components near 1e30 overflow a float, so a plain sum of squares would lose the
  // direction.
  EXPECT_TRUE(Near(ToEuler(Scaled(q, 1e30f)), ToEuler(q), 1e-4f));
}

// Recentring the head subtracts the offset's vector part and keeps w: with
// offset FromEuler(-30, -30, 30) and sample FromEuler(30, 30, 30) the pitch
// argument is 1.125, past the domain of asin.
TEST(ToEuler, RecentredHeadTargetStaysFinite) {
  Quaternion offset = FromEuler(-30, -30, 30), sample = FromEuler(30, 30, 30);
  // The difference is not a unit quaternion: its squared length is about 1.344. Dividing 1.125 by
  // that gives about 0.837, which asin accepts.
  Quaternion target{sample.x - offset.x, sample.y - offset.y, sample.z - offset.z, sample.w};
  EXPECT_TRUE(Near(target, {0.612f, 0.354f, 0, 0.919f}, 1e-3f));
  EXPECT_NEAR(2 * (target.w * target.x - target.y * target.z), 1.125f, 1e-5f);
  Vector3 e = ToEuler(target);
  ASSERT_TRUE(velto::IsFinite(e));
  // Compared with the normalised target, because RotationGap expects unit quaternions.
  EXPECT_TRUE(SameRotation(FromEuler(e), velto::Normalize(target), 0.01));
}

TEST(QuaternionNormalize, Table) {
  struct Case {
    Quaternion in, out;
  } cases[] = {
      {{0, 0, 0, 2}, {0, 0, 0, 1}},
      {{0, 3, 0, 4}, {0, 0.6f, 0, 0.8f}},
      {{0, 0, 0, 0}, {0, 0, 0, 1}},
      {{0, 0, 9e-7f, 0}, {0, 0, 0, 1}},  // below 1e-6
      {{0, 0, 1e-6f, 0}, {0, 0, 1, 0}},  // exactly 1e-6 still normalises
      {{0, 3e30f, 0, 4e30f}, {0, 0.6f, 0, 0.8f}},
  };
  for (const auto& c : cases) EXPECT_TRUE(Near(velto::Normalize(c.in), c.out, 1e-6f)) << c.in;
}

TEST(AngleAxis, Table) {
  EXPECT_TRUE(Near(velto::AngleAxis(90, kUp), {0, kS45, 0, kS45}, 1e-6f));
  // The axis need not be unit length: (0, 5, 0) gives the same turn as kUp.
  EXPECT_TRUE(Near(velto::AngleAxis(90, {0, 5, 0}), {0, kS45, 0, kS45}, 1e-6f));
  EXPECT_TRUE(Near(velto::AngleAxis(-90, kRight) * kForward, kUp, 1e-6f));
  // A zero axis has no direction to turn about, so the angle is ignored.
  EXPECT_EQ(velto::AngleAxis(90, Vector3::Zero()), Quaternion::Identity());
}

// The result's axes, checked against the contract rather than fixed values.
void ExpectLooksAlong(Quaternion q, Vector3 forward, Vector3 up) {
  Vector3 f = velto::Normalize(forward);
  EXPECT_NEAR(velto_test::Length(q), 1.0f, 1e-5f);
  EXPECT_TRUE(Near(q * kForward, f, 1e-5f)) << forward << " " << up;
  Vector3 qUp = q * kUp;
  EXPECT_NEAR(velto::Dot(qUp, f), 0.0f, 1e-5f);
  // The cross product is normal to the plane of forward and up. It needs the two not to be
  // parallel: a zero normal would make this check pass for any rotation.
  EXPECT_NEAR(velto::Dot(qUp, velto::Normalize(velto::Cross(f, up))), 0.0f, 1e-5f)
      << "up axis leaves the plane of forward and up";
  // The two checks before leave two opposite directions for the up axis; the sign picks the one on
  // the side of up.
  EXPECT_GT(velto::Dot(qUp, up), 0.0f) << "up axis on the wrong side";
}

TEST(LookRotation, AxesFollowForwardAndUp) {
  struct Case {
    Vector3 forward, up;
  } cases[] = {
      {{0, 0, 1}, {0, 1, 0}},          {{1, 0, 0}, {0, 1, 0}},  {{0, 0, -1}, {0, 1, 0}},
      {{-1, 0, 0}, {0, 1, 0}},         {{0, -1, 1}, {0, 1, 0}}, {{0.3f, 0.9f, -0.2f}, {0, 1, 0}},
      {{1, 2, 3}, {0.2f, 1, 0.1f}},    {{0, 0, 1}, {1, 0, 0}},  {{-2, -3, -1}, {0, 0, -5}},
      {{0, 0.999f, 0.01f}, {0, 1, 0}},  // close to up, still a proper look
      {{100, 0, 0}, {0, 7, 0}},         // lengths do not matter
  };
  for (const auto& c : cases)
    ExpectLooksAlong(velto::LookRotation(c.forward, c.up), c.forward, c.up);
}

TEST(LookRotation, KnownRotations) {
  EXPECT_TRUE(SameRotation(velto::LookRotation(kForward, kUp), Quaternion::Identity()));
  // With up left out, the result keeps +y as its up axis.
  EXPECT_TRUE(SameRotation(velto::LookRotation(kRight), FromEuler(0, 90, 0)));
  EXPECT_TRUE(SameRotation(velto::LookRotation({0, 0, -1}), FromEuler(0, 180, 0)));
  EXPECT_TRUE(SameRotation(velto::LookRotation({0, -1, 1}), FromEuler(45, 0, 0)));
  // A roll of -90 carries +y onto +x, the requested up, while forward stays on +z.
  EXPECT_TRUE(SameRotation(velto::LookRotation(kForward, kRight), FromEuler(0, 0, -90)));
}

TEST(LookRotation, DegenerateInput) {
  // The largest float below the threshold, so this and the 1e-5 case pin the limit from both
  // sides.
  const float justBelow = std::nextafter(1e-5f, 0.0f);
  EXPECT_EQ(velto::LookRotation(Vector3::Zero()), Quaternion::Identity());
  EXPECT_EQ(velto::LookRotation({justBelow, 0, 0}), Quaternion::Identity());
  // Exactly 1e-5 long is long enough to have a direction.
  EXPECT_TRUE(SameRotation(velto::LookRotation({1e-5f, 0, 0}), FromEuler(0, 90, 0)));
  // Forward along up: the shortest turn from +z, as a forward just off the axis gives.
  EXPECT_TRUE(SameRotation(velto::LookRotation(kUp, kUp), FromEuler(-90, 0, 0)));
  // This forward is about 0.006 degrees off the up axis, so 0.02 leaves room for that gap but not
  // for a jump in roll.
  EXPECT_TRUE(
      SameRotation(velto::LookRotation(kUp, kUp), velto::LookRotation({0, 1, 1e-4f}, kUp), 0.02));
  EXPECT_TRUE(SameRotation(velto::LookRotation({0, -3, 0}, kUp), FromEuler(90, 0, 0)));
  EXPECT_TRUE(SameRotation(velto::LookRotation(kRight, Vector3::Zero()), FromEuler(0, 90, 0)));
  // From +z to -z every half turn across the axis is equally short; the one about y is expected.
  EXPECT_TRUE(SameRotation(velto::LookRotation({0, 0, -1}, kForward), FromEuler(0, 180, 0)));
  EXPECT_TRUE(SameRotation(velto::LookRotation(kRight, {-4, 0, 0}), FromEuler(0, 90, 0)));
}

TEST(Slerp, EndpointsMidpointAndClamp) {
  const Quaternion a = FromEuler(10, 20, 30), b = FromEuler(-40, 100, 5);
  EXPECT_TRUE(SameRotation(velto::Slerp(a, b, 0), a));
  EXPECT_TRUE(SameRotation(velto::Slerp(a, b, 1), b));
  // t outside 0 to 1 is clamped, so -3 and 5 give the endpoints and do not extrapolate.
  EXPECT_TRUE(SameRotation(velto::Slerp(a, b, -3), a));
  EXPECT_TRUE(SameRotation(velto::Slerp(a, b, 5), b));
  const Quaternion id = Quaternion::Identity();
  EXPECT_TRUE(SameRotation(velto::Slerp(id, FromEuler(0, 90, 0), 0.5f), FromEuler(0, 45, 0)));
  EXPECT_TRUE(SameRotation(velto::Slerp(id, FromEuler(0, 90, 0), 0.25f), FromEuler(0, 22.5f, 0)));
  // Constant angular speed: a quarter of the way is a quarter of the angle.
  float total = velto::Angle(a, b);
  EXPECT_NEAR(velto::Angle(a, velto::Slerp(a, b, 0.25f)), total / 4, 1e-2f);
}

TEST(Slerp, TakesTheShorterArc) {
  const Quaternion id = Quaternion::Identity();
  // -q is the same rotation as q: the way to it is still 45 degrees at half.
  EXPECT_TRUE(
      SameRotation(velto::Slerp(id, Scaled(FromEuler(0, 90, 0), -1), 0.5f), FromEuler(0, 45, 0)));
  // 10 to 350 degrees of yaw passes through 0, not 180.
  EXPECT_TRUE(SameRotation(velto::Slerp(FromEuler(0, 10, 0), FromEuler(0, 350, 0), 0.5f), id));
}

TEST(Slerp, ZeroNonUnitAndNearlyEqualInputs) {
  const Quaternion id = Quaternion::Identity(), zero{0, 0, 0, 0};
  const Quaternion y90 = FromEuler(0, 90, 0);
  // A zero quaternion counts as the identity, so halfway from it to 90 degrees of yaw is 45.
  EXPECT_TRUE(SameRotation(velto::Slerp(zero, y90, 0.5f), FromEuler(0, 45, 0)));
  EXPECT_TRUE(SameRotation(velto::Slerp(y90, zero, 1), id));
  EXPECT_EQ(velto::Slerp(zero, zero, 0.3f), id);
  // Non-unit operands (dot above 1) would put acos out of its domain.
  Quaternion s = velto::Slerp(Scaled(id, 2), Scaled(FromEuler(0, 1, 0), 3), 0.5f);
  // The lengths 2 and 3 must not act as weights: halfway between 0 and 1 degree is 0.5.
  EXPECT_TRUE(SameRotation(s, FromEuler(0, 0.5f, 0)));
  // Rotations a hundredth of a degree apart: normalised lerp.
  Quaternion a = FromEuler(5, 5, 5), b = FromEuler(5.01f, 5, 5);
  // Guards the setup: if the inputs were further apart, the checks below would no longer cover the
  // nearly equal case.
  ASSERT_LT(1 - std::fabs(velto::Dot(a, b)), 1e-6f);
  Quaternion m = velto::Slerp(a, b, 0.5f);
  // A straight blend of two unit quaternions is slightly short, so the result has to be normalised
  // again.
  EXPECT_NEAR(velto_test::Length(m), 1.0f, 1e-6f);
  EXPECT_TRUE(SameRotation(m, FromEuler(5.005f, 5, 5), 1e-3));
  // Half a turn apart: every point of the arc is well defined.
  Quaternion h = velto::Slerp(id, {1, 0, 0, 0}, 0.5f);
  EXPECT_TRUE(SameRotation(h, FromEuler(90, 0, 0)));
}

TEST(Slerp, ResultIsUnitAndFinite) {
  // Pairing every entry with every other, and with itself, mixes zero, tiny, huge, negated and
  // half-turn operands in both orders.
  const std::vector<Quaternion> in = {
      {0, 0, 0, 1},
      {0, 0, 0, 0},
      {1e-30f, 0, 0, 0},
      {0, 0, 0, -1},
      FromEuler(30, 60, 90),
      {0.612f, 0.354f, 0, 0.919f},
      {1e30f, -1e30f, 1e30f, 1e30f},
      {0, 1, 0, 1e-9f},
  };
  for (Quaternion a : in) {
    for (Quaternion b : in) {
      for (float t : {0.0f, 0.3f, 1.0f}) {
        Quaternion s = velto::Slerp(a, b, t);
        // Stops the test at the first non-finite result, with the operands that caused it.
        ASSERT_TRUE(velto::IsFinite(s)) << a << " " << b << " " << t;
        EXPECT_NEAR(velto_test::Length(s), 1.0f, 1e-5f);
      }
    }
  }
}

TEST(AngleBetweenRotations, ThresholdsAndSign) {
  const Quaternion id = Quaternion::Identity();
  EXPECT_EQ(velto::Angle(id, id), 0.0f);
  EXPECT_NEAR(velto::Angle(id, FromEuler(0, 90, 0)), 90.0f, 1e-3f);
  EXPECT_NEAR(velto::Angle(FromEuler(0, 10, 0), FromEuler(0, 350, 0)), 20.0f, 1e-2f);
  // q and -q have a dot of -1, so the sign must be dropped before the angle is taken; otherwise
  // this would be 360.
  EXPECT_EQ(velto::Angle(FromEuler(0, 90, 0), Scaled(FromEuler(0, 90, 0), -1)), 0.0f);
  // d = |dot| just above 0.999999 counts as the same rotation.
  auto withDot = [](float d) { return Quaternion{0, 0, std::sqrt(1 - d * d), d}; };
  EXPECT_EQ(velto::Angle(id, withDot(0.9999991f)), 0.0f);
  // acos(0.999998) is about 0.002 radians; doubled and in degrees that is about 0.229, so the
  // angle jumps from 0 to above 0.2 at the threshold.
  float below = 0.999998f;
  EXPECT_FLOAT_EQ(velto::Angle(id, withDot(below)), std::acos(below) * 2 * 57.29578f);
  EXPECT_GT(velto::Angle(id, withDot(below)), 0.2f);
  // Non-unit input with |dot| above 1 is limited to 1: no NaN.
  EXPECT_EQ(velto::Angle({0, 0, 0, 2}, id), 0.0f);
  // Unlike Slerp, Angle does not read zero as the identity: the dot is 0, acos gives 90 degrees,
  // and doubling makes 180.
  EXPECT_EQ(velto::Angle({0, 0, 0, 0}, id), 180.0f);
}

TEST(QuaternionRotate, RotatesVectors) {
  const Quaternion q = FromEuler(30, 40, 50);
  Vector3 v{1, -2, 0.5f};
  Vector3 r = q * v;
  // A rotation keeps length, and the inverse must bring the vector back.
  EXPECT_NEAR(r.Magnitude(), v.Magnitude(), 1e-5f);
  EXPECT_TRUE(Near(velto::Inverse(q) * r, v, 1e-5f));
}

}  // namespace
