// The four landmark commands: decode, scale, solve, store.
#include "controller/landmark_intake.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "controller/main_controller.h"
#include "controller/motion_quality.h"
#include "platform/base/error.h"
#include "platform/scene/runtime.h"
#include "solvers/face_resolver.h"
#include "solvers/hand_resolver.h"
#include "solvers/holistic_landmarks.h"
#include "solvers/pose_resolver.h"

namespace SDKVelto {

using velto::Vector4;

namespace {

constexpr std::string_view kPointKeys[] = {"x", "y", "z", "visibility"};
constexpr std::string_view kScoreKeys[] = {"score"};

constexpr int32_t kFaceSolverPoints = 474;
constexpr int32_t kPoseSolverPoints = 17;
constexpr int32_t kHandPoints = 21;

velto::JsonLimits ReaderLimits(const IntakeLimits& limits) {
  velto::JsonLimits json;
  json.maxTextBytes = limits.maxTextBytes;
  json.maxDepth = limits.maxDepth;
  json.maxListLength = std::max(limits.maxPoints, limits.maxScores);
  return json;
}

void CheckLength(const velto::JsonList& list, std::string_view key, size_t cap, const char* what) {
  if (list.size() > cap) {
    throw velto::Error(std::string(key) + " holds " + std::to_string(list.size()) + " " + what +
                       ", more than the limit of " + std::to_string(cap));
  }
}

// The solvers read x, y and z; a value that is not finite (a coordinate
// scaled past float range) would end in the tracks, so the message goes.
void CheckFinite(const std::vector<Vector4>& points, std::string_view key) {
  for (size_t i = 0; i < points.size(); ++i) {
    const Vector4& p = points[i];
    if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
      throw velto::Error(std::string(key) + "[" + std::to_string(i) +
                         "]: coordinate is not finite as a 32-bit float");
    }
  }
}

velto::Runtime& Engine(velto::Runtime* runtime) {
  if (!runtime) throw velto::Error("the controller is not in a running scene");
  return *runtime;
}

}  // namespace

LandmarkIntake::LandmarkIntake(const IntakeLimits& limits)
    : limits_(limits), reader_(ReaderLimits(limits)) {}

void LandmarkIntake::ReadPoints(const velto::JsonObject& root, std::string_view key,
                                std::vector<Vector4>& out) {
  const velto::JsonList list = root.GetList(key);
  CheckLength(list, key, limits_.maxPoints, "points");
  out.resize(list.size());
  Vector4* slot = out.data();
  for (velto::JsonValue item : list) {
    const velto::JsonObject point = item.AsObject();
    float v[4];
    point.GetFloats(kPointKeys, v);
    *slot++ = Vector4{v[0], v[1], v[2], v[3]};
  }
}

void LandmarkIntake::DecodeFace(std::string_view text) {
  const velto::JsonObject root = reader_.Parse(text);

  const velto::JsonList scores = root.GetList("faceblendshape");
  CheckLength(scores, "faceblendshape", limits_.maxScores, "scores");
  if (scores_.size() < scores.size()) scores_.resize(scores.size());
  size_t n = 0;
  for (velto::JsonValue item : scores) {
    const velto::JsonObject score = item.AsObject();
    LandMarkCoordinate::Blendshapes& out = scores_[n++];
    score.GetFloats(kScoreKeys, std::span<float>(&out.score, 1));
    const std::optional<std::string_view> category = score.GetTextView("category");
    if (category) {
      out.category = *category;  // reuses the text's buffer
    } else {
      out.category.reset();
    }
  }
  scoreCount_ = n;

  ReadPoints(root, "facelandmark", points);

  const velto::JsonObject phoneme = root.GetObject("phoneme");
  // Missing or null reads 0, like any number; a value that is no int32 counts
  // as no index at all.
  const velto::JsonValue index = phoneme.Get("index");
  phonemeIndex = index.IsPresent() ? index.TryInt() : std::optional<int32_t>(0);
  phonemeHasCategory = phoneme.GetTextView("category").has_value();
}

// What a command does not read cannot refuse it: the pose's image points and
// the other hand's list only have to be well-formed JSON.
void LandmarkIntake::DecodePose(std::string_view text) {
  const velto::JsonObject root = reader_.Parse(text);
  ReadPoints(root, "poseworldlandmark", points);
}

void LandmarkIntake::DecodeHand(std::string_view text, bool left) {
  const velto::JsonObject root = reader_.Parse(text);
  ReadPoints(root, left ? "lefthandlandmark" : "righthandlandmark", points);
}

// ---- the commands ----------------------------------------------------------
// Each decodes and checks the whole message before it touches any state, so
// a refused message leaves the tracked state and the face solver's memory as
// they were.

