#include "testing/landmark_generator.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "math/mathf.h"
#include "math/quaternion.h"
#include "platform/base/json.h"

namespace velto::testing {

using SDKVelto::LandMarkCoordinate;

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

// ---- face model ----------------------------------------------------------
// Head-local units: face height 1, origin at the face centre, x toward the
// image's right, y down, z away from the camera.

constexpr float kHalfWidth = 0.49f;  // cheek to cheek / 2 (points 93, 323)
constexpr float kHalfHeight = 0.5f;  // forehead (10) and chin (152)
constexpr float kEyeY = -0.2f;
constexpr float kEyeX = 0.22f;  // eye centre distance from the midline
constexpr float kEyeWidth = 0.19f;
constexpr float kIrisRadius = 0.043f;
constexpr float kMouthY = 0.16f;
constexpr float kMouthWidth = 0.42f;  // inner corner to inner corner

// The tracker's outline of the face, clockwise in the image from the top.
constexpr std::array<int, 36> kFaceOval = {
    10,  338, 297, 332, 284, 251, 389, 356, 454, 323, 361, 288, 397, 365, 379, 378, 400, 377,
    152, 148, 176, 149, 150, 136, 172, 58,  132, 93,  234, 127, 162, 21,  54,  103, 67,  109};
// Eyes: outer corner, lower lid to the inner corner, upper lid back.
constexpr std::array<int, 16> kRightEye = {33,  7,   163, 144, 145, 153, 154, 155,
                                           133, 173, 157, 158, 159, 160, 161, 246};
constexpr std::array<int, 16> kLeftEye = {263, 249, 390, 373, 374, 380, 381, 382,
                                          362, 398, 384, 385, 386, 387, 388, 466};
// Lips: subject's right corner, lower lip to the left corner, upper lip back.
constexpr std::array<int, 20> kInnerLips = {78,  95,  88,  178, 87,  14, 317, 402, 318, 324,
                                            308, 415, 310, 311, 312, 13, 82,  81,  80,  191};
constexpr std::array<int, 20> kOuterLips = {61,  146, 91,  181, 84,  17, 314, 405, 321, 375,
                                            291, 409, 270, 269, 267, 0,  37,  39,  40,  185};
// Brows: lower row outer to inner, then upper row outer to inner.
constexpr std::array<int, 10> kRightBrow = {46, 53, 52, 65, 55, 70, 63, 105, 66, 107};
constexpr std::array<int, 10> kLeftBrow = {276, 283, 282, 295, 285, 300, 293, 334, 296, 336};
// Midline from the forehead over the nose to the chin: index, y, z.
struct MidPoint {
  int index;
  float y, z;
};
constexpr std::array<MidPoint, 17> kMidline = {{{151, -0.4f, -0.03f},
                                                {9, -0.3f, -0.05f},
                                                {8, -0.24f, -0.06f},
                                                {168, -0.2f, -0.07f},
                                                {6, -0.15f, -0.1f},
                                                {197, -0.1f, -0.14f},
                                                {195, -0.05f, -0.18f},
                                                {5, 0.0f, -0.23f},
                                                {4, 0.02f, -0.26f},
                                                {1, 0.03f, -0.27f},
                                                {19, 0.06f, -0.2f},
                                                {94, 0.08f, -0.15f},
                                                {2, 0.09f, -0.13f},
                                                {164, 0.11f, -0.1f},
                                                {18, 0.28f, -0.1f},
                                                {200, 0.34f, -0.09f},
                                                {199, 0.4f, -0.06f}}};

// Depth of the face surface: deepest at the cheeks, 0 at forehead and chin.
float SurfaceZ(float x, float y) {
  const float u = x / kHalfWidth, v = y / kHalfHeight;
  return 0.45f * u * u + 0.05f * v * v - 0.05f;
}

void PlaceEye(std::array<Vector3, kFacePointCount>& p, std::array<bool, kFacePointCount>& set,
              const std::array<int, 16>& outline, float outerSide, float open, int irisCentre,
              Vector2 iris) {
  const float cx = outerSide * kEyeX;  // the outer corner is away from the midline
  const float z = SurfaceZ(kEyeX, kEyeY);
  const float halfGap = 0.5f * open * kEyeWidth;
  for (int k = 0; k < 16; ++k) {
    // u runs from -1 at the outer corner to 1 at the inner corner and back.
    const bool lower = k <= 8;
    const float u = lower ? -1.0f + k / 4.0f : 1.0f - (k - 8) / 4.0f;
    const float lid = std::pow(std::max(0.0f, 1.0f - u * u), 0.7f);
    const float y = kEyeY + (lower ? halfGap : -halfGap) * lid;
    const float x = cx - outerSide * u * 0.5f * kEyeWidth;
    p[static_cast<size_t>(outline[static_cast<size_t>(k)])] = {x, y, z};
    set[static_cast<size_t>(outline[static_cast<size_t>(k)])] = true;
  }
  // The iris: centre, then toward +x, up, -x and down.
  const Vector3 c{cx + iris.x * kEyeWidth, kEyeY + iris.y * kEyeWidth, z - 0.01f};
  const std::array<Vector3, 5> ring = {Vector3{0, 0, 0}, Vector3{kIrisRadius, 0, 0},
                                       Vector3{0, -kIrisRadius, 0}, Vector3{-kIrisRadius, 0, 0},
                                       Vector3{0, kIrisRadius, 0}};
  for (int k = 0; k < 5; ++k) {
    p[static_cast<size_t>(irisCentre + k)] = c + ring[static_cast<size_t>(k)];
    set[static_cast<size_t>(irisCentre + k)] = true;
  }
}

void PlaceLips(std::array<Vector3, kFacePointCount>& p, std::array<bool, kFacePointCount>& set,
               const std::array<int, 20>& outline, float halfWidth, float halfGap, float lip,
               float z) {
  for (int k = 0; k < 20; ++k) {
    const bool lower = k <= 10;
    const float u = lower ? -1.0f + k / 5.0f : 1.0f - (k - 10) / 5.0f;
    // Lips part only between |u| < 0.8, so the corners and 324 stay level.
    const float shape = std::max(0.0f, 1.0f - (u / 0.8f) * (u / 0.8f));
    const float bulge = lip * (1.0f - u * u);
    const float y = kMouthY + (lower ? halfGap * shape + bulge : -halfGap * shape - 0.8f * bulge);
    p[static_cast<size_t>(outline[static_cast<size_t>(k)])] = {u * halfWidth, y, z};
    set[static_cast<size_t>(outline[static_cast<size_t>(k)])] = true;
  }
}

void PlaceBrow(std::array<Vector3, kFacePointCount>& p, std::array<bool, kFacePointCount>& set,
               const std::array<int, 10>& brow, float outerSide) {
  for (int k = 0; k < 10; ++k) {
    const bool upper = k >= 5;
    const float t = static_cast<float>(k % 5) / 4.0f;  // 0 outer .. 1 inner
    const float x = outerSide * (kEyeX + 0.13f - t * 0.2f);
    const float y = kEyeY - 0.08f - (upper ? 0.03f : 0.0f) - 0.02f * std::sin(t * kPi);
    p[static_cast<size_t>(brow[static_cast<size_t>(k)])] = {x, y, SurfaceZ(x, y) - 0.02f};
    set[static_cast<size_t>(brow[static_cast<size_t>(k)])] = true;
  }
}

constexpr std::array<std::string_view, kFaceScoreCount> kScoreNames = {
    "_neutral",         "browDownLeft",      "browDownRight",      "browInnerUp",
    "browOuterUpLeft",  "browOuterUpRight",  "cheekPuff",          "cheekSquintLeft",
    "cheekSquintRight", "eyeBlinkLeft",      "eyeBlinkRight",      "eyeLookDownLeft",
    "eyeLookDownRight", "eyeLookInLeft",     "eyeLookInRight",     "eyeLookOutLeft",
    "eyeLookOutRight",  "eyeLookUpLeft",     "eyeLookUpRight",     "eyeSquintLeft",
    "eyeSquintRight",   "eyeWideLeft",       "eyeWideRight",       "jawForward",
    "jawLeft",          "jawOpen",           "jawRight",           "mouthClose",
    "mouthDimpleLeft",  "mouthDimpleRight",  "mouthFrownLeft",     "mouthFrownRight",
    "mouthFunnel",      "mouthLeft",         "mouthLowerDownLeft", "mouthLowerDownRight",
    "mouthPressLeft",   "mouthPressRight",   "mouthPucker",        "mouthRight",
    "mouthRollLower",   "mouthRollUpper",    "mouthShrugLower",    "mouthShrugUpper",
    "mouthSmileLeft",   "mouthSmileRight",   "mouthStretchLeft",   "mouthStretchRight",
    "mouthUpperUpLeft", "mouthUpperUpRight", "noseSneerLeft",      "noseSneerRight"};

// ---- hand model ----------------------------------------------------------
// Right hand in hand units (wrist to middle knuckle 1), wrist at the origin,
// fingers toward -y, palm facing the camera (-z), thumb toward +x.

struct FingerModel {
  Vector3 base;                  // CMC for the thumb, MCP for the others
  std::array<float, 3> lengths;  // the finger's three bones
};
// The knuckles lie on one line (y = -1 - x / 8) and the thumb's base right
// below the index knuckle, so the spread of a finger is its turn in the palm.
constexpr std::array<FingerModel, 5> kFingers = {{
    {{0.24f, -0.32f, 0.0f}, {0.4f, 0.32f, 0.28f}},
    {{0.24f, -1.03f, 0.0f}, {0.44f, 0.26f, 0.22f}},
    {{0.0f, -1.0f, 0.0f}, {0.48f, 0.3f, 0.24f}},
    {{-0.2f, -0.975f, 0.0f}, {0.45f, 0.28f, 0.23f}},
    {{-0.4f, -0.95f, 0.0f}, {0.36f, 0.21f, 0.2f}},
}};

// ---- JSON ------------------------------------------------------------------

template <class Point>
void AppendPoints(std::string& out, const char* key, const std::vector<Point>& points) {
  out += '"';
  out += key;
  out += "\":[";
  for (size_t i = 0; i < points.size(); ++i) {
    if (i) out += ',';
    const Point& p = points[i];
    out += "{\"x\":" + FormatTrackerNumber(p.x) + ",\"y\":" + FormatTrackerNumber(p.y) +
           ",\"z\":" + FormatTrackerNumber(p.z) +
           ",\"visibility\":" + FormatTrackerNumber(p.visibility) + '}';
  }
  out += ']';
}

template <class Point>
std::vector<Point> ToPoints(const std::vector<Vector4>& v) {
  std::vector<Point> out(v.size());
  for (size_t i = 0; i < v.size(); ++i) out[i] = {v[i].x, v[i].y, v[i].z, v[i].w};
  return out;
}

}  // namespace

