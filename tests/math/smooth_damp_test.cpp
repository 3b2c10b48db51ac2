#include <gtest/gtest.h>

#include <cmath>

#include "math/mathf.h"

using velto::kInfinity;
using velto::SmoothDamp;

namespace {

struct Result {
  float output, velocity;
};

Result Damp(float current, float target, float velocity, float smoothTime, float maxSpeed,
            float dt) {
  float out = SmoothDamp(current, target, velocity, smoothTime, maxSpeed, dt);
  return {out, velocity};
}

TEST(SmoothDamp, ConvergesWithoutPassingTheTarget) {
  for (float target : {1.0f, -2.5f}) {
    float current = 0, velocity = 0;
    for (int i = 0; i < 300; ++i) {
      float prev = current;
      current = SmoothDamp(current, target, velocity, 0.3f, kInfinity, 0.02f);
      EXPECT_LE(std::fabs(target - current), std::fabs(target - prev)) << "step " << i;
      EXPECT_LE(current * target, target * target) << "passed the target at step " << i;
    }
    EXPECT_NEAR(current, target, 1e-4f);
  }
}

// From rest and without a speed limit the step has a closed form (the eyelid
// pass relies on it): g + (c - g)(1 + x) / (1 + x + 0.48x^2 + 0.235x^3).
TEST(SmoothDamp, FromRestMatchesClosedForm) {
  struct Case {
    float c, g, dt;
  } cases[] = {{0, 1, 0.02f}, {1, 0, 0.02f}, {0.3f, 0.8f, 1 / 30.0f}, {0.9f, 0.1f, 0.1f}};
  for (const auto& k : cases) {
    double x = k.dt * 2 / 0.033;
    double expected = k.g + (k.c - k.g) * (1 + x) / (1 + x + 0.48 * x * x + 0.235 * x * x * x);
    Result r = Damp(k.c, k.g, 0, 0.033f, kInfinity, k.dt);
    EXPECT_NEAR(r.output, expected, 1e-6) << k.c << " -> " << k.g;
    EXPECT_TRUE((r.output - k.c) * (r.output - k.g) < 0) << "not strictly between";
  }
}

TEST(SmoothDamp, OvershootSnapsToGoalWithZeroVelocity) {
  struct Case {
    float current, target, velocity;
    bool snaps;
  } cases[] = {
      {0, 1, 100, true},   // flung past the goal from below
      {1, 0, -100, true},  // and from above
      {0, 1, 0, false},    // eases in
      {1, 0, 0, false},
      // At the goal the rule is one-sided: goal - current > 0 is false, so
      // an output below the goal snaps and one above it moves on.
      {0.5f, 0.5f, -3, true},
      {0.5f, 0.5f, 3, false},
      {0, 1, -50, false},  // moving away first: no snap
  };
  for (const auto& c : cases) {
    Result r = Damp(c.current, c.target, c.velocity, 0.1f, kInfinity, 0.1f);
    if (c.snaps) {
      EXPECT_EQ(r.output, c.target) << c.current << " " << c.velocity;
      EXPECT_EQ(r.velocity, 0.0f) << c.current << " " << c.velocity;
    } else {
      EXPECT_NE(r.output, c.target) << c.current << " " << c.velocity;
      EXPECT_NE(r.velocity, 0.0f) << c.current << " " << c.velocity;
    }
  }
}

TEST(SmoothDamp, MaxSpeedLimitsTheChange) {
  // The change is limited to maxSpeed * smoothTime = 1: as if the target were 1 away.
  Result limited = Damp(0, 100, 0, 1, 1, 0.02f);
  Result near = Damp(0, 1, 0, 1, kInfinity, 0.02f);
  EXPECT_EQ(limited.output, near.output);
  EXPECT_EQ(limited.velocity, near.velocity);
  Result down = Damp(0, -100, 0, 0.5f, 2, 0.02f);
  Result downNear = Damp(0, -1, 0, 0.5f, kInfinity, 0.02f);
  EXPECT_EQ(down.output, downNear.output);
  // Within the limit the speed bound changes nothing.
  EXPECT_EQ(Damp(0, 0.5f, 0, 1, 1, 0.02f).output, Damp(0, 0.5f, 0, 1, kInfinity, 0.02f).output);
}

TEST(SmoothDamp, SmoothTimeFloor) {
  Result floor = Damp(0, 1, 0, 0.0001f, kInfinity, 0.00001f);
  for (float st : {0.0f, -1.0f, 0.00005f}) {
    Result r = Damp(0, 1, 0, st, kInfinity, 0.00001f);
    EXPECT_EQ(r.output, floor.output) << st;
    EXPECT_EQ(r.velocity, floor.velocity) << st;
  }
  EXPECT_TRUE(std::isfinite(floor.output));
}

TEST(SmoothDamp, ZeroStepKeepsCurrentAndVelocity) {
  Result r = Damp(0.25f, 1, 2, 0.3f, kInfinity, 0);
  EXPECT_NEAR(r.output, 0.25f, 1e-7f);
  EXPECT_EQ(r.velocity, 2.0f);
}

TEST(SmoothDamp, FiniteOnExtremeFiniteInput) {
  const float big = 1e30f;
  struct Case {
    float current, target, velocity, smoothTime, maxSpeed, dt;
  } cases[] = {
      {0, big, 0, 0.0001f, kInfinity, 1e9f},
      {-big, big, big, 0.0001f, kInfinity, 1e3f},
      {big, -big, -big, 1e-30f, big, 1e20f},
      {0, 1, 0, big, kInfinity, 0.02f},
  };
  for (const auto& c : cases) {
    Result r = Damp(c.current, c.target, c.velocity, c.smoothTime, c.maxSpeed, c.dt);
    EXPECT_TRUE(std::isfinite(r.output) && std::isfinite(r.velocity))
        << c.current << " " << c.target << " " << c.dt;
  }
  Result settled = Damp(0, 5, 0, 0.0001f, kInfinity, 1e9f);
  EXPECT_EQ(settled.output, 5.0f);
}

}  // namespace
