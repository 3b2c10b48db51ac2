/*
 * Reads how far the eye bones have turned from rest and either rescales that turn on the bones or
 * converts it to gaze weights for the expressions. Both ways overwrite the rotation they read, so
 * Apply must run once per rig evaluation: with the default map a 45 degree yaw becomes 5, and a
 * second run would shrink it to about 0.56.
 */
#include "platform/anim/look_at.h"

#include <cmath>

#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"

namespace velto {

namespace {

// ToEuler's [0, 360) as (-180, 180].
float Signed(float degrees) { return degrees > 180 ? degrees - 360 : degrees; }

struct Gaze {
  float yaw = 0, pitch = 0;
};

// The local rotation is rest * turn, so multiplying by the inverse of rest on the left leaves the
// turn alone.
Gaze GazeOf(const HumanoidSkeleton& skeleton, HumanBone eye, const Transform& t) {
  const Vector3 e = ToEuler(Inverse(skeleton.RestLocalRotation(eye)) * t.localRotation());
  return {Signed(e.y), Signed(e.x)};
}

float Signed(float magnitude, float sign) { return sign < 0 ? -magnitude : magnitude; }

}  // namespace

float LookAtRangeMap::Map(float angle) const {
  const float a = std::fabs(angle);
  if (!std::isfinite(a)) return 0;
  // Written as a negation so that a NaN limit ends here too, before the division.
  if (!(inputMaxValue > 0)) return a > 0 ? outputScale : 0.0f;
  return std::fmin(a, inputMaxValue) / inputMaxValue * outputScale;
}

void LookAt::Apply() {
  auto* skeleton = gameObject()->GetComponent<HumanoidSkeleton>();
  if (!skeleton) return;
  Transform* eyes[2] = {skeleton->GetBoneTransform(HumanBone::leftEye),
                        skeleton->GetBoneTransform(HumanBone::rightEye)};
  const HumanBone bones[2] = {HumanBone::leftEye, HumanBone::rightEye};
  if (type == Type::kBone) {
    for (int i = 0; i < 2; ++i) {
      if (!eyes[i]) continue;
      const Gaze g = GazeOf(*skeleton, bones[i], *eyes[i]);
      // Turning toward +x (the avatar's right) is inward for the left eye.
      const bool inward = (i == 0) == (g.yaw > 0);
      const float yaw = Signed((inward ? horizontalInner : horizontalOuter).Map(g.yaw), g.yaw);
      const float pitch = Signed((g.pitch > 0 ? verticalDown : verticalUp).Map(g.pitch), g.pitch);
      eyes[i]->SetLocalRotation(skeleton->RestLocalRotation(bones[i]) * FromEuler(pitch, yaw, 0));
    }
    return;
  }
  auto* expressions = gameObject()->GetComponent<ExpressionController>();
  const int source = eyes[0] ? 0 : (eyes[1] ? 1 : -1);
  if (source < 0) {
    if (expressions) expressions->SetGazeWeights(std::nullopt);
    return;
  }
  const Gaze g = GazeOf(*skeleton, bones[source], *eyes[source]);
  // This wipes the turn, so it has to follow GazeOf.
  for (int i = 0; i < 2; ++i) {
    if (eyes[i]) eyes[i]->SetLocalRotation(skeleton->RestLocalRotation(bones[i]));
  }
  if (!expressions) return;
  // A yaw of -30 fills lookLeft and leaves lookRight at its initial 0.
  GazeWeights w;
  (g.yaw > 0 ? w.lookRight : w.lookLeft) = horizontalOuter.Map(g.yaw);
  (g.pitch > 0 ? w.lookDown : w.lookUp) = (g.pitch > 0 ? verticalDown : verticalUp).Map(g.pitch);
  expressions->SetGazeWeights(w);
}

}  // namespace velto