const std::array<std::string_view, kFaceScoreCount>& FaceScoreNames() { return kScoreNames; }

std::vector<Vector4> MakeFaceLandmarks(const FaceParams& params) {
  std::array<Vector3, kFacePointCount> p{};
  std::array<bool, kFacePointCount> set{};

  for (size_t k = 0; k < kFaceOval.size(); ++k) {
    const float a = 2 * kPi * static_cast<float>(k) / static_cast<float>(kFaceOval.size());
    const float x = kHalfWidth * std::sin(a), y = -kHalfHeight * std::cos(a);
    p[static_cast<size_t>(kFaceOval[k])] = {x, y, SurfaceZ(x, y)};
    set[static_cast<size_t>(kFaceOval[k])] = true;
  }
  // Top, bottom and the two sides exactly, so a frontal face has no turn.
  p[10] = {0, -kHalfHeight, 0};
  p[152] = {0, kHalfHeight, 0};
  p[323] = {kHalfWidth, 0, SurfaceZ(kHalfWidth, 0)};
  p[93] = {-kHalfWidth, 0, SurfaceZ(kHalfWidth, 0)};

  PlaceEye(p, set, kRightEye, -1.0f, params.rightEyeOpen, 468, params.irisOffset);
  PlaceEye(p, set, kLeftEye, 1.0f, params.leftEyeOpen, 473, params.irisOffset);
  // 130 sits on the right eye's outer corner, as the pupil measure expects.
  p[130] = p[33];
  set[130] = true;

  const float mouthZ = SurfaceZ(0, kMouthY) - 0.06f;
  // 324 is at 0.8 of the half width on a level lip, so the measured width is
  // 0.9 of the corner-to-corner width.
  const float measuredWidth = 0.9f * kMouthWidth;
  const float halfGap = 0.25f * params.mouthOpen * measuredWidth;
  PlaceLips(p, set, kInnerLips, 0.5f * kMouthWidth, halfGap, 0.0f, mouthZ);
  PlaceLips(p, set, kOuterLips, 0.5f * kMouthWidth + 0.03f, halfGap, 0.05f, mouthZ + 0.01f);
  PlaceBrow(p, set, kRightBrow, -1.0f);
  PlaceBrow(p, set, kLeftBrow, 1.0f);
  for (const MidPoint& m : kMidline) {
    p[static_cast<size_t>(m.index)] = {0, m.y, m.z};
    set[static_cast<size_t>(m.index)] = true;
  }

  // The rest spread evenly over the face inside its outline.
  int filled = 0;
  for (size_t i = 0; i < p.size(); ++i) {
    if (set[i]) continue;
    const float r = std::sqrt((static_cast<float>(filled) + 0.5f) / 340.0f) * 0.92f;
    const float a = static_cast<float>(filled) * 2.3999632f;  // golden angle
    const float x = kHalfWidth * r * std::cos(a), y = kHalfHeight * r * std::sin(a);
    p[i] = {x, y, SurfaceZ(x, y)};
    ++filled;
  }

  const Quaternion turn = FromEuler(params.pitch, params.yaw, params.roll);
  std::vector<Vector4> out(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const Vector3 q = turn * p[i];
    out[i] = {params.centre.x + q.x * params.size, params.centre.y + q.y * params.size,
              q.z * params.size, 0.0f};
  }
  return out;
}

