// Face landmark set -> head rotation, eye openness, gaze and mouth openness;
// expression scores -> an emotion.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "solvers/data_groups.h"
#include "solvers/holistic_landmarks.h"
#include "solvers/landmark_coordinate.h"

namespace SDKVelto {

struct FaceConfig {
  // Length of the rolling windows the tracked face keeps for eye openness.
  static constexpr int32_t EAR_FRAMES = 2;
};

struct FacePoints {
  // Width corners first, then upper and lower lid.
  static constexpr std::array<int32_t, 4> LeftEyeEAR = {362, 263, 386, 374};
  static constexpr std::array<int32_t, 4> RightEyeEAR = {33, 133, 159, 145};

  // |p[2] - p[3]| / |p[0] - p[1]| over x, y and z. Empty when the width is
  // 1e-6 or less or the ratio is not finite: there is no eye to measure.
  static std::optional<float> CalculateEyeAspectRatio(const std::array<Vector3, 4>& points);
};

// Stateless but for the head-rotation memory, which is process-wide like the
// module itself. Main thread only.
class FaceResolver {
 public:
  // Only the first two eye corners and the iris centre are read.
  static constexpr std::array<int32_t, 8> EyeLeftPoints = {130, 133, 160, 159, 158, 144, 145, 153};
  static constexpr std::array<int32_t, 8> EyeRightPoints = {263, 362, 387, 386, 385, 373, 374, 380};
  static constexpr std::array<int32_t, 5> PupilLeftPoints = {468, 469, 470, 471, 472};
  static constexpr std::array<int32_t, 5> PupilRightPoints = {473, 474, 475, 476, 477};

  // Needs 474 points; a shorter set throws velto::Error before the head
  // rotation memory moves.
  static DataGroups::FaceData Solve(const HolisticLandmarks& landmarks);

  // Scores are compared as sent; a score missing from a short list reads 0.
  // An empty list (the message had none) gives Neutral.
  static Emotion FaceEmotion(std::span<const LandMarkCoordinate::Blendshapes> blendShapes);

  // Limited to 30 degrees per axis and eased halfway from the previous
  // result, which it becomes. A target that is not a finite rotation leaves
  // the memory as it was and returns it.
  static Quaternion CalculateFaceRotation(const HolisticLandmarks& landmarks);

  // Pupil offset from the eye centre along x, in [-20, 20]; 0 for an eye of
  // no width.
  static float PupilPos(const HolisticLandmarks& landmarks, bool isLeft);

  // At most maxDelta degrees from `from` toward `to`.
  static Quaternion LimitRotationChange(Quaternion from, Quaternion to, float maxDelta);

  // Angles above 180 wrap to negative first; min wins over max.
  static float ClampAngle(float angle, float min, float max);

  // The head rotation the next solve starts from.
  static Quaternion PreviousRotation() { return previousRotation; }
  // Back to identity, as at start-up; for tests and the replay.
  static void ResetPreviousRotationForTesting() { previousRotation = Quaternion::Identity(); }

 private:
  static inline Quaternion previousRotation = Quaternion::Identity();
};

}  // namespace SDKVelto
