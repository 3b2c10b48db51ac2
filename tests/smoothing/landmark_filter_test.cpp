#include "smoothing/landmark_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/scene/motion_config.h"
#include "platform/scene/runtime.h"

namespace {

using SDKVelto::LandmarkChannel;
using SDKVelto::OneEuroFilter;
using velto::MotionQualityConfig;
using velto::OneEuroParams;
using velto::Vector4;

constexpr double kDt = 1.0 / 30;
constexpr float kFloatMax = std::numeric_limits<float>::max();

TEST(OneEuroFilter, ConstantInputComesOutUnchangedAndSettlesAfterAStart) {
  for (const OneEuroParams& p :
       {OneEuroParams{1, 0, 1}, OneEuroParams{0.001, 1000, 0.001}, OneEuroParams{1000, 0, 1000}}) {
    OneEuroFilter f(p);
    // 0.4375 is 7/16, exact in binary, so equality can be asked for. A blend that added rounding
    // error to an unchanging input would drift over the 100 samples and fail.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(f.Filter(0.4375, kDt), 0.4375);
  }
  // From another value, a constant input is reached and then held.
  OneEuroFilter f(OneEuroParams{1.5, 0, 1});
  f.Filter(-1, kDt);
  double out = 0;
  // 300 samples are 10 s, many time constants at a 1.5 Hz cutoff, so what remains of the start
  // value is far below the tolerance.
  for (int i = 0; i < 300; ++i) out = f.Filter(0.25, kDt);
  EXPECT_NEAR(out, 0.25, 1e-9);
}

// Without the speed term the filter is a first-order low-pass: after a unit
// step, n samples in, the output is 1 - (1 - alpha)^n, so it crosses 1 - 1/e
// about one time constant 1 / (2 pi cutoff) after the step. With the speed
// term it gets there sooner.
TEST(OneEuroFilter, AStepConvergesWithTheLagOfItsCutoff) {
  // Traced for 1.5 Hz: tau is about 0.106 s and alpha about 0.239. After 3 samples the output is
  // about 0.56, after 4 about 0.66, so it crosses 0.632 at n = 4, or 0.133 s, between tau and tau
  // + 0.05 s.
  for (double cutoff : {0.5, 1.5, 5.0}) {
    OneEuroFilter f(OneEuroParams{cutoff, 0, 1});
    // The first sample comes out as it is and sets the state, so the step starts from exactly 0
    // and n counts the samples after it.
    f.Filter(0, kDt);
    const double alpha = OneEuroFilter::Alpha(cutoff, kDt);
    double crossed = -1;
    for (int n = 1; n <= 300; ++n) {
      const double out = f.Filter(1, kDt);
      EXPECT_NEAR(out, 1 - std::pow(1 - alpha, n), 1e-12) << cutoff << " " << n;
      if (crossed < 0 && out >= 1 - std::exp(-1.0)) crossed = n * kDt;
    }
    // Sampled, the time constant is -dt / ln(1 - alpha), within half a
    // sample above the continuous one; the crossing falls on the next sample.
    const double tau = 1 / (2 * 3.141592653589793 * cutoff);
    EXPECT_GE(crossed, tau) << cutoff;
    EXPECT_LT(crossed, tau + 1.5 * kDt) << cutoff;
  }
  // Returns the number of samples until the crossing, or 301 if it isn't reached. With no speed
  // term and a 1 Hz cutoff that is 6 samples; the jump's speed raises the cutoff and shortens it.
  auto crossing = [](double beta) {
    OneEuroFilter f(OneEuroParams{1, beta, 1});
    f.Filter(0, kDt);
    for (int n = 1; n <= 300; ++n) {
      if (f.Filter(1, kDt) >= 1 - std::exp(-1.0)) return n;
    }
    return 301;
  };
  EXPECT_LT(crossing(5), crossing(0));
}

TEST(OneEuroFilter, StateStaysFiniteAndWithinTheInputsForExtremeParametersAndTimes) {
  const OneEuroParams params[] = {{0.001, 0, 0.001}, {0.001, 1000, 1000}, {1000, 1000, 0.001}};
  // The speed estimate involves a division by the time step, so zero and nearly zero steps are the
  // risky ones. A step of 1e6 s tests the other end, where the old state should hardly count.
  const double dts[] = {0, 1e-9, kDt, 1e6};
  for (const OneEuroParams& p : params) {
    for (double dt : dts) {
      OneEuroFilter f(p);
      for (int i = 0; i < 50; ++i) {
        // The input swings between the largest float values of both signs. Their difference, about
        // 6.8e38, fits a double but would overflow a float.
        const double x = (i % 2 ? 1 : -1) * static_cast<double>(kFloatMax);
        const double out = f.Filter(x, dt);
        ASSERT_TRUE(std::isfinite(out)) << p.minCutoff << " " << p.beta << " " << dt;
        ASSERT_LE(std::fabs(out), static_cast<double>(kFloatMax)) << dt;
      }
    }
  }
}

// The defaults hold for a tracker in a browser on its CPU (6 to 9 frames a
// second) as for a webcam's 30: a point at rest with the tracker's noise
// (white from frame to frame, SD 0.0004 image units, as recorded) has its
// second difference halved, and a face point moving steadily at 0.05 image
// units a second (as they moved on the recorded photo turning at about 20
// degrees a second) is followed within 30 ms. A cutoff fixed in Hz smooths less per message the fewer messages
// come, so the rate is part of each case.
TEST(OneEuroFilter, TheDefaultsHalveATrackersNoiseAtRestAndFollowAMovingFaceClosely) {
  const MotionQualityConfig defaults;
  struct Case {
    const char* name;
    OneEuroParams params;
    double rate;
  };
  const Case cases[] = {{"face, 6 Hz", defaults.faceFilter, 6},
                        {"face, 30 Hz", defaults.faceFilter, 30},
                        {"hand, 6 Hz", defaults.handFilter, 6},
                        {"hand, 30 Hz", defaults.handFilter, 30}};
  for (const Case& c : cases) {
    const double dt = 1 / c.rate;
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 0.0004);
    OneEuroFilter f(c.params);
    std::vector<double> raw, out;
    for (int i = 0; i < 3000; ++i) {
      raw.push_back(0.5 + noise(rng));
      out.push_back(f.Filter(raw.back(), dt));
    }
    auto secondDifference = [](const std::vector<double>& v) {
      double sum = 0;
      for (size_t k = 100; k + 1 < v.size(); ++k) {
        const double d = v[k + 1] - 2 * v[k] + v[k - 1];
        sum += d * d;
      }
      return std::sqrt(sum);
    };
    EXPECT_LT(secondDifference(out), 0.5 * secondDifference(raw)) << c.name;
    if (std::string(c.name).rfind("face", 0) != 0) continue;
    OneEuroFilter moving(c.params);
    const double speed = 0.05;
    double behind = 0;
    for (int i = 0; i <= static_cast<int>(3 * c.rate); ++i) {
      const double x = 0.3 + speed * i * dt;
      behind = (x - moving.Filter(x, dt)) / speed;
    }
    EXPECT_GT(behind, 0) << c.name;
    EXPECT_LT(behind, 0.030) << c.name;
  }
}