std::vector<LandMarkCoordinate::Blendshapes> MakeFaceScores(const FaceParams& params) {
  std::vector<LandMarkCoordinate::Blendshapes> out(kScoreNames.size());
  for (size_t i = 0; i < kScoreNames.size(); ++i) {
    const std::string_view name = kScoreNames[i];
    float score = 0;
    if (name == "eyeBlinkLeft") score = Clamp01(1.0f - params.leftEyeOpen / 0.3f);
    if (name == "eyeBlinkRight") score = Clamp01(1.0f - params.rightEyeOpen / 0.3f);
    if (name == "jawOpen") score = Clamp01(params.mouthOpen * 0.8f);
    if (auto it = params.scores.find(name); it != params.scores.end()) score = it->second;
    out[i] = {std::string(name), score};
  }
  return out;
}

LandMarkCoordinate::FaceData MakeFaceMessage(const FaceParams& params, int phonemeIndex) {
  static constexpr std::array<const char*, 4> kPhonemes = {"neutral", "a", "i", "u"};
  LandMarkCoordinate::FaceData m;
  m.faceblendshape = MakeFaceScores(params);
  m.facelandmark = ToPoints<LandMarkCoordinate::FaceLandMarks>(MakeFaceLandmarks(params));
  if (phonemeIndex >= 0) {
    m.phoneme.index = phonemeIndex;
    m.phoneme.category = phonemeIndex < 4 ? kPhonemes[static_cast<size_t>(phonemeIndex)] : "other";
  }
  return m;
}

