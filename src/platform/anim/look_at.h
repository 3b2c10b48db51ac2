// The gaze of a VRM 1.0 avatar: how the eye rotation the rig leaves reaches
// the avatar's eyes. A component on the avatar's root, beside its
// HumanoidSkeleton and ExpressionController; the rig (rig.h) applies it at
// the end of every evaluation, after its layers.
//
// The gaze is the turn the layers gave each eye bone away from its rest
// rotation, read as yaw (about +y; positive turns the eye toward +x, the
// avatar's right) and pitch (about +x; positive looks down), in degrees:
// q = rest * FromEuler(pitch, yaw, 0). A range map takes the size of an
// angle to min(|angle|, inputMaxValue) / inputMaxValue * outputScale (an
// inputMaxValue of 0 or less gives outputScale for any angle but 0).
//   kBone:       each eye bone gets rest * FromEuler(pitch', yaw', 0), the
//                angles mapped and their signs kept: yaw toward the nose by
//                horizontalInner, away from it by horizontalOuter, pitch by
//                verticalDown or verticalUp.
//   kExpression: the eye bones go back to rest and the gaze of the left eye
//                (else the right) sets the look expressions' shown weights
//                (ExpressionController::SetGazeWeights): lookright or
//                lookleft by horizontalOuter, lookdown or lookup by the
//                vertical maps, the opposite one 0. An avatar with no eye
//                bone has no gaze to read: its look expressions keep their
//                values.
// An avatar without this component (every VRM 0.x avatar) shows the eye
// rotation as the rig leaves it.
#pragma once

#include "platform/scene/scene.h"

namespace velto {

struct LookAtRangeMap {
  float inputMaxValue = 90;      // degrees
  float outputScale = 10;        // degrees (bone) or a weight (expression)
  float Map(float angle) const;  // of |angle|; not negative for outputScale >= 0
};

class LookAt : public Component {
 public:
  enum class Type { kBone, kExpression };
  Type type = Type::kBone;
  LookAtRangeMap horizontalInner, horizontalOuter, verticalDown, verticalUp;

  // One application; the rig calls it after its layers.
  void Apply();
};

}  // namespace velto
