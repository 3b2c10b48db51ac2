#include "testing/sample_session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/base/base64.h"
#include "platform/base/image.h"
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
  // And surprise, wide eyes.
  const float surprise = Pulse(t, 6.3, 1.0);
  SetScore(face, 21, 3 * surprise);
  SetScore(face, 22, 3 * surprise);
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

// A picture drawn by code, as base64 PNG.
template <class Pixel>
std::string Picture(int w, int h, Pixel pixel) {
  Image image;
  image.width = w;
  image.height = h;
  image.rgba.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p =
          &image.rgba[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) *
                      4];
      pixel(x, y, p);
    }
  }
  return EncodeBase64(EncodePng(image));
}

std::string BackgroundJson() {
  // A sky fading into a warm floor.
  const std::string bitmap = Picture(270, 480, [](int, int y, uint8_t* p) {
    const float t = static_cast<float>(y) / 479.0f;
    p[0] = static_cast<uint8_t>(120 + 110 * t);
    p[1] = static_cast<uint8_t>(170 + 20 * t);
    p[2] = static_cast<uint8_t>(235 - 120 * t);
    p[3] = 255;
  });
  return "{\"enable\":true,\"isPortrait\":true,\"bitmap\":\"" + bitmap + "\"}";
}

std::string StickerJson() {
  // A yellow disc with a dark ring.
  const std::string bitmap = Picture(160, 160, [](int x, int y, uint8_t* p) {
    const float dx = static_cast<float>(x) - 79.5f, dy = static_cast<float>(y) - 79.5f;
    const float r = std::sqrt(dx * dx + dy * dy);
    const bool ring = r > 62 && r < 72, disc = r <= 62;
    p[0] = ring ? 90 : 250;
    p[1] = ring ? 60 : 205;
    p[2] = ring ? 20 : 40;
    p[3] = (ring || disc) ? 255 : 0;
  });
  return "{\"isFront\":true,\"bitmap\":\"" + bitmap + "\"}";
}

// Shortest form that reads back as the same double, as SessionLine writes.
std::string Time(double t) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, t);
  return std::string(buf, r.ptr);
}

struct Finger {
  int id;
  float x, y;
};

// One- or two-finger gesture from start to end positions over [t0, t0 + length].
void Gesture(std::vector<std::pair<double, std::string>>& out, double t0, double length,
             std::initializer_list<std::pair<Finger, Finger>> fingers, double rate) {
  const int steps = std::max(2, static_cast<int>(length * rate));
  for (int i = 0; i <= steps + 1; ++i) {
    // The last line lifts the fingers one frame after the last move.
    const double t = t0 + length * std::min(i, steps) / steps + (i == steps + 1 ? 1.0 / rate : 0);
    const float k = static_cast<float>(std::min(i, steps)) / static_cast<float>(steps);
    const char* phase = i == 0 ? "began" : (i == steps + 1 ? "ended" : "moved");
    std::string line = "{\"t\":" + Time(t) + ",\"touch\":[";
    bool first = true;
    for (const auto& [a, b] : fingers) {
      char buf[128];
      std::snprintf(buf, sizeof buf, "%s{\"id\":%d,\"phase\":\"%s\",\"x\":%.1f,\"y\":%.1f}",
                    first ? "" : ",", a.id, phase, a.x + (b.x - a.x) * k, a.y + (b.y - a.y) * k);
      line += buf;
      first = false;
    }
    out.emplace_back(t, line + "]}");
  }
  const double lifted = t0 + length + 2.0 / rate;
  out.emplace_back(lifted, "{\"t\":" + Time(lifted) + ",\"touch\":[]}");
}

}  // namespace

std::vector<std::string> MakeSampleSession(const SampleSessionOptions& options) {
  // Timed lines, merged in time order (a stable sort keeps file order at
  // equal times).
  std::vector<std::pair<double, std::string>> timed;
  if (options.viewCommands) {
    const float w = static_cast<float>(options.screenWidth);
    const float h = static_cast<float>(options.screenHeight);
    timed.emplace_back(0, "{\"t\":0,\"screen\":[" + std::to_string(options.screenWidth) + "," +
                              std::to_string(options.screenHeight) + "]}");
    timed.emplace_back(0.2, SessionLine(0.2, "SetBackground", BackgroundJson()));
    timed.emplace_back(0.5, SessionLine(0.5, "AddImage", StickerJson()));
    timed.emplace_back(0.6,
                       SessionLine(0.6, "ViewControlMode", "{\"enable\":true,\"isCancle\":false}"));
    // Drag the sticker from the centre up and to the right, then scale it
    // by its scale button (bottom-right corner of its 180 x 180 container).
    Gesture(timed, 1.0, 0.6, {{{0, w / 2, h / 2}, {0, w * 0.72f, h * 0.78f}}}, options.rate);
    const float bx = w * 0.72f + 90 - 60, by = h * 0.78f - 90 + 60;
    Gesture(timed, 2.0, 0.5, {{{0, bx, by}, {0, bx + 60, by - 60}}}, options.rate);
    timed.emplace_back(
        2.8, SessionLine(2.8, "ViewControlMode", "{\"enable\":false,\"isCancle\":false}"));
    timed.emplace_back(
        3.0, SessionLine(3.0, "SetHairColor", "{\"r\":0.95,\"g\":0.45,\"b\":0.2,\"a\":1}"));
    // Pan with one finger, pinch to zoom, orbit with two fingers moved together.
    Gesture(timed, 3.5, 0.6, {{{0, w * 0.3f, h * 0.3f}, {0, w * 0.45f, h * 0.3f}}}, options.rate);
    Gesture(timed, 4.5, 0.6,
            {{{0, w * 0.5f, h * 0.3f}, {0, w * 0.5f, h * 0.38f}},
             {{1, w * 0.5f, h * 0.7f}, {1, w * 0.5f, h * 0.62f}}},
            options.rate);
    Gesture(timed, 5.5, 0.8,
            {{{0, w * 0.3f, h * 0.3f}, {0, w * 0.55f, h * 0.3f}},
             {{1, w * 0.3f, h * 0.7f}, {1, w * 0.55f, h * 0.7f}}},
            options.rate);
    timed.emplace_back(7.2, SessionLine(7.2, "ResetVrmPosition", ""));
  }
  std::vector<std::string> lines;
  if (!options.avatarPath.empty()) lines.push_back(SessionLine(0, "LoadVrm", options.avatarPath));
  const double dt = 1.0 / options.rate;
  const int frames = static_cast<int>(options.seconds * options.rate);
  size_t nextTimed = 0;
  std::stable_sort(timed.begin(), timed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (int i = 1; i <= frames; ++i) {
    const double t = i * dt;
    for (; nextTimed < timed.size() && timed[nextTimed].first <= t; ++nextTimed) {
      if (timed[nextTimed].first <= options.seconds) lines.push_back(timed[nextTimed].second);
    }
    lines.push_back(
        SessionLine(t, "ReceiveFaceLandmark", ToJson(MakeFaceMessage(FaceAt(t), i % 4))));
    lines.push_back(SessionLine(t, "ReceivePoseLandmark", ToJson(MakePoseMessage(PoseAt(t)))));
    lines.push_back(
        SessionLine(t, "ReceiveLeftHandLandmark", ToJson(MakeHandMessage(HandAt(t, false)))));
    lines.push_back(
        SessionLine(t, "ReceiveRightHandLandmark", ToJson(MakeHandMessage(HandAt(t, true)))));
  }
  return lines;
}

}  // namespace velto::testing
