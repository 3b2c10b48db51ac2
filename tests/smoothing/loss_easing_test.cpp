/*
 * Checks how rotations, the face and arm points go to rest when samples stop, and how rotations
 * and arms come back at a limited speed when samples return. The time since the last sample
 * becomes a progress from 0 at the timeout to 1 when the easing time has passed. For a rotation,
 * Before runs ahead of the track's Update and After behind it, so the easing sees the step from
 * both sides. The face and the points have no Before and are given the silence directly.
 */
#include "smoothing/loss_easing.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/store/preferences.h"
#include "settings/settings.h"
#include "smoothing/body_state.h"

namespace {

using SDKVelto::DiscreteRotStruct;
using SDKVelto::RotationEase;
using velto::HumanBone;
using velto::Quaternion;

// Seconds per fixed step, so 50 steps make a second.
constexpr float kStep = 0.02f;

// The settings used throughout: easing runs from 1.0 s to 1.5 s of silence, and a return is held
// to 90 degrees a second, or 90 * 0.02 = 1.8 degrees a step.
class LossEasingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velto::SetPreferenceStore(store.get());
    SDKVelto::Settings::SetTrackingInterpolation(0.45f);
    config.lossEasing = true;
    config.lossTimeout = 1.0;
    config.lossEaseSeconds = 0.5;
    config.resumeSpeed = 90;
  }
  void TearDown() override { velto::SetPreferenceStore(nullptr); }

  // One fixed step of the track with its easing, as the controller runs it.
  void Step(DiscreteRotStruct& track, RotationEase& ease, float time, float lastSample) {
    ease.Before(track);
    track.Update(time, kStep);
    // Identity is the rest rotation here, and the silence is passed as an age, not as a clock
    // time.
    ease.After(track, Quaternion::Identity(), time - lastSample, kStep, config);
  }

  std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
  velto::MotionQualityConfig config;
};

TEST_F(LossEasingTest, EasingStartsAfterTheTimeoutAndEndsAtRest) {
  DiscreteRotStruct track(HumanBone::head), plain(HumanBone::head);
  RotationEase ease;
  const Quaternion turned = velto::FromEuler(10, 40, 0);
  track.Add(turned, 0);
  plain.Add(turned, 0);
  float previousAngle = 1e9f;
  // 150 steps cover 3 s: 50 up to the timeout, about 25 of easing, and the rest to show that the
  // track stays at rest although its old target still pulls at it.
  for (int i = 1; i <= 150; ++i) {
    // Computed from the step count instead of summed, so rounding doesn't pile up around the
    // limits at 1.0 and 1.5.
    const float t = static_cast<float>(i) * kStep;
    Step(track, ease, t, 0);
    plain.Update(t, kStep);
    const float toRest = velto::Angle(track.Current(), Quaternion::Identity());
    if (t <= 1.0f) {
      // Until the timeout the track is exactly the plain one.
      EXPECT_EQ(track.Current(), plain.Current()) << t;
    } else if (t < 1.5f - 1e-4f) {
      EXPECT_TRUE(ease.easing()) << t;
      EXPECT_LT(toRest, previousAngle) << t;
    } else {
      EXPECT_LT(toRest, 0.01f) << t;
    }
    previousAngle = toRest;
  }
}

TEST_F(LossEasingTest, ReturningSamplesAreFollowedAtNoMoreThanTheResumeSpeed) {
  // From rest after a long loss, and from a held pose after a short one.
  for (float silence : {3.0f, 0.4f}) {
    DiscreteRotStruct track(HumanBone::head);
    RotationEase ease;
    track.Add(velto::FromEuler(0, -20, 0), 0);
    float t = 0;
    // 3 s is well past the end of the easing, while 0.4 s ends before the timeout. The speed limit
    // is expected after the short gap as well.
    for (; t < silence; t += kStep) Step(track, ease, t, 0);
    const Quaternion back = velto::FromEuler(0, 45, 0);
    track.Add(back, t);
    const float most = static_cast<float>(config.resumeSpeed) * kStep;
    // From -20 to 45 degrees is 65 degrees, at least 37 steps of 1.8, so 100 steps leave room to
    // arrive. Unlimited, the first step alone would cover 0.27 * 65, about 17.5 degrees.
    for (int i = 0; i < 100; ++i) {
      const Quaternion before = track.Current();
      // Sample time and current time are the same, so each step counts as freshly tracked.
      Step(track, ease, t, t);
      EXPECT_LE(velto::Angle(before, track.Current()), most + 1e-3f) << silence << " " << i;
    }
    EXPECT_LT(velto::Angle(track.Current(), back), 0.05f) << silence;
  }
}