void MainController::ReceiveFaceLandmark(std::string_view msg) {
  LandmarkIntake& in = *intake_;
  in.DecodeFace(msg);
  std::vector<Vector4>& list = in.points;
  if (list.empty()) return;  // nobody in view: not even the scores count
  if (list.size() < static_cast<size_t>(kFaceSolverPoints)) {
    throw velto::Error("facelandmark holds " + std::to_string(list.size()) +
                       " points; the face solver needs at least " +
                       std::to_string(kFaceSolverPoints));
  }
  const velto::Screen& screen = Engine(runtime()).screen();
  // Landscape doubles x and z only.
  const float s = screen.width() > screen.height() ? 2.0f : 1.0f;
  for (Vector4& p : list) {
    p.x *= s;
    p.z *= s;
  }
  CheckFinite(list, "facelandmark");
  const float now = motion_ ? TimeNow() : 0;
  if (motion_) motion_->face.Process(list, now);

  const HolisticLandmarks landmarks(list);
  const DataGroups::FaceData face = FaceResolver::Solve(landmarks);
  const Emotion emotion = FaceResolver::FaceEmotion(in.scores());
  if (motion_) {
    motion_->face.Commit();
    motion_->faceTime = now;
  }

  Face.seen = true;
  Face.mouthOpen = face.mouthOpen;
  // An eye without width gives no sample: the ring keeps the earlier ones.
  if (face.lEyeOpen) Face.lEyeOpen.Add(*face.lEyeOpen);
  if (face.rEyeOpen) Face.rEyeOpen.Add(*face.rEyeOpen);
  Face.emotion = emotion;
  Face.eyeX = face.eyeX;
  if (in.phonemeHasCategory && in.phonemeIndex && *in.phonemeIndex >= 0) {
    Face.phoneme = static_cast<DataGroups::Phoneme>(*in.phonemeIndex);
  }
  Pose.Head.Add(face.neckRotation, TimeNow());
}

void MainController::ReceivePoseLandmark(std::string_view msg) {
  LandmarkIntake& in = *intake_;
  in.DecodePose(msg);
  std::vector<Vector4>& list = in.points;
  if (list.empty()) return;
  if (list.size() < static_cast<size_t>(kPoseSolverPoints)) {
    throw velto::Error("poseworldlandmark holds " + std::to_string(list.size()) +
                       " points; the pose solver needs at least " +
                       std::to_string(kPoseSolverPoints));
  }
  CheckFinite(list, "poseworldlandmark");
  if (motion_) motion_->pose.Process(list, TimeNow());

  const HolisticLandmarks landmarks(list);
  const DataGroups::PoseData pose = PoseResolver::SolvePose(landmarks);
  const float t = TimeNow();
  if (motion_) {
    motion_->pose.Commit();
    motion_->poseTime = t;
  }
  auto add = [&](DiscretePosStruct& sample, const Vector4& value, size_t point) {
    // The visibility is the received point's, not the solver's w.
    sample.Add(velto::Vector3{value.x, value.y, value.z}, t, list[point].w);
  };
  add(Pose.RightShoulder, pose.rShoulder, 12);
  add(Pose.RightElbow, pose.rElbow, 14);
  add(Pose.RightHand, pose.rHand, 16);
  add(Pose.LeftShoulder, pose.lShoulder, 11);
  add(Pose.LeftElbow, pose.lElbow, 13);
  add(Pose.LeftHand, pose.lHand, 15);
}

namespace {

// Shared by both hands. Any count but 21 is refused before the detection
// time moves: fewer points are degenerate geometry, more have no slot.
// channel and channelTime: the motion-quality state of this hand, or null.
template <typename Solve, typename Now>
void ReceiveHand(LandmarkIntake& in, std::string_view msg, bool left, float engineTime,
                 float& detectTime, HandValues& hand, Now trackerNow, Solve solve,
                 LandmarkChannel* channel, float* channelTime) {
  in.DecodeHand(msg, left);
  std::vector<Vector4>& list = in.points;
  if (list.empty()) return;
  const char* key = left ? "lefthandlandmark" : "righthandlandmark";
  if (list.size() != static_cast<size_t>(kHandPoints)) {
    throw velto::Error(std::string(key) + " holds " + std::to_string(list.size()) +
                       " points; a hand has exactly " + std::to_string(kHandPoints));
  }
  CheckFinite(list, key);
  detectTime = engineTime;
  const float now = channel ? trackerNow() : 0;
  if (channel) channel->Process(list, now);
  const HolisticLandmarks landmarks(list);
  const DataGroups::HandData solved = solve(landmarks);
  hand.Update(solved, trackerNow());
  if (channel) {
    channel->Commit();
    *channelTime = now;
  }
}

}  // namespace

void MainController::ReceiveLeftHandLandmark(std::string_view msg) {
  ReceiveHand(
      *intake_, msg, true, Engine(runtime()).Time(), Pose.lastLeftHandDetectTime, LeftHand,
      [this] { return TimeNow(); },
      [](const HolisticLandmarks& l) { return HandResolver::SolveLeftHand(l); },
      motion_ ? &motion_->leftHand : nullptr, motion_ ? &motion_->leftHandTime : nullptr);
}

void MainController::ReceiveRightHandLandmark(std::string_view msg) {
  ReceiveHand(
      *intake_, msg, false, Engine(runtime()).Time(), Pose.lastRightHandDetectTime, RightHand,
      [this] { return TimeNow(); },
      [](const HolisticLandmarks& l) { return HandResolver::SolveRightHand(l); },
      motion_ ? &motion_->rightHand : nullptr, motion_ ? &motion_->rightHandTime : nullptr);
}

}  // namespace SDKVelto
