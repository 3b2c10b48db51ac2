// Plausible landmark sets in the host tracker's numbering and conventions,
// made from a few parameters, for tests, benchmarks and sample sessions.
//
// Face and hands: x and y normalised to the image (y down), z relative depth
// on the scale of x (negative toward the camera), visibility 0, as the
// tracker sends them. Pose world points: metres, origin between the hips,
// x toward the image's right, y down, z away from the camera.
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "math/vector.h"
#include "solvers/landmark_coordinate.h"

namespace velto::testing {

// ---- face ----------------------------------------------------------------

inline constexpr int kFacePointCount = 478;
inline constexpr int kFaceScoreCount = 52;

// The tracker's 52 expression score names, in its order.
const std::array<std::string_view, kFaceScoreCount>& FaceScoreNames();

struct FaceParams {
  // Head pose in degrees. The points are turned by FromEuler(pitch, yaw,
  // roll) in the tracker's axes, so a face solver reads back exactly that
  // rotation (before its own limits). Positive yaw turns the nose toward
  // smaller image x, positive pitch tilts it down, positive roll turns the
  // face clockwise in the image.
  float yaw = 0, pitch = 0, roll = 0;
  // 2 x lip gap / mouth width, measured between points 13/14 and 78/324.
  float mouthOpen = 0;
  // Lid gap over eye width: subject's left eye (image right; 362, 263, 386,
  // 374) and right eye (image left; 33, 133, 159, 145).
  float leftEyeOpen = 0.3f, rightEyeOpen = 0.3f;
  // Both irises moved from the eye centres, in eye widths (x toward larger
  // image x, y down).
  Vector2 irisOffset;
  // Scores by name (FaceScoreNames); names not given score 0, except
  // eyeBlinkLeft/Right and jawOpen, which follow the eyes and mouth.
  std::map<std::string, float, std::less<>> scores;
  // Image position of the face centre and face height (forehead to chin).
  Vector2 centre{0.5f, 0.42f};
  float size = 0.25f;
};

// 478 points (468..477 the irises); w is the visibility, 0.
std::vector<Vector4> MakeFaceLandmarks(const FaceParams& params);
// The 52 scores with their names.
std::vector<SDKVelto::LandMarkCoordinate::Blendshapes> MakeFaceScores(const FaceParams& params);
// A whole face message; phoneme index < 0 leaves the phoneme without category.
SDKVelto::LandMarkCoordinate::FaceData MakeFaceMessage(const FaceParams& params,
                                                       int phonemeIndex = 0);

// ---- pose ----------------------------------------------------------------

inline constexpr int kPosePointCount = 33;

struct PoseParams {
  // World points in metres (see above). Left is the subject's left, at +x.
  Vector3 leftShoulder{0.17f, -0.5f, 0.0f};
  Vector3 rightShoulder{-0.17f, -0.5f, 0.0f};
  Vector3 leftElbow{0.22f, -0.25f, 0.0f};
  Vector3 rightElbow{-0.22f, -0.25f, 0.0f};
  Vector3 leftWrist{0.24f, -0.02f, -0.06f};
  Vector3 rightWrist{-0.24f, -0.02f, -0.06f};
  float visibility = 0.99f;  // every point but the wrists
  float leftWristVisibility = 0.98f;
  float rightWristVisibility = 0.98f;
  // Where the hips are in the image and image units per metre.
  Vector2 imageHips{0.5f, 0.62f};
  float imageScale = 0.45f;
};

struct PoseLandmarks {
  std::vector<Vector4> image;  // 33 image points
  std::vector<Vector4> world;  // 33 world points
};
PoseLandmarks MakePoseLandmarks(const PoseParams& params);
SDKVelto::LandMarkCoordinate::PoseData MakePoseMessage(const PoseParams& params);

// ---- hands ---------------------------------------------------------------

inline constexpr int kHandPointCount = 21;

struct HandParams {
  bool right = true;
  // Per finger (thumb, index, middle, ring, little): bend in degrees at each
  // of its three joints, toward the palm.
  std::array<float, 5> curl{};
  // Per long finger: turn at the knuckle in the palm's plane, degrees,
  // positive toward the thumb. The thumb's entry is not used.
  std::array<float, 5> spread{};
  // The right-hand model (palm to the camera, fingers up) is turned by
  // FromEuler(rotation) about the wrist; a left hand is then its mirror
  // image in x.
  Vector3 rotation;
  Vector2 wrist{0.5f, 0.7f};
  float size = 0.12f;  // wrist to middle knuckle, image units
};

// 21 points; w is the visibility, 0.
std::vector<Vector4> MakeHandLandmarks(const HandParams& params);
// The hand's points under lefthandlandmark or righthandlandmark.
SDKVelto::LandMarkCoordinate::HandData MakeHandMessage(const HandParams& params);

// ---- host-command JSON ---------------------------------------------------

// A float as the tracker's JSON writes it: the value's double, shortest form
// ("0.4837651252746582", "0.0").
std::string FormatTrackerNumber(float value);

std::string ToJson(const SDKVelto::LandMarkCoordinate::FaceData& message);
std::string ToJson(const SDKVelto::LandMarkCoordinate::PoseData& message);
std::string ToJson(const SDKVelto::LandMarkCoordinate::HandData& message);

// One session line: {"t": seconds, "command": NAME, "arg": TEXT}.
std::string SessionLine(double t, std::string_view command, std::string_view arg);

}  // namespace velto::testing
