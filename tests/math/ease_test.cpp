/*
 * Checks velto::EaseFinite, which updates a value in place from a restart and a step function. A
 * finite value is stepped from itself and a non-finite one from the restart. The step's result is
 * stored only if it is finite, and the return value says whether it was. The table covers this for
 * floats, and the later tests repeat it for vectors, rotations, a local struct and a callable
 * restart.
 */
#include "math/ease.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "math_test_util.h"

namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Equal, or both NaN.
bool Same(float a, float b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

TEST(EaseFinite, FloatTable) {
  struct Case {
    const char* what;
    float value, restart;
    float add, scale;  // the step: from * scale + add
    float from, after;
    bool taken;
  } cases[] = {
      {"finite value steps from itself", 1, 5, 1, 1, 1, 2, true},
      {"NaN restarts from the restart", kNaN, 5, 1, 1, 5, 6, true},
      {"+inf restarts", kInf, 5, 1, 1, 5, 6, true},
      {"-inf restarts", -kInf, 5, 1, 1, 5, 6, true},
      {"NaN result keeps the value", 1, 5, kNaN, 1, 1, 1, false},
      {"infinite result keeps the value", 1, 5, kInf, 1, 1, 1, false},
      {"overflowing result keeps the value", 3e38f, 5, 0, 10, 3e38f, 3e38f, false},
      {"after a restart, a bad result leaves the restart", kNaN, 5, kNaN, 1, 5, 5, false},
      {"a non-finite restart is not taken either", kNaN, kNaN, 1, 1, kNaN, kNaN, false},
  };
  for (const Case& c : cases) {
    float v = c.value;
    int calls = 0;
    float from = 0;
    const bool taken = velto::EaseFinite(v, c.restart, [&](float f) {
      ++calls;
      from = f;
      // In the overflow row 3e38 * 10 exceeds the float range and becomes infinity, so finite
      // inputs can still yield a rejected step.
      return f * c.scale + c.add;
    });
    EXPECT_EQ(taken, c.taken) << c.what;
    // The step runs exactly once even when its result is rejected; there is no retry from the
    // restart.
    EXPECT_EQ(calls, 1) << c.what;
    EXPECT_TRUE(Same(from, c.from)) << c.what << ": stepped from " << from;
    EXPECT_TRUE(Same(v, c.after)) << c.what << ": ended at " << v;
  }
}

// The value may be its own restart, where nothing else may stand in for it.
TEST(EaseFinite, TheValueAsItsOwnRestart) {
  float v = 2;
  EXPECT_TRUE(velto::EaseFinite(v, v, [](float f) { return f * 3; }));
  EXPECT_EQ(v, 6);
  v = kInf;
  // Infinity minus 1 is still infinity, so neither the restart nor the step gives a finite value.
  EXPECT_FALSE(velto::EaseFinite(v, v, [](float f) { return f - 1; }));
  EXPECT_EQ(v, kInf);
}

TEST(EaseFinite, VectorsAndRotationsRestartOnAnyBadPart) {
  velto::Vector3 v{1, kNaN, 3};
  const velto::Vector3 goal{0, 1, 0};
  // One NaN part discards the whole vector: the step doubles goal to (0, 2, 0), and the finite 1
  // and 3 are lost.
  EXPECT_TRUE(velto::EaseFinite(v, goal, [&](velto::Vector3 f) { return f * 2; }));
  EXPECT_EQ(v, velto::Vector3(0, 2, 0));
  EXPECT_FALSE(velto::EaseFinite(v, goal, [](velto::Vector3 f) { return f * kInf; }));
  EXPECT_EQ(v, velto::Vector3(0, 2, 0));

  velto::Quaternion q{0, 0, kInf, 1};
  const velto::Quaternion target = velto::FromEuler(0, 90, 0);
  EXPECT_TRUE(velto::EaseFinite(
      q, target, [&](velto::Quaternion f) { return velto::Slerp(f, target, 0.5f); }));
  EXPECT_LT(velto_test::RotationGap(q, target), 1e-4);
  EXPECT_FALSE(velto::EaseFinite(q, target, [](velto::Quaternion) {
    return velto::Quaternion{kNaN, 0, 0, 1};
  }));
  EXPECT_LT(velto_test::RotationGap(q, target), 1e-4);
}

struct Pair {
  float a, b;
};
// Sits in Pair's namespace so that argument-dependent lookup can find it from a template in velto.
bool IsFinite(const Pair& p) { return std::isfinite(p.a) && std::isfinite(p.b); }

TEST(EaseFinite, ATypeWithItsOwnIsFinite) {
  Pair p{1, kNaN};
  EXPECT_TRUE(velto::EaseFinite(p, Pair{0, 0}, [](Pair f) { return Pair{f.a + 1, f.b + 1}; }));
  // A full restart gives 0 + 1 = 1; keeping the finite a would have given 2.
  EXPECT_EQ(p.a, 1);
  EXPECT_EQ(p.b, 1);
  EXPECT_FALSE(velto::EaseFinite(p, Pair{0, 0}, [](Pair f) { return Pair{f.a, kNaN}; }));
  EXPECT_EQ(p.b, 1);
}

TEST(EaseFinite, ARestartGivenAsAFunctionIsCalledOnlyForANonFiniteValue) {
  int calls = 0;
  auto restart = [&] {
    ++calls;
    return 5.0f;
  };
  float v = 1;
  EXPECT_TRUE(velto::EaseFinite(v, restart, [](float f) { return f + 1; }));
  EXPECT_EQ(v, 2);
  EXPECT_EQ(calls, 0);
  v = kNaN;
  EXPECT_TRUE(velto::EaseFinite(v, restart, [](float f) { return f + 1; }));
  EXPECT_EQ(v, 6);
  EXPECT_EQ(calls, 1);
}

}  // namespace
