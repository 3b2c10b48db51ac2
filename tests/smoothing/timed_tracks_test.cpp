/*
 * Checks the small stores that tracking samples pass through: a rotation track, a position sample
 * and a ring that reports its largest value. On a rotation track, Add sets the target and its
 * time, while Update sets the focus flag from the sample's age and moves the current rotation part
 * of the way to the target. That part depends on the step duration and the interpolation setting,
 * so the rotation tests share a fixture with an in-memory preference store. Samples that aren't
 * finite are dropped on entry, which keeps the last good one in place.
 */
#include "smoothing/timed_tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform/base/error.h"
#include "platform/store/preferences.h"
#include "settings/settings.h"

namespace {

using SDKVelto::DiscretePosStruct;
using SDKVelto::DiscreteRotStruct;
using SDKVelto::RollingAverage;
using SDKVelto::Settings;
using velto::HumanBone;
using velto::Quaternion;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Compares component by component, so a quaternion and its negative don't match although they are
// the same rotation. Expected values need the sign that the track produces.
void ExpectQuatNear(Quaternion a, Quaternion b, float tol = 1e-6f) {
  EXPECT_NEAR(a.x, b.x, tol);
  EXPECT_NEAR(a.y, b.y, tol);
  EXPECT_NEAR(a.z, b.z, tol);
  EXPECT_NEAR(a.w, b.w, tol);
}

class TrackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    velto::SetPreferenceStore(store.get());
    Settings::SetTrackingInterpolation(0.45f);
  }
  // Runs before the store member is destroyed, so the shared pointer isn't left dangling.
  void TearDown() override { velto::SetPreferenceStore(nullptr); }
  std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
};

TEST_F(TrackTest, FocusWindowIsStrictlyUnderOneSecond) {
  struct Case {
    float sampleTime;  // < 0: no sample
    float updateTime;
    bool focus;
  };
  // 10.999 - 10 is under a second and 11 - 10 is not. An update time before the sample gives an
  // age of -1 s and still counts as in focus. Without a sample the time stays 0, so the age is the
  // update time itself.
  const Case cases[] = {
      {-1, 0.5f, true},  // a fresh track counts as in focus for the first second
      {-1, 1.0f, false}, {10.0f, 10.999f, true}, {10.0f, 11.0f, false}, {10.0f, 9.0f, true},
  };
  for (const Case& c : cases) {
    DiscreteRotStruct track(HumanBone::head);
    if (c.sampleTime >= 0) track.Add(velto::FromEuler(0, 10, 0), c.sampleTime);
    track.Update(c.updateTime, 0.02f);
    EXPECT_EQ(track.m_hasFocus, c.focus) << c.sampleTime << " " << c.updateTime;
    // HasValue works out the same rule for a time passed to it; the two must agree.
    EXPECT_EQ(track.HasValue(c.updateTime), c.focus) << c.sampleTime << " " << c.updateTime;
  }
}

TEST_F(TrackTest, UpdateMovesByStepDurationTimesThirtyTimesInterpolation) {
  const Quaternion target = velto::FromEuler(20, 40, 10);
  struct Case {
    float step, interpolation, t;
  };
  // The shares are 1/30 * 30 * 0.45 = 0.45, 0.02 * 30 * 0.5 = 0.3 and 0.1 * 30 * 0.45 = 1.35. The
  // last is limited to 1, so a long step stops at the target and doesn't overshoot.
  const Case cases[] = {{1.0f / 30, 0.45f, 0.45f}, {0.02f, 0.5f, 0.3f}, {0.1f, 0.45f, 1.0f}};
  for (const Case& c : cases) {
    // Set anew for each row, before the update that depends on it.
    Settings::SetTrackingInterpolation(c.interpolation);
    DiscreteRotStruct track(HumanBone::head);
    track.Add(target, 0);
    track.Update(0, c.step);
    ExpectQuatNear(track.Current(), velto::Slerp(Quaternion::Identity(), target, c.t));
    // The target is never replaced by Update.
    EXPECT_EQ(track.m_target, target);
  }
  // At a factor of 1 or more one step arrives.
  ExpectQuatNear(velto::Slerp(Quaternion::Identity(), target, 1.0f), target);
}