PoseLandmarks MakePoseLandmarks(const PoseParams& params) {
  std::array<Vector3, kPosePointCount> w{};
  const Vector3 neck = (params.leftShoulder + params.rightShoulder) * 0.5f;
  const float shoulderWidth = Distance(params.leftShoulder, params.rightShoulder);
  const Vector3 head = neck + Vector3{0, -0.14f, -0.06f};
  const float s = std::max(shoulderWidth, 0.05f) / 0.34f;    // head features scale with the body
  w[0] = head + Vector3{0, 0.01f, -0.08f} * s;               // nose
  const std::array<float, 3> eyeX = {0.02f, 0.035f, 0.05f};  // inner, centre, outer
  for (int k = 0; k < 3; ++k) {
    w[static_cast<size_t>(1 + k)] =
        head + Vector3{eyeX[static_cast<size_t>(k)], -0.03f, -0.06f} * s;
    w[static_cast<size_t>(4 + k)] =
        head + Vector3{-eyeX[static_cast<size_t>(k)], -0.03f, -0.06f} * s;
  }
  w[7] = head + Vector3{0.075f, -0.01f, 0.0f} * s;  // ears
  w[8] = head + Vector3{-0.075f, -0.01f, 0.0f} * s;
  w[9] = head + Vector3{0.025f, 0.04f, -0.07f} * s;  // mouth corners
  w[10] = head + Vector3{-0.025f, 0.04f, -0.07f} * s;
  w[11] = params.leftShoulder;
  w[12] = params.rightShoulder;
  w[13] = params.leftElbow;
  w[14] = params.rightElbow;
  w[15] = params.leftWrist;
  w[16] = params.rightWrist;
  // Pinky, index and thumb tips beyond each wrist, along the forearm.
  auto handPoints = [&](Vector3 elbow, Vector3 wrist, float side, size_t first) {
    const Vector3 along = Normalize(wrist - elbow);
    const Vector3 across = Normalize(Cross(along, Vector3{0, 0, 1}));
    w[first] = wrist + along * 0.08f - across * (0.02f * side);       // pinky
    w[first + 2] = wrist + along * 0.09f + across * (0.015f * side);  // index
    w[first + 4] = wrist + along * 0.05f + across * (0.035f * side);  // thumb
  };
  handPoints(params.leftElbow, params.leftWrist, 1.0f, 17);
  handPoints(params.rightElbow, params.rightWrist, -1.0f, 18);
  for (int side = 0; side < 2; ++side) {
    const float x = side == 0 ? 0.1f : -0.1f;
    const auto k = static_cast<size_t>(side);
    w[23 + k] = {x, 0.0f, 0.0f};     // hips
    w[25 + k] = {x, 0.42f, -0.02f};  // knees
    w[27 + k] = {x, 0.82f, 0.02f};   // ankles
    w[29 + k] = {x, 0.86f, 0.06f};   // heels
    w[31 + k] = {x, 0.88f, -0.08f};  // foot tips
  }

  PoseLandmarks out;
  out.world.resize(w.size());
  out.image.resize(w.size());
  for (size_t i = 0; i < w.size(); ++i) {
    float v = params.visibility;
    if (i == 15) v = params.leftWristVisibility;
    if (i == 16) v = params.rightWristVisibility;
    out.world[i] = {w[i].x, w[i].y, w[i].z, v};
    out.image[i] = {params.imageHips.x + w[i].x * params.imageScale,
                    params.imageHips.y + w[i].y * params.imageScale, w[i].z * params.imageScale, v};
  }
  return out;
}

