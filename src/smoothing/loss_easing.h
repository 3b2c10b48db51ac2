// Easing to the rest pose once a channel's samples have stopped, and back
// to the tracked pose when they return (an option, off by default:
// velto::MotionQualityConfig::lossEasing). Without it a track holds its last
// sample for good and the avatar freezes in whatever pose tracking lost.
//
// `since` is the tracker time since the channel's last accepted message.
// Once it passes the timeout, the value goes from where it was to rest along
// a smoothstep over lossEaseSeconds, so it is at rest timeout +
// lossEaseSeconds after the last message. When messages return, a rotation
// follows its track again at no more than resumeSpeed until it has caught
// up, so the avatar does not snap from rest to the tracked pose; so it does
// after any silence longer than kCatchUpAfter, too short to ease as it may
// be, as the pose held meanwhile is just as stale.
#pragma once

#include "math/quaternion.h"
#include "math/vector.h"
#include "platform/scene/motion_config.h"
#include "smoothing/timed_tracks.h"

namespace SDKVelto {

struct FaceValues;

// 0 until the timeout, then 0..1 (smoothstep) over the easing time.
float LossProgress(const velto::MotionQualityConfig& config, float since);

class RotationEase {
 public:
  // Seconds of silence after which the return is limited (six messages of a
  // 30 Hz tracker).
  static constexpr float kCatchUpAfter = 0.2f;

  // Before the track's Update.
  void Before(const DiscreteRotStruct& track) { previous_ = track.m_current; }
  // After it: replaces m_current while lost or catching up. `rest` is the
  // bone's rest rotation, `step` the step length in seconds.
  void After(DiscreteRotStruct& track, velto::Quaternion rest, float since, float step,
             const velto::MotionQualityConfig& config);

  bool easing() const { return easing_; }

 private:
  velto::Quaternion previous_, from_;
  bool easing_ = false, resuming_ = false;
};

// The face's own values: mouth closed, eyes open, gaze ahead, no emotion.
class FaceEase {
 public:
  // Eye openness the lids take at rest (open: above 0.2).
  static constexpr float kOpenEye = 0.3f;
  void After(FaceValues& face, float since, const velto::MotionQualityConfig& config);

 private:
  bool easing_ = false;
  float mouth_ = 0, eyeX_ = 0, left_ = 0, right_ = 0;
};

// An IK object's world position: toward its rest point while lost, and
// back turning about its pivot (the shoulder) at no more than resumeSpeed.
class PointEase {
 public:
  // The eased position while lost (false: not lost, leave it to the pass).
  bool Lost(velto::Vector3 current, velto::Vector3 rest, float since,
            const velto::MotionQualityConfig& config, velto::Vector3& out);
  // The pass moved the object from `before` to `after` on its way to
  // `goal`: while catching up after a silence (`since` as for Lost), the
  // move is cut to resumeSpeed * step degrees about `pivot`, until the goal
  // is within one such step.
  velto::Vector3 CatchUp(velto::Vector3 before, velto::Vector3 after, velto::Vector3 goal,
                         velto::Vector3 pivot, float since, float step,
                         const velto::MotionQualityConfig& config);

 private:
  bool easing_ = false, resuming_ = false;
  velto::Vector3 from_;
};

}  // namespace SDKVelto