TEST_F(TrackTest, FreshTracksStartAtIdentityAndSlideTowardTheirBonesStartRotation) {
  struct Case {
    HumanBone bone;
    Quaternion start;
  };
  // Some right-hand angles are written the long way round: -346.0215 is the same turn as 13.9785.
  // Since a quaternion uses half the angle, the shorter form would give the negated quaternion, so
  // these values can't be tidied up freely.
  const Case cases[] = {
      {HumanBone::head, Quaternion::Identity()},
      {HumanBone::leftHand, Quaternion::Identity()},
      {HumanBone::leftThumbProximal, velto::FromEuler(2.134434e-07f, 11.02154f, 10)},
      {HumanBone::rightThumbProximal, velto::FromEuler(2.134434e-07f, -11.02154f, -10)},
      {HumanBone::rightThumbDistal, velto::FromEuler(1.067217e-07f, -346.0215f, -10)},
      {HumanBone::leftIndexProximal, velto::FromEuler(-3.73526e-07f, 8.958145f, 7.711545f)},
      {HumanBone::leftIndexDistal, velto::FromEuler(0, 0, 7.711544f)},
      {HumanBone::rightMiddleProximal, velto::FromEuler(-5.202683e-07f, -356.4274f, -5.661061f)},
      {HumanBone::leftRingIntermediate, velto::FromEuler(0, 0, 2.921266f)},
      {HumanBone::rightLittleProximal, velto::FromEuler(6.189859e-06f, -343.7745f, -6.712266f)},
      {HumanBone::leftLittleDistal, velto::FromEuler(0, 0, 6.712265f)},
  };
  for (const Case& c : cases) {
    DiscreteRotStruct track(c.bone);
    EXPECT_EQ(DiscreteRotStruct::GetDefaultBoneRotation(c.bone), c.start);
    EXPECT_EQ(track.m_target, c.start);
    // The start rotation is only the target. The current rotation begins at identity and gets
    // there through updates.
    EXPECT_EQ(track.Current(), Quaternion::Identity());
    EXPECT_EQ(track.m_positionOffset, Quaternion::Identity());
    EXPECT_EQ(track.m_lastPostion, Quaternion::Identity());
    EXPECT_EQ(track.m_targetTime, 0.0f);
    // The flag is false until the first Update, even though an update within the first second then
    // turns it on.
    EXPECT_FALSE(track.m_hasFocus);
  }
}

TEST_F(TrackTest, RecentringSubtractsTheOffsetsVectorPartUnlessItCountsAsIdentity) {
  DiscreteRotStruct track(HumanBone::head);
  track.ResetCameraPosition();  // no sample yet: the offset stays identity
  EXPECT_EQ(track.m_positionOffset, Quaternion::Identity());
  // The offset is still identity, so this sample is stored as it came.
  const Quaternion first{0.1f, 0.2f, 0.0f, 0.97f};
  track.Add(first, 1);
  EXPECT_EQ(track.m_target, first);

  // Takes the last sample as the new offset. It acts on later samples; the target already stored
  // isn't recomputed here.
  track.ResetCameraPosition();
  const Quaternion sample{0.3f, 0.2f, 0.1f, 0.93f};
  track.Add(sample, 2);
  // Only x, y and z are reduced, giving (0.2, 0, 0.1), and w stays 0.93. This is a plain
  // subtraction, not a quaternion product, so the target need not have unit length.
  EXPECT_EQ(track.m_target, (Quaternion{0.3f - 0.1f, 0.2f - 0.2f, 0.1f - 0.0f, 0.93f}));
  // The raw sample is kept beside the recentred target, so that another reset starts from what was
  // measured and not from a value already shifted.
  EXPECT_EQ(track.m_lastPostion, sample);
  EXPECT_EQ(track.m_targetTime, 2.0f);

  // w above 0.999999 counts as identity.
  DiscreteRotStruct nearIdentity(HumanBone::head);
  // w is 0.9999995, above the threshold, so the small x of 0.0001 isn't subtracted and the sample
  // passes unchanged.
  nearIdentity.m_positionOffset = {0.0001f, 0, 0, 0.9999995f};
  nearIdentity.Add(sample, 3);
  EXPECT_EQ(nearIdentity.m_target, sample);
}

TEST_F(TrackTest, ARecentredTargetOfAnyLengthGivesAUnitFiniteCurrent) {
  // Offset (-30, -30, 30) against a sample at (30, 30, 30): the stored target
  // is far from unit length.
  DiscreteRotStruct track(HumanBone::head);
  track.Add(velto::FromEuler(-30, -30, 30), 0);
  track.ResetCameraPosition();
  track.Add(velto::FromEuler(30, 30, 30), 0.1f);
  const Quaternion t = track.m_target;
  // Confirms that the setup really gives a target longer than a unit quaternion; otherwise the
  // checks below would prove nothing.
  EXPECT_GT(std::sqrt(velto::Dot(t, t)), 1.05f);
  // Each step covers 0.02 * 30 * 0.45 = 0.27 of what is left. After 20 steps 0.73^20, about 0.2
  // percent, remains, which the wider tolerance below allows for.
  for (int i = 0; i < 20; ++i) track.Update(0.2f, 0.02f);
  const Quaternion c = track.Current();
  ASSERT_TRUE(velto::IsFinite(c));
  EXPECT_NEAR(velto::Dot(c, c), 1.0f, 1e-5f);
  const velto::Vector3 e = velto::ToEuler(c);
  EXPECT_TRUE(std::isfinite(e.x) && std::isfinite(e.y) && std::isfinite(e.z));
  ExpectQuatNear(c, velto::Normalize(t), 1e-3f);

  // A target that cancels to nothing reads as identity.
  DiscreteRotStruct zero(HumanBone::head);
  // w = 0.5 is far from the identity threshold, so the offset is subtracted. The vector part
  // cancels and w comes from the sample as 0, leaving four zeros that can't be normalized.
  zero.m_positionOffset = {0.5f, 0.5f, 0.5f, 0.5f};
  zero.Add({0.5f, 0.5f, 0.5f, 0}, 0);
  zero.Update(0, 1);
  EXPECT_EQ(zero.Current(), Quaternion::Identity());
}

