#include "solvers/pose_resolver.h"

#include "settings/settings.h"

namespace SDKVelto {
namespace {

// Nothing writes this setting, so it is 0 for the whole run.
float HandTrackingThreshold() { return Settings::HandTrackingThreshold(); }

Vector3 Xyz(const Vector4& v) { return {v.x, v.y, v.z}; }

}  // namespace

DataGroups::PoseData PoseResolver::SolvePose(const HolisticLandmarks& landmarks) {
  DataGroups::PoseData pose;
  pose.rShoulder = landmarks[12];
  pose.lShoulder = landmarks[11];
  SolveArm(pose, landmarks, true);
  SolveArm(pose, landmarks, false);
  return pose;
}

void PoseResolver::SolveArm(DataGroups::PoseData& pose, const HolisticLandmarks& landmarks,
                            bool isRight) {
  const Vector3 shoulder = Xyz(isRight ? pose.rShoulder : pose.lShoulder);
  const Vector4 elbow = landmarks[isRight ? 14 : 13];
  const Vector4 wrist = landmarks[isRight ? 16 : 15];

  Vector3 hand = Xyz(wrist);
  if (wrist.w < HandTrackingThreshold()) {
    const Vector3 upperArm = Xyz(elbow) - shoulder;
    const float length = upperArm.Magnitude();
    hand = Xyz(elbow) + Normalize(upperArm) * length;
    // Points so far apart that the continued arm leaves float range end the
    // arm at the elbow, as a zero-length upper arm does.
    if (!IsFinite(hand)) hand = Xyz(elbow);
  }

  (isRight ? pose.rElbow : pose.lElbow) = elbow;
  (isRight ? pose.rHand : pose.lHand) = Vector4(hand.x, hand.y, hand.z, wrist.w);
}

}  // namespace SDKVelto