TEST_F(LossEasingTest, TheFaceClosesItsMouthOpensItsEyesAndLooksAhead) {
  SDKVelto::FaceValues face;
  face.mouthOpen = 0.8f;
  face.eyeX = 4;
  face.emotion = SDKVelto::Emotion::Joy;
  face.lEyeOpen.Add(0.02f);
  face.lEyeOpen.Add(0.02f);
  SDKVelto::FaceEase ease;
  // 0.9 s is within the timeout, so the face must come through untouched.
  ease.After(face, 0.9f, config);
  EXPECT_EQ(face.mouthOpen, 0.8f);
  EXPECT_EQ(face.emotion, SDKVelto::Emotion::Joy);
  // Halfway through the easing the mouth is partly closed, but the emotion is already neutral: it
  // is a choice among fixed values and has nothing in between.
  ease.After(face, 1.25f, config);
  EXPECT_GT(face.mouthOpen, 0.0f);
  EXPECT_LT(face.mouthOpen, 0.8f);
  EXPECT_EQ(face.emotion, SDKVelto::Emotion::Neutral);
  ease.After(face, 1.5f, config);
  EXPECT_EQ(face.mouthOpen, 0.0f);
  EXPECT_EQ(face.eyeX, 0.0f);
  EXPECT_FLOAT_EQ(face.lEyeOpen.Max(), SDKVelto::FaceEase::kOpenEye);
}

// An IK object: at its rest point timeout + easing after the last message,
// and back about the shoulder no faster than the resume speed.
TEST_F(LossEasingTest, AnArmGoesToRestAndSwingsBackAtTheResumeSpeed) {
  SDKVelto::PointEase ease;
  const velto::Vector3 pivot{0, 1.4f, 0}, rest{0.5f, -1, 0}, raised{0.6f, 1.4f, 0};
  velto::Vector3 p = raised, out;
  // False means the point isn't lost and the caller goes on with its own movement. True means that
  // the eased position was written to out.
  EXPECT_FALSE(ease.Lost(p, rest, 0.9f, config, out));
  ASSERT_TRUE(ease.Lost(p, rest, 1.2f, config, out));
  EXPECT_GT(velto::Distance(out, rest), 0.01f);
  ASSERT_TRUE(ease.Lost(p, rest, 1.5f, config, out));
  EXPECT_LT(velto::Distance(out, rest), 1e-5f);
  p = out;
  // Messages again: the pass would move a fifth of the way each step.
  const float most = static_cast<float>(config.resumeSpeed) * kStep;
  // About the shoulder, rest and raised lie some 78 degrees apart, which takes at least 44 steps
  // at 1.8 degrees.
  for (int i = 0; i < 200; ++i) {
    EXPECT_FALSE(ease.Lost(p, rest, 0.01f, config, out));
    const velto::Vector3 next = p + (raised - p) * 0.2f;
    // Takes the point before and after the pass's move, the goal and the pivot. The limit is on
    // the angle about the pivot, not on the distance covered.
    const velto::Vector3 limited = ease.CatchUp(p, next, raised, pivot, 0.01f, kStep, config);
    EXPECT_LE(velto::Angle(p - pivot, limited - pivot), most + 1e-3f) << i;
    p = limited;
  }
  EXPECT_LT(velto::Distance(p, raised), 1e-3f);
  // Caught up: the pass's moves go through unchanged.
  const velto::Vector3 away{0.6f, 0.2f, 0};
  // This move swings the arm about 63 degrees in one step, far over 1.8, and still passes: the
  // limit ends once the arm has caught up.
  EXPECT_EQ(ease.CatchUp(p, away, away, pivot, 0.01f, kStep, config), away);
}

TEST_F(LossEasingTest, ProgressIsASmoothstepFromTheTimeout) {
  // At 1.25 s half of the easing time is over, x = 0.5, and 3 * 0.25 - 2 * 0.125 = 0.5. Before the
  // timeout progress stays at 0, and after the end it stays at 1.
  const struct {
    float since;
    float progress;
  } cases[] = {{0.5f, 0}, {1.0f, 0}, {1.25f, 0.5f}, {1.5f, 1}, {30, 1}};
  for (const auto& c : cases) {
    EXPECT_NEAR(SDKVelto::LossProgress(config, c.since), c.progress, 1e-6f) << c.since;
  }
  // With no easing time there is nothing to divide by; progress goes straight to 1 once the
  // timeout is past.
  config.lossEaseSeconds = 0;
  EXPECT_EQ(SDKVelto::LossProgress(config, 1.01f), 1.0f);
}

}  // namespace
