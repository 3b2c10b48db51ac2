/*
 * Sets up the landmark channels from the chosen options and eases the tracked values towards rest
 * when messages stop. The fixed step calls BeforeUpdate and AfterUpdate around the tracks' own
 * smoothing, so the eases see each value on both sides of it. How long a channel has been silent
 * follows from its last message time, which must come from the same clock as the time passed in.
 */
#include "controller/motion_quality.h"

#include <algorithm>

#include "controller/main_controller.h"

namespace SDKVelto {

namespace {

// The index ties a track to its ease in left_ and right_, so the length must match those arrays,
// and both passes must use the same order.
constexpr DiscreteRotStruct HandValues::*kHandTracks[16] = {
    &HandValues::Wrist,     &HandValues::IndexPip,  &HandValues::IndexDip,  &HandValues::IndexTip,
    &HandValues::MiddlePip, &HandValues::MiddleDip, &HandValues::MiddleTip, &HandValues::RingPip,
    &HandValues::RingDip,   &HandValues::RingTip,   &HandValues::PinkyPip,  &HandValues::PinkyDip,
    &HandValues::PinkyTip,  &HandValues::ThumbPip,  &HandValues::ThumbDip,  &HandValues::ThumbTip};

LandmarkChannel Channel(bool filter, const velto::OneEuroParams& params, bool reject,
                        const double& maxSpeed) {
  return LandmarkChannel(filter ? &params : nullptr, reject ? &maxSpeed : nullptr);
}

}  // namespace

// The channels are built from the parameter because config_ is declared after them and is not yet
// constructed at that point.
MotionQuality::MotionQuality(const velto::MotionQualityConfig& config)
    : face(Channel(config.filter, config.faceFilter, config.rejectJumps, config.faceMaxSpeed)),
      pose(Channel(config.filter, config.poseFilter, config.rejectJumps, config.poseMaxSpeed)),
      leftHand(Channel(config.filter, config.handFilter, config.rejectJumps, config.handMaxSpeed)),
      rightHand(Channel(config.filter, config.handFilter, config.rejectJumps, config.handMaxSpeed)),
      config_(config) {}

bool MotionQuality::Wanted(const velto::MotionQualityConfig& config) {
  return config.filter || config.rejectJumps || config.lossEasing;
}

void MotionQuality::BeforeUpdate(const MainController& c) {
  if (!config_.lossEasing) return;
  head_.Before(c.Pose.Head);
  for (size_t i = 0; i < 16; ++i) {
    left_[i].Before(c.LeftHand.*kHandTracks[i]);
    right_[i].Before(c.RightHand.*kHandTracks[i]);
  }
}

void MotionQuality::AfterUpdate(MainController& c, float time, float step) {
  if (!config_.lossEasing) return;
  // The head follows the face channel's silence: with the last face message at 4.0 and a step at
  // 4.5, it is 0.5 seconds.
  head_.After(c.Pose.Head, velto::Quaternion::Identity(), time - faceTime, step, config_);
  faceEase_.After(c.Face, time - faceTime, config_);
  for (size_t i = 0; i < 16; ++i) {
    DiscreteRotStruct& l = c.LeftHand.*kHandTracks[i];
    // Each joint has its own rest rotation, looked up by its bone, whereas the head rests at
    // identity.
    left_[i].After(l, DiscreteRotStruct::GetDefaultBoneRotation(l.m_bone), time - leftHandTime,
                   step, config_);
    DiscreteRotStruct& r = c.RightHand.*kHandTracks[i];
    right_[i].After(r, DiscreteRotStruct::GetDefaultBoneRotation(r.m_bone), time - rightHandTime,
                    step, config_);
  }
}

float MotionQuality::ArmSilence(bool left, float time) const {
  // The smaller time is the older message: with the pose at 2.0, the hand at 5.0 and time 6.0, the
  // silence is 4.0.
  return time - std::min(poseTime, left ? leftHandTime : rightHandTime);
}

}  // namespace SDKVelto
