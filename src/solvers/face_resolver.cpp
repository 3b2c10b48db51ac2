/*
 * Measures a face from its landmarks: openness as a ratio of distances, gaze as the pupil's offset
 * between the eye corners, and head rotation from two axes across the face. Solve gathers these
 * into one record, while FaceEmotion works separately from expression scores. Only the head
 * rotation has memory: each successful CalculateFaceRotation moves it, so the result depends on
 * how often and in which order frames are solved.
 */
#include "solvers/face_resolver.h"

#include <cmath>

#include "solvers/safe_scale.h"
#include "solvers/vector.h"

namespace SDKVelto {
namespace {

Vector3 Point(const HolisticLandmarks& landmarks, int32_t i) {
  const Vector4 p = landmarks[i];
  return {p.x, p.y, p.z};
}

// Lengths of widths at or below this are no width at all.
constexpr float kMinWidth = 1e-6f;

}  // namespace

std::optional<float> FacePoints::CalculateEyeAspectRatio(const std::array<Vector3, 4>& points) {
  // The common scale cancels in the ratio, so it changes no result: a lid gap of 9 over a width of
  // 30 gives 0.3 at any size.
  const float s = detail::SafeScale(points);
  const float width = velto::Distance(points[0] * s, points[1] * s);
  // Written as a negation so that a NaN width is rejected too.
  if (!(width > kMinWidth)) return std::nullopt;
  const float ear = velto::Distance(points[2] * s, points[3] * s) / width;
  if (!std::isfinite(ear)) return std::nullopt;
  return ear;
}

DataGroups::FaceData FaceResolver::Solve(const HolisticLandmarks& landmarks) {
  const Vector3 p324 = Point(landmarks, 324);
  const Vector3 p78 = Point(landmarks, 78);
  const Vector3 p13 = Point(landmarks, 13);
  const Vector3 p14 = Point(landmarks, 14);

  auto eye = [&](const std::array<int32_t, 4>& table) {
    std::array<Vector3, 4> p;
    for (size_t k = 0; k < p.size(); ++k) p[k] = Point(landmarks, table[k]);
    return FacePoints::CalculateEyeAspectRatio(p);
  };

  DataGroups::FaceData face;
  face.lEyeOpen = eye(FacePoints::LeftEyeEAR);
  face.rEyeOpen = eye(FacePoints::RightEyeEAR);
  // Keep both calls above CalculateFaceRotation: they read the highest landmarks, so a short set
  // throws here, before the remembered rotation changes.
  const float left = PupilPos(landmarks, true);
  const float right = PupilPos(landmarks, false);
  face.neckRotation = CalculateFaceRotation(landmarks);
  // The mean of two offsets within 20 either way, times 7, gives the range of 140 either way.
  face.eyeX = (left + right) * 0.5f * 7;

  const float s = detail::SafeScale({p324, p78, p13, p14});
  // A lip gap of 3 on a mouth 12 wide gives 0.5, and half the width already counts as fully open.
  // A gap over no width is infinite and ends as 1.
  const float ratio = 2 * velto::Distance(p13 * s, p14 * s) / velto::Distance(p324 * s, p78 * s);
  if (std::isnan(ratio) || ratio < 0.05) {
    // 0/0: a mouth with neither width nor height is closed.
    face.mouthOpen = 0;
  } else if (ratio > 1) {
    face.mouthOpen = 1;
  } else {
    face.mouthOpen = ratio;
  }
  return face;
}

float FaceResolver::PupilPos(const HolisticLandmarks& landmarks, bool isLeft) {
  const auto& eye = isLeft ? EyeLeftPoints : EyeRightPoints;
  const auto& pupil = isLeft ? PupilLeftPoints : PupilRightPoints;
  const Vector3 a3 = Point(landmarks, eye[0]);
  const Vector3 b3 = Point(landmarks, eye[1]);
  const Vector3 p3 = Point(landmarks, pupil[0]);
  const float s = detail::SafeScale({a3, b3, p3});
  const Vector a(a3.x * s, a3.y * s, a3.z * s);
  const Vector b(b3.x * s, b3.y * s, b3.z * s);
  const Vector p(p3.x * s, p3.y * s, p3.z * s);

  const float d = a.Distance(b, 2);
  const Vector c = a.Lerp(b, 0.5f);
  if (!(d > kMinWidth)) return 0;
  // Measured in half eye widths, times 4, and positive when the pupil's x is below the centre's.
  // With corners at x 0 and 10 on a level line and the pupil at 4, this is 1 * 4 / 5 = 0.8.
  float x = (c.x - p.x) * 4 / (d * 0.5f);
  if (x > 20) {
    x = 20;
  } else if (x < -20) {
    x = -20;
  } else if (std::isnan(x)) {
    x = 0;
  }
  return x;
}

Quaternion FaceResolver::CalculateFaceRotation(const HolisticLandmarks& landmarks) {
  const Vector3 p93 = Point(landmarks, 93);
  const Vector3 p323 = Point(landmarks, 323);
  const Vector3 p152 = Point(landmarks, 152);
  const Vector3 p10 = Point(landmarks, 10);
  // The intake refuses non-finite points; should one get here, the head
  // keeps its last rotation rather than following a made-up direction.
  if (!IsFinite(p93) || !IsFinite(p323) || !IsFinite(p152) || !IsFinite(p10)) {
    return previousRotation;
  }
  const float s = detail::SafeScale({p93, p323, p152, p10});

  const Vector3 side = Normalize(p93 * s - p323 * s);
  const Vector3 up = Normalize(p152 * s - p10 * s);
  const Vector3 forward = Normalize(Cross(up, side));
  Vector3 e = ToEuler(LookRotation(forward, up));
  e.x = ClampAngle(e.x, -30, 30);
  e.y = ClampAngle(e.y, -30, 30);
  e.z = ClampAngle(e.z, -30, 30);
  const Quaternion target = FromEuler(e.x, e.y, e.z);
  if (!IsFinite(target)) return previousRotation;

  // Limiting and then halving moves the head at most 15 degrees per call. From -30 to 30 about one
  // axis, the limit stops at 0 and the halfway point is -15.
  const Quaternion limited = LimitRotationChange(previousRotation, target, 30);
  const Quaternion result = Slerp(previousRotation, limited, 0.5f);
  if (!IsFinite(result)) return previousRotation;
  // Normalised before it is stored, so rounding errors do not build up from frame to frame.
  previousRotation = Normalize(result);
  return previousRotation;
}

Quaternion FaceResolver::LimitRotationChange(Quaternion from, Quaternion to, float maxDelta) {
  const float angle = Angle(from, to);
  // Within reach (including no change at all): go the whole way.
  const float t = angle <= maxDelta ? 1.0f : maxDelta / angle;
  return Slerp(from, to, t);
}

float FaceResolver::ClampAngle(float angle, float min, float max) {
  // Euler angles near 360 are small negative turns: 350 becomes -10 and stays, where clamping it
  // directly would give 30.
  if (angle > 180) angle -= 360;
  if (angle < min) return min;
  if (angle > max) return max;
  return angle;
}

Emotion FaceResolver::FaceEmotion(std::span<const LandMarkCoordinate::Blendshapes> blendShapes) {
  if (blendShapes.empty()) return Emotion::Neutral;
  auto score = [&](size_t i) { return i < blendShapes.size() ? blendShapes[i].score : 0.0f; };
  // The first match wins, so the order of these tests is the priority. Both scores of a pair must
  // exceed the threshold, so a missing score, read as 0, rules its emotion out.
  if (score(44) > 50 && score(45) > 50) return Emotion::Joy;
  if (score(30) > 3 && score(31) > 3) return Emotion::Sad;
  if (score(1) > 7 && score(2) > 7) return Emotion::Angry;
  if (score(21) > 1.5 && score(22) > 1.5) return Emotion::Surprised;
  return Emotion::Neutral;
}

}  // namespace SDKVelto
