/*
 * Moves the body and face to rest when tracking falls silent, and limits how fast rotations and
 * points return afterwards. LossProgress turns the length of the silence into a weight; each ease
 * captures its start value once and blends from there, so the result depends on the elapsed time
 * and does not build up from step to step. The face has no limit on its return.
 */
#include "smoothing/loss_easing.h"

#include <algorithm>

#include "smoothing/body_state.h"

namespace SDKVelto {

// A smoothstep from 0 to 1, flat at both ends. With a timeout of 0.5 s and an ease of 1 s, since =
// 0.75 gives p = 0.25 and a result of about 0.156. An ease time of zero or less goes straight to
// 1, which also avoids the division.
float LossProgress(const velto::MotionQualityConfig& config, float since) {
  const double over = static_cast<double>(since) - config.lossTimeout;
  if (over <= 0) return 0;
  if (config.lossEaseSeconds <= 0) return 1;
  const double p = std::min(over / config.lossEaseSeconds, 1.0);
  return static_cast<float>(p * p * (3 - 2 * p));
}

void RotationEase::After(DiscreteRotStruct& track, velto::Quaternion rest, float since, float step,
                         const velto::MotionQualityConfig& config) {
  if (since > config.lossTimeout) {
    if (!easing_) {
      easing_ = true;
      // Captured on the first lost step only; taking it anew each step would apply the weight to
      // an already eased rotation.
      from_ = previous_;
    }
    track.m_current = velto::Slerp(from_, rest, LossProgress(config, since));
    resuming_ = true;
    return;
  }
  easing_ = false;
  if (since > kCatchUpAfter) {
    // Still silent: the track holds, and its return will be limited.
    resuming_ = true;
    return;
  }
  if (!resuming_) return;
  // The largest turn allowed in this step, in the unit of velto::Angle. With resumeSpeed 180 and
  // step 0.02 it is 3.6, so a gap of 36 is closed by a tenth. Once the gap fits in one step,
  // resuming_ clears and the track runs unlimited.
  const float most = static_cast<float>(config.resumeSpeed) * step;
  const float angle = velto::Angle(previous_, track.m_current);
  if (angle > most) {
    track.m_current = velto::Slerp(previous_, track.m_current, most / angle);
  } else {
    resuming_ = false;
  }
}

void FaceEase::After(FaceValues& face, float since, const velto::MotionQualityConfig& config) {
  if (!(since > config.lossTimeout)) {
    easing_ = false;
    return;
  }
  if (!easing_) {
    easing_ = true;
    mouth_ = face.mouthOpen;
    eyeX_ = face.eyeX;
    // Read once, before the Add calls below put eased values into the same averages.
    left_ = face.lEyeOpen.Max();
    right_ = face.rEyeOpen.Max();
    // Set at the start of the ease only, with no blend; the phoneme is left as it is.
    face.emotion = Emotion::Neutral;
  }
  const float s = LossProgress(config, since);
  face.mouthOpen = mouth_ * (1 - s);
  face.eyeX = eyeX_ * (1 - s);
  face.lEyeOpen.Add(left_ + (kOpenEye - left_) * s);
  face.rEyeOpen.Add(right_ + (kOpenEye - right_) * s);
}

bool PointEase::Lost(velto::Vector3 current, velto::Vector3 rest, float since,
                     const velto::MotionQualityConfig& config, velto::Vector3& out) {
  // Set before the timeout test, so a silence too short to start the ease still gets a limited
  // return.
  if (since > RotationEase::kCatchUpAfter) resuming_ = true;
  if (!(since > config.lossTimeout)) {
    easing_ = false;
    return false;
  }
  if (!easing_) {
    easing_ = true;
    from_ = current;
  }
  // LossProgress stays within 0 and 1, so the unclamped blend cannot overshoot rest. On a false
  // return out is left unwritten.
  out = velto::LerpUnclamped(from_, rest, LossProgress(config, since));
  return true;
}

velto::Vector3 PointEase::CatchUp(velto::Vector3 before, velto::Vector3 after, velto::Vector3 goal,
                                  velto::Vector3 pivot, float since, float step,
                                  const velto::MotionQualityConfig& config) {
  if (since > RotationEase::kCatchUpAfter) {
    // Still silent: nothing to catch up with yet.
    resuming_ = true;
    return after;
  }
  if (!resuming_) return after;
  const float most = static_cast<float>(config.resumeSpeed) * step;
  // Only the direction seen from the pivot is limited. If most is 3 and the angle 12, the point
  // covers a quarter of the way from before to after.
  const float angle = velto::Angle(before - pivot, after - pivot);
  const velto::Vector3 limited =
      angle > most ? pivot + velto::SlerpVector(before - pivot, after - pivot, most / angle)
                   : after;
  // Caught up once the goal's direction is within one step: a move toward
  // or away from the pivot turns the arm little while it lasts.
  if (!(velto::Angle(limited - pivot, goal - pivot) > most)) resuming_ = false;
  return limited;
}

}  // namespace SDKVelto
