// Body landmark set (tracker world points) -> shoulder, elbow and hand of
// each arm. Stateless.
#pragma once

#include "solvers/data_groups.h"
#include "solvers/holistic_landmarks.h"

namespace SDKVelto {

class PoseResolver {
 public:
  // Needs 17 points (11..16 are read); a shorter set throws velto::Error.
  static DataGroups::PoseData SolvePose(const HolisticLandmarks& landmarks);

  // Writes one side's elbow and hand. A wrist seen less well than
  // Settings.HandTrackingThreshold is replaced by the upper arm continued
  // past the elbow by its own length.
  static void SolveArm(DataGroups::PoseData& pose, const HolisticLandmarks& landmarks,
                       bool isRight);
};

}  // namespace SDKVelto