// One point moving along x by `step` per message at 30 Hz.
struct Track {
  LandmarkChannel channel;
  float time = 0;
  // Sends one message and returns the first point's x after processing. With commit false the
  // clock still advances, but the channel is left uncommitted.
  float Send(float x, bool commit = true) {
    // The second point stands still, so only the first can break the speed bound.
    std::vector<Vector4> points = {{x, 0.5f, 0, 1}, {0.1f, 0.1f, 0, 1}};
    time += static_cast<float>(kDt);
    channel.Process(points, time);
    if (commit) channel.Commit();
    return points[0].x;
  }
};

TEST(JumpRejection, AJumpBeyondTheBoundIsHeldForOneMessageAndOneWithinPasses) {
  const double maxSpeed = 1.0;  // 0.0333 a message at 30 Hz
  struct Case {
    const char* name;
    std::vector<float> xs;
    std::vector<float> expected;
  };
  // Moves are measured against 0.0333: 0.52 to 0.55 passes with 0.03. From 0.51 to 0.56 is 0.05,
  // so 0.51 is repeated, and 0.52 then passes as a step of 0.01. In the last row 0.6 is held once
  // and taken when the second message confirms it.
  const Case cases[] = {
      {"within the bound", {0.5f, 0.52f, 0.55f, 0.58f}, {0.5f, 0.52f, 0.55f, 0.58f}},
      {"single-frame outlier", {0.5f, 0.51f, 0.56f, 0.52f}, {0.5f, 0.51f, 0.51f, 0.52f}},
      {"a real move is taken on its second message",
       {0.5f, 0.5f, 0.6f, 0.6f, 0.6f},
       {0.5f, 0.5f, 0.5f, 0.6f, 0.6f}},
  };
  for (const Case& c : cases) {
    Track t{LandmarkChannel(nullptr, &maxSpeed)};
    for (size_t i = 0; i < c.xs.size(); ++i) {
      EXPECT_FLOAT_EQ(t.Send(c.xs[i]), c.expected[i]) << c.name << " message " << i;
    }
  }
}

