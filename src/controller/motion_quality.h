// The controller's state for the motion-quality options
// (velto::MotionQualityConfig): per channel, the landmark filter and jump
// rejection the intake runs, the time of the last accepted message, and the
// easing to rest on tracking loss the fixed step runs. The controller makes
// one only when an option is on; without one every path is the plain one.
#pragma once

#include <array>

#include "platform/scene/motion_config.h"
#include "smoothing/landmark_filter.h"
#include "smoothing/loss_easing.h"

namespace SDKVelto {

class MainController;

class MotionQuality {
 public:
  explicit MotionQuality(const velto::MotionQualityConfig& config);

  // Whether any option is on.
  static bool Wanted(const velto::MotionQualityConfig& config);

  const velto::MotionQualityConfig& config() const { return config_; }

  // Around the tracks' Update in the fixed step.
  void BeforeUpdate(const MainController& c);
  void AfterUpdate(MainController& c, float time, float step);

  // Tracker time since an arm's channels last spoke: the pose, or its hand,
  // whichever is older.
  float ArmSilence(bool left, float time) const;

  LandmarkChannel face, pose, leftHand, rightHand;
  // Tracker time of each channel's last accepted message (0 before).
  float faceTime = 0, poseTime = 0, leftHandTime = 0, rightHandTime = 0;
  PointEase leftTarget, leftHint, rightTarget, rightHint;

 private:
  velto::MotionQualityConfig config_;
  RotationEase head_;
  std::array<RotationEase, 16> left_, right_;
  FaceEase faceEase_;
};

}  // namespace SDKVelto
