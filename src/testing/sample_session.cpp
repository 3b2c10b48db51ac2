#include "testing/sample_session.h"

#include <cmath>

#include "testing/landmark_generator.h"

namespace velto::testing {

namespace {

constexpr double kPi = 3.14159265358979323846;

// 0..1..0 over [start, start + length], 0 outside.
float Pulse(double t, double start, double length) {
  if (t < start || t > start + length) return 0.0f;
  return static_cast<float>(std::sin((t - start) / length * kPi));
}

void SetScore(FaceParams& face, int index, float value) {
  face.scores[std::string(FaceScoreNames()[static_cast<size_t>(index)])] = value;
}

FaceParams FaceAt(double t) {
  FaceParams face;
  face.yaw = static_cast<float>(25 * std::sin(t * 0.8));
  face.pitch = static_cast<float>(8 * std::sin(t * 1.3));
  face.roll = static_cast<float>(6 * std::sin(t * 0.6 + 1));
  face.mouthOpen = 0.6f * Pulse(std::fmod(t, 2.0), 0.3, 0.8);
  // A blink every 2.5 s, and a wink of the left eye once.
  const float blink = Pulse(std::fmod(t, 2.5), 2.2, 0.2);
  const float wink = Pulse(t, 5.0, 0.5);
  face.leftEyeOpen = 0.3f * (1 - std::max(blink, wink));
  face.rightEyeOpen = 0.3f * (1 - blink);
  face.irisOffset = {static_cast<float>(0.15 * std::sin(t * 2.1)), 0};
  // Emotions on the host's score scale: joy, then sorrow, then anger.
  const float joy = Pulse(t, 1.0, 1.5), sad = Pulse(t, 3.0, 1.2), angry = Pulse(t, 4.5, 1.2);
  SetScore(face, 44, 80 * joy);
  SetScore(face, 45, 80 * joy);
  SetScore(face, 30, 6 * sad);
  SetScore(face, 31, 6 * sad);
  SetScore(face, 1, 12 * angry);
  SetScore(face, 2, 12 * angry);
  return face;
}

PoseParams PoseAt(double t) {
  PoseParams pose;
  // The right arm waves above the shoulder; the left swings gently.
  const float wave = static_cast<float>(std::sin(t * 4.0));
  const float lift = Pulse(std::fmod(t, 4.0), 0.5, 3.0);
  pose.rightElbow = {-0.30f, -0.45f - 0.1f * lift, -0.05f};
  pose.rightWrist = {-0.30f + 0.12f * wave * lift, -0.25f - 0.45f * lift, -0.1f};
  const float swing = static_cast<float>(std::sin(t * 1.5));
  pose.leftWrist = {0.26f + 0.05f * swing, -0.05f, -0.08f - 0.08f * swing};
  return pose;
}

HandParams HandAt(double t, bool right) {
  HandParams hand;
  hand.right = right;
  // Fingers curl one after another, then open.
  for (int f = 0; f < 5; ++f) {
    const float c = Pulse(std::fmod(t + 0.2 * f, 3.0), 0.5, 2.0);
    hand.curl[static_cast<size_t>(f)] = (f == 0 ? 35.0f : 70.0f) * c;
  }
  hand.spread = {0, 8, 0, -6, -12};
  hand.wrist = {right ? 0.3f : 0.7f, 0.65f};
  hand.rotation = {0, 0, static_cast<float>(10 * std::sin(t))};
  return hand;
}

}  // namespace

std::vector<std::string> MakeSampleSession(const SampleSessionOptions& options) {
  std::vector<std::string> lines;
  if (!options.avatarPath.empty()) lines.push_back(SessionLine(0, "LoadVrm", options.avatarPath));
  const double dt = 1.0 / options.rate;
  const int frames = static_cast<int>(options.seconds * options.rate);
  for (int i = 1; i <= frames; ++i) {
    const double t = i * dt;
    lines.push_back(SessionLine(t, "ReceiveFaceLandmark", ToJson(MakeFaceMessage(FaceAt(t), i % 4))));
    lines.push_back(SessionLine(t, "ReceivePoseLandmark", ToJson(MakePoseMessage(PoseAt(t)))));
    lines.push_back(
        SessionLine(t, "ReceiveLeftHandLandmark", ToJson(MakeHandMessage(HandAt(t, false)))));
    lines.push_back(
        SessionLine(t, "ReceiveRightHandLandmark", ToJson(MakeHandMessage(HandAt(t, true)))));
  }
  return lines;
}

}  // namespace velto::testing