// A message the intake refuses after Process never commits: the next one
// is treated as if it had not been seen.
TEST(LandmarkChannel, AnUncommittedMessageLeavesNoTrace) {
  const double maxSpeed = 1.0;
  const OneEuroParams p{1, 0, 1};
  Track seen{LandmarkChannel(&p, &maxSpeed)};
  Track refused{LandmarkChannel(&p, &maxSpeed)};
  seen.Send(0.5f);
  refused.Send(0.5f);
  // Moves this clock by the time the refused message takes on the other track. Without it the next
  // messages would carry different times, and the filters would differ for that reason alone.
  seen.time += static_cast<float>(kDt);
  // A jump of 0.4 would be held back by the speed bound and would also shift the filter, so a
  // trace left in either stage would show in the next outputs.
  refused.Send(0.9f, false);
  EXPECT_FLOAT_EQ(seen.Send(0.52f), refused.Send(0.52f));
  EXPECT_FLOAT_EQ(seen.Send(0.54f), refused.Send(0.54f));
}

TEST(LandmarkChannel, AChangeOfPointCountStartsAfresh) {
  const OneEuroParams p{0.5, 0, 1};
  LandmarkChannel channel(&p, nullptr);
  std::vector<Vector4> two = {{0, 0, 0, 1}, {0, 0, 0, 1}};
  channel.Process(two, 0.1f);
  channel.Commit();
  std::vector<Vector4> three = {{1, 1, 1, 1}, {1, 1, 1, 1}, {1, 1, 1, 1}};
  channel.Process(three, 0.2f);
  channel.Commit();
  // With old state kept, a 0.5 Hz cutoff and a 0.1 s step would give about 0.24 for the first
  // points. Exactly 1 means that each point was taken as a first sample.
  for (const Vector4& v : three) EXPECT_EQ(v.x, 1.0f);
}

TEST(MotionQualityConfig, ValuesOutsideTheirRangesAreRefusedWithTheirNames) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(MotionQualityConfig&)> change;
    const char* message;
  };
  // In the messages a square bracket includes the limit and a round one excludes it: a cutoff of
  // 0.001 is allowed, a speed of 0 is not. NaN needs its own case because comparisons with it are
  // false, so a plain test for too small or too large would let it through.
  const Case cases[] = {
      {"zero cutoff", [](MotionQualityConfig& m) { m.faceFilter.minCutoff = 0; },
       "face filter minimum cutoff (Hz) 0 is outside [0.001, 1000]"},
      {"negative beta", [](MotionQualityConfig& m) { m.poseFilter.beta = -1; },
       "pose filter speed coefficient"},
      {"NaN derivative cutoff",
       [nan](MotionQualityConfig& m) { m.handFilter.derivativeCutoff = nan; },
       "hand filter derivative cutoff (Hz) nan"},
      {"zero speed bound", [](MotionQualityConfig& m) { m.poseMaxSpeed = 0; },
       "pose maximum speed 0 is outside (0, 1e+06]"},
      {"infinite speed bound",
       [](MotionQualityConfig& m) { m.handMaxSpeed = std::numeric_limits<double>::infinity(); },
       "hand maximum speed"},
      {"short timeout", [](MotionQualityConfig& m) { m.lossTimeout = 0.01; }, "loss timeout"},
      {"negative easing", [](MotionQualityConfig& m) { m.lossEaseSeconds = -1; },
       "loss easing time"},
      {"slow resume", [](MotionQualityConfig& m) { m.resumeSpeed = 0.5; }, "resume speed"},
  };
  EXPECT_NO_THROW(velto::CheckMotionQualityConfig(MotionQualityConfig{}));
  for (const Case& c : cases) {
    // Each case starts from the defaults, which pass the check above, so the one changed field is
    // the sole cause of the refusal.
    MotionQualityConfig m;
    c.change(m);
    // Refused whether or not the option is on.
    try {
      velto::CheckMotionQualityConfig(m);
      ADD_FAILURE() << c.name << " was accepted";
    } catch (const velto::Error& e) {
      // The expected text is searched for within the message, so a case may give only the part
      // that names the field.
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
    velto::RuntimeConfig rc;
    rc.motionQuality = m;
    // Building a Runtime applies the same limits, so a bad value stops at construction.
    EXPECT_THROW(velto::Runtime{rc}, velto::Error) << c.name;
  }
}

}  // namespace
