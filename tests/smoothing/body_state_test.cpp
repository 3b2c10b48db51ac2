/*
 * Checks the state kept per body part: how long a hand counts as detected, what a pose step moves,
 * how a face starts, and how solved hand joints reach the bones of either side. A hand has two
 * Update forms: one takes solved joints and a time and stores targets, the other takes a time and
 * a step duration and moves the current rotations toward those targets. The hand tests share one
 * table that ties tracks, bones and joints together. Tests that step tracks install a preference
 * store first, because the step size depends on the interpolation setting.
 */
#include "smoothing/body_state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "platform/store/preferences.h"
#include "settings/settings.h"

namespace {

using SDKVelto::DataGroups;
using SDKVelto::DiscreteRotStruct;
using SDKVelto::FaceValues;
using SDKVelto::HandValues;
using SDKVelto::PoseValues;
using velto::HumanBone;
using velto::Quaternion;

// Each hand's age is the asked time minus its own last detection time, and it must be under 0.3 s.
// An age of 0.3 s already counts as not detected.
TEST(PoseValuesTest, HandsCountAsDetectedForThreeTenthsOfASecondOfEngineTime) {
  PoseValues pose;
  // Detection times start at 0, so both hands count during the first 0.3 s.
  EXPECT_TRUE(pose.IsLeftHandDetect(0.25f));
  EXPECT_TRUE(pose.IsRightHandDetect(0.25f));
  EXPECT_FALSE(pose.IsLeftHandDetect(0.5f));
  EXPECT_FALSE(pose.IsRightHandDetect(0.3f));
  // Only the left time moves: at 4.25 its age is 0.25 s, while the right hand, still at 0, is 4.25
  // s old. The two must not share a time.
  pose.lastLeftHandDetectTime = 4.0f;
  EXPECT_TRUE(pose.IsLeftHandDetect(4.25f));
  EXPECT_FALSE(pose.IsLeftHandDetect(4.5f));
  EXPECT_FALSE(pose.IsRightHandDetect(4.25f));
}

TEST(PoseValuesTest, UpdateAdvancesTheHeadAndLeavesThePositionSamples) {
  auto store = velto::NewMemoryPreferences();
  velto::SetPreferenceStore(store.get());
  SDKVelto::Settings::SetTrackingInterpolation(0.45f);
  PoseValues pose;
  // The arguments are position, sample time and visibility.
  pose.RightElbow.Add({1, 2, 3}, 1, 0.4f);
  pose.LeftHand.Add({-1, 0.5f, 2}, 1, 0.9f);
  pose.Head.Add(velto::FromEuler(0, 20, 0), 1);
  // The head moves 0.02 * 30 * 0.45 = 0.27 of the way to its target, about 5.4 of the 20 degrees,
  // so it has left identity without arriving. The sample is 0.5 s old, which keeps focus. Position
  // samples have no such slide and read back exactly as added.
  pose.Update(1.5f, 0.02f);
  EXPECT_EQ(pose.RightElbow.Target(), velto::Vector3(1, 2, 3));
  EXPECT_EQ(pose.RightElbow.Visibilty(), 0.4f);
  EXPECT_EQ(pose.LeftHand.Target(), velto::Vector3(-1, 0.5f, 2));
  EXPECT_EQ(pose.LeftShoulder.Target(), velto::Vector3());
  EXPECT_NE(pose.Head.Current(), Quaternion::Identity());
  EXPECT_TRUE(pose.Head.m_hasFocus);
  EXPECT_EQ(pose.Head.m_bone, HumanBone::head);
  // Cleared while the local store is still alive, so that later tests don't find a dangling
  // pointer.
  velto::SetPreferenceStore(nullptr);
}

TEST(FaceValuesTest, StartsClosedEyedNeutral) {
  FaceValues face;
  EXPECT_EQ(face.lEyeOpen.Max(), 0.0f);
  EXPECT_EQ(face.rEyeOpen.Max(), 0.0f);
  // The ring has two slots that start at zero, which is why the maximum is 0 before a sample comes
  // in.
  EXPECT_EQ(face.lEyeOpen.data.size(), 2u);
  EXPECT_EQ(face.emotion, SDKVelto::Emotion::Neutral);
  EXPECT_EQ(face.phoneme, DataGroups::Phoneme::Netural);
  EXPECT_EQ(face.mouthOpen, 0.0f);
  EXPECT_EQ(face.eyeX, 0.0f);
}

// Each track, its bone per side, and the solver joint it takes.
struct Row {
  // Pointers to members let one row be applied to a left or a right hand and to whichever solver
  // result a test builds.
  DiscreteRotStruct HandValues::*track;
  HumanBone left, right;
  Quaternion DataGroups::HandData::*joint;
};
// Track and joint names are one step apart: a Pip track takes the MCP joint, a Dip track the PIP
// joint and a Tip track the DIP joint. The thumb goes CMC, MCP, IP in the same order. Matching the
// rows by equal names would shift each finger by one bone.
const Row kRows[] = {
    {&HandValues::Wrist, HumanBone::leftHand, HumanBone::rightHand, &DataGroups::HandData::Wrist},
    {&HandValues::IndexPip, HumanBone::leftIndexProximal, HumanBone::rightIndexProximal,
     &DataGroups::HandData::IndexFingerMCP},
    {&HandValues::IndexDip, HumanBone::leftIndexIntermediate, HumanBone::rightIndexIntermediate,
     &DataGroups::HandData::IndexFingerPIP},
    {&HandValues::IndexTip, HumanBone::leftIndexDistal, HumanBone::rightIndexDistal,
     &DataGroups::HandData::IndexFingerDIP},
    {&HandValues::MiddlePip, HumanBone::leftMiddleProximal, HumanBone::rightMiddleProximal,
     &DataGroups::HandData::MiddleFingerMCP},
    {&HandValues::MiddleDip, HumanBone::leftMiddleIntermediate, HumanBone::rightMiddleIntermediate,
     &DataGroups::HandData::MiddleFingerPIP},
    {&HandValues::MiddleTip, HumanBone::leftMiddleDistal, HumanBone::rightMiddleDistal,
     &DataGroups::HandData::MiddleFingerDIP},
    {&HandValues::RingPip, HumanBone::leftRingProximal, HumanBone::rightRingProximal,
     &DataGroups::HandData::RingFingerMCP},
    {&HandValues::RingDip, HumanBone::leftRingIntermediate, HumanBone::rightRingIntermediate,
     &DataGroups::HandData::RingFingerPIP},
    {&HandValues::RingTip, HumanBone::leftRingDistal, HumanBone::rightRingDistal,
     &DataGroups::HandData::RingFingerDIP},
    {&HandValues::PinkyPip, HumanBone::leftLittleProximal, HumanBone::rightLittleProximal,
     &DataGroups::HandData::PinkyMCP},
    {&HandValues::PinkyDip, HumanBone::leftLittleIntermediate, HumanBone::rightLittleIntermediate,
     &DataGroups::HandData::PinkyPIP},
    {&HandValues::PinkyTip, HumanBone::leftLittleDistal, HumanBone::rightLittleDistal,
     &DataGroups::HandData::PinkyDIP},
    {&HandValues::ThumbPip, HumanBone::leftThumbProximal, HumanBone::rightThumbProximal,
     &DataGroups::HandData::ThumbCMC},
    {&HandValues::ThumbDip, HumanBone::leftThumbIntermediate, HumanBone::rightThumbIntermediate,
     &DataGroups::HandData::ThumbMCP},
    {&HandValues::ThumbTip, HumanBone::leftThumbDistal, HumanBone::rightThumbDistal,
     &DataGroups::HandData::ThumbIP},
};

TEST(HandValuesTest, EachTrackDrivesItsSidesBoneFromTheJointNearerThePalm) {
  DataGroups::HandData solved;
  // Joint i gets its own angle of i + 1 degrees about x, so a track wired to the wrong joint ends
  // up with a different target.
  for (int i = 0; i < 21; ++i) solved.Set(i, velto::FromEuler(float(i + 1), 0, 0));
  // Fingertips feed no track: give them a rotation no track may end up with.
  const Quaternion tip = velto::FromEuler(0, 0, 99);
  solved.ThumbTIP = solved.IndexFingerTIP = solved.MiddleFingerTIP = solved.RingFingerTIP =
      solved.PinkyTIP = tip;
  for (bool isLeft : {true, false}) {
    HandValues hand(isLeft);
    // This form only stores targets with the time 7.5; no rotation moves, so the test needs no
    // preference store.
    hand.Update(solved, 7.5f);
    for (const Row& row : kRows) {
      const DiscreteRotStruct& track = hand.*(row.track);
      EXPECT_EQ(track.m_bone, isLeft ? row.left : row.right);
      EXPECT_EQ(track.m_target, solved.*(row.joint));
      EXPECT_NE(track.m_target, tip);
      EXPECT_EQ(track.m_targetTime, 7.5f);
    }
  }
}

TEST(HandValuesTest, AllZeroJointsKeepTheTracksPreviousTarget) {
  HandValues hand(false);
  // Kept for comparison, since a finger's start rotation need not be identity.
  const Quaternion startIndexDip = hand.IndexDip.m_target;
  // An unset joint is a quaternion of four zeros, which is no rotation. The update takes it as no
  // sample for that joint instead of storing it as a target.
  DataGroups::HandData first;  // every joint unset
  first.Wrist = velto::FromEuler(10, 0, 0);
  first.IndexFingerMCP = velto::FromEuler(0, 0, 30);
  hand.Update(first, 1);
  EXPECT_EQ(hand.IndexDip.m_target, startIndexDip);  // fresh: its start rotation
  // The time stays too, so a joint that keeps missing grows old and its track loses focus.
  EXPECT_EQ(hand.IndexDip.m_targetTime, 0.0f);

  DataGroups::HandData second;
  second.Wrist = velto::FromEuler(20, 0, 0);  // IndexFingerMCP left unset now
  hand.Update(second, 2);
  EXPECT_EQ(hand.Wrist.m_target, second.Wrist);
  // The first message's rotation and its time 1 both survive the second message, while the wrist,
  // which was set, moves on. Joints are judged one by one, not the hand as a whole.
  EXPECT_EQ(hand.IndexPip.m_target, first.IndexFingerMCP);
  EXPECT_EQ(hand.IndexPip.m_targetTime, 1.0f);
}

TEST(HandValuesTest, UpdateAdvancesAllSixteenTracks) {
  auto store = velto::NewMemoryPreferences();
  velto::SetPreferenceStore(store.get());
  SDKVelto::Settings::SetTrackingInterpolation(0.45f);
  HandValues hand(true);
  // The factor is 1 * 30 * 0.45 = 13.5, limited to 1.
  hand.Update(2.0f, 1.0f);  // a factor over 1: each arrives at its target
  for (const Row& row : kRows) {
    const DiscreteRotStruct& track = hand.*(row.track);
    const Quaternion d = velto::Normalize(track.m_target);
    // A quaternion and its negative are the same rotation, so the absolute dot product is
    // compared: 1 means equal up to sign.
    EXPECT_NEAR(std::abs(velto::Dot(track.Current(), d)), 1.0f, 1e-6f);
    EXPECT_FALSE(track.m_hasFocus);  // fresh tracks lose focus after the first second
  }
  velto::SetPreferenceStore(nullptr);
}

}  // namespace