TEST_F(TrackTest, NonFiniteSamplesAreDroppedAndANonFiniteCurrentRestartsFromTheTarget) {
  const Quaternion good = velto::FromEuler(0, 30, 0);
  const Quaternion bad[] = {{kNaN, 0, 0, 1}, {0, kInf, 0, 1}, {0, 0, 0, -kInf}};
  for (const Quaternion& q : bad) {
    DiscreteRotStruct track(HumanBone::head);
    track.Add(good, 5);
    track.Add(q, 6);
    EXPECT_EQ(track.m_target, good);
    EXPECT_EQ(track.m_lastPostion, good);
    // The time must stay as well: if dropped samples renewed it, a stream of bad data would keep
    // the track in focus.
    EXPECT_EQ(track.m_targetTime, 5.0f);
  }
  DiscreteRotStruct track(HumanBone::head);
  track.Add(good, 5);
  // The rotation is fine here, but a NaN time is enough to refuse the sample, as ages computed
  // from it would be useless.
  track.Add(velto::FromEuler(0, 60, 0), kNaN);
  EXPECT_EQ(track.m_target, good);

  // Add can't bring in such a value, so it is written into the field directly. Blending from NaN
  // would stay NaN for good; the update therefore takes the target at once, without the usual
  // slide.
  track.m_current = {kNaN, 0, 0, 1};
  track.Update(5, 0.02f);
  ExpectQuatNear(track.Current(), good);

  // A non-finite smoothing factor leaves the current rotation where it is.
  Settings::SetTrackingInterpolation(kNaN);
  track.Add(velto::FromEuler(0, 90, 0), 6);
  track.Update(6, 0.02f);
  // The target is now 90 degrees, but the rotation stays at 30.
  ExpectQuatNear(track.Current(), good);
}

TEST(PositionSample, StoresTheSampleAndDropsNonFiniteOnes) {
  DiscretePosStruct p;
  EXPECT_EQ(p.Target(), velto::Vector3());
  EXPECT_EQ(p.Visibilty(), 0.0f);
  p.Add({1, 2, 3}, 4, 0.5f);
  EXPECT_EQ(p.Target(), velto::Vector3(1, 2, 3));
  EXPECT_EQ(p.m_targetTime, 4.0f);
  EXPECT_EQ(p.Visibilty(), 0.5f);
  p.Add({kNaN, 0, 0}, 5, 0.9f);
  // The position is valid and only the visibility is infinite, yet the whole sample is dropped, so
  // position and visibility come from the same sample.
  p.Add({0, 0, 0}, 5, kInf);
  EXPECT_EQ(p.Target(), velto::Vector3(1, 2, 3));
  EXPECT_EQ(p.Visibilty(), 0.5f);
}

TEST(RollingAverageTest, MaxCoversAllSlotsWrittenOrNot) {
  struct Case {
    int size;
    std::vector<float> samples;
    std::vector<float> data;
    float max;
  };
  // In the second row the third sample wraps round and replaces 0.3 in slot 0, leaving 0.5 as the
  // maximum. In the third row the unwritten slot still holds 0, which beats both negative samples;
  // the fourth row has no such slot and gives -0.2.
  const Case cases[] = {
      {2, {0.3f}, {0.3f, 0}, 0.3f},
      {2, {0.3f, 0.5f, 0.1f}, {0.1f, 0.5f}, 0.5f},
      {3, {-0.2f, -0.4f}, {-0.2f, -0.4f, 0}, 0.0f},
      {2, {-0.2f, -0.4f}, {-0.2f, -0.4f}, -0.2f},
      {1, {0.7f, 0.2f}, {0.2f}, 0.2f},
      {2, {0.3f, kNaN, kInf}, {0.3f, 0}, 0.3f},  // non-finite samples take no slot
  };
  for (const Case& c : cases) {
    RollingAverage ring(c.size);
    for (float v : c.samples) ring.Add(v);
    EXPECT_EQ(ring.data, c.data);
    EXPECT_EQ(ring.Max(), c.max);
  }
}

// A ring needs at least one slot to write to and to take a maximum from, so the constructor throws
// for zero and for negative sizes.
TEST(RollingAverageTest, SizeBelowOneIsRefused) {
  EXPECT_THROW(RollingAverage(0), velto::Error);
  EXPECT_THROW(RollingAverage(-3), velto::Error);
}

}  // namespace