LandMarkCoordinate::PoseData MakePoseMessage(const PoseParams& params) {
  const PoseLandmarks p = MakePoseLandmarks(params);
  LandMarkCoordinate::PoseData m;
  m.poselandmark = ToPoints<LandMarkCoordinate::PoseLandMarks>(p.image);
  m.poseworldlandmark = ToPoints<LandMarkCoordinate::PoseLandMarks>(p.world);
  return m;
}

std::vector<Vector4> MakeHandLandmarks(const HandParams& params) {
  std::array<Vector3, kHandPointCount> p{};
  for (size_t f = 0; f < kFingers.size(); ++f) {
    const FingerModel& m = kFingers[f];
    const size_t first = 1 + 4 * f;
    p[first] = m.base;
    // The thumb continues the line from the wrist to its base; the long
    // fingers point along -y, turned by their spread.
    const Vector3 rest = f == 0 ? Normalize(m.base)
                                : AngleAxis(params.spread[f], Vector3{0, 0, 1}) * Vector3{0, -1, 0};
    // Bending toward the palm turns each bone about the axis across the finger.
    const Vector3 axis = Normalize(Cross(rest, Vector3{0, 0, -1}));
    Vector3 at = m.base;
    for (size_t j = 0; j < 3; ++j) {
      const float bend = params.curl[f] * static_cast<float>(j + 1);
      const Vector3 dir = AngleAxis(bend, axis) * rest;
      at = at + dir * m.lengths[j];
      p[first + 1 + j] = at;
    }
  }

  const Quaternion turn = FromEuler(params.rotation);
  std::vector<Vector4> out(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    Vector3 q = turn * p[i];
    if (!params.right) q.x = -q.x;
    out[i] = {params.wrist.x + q.x * params.size, params.wrist.y + q.y * params.size,
              q.z * params.size, 0.0f};
  }
  return out;
}

LandMarkCoordinate::HandData MakeHandMessage(const HandParams& params) {
  LandMarkCoordinate::HandData m;
  auto points = ToPoints<LandMarkCoordinate::HandLandMarks>(MakeHandLandmarks(params));
  (params.right ? m.righthandlandmark : m.lefthandlandmark) = std::move(points);
  return m;
}

std::string FormatTrackerNumber(float value) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, static_cast<double>(value));
  std::string s(buf, r.ptr);
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::string ToJson(const LandMarkCoordinate::FaceData& message) {
  std::string out = "{\"faceblendshape\":[";
  for (size_t i = 0; i < message.faceblendshape.size(); ++i) {
    if (i) out += ',';
    const auto& b = message.faceblendshape[i];
    out += '{';
    if (b.category) {
      out += "\"category\":";
      velto::AppendJsonString(out, *b.category);
      out += ',';
    }
    out += "\"score\":" + FormatTrackerNumber(b.score) + '}';
  }
  out += "],";
  AppendPoints(out, "facelandmark", message.facelandmark);
  out += ",\"phoneme\":{\"index\":" + std::to_string(message.phoneme.index);
  if (message.phoneme.category) {
    out += ",\"category\":";
    velto::AppendJsonString(out, *message.phoneme.category);
  }
  out += "}}";
  return out;
}

std::string ToJson(const LandMarkCoordinate::PoseData& message) {
  std::string out = "{";
  AppendPoints(out, "poselandmark", message.poselandmark);
  out += ',';
  AppendPoints(out, "poseworldlandmark", message.poseworldlandmark);
  out += '}';
  return out;
}

std::string ToJson(const LandMarkCoordinate::HandData& message) {
  std::string out = "{";
  AppendPoints(out, "lefthandlandmark", message.lefthandlandmark);
  out += ',';
  AppendPoints(out, "righthandlandmark", message.righthandlandmark);
  out += '}';
  return out;
}

std::string SessionLine(double t, std::string_view command, std::string_view arg) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, t);
  std::string out = "{\"t\":" + std::string(buf, r.ptr) + ",\"command\":";
  velto::AppendJsonString(out, command);
  out += ",\"arg\":";
  velto::AppendJsonString(out, arg);
  out += '}';
  return out;
}

}  // namespace velto::testing
