// Motion quality of the tracked avatar: how much of a tracker's noise and
// dropouts reaches the avatar, on the default path and with each
// motion-quality option (platform/scene/motion_config.h).
//
// For each seed (1 to 5) a generator makes smooth motion (head turns and
// nods up to 90 degrees per second, arm raises, finger curls, blinks, the
// mouth opening) and sends it through the real intake at 30 Hz onto the
// sample avatar, once clean and once with a tracker's faults: Gaussian
// jitter (sigma 0.0015 on face and hand image x and y, 0.01 m on pose world
// points), one message in a hundred per channel with one point moved by
// 0.05, and for each channel a 0.5 s and a 3 s dropout. Every corrupted run
// is measured against the clean run of the default path, so the tracks' own
// smoothing is not counted as error.
//
// Per output channel: lag (ms, the peak of the cross-correlation of the
// step-to-step changes, refined by a parabola), RMS error, jitter (RMS of
// the second difference per 0.02 s step), overshoot (the furthest the output
// leaves the range the clean output covers within 0.2 s), each outside the
// dropouts of the channels feeding it and the 1.5 s after them; the largest
// step-to-step change in the second after a dropout ends; and, for the 3 s
// dropouts, how long after the last message the output came to rest and
// stayed there. Figures are means over the seeds (the jump and overshoot the
// largest). Units: degrees for the head and the finger, metres for the IK
// targets, expression weight for blink and mouth.
//
// Not a Google Benchmark program: it prints its table and ignores
// --benchmark_* arguments, so `make bench` can run it beside the others.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "replay.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"

namespace {

using velto::Vector3;
using velto::cli::SessionEntry;
namespace vt = velto::testing;

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = 30;      // tracker messages per second per channel
constexpr double kSeconds = 33;   // session length
constexpr double kStep = 0.02;    // the module's fixed step
constexpr double kSettle = 2.0;   // start-up left out of every figure
constexpr double kRecover = 1.5;  // after a dropout, left out of the steady figures

enum Channel { kFace, kPose, kLeftHand, kRightHand };
const char* const kCommands[] = {"ReceiveFaceLandmark", "ReceivePoseLandmark",
                                 "ReceiveLeftHandLandmark", "ReceiveRightHandLandmark"};

struct Dropout {
  Channel channel;
  double start, end;  // no message in [start, end)
};
const Dropout kDropouts[] = {{kFace, 5, 5.5},        {kFace, 15, 18},     {kPose, 7, 7.5},
                             {kPose, 19, 22},        {kLeftHand, 9, 9.5}, {kLeftHand, 23, 26},
                             {kRightHand, 11, 11.5}, {kRightHand, 27, 30}};

// ---- the motion -------------------------------------------------------------

struct Wave {
  double amplitude = 0, omega = 0, phase = 0;
  double At(double t) const { return amplitude * std::sin(omega * t + phase); }
  double PeakSpeed() const { return amplitude * omega; }
};

// Two waves per head axis, scaled so that together they never pass 90
// degrees per second; the rest from the seed as well.
struct Motion {
  std::array<Wave, 2> yaw, pitch, roll;
  Wave mouth, leftArm, rightArm;
  std::array<Wave, 5> leftCurl, rightCurl;
  double blinkEvery = 3, blinkPhase = 0;

  explicit Motion(unsigned seed) {
    std::mt19937 rng(seed);
    auto uniform = [&rng](double lo, double hi) {
      return std::uniform_real_distribution<double>(lo, hi)(rng);
    };
    auto wave = [&](double a0, double a1, double w0, double w1) {
      return Wave{uniform(a0, a1), uniform(w0, w1), uniform(0, 2 * kPi)};
    };
    auto axis = [&](double a0, double a1, double w0, double w1, double limit) {
      std::array<Wave, 2> w = {wave(a0, a1, w0, w1), wave(a0 * 0.2, a1 * 0.2, w1, w1 * 2.5)};
      const double scale = std::min(1.0, limit / (w[0].PeakSpeed() + w[1].PeakSpeed()));
      for (Wave& x : w) x.amplitude *= scale;
      return w;
    };
    yaw = axis(20, 35, 1.2, 2.2, 90);
    pitch = axis(8, 18, 1.5, 3.0, 90);
    roll = axis(4, 10, 1.0, 2.0, 60);
    mouth = wave(1, 1, 1.5, 3.0);
    leftArm = wave(1, 1, 0.6, 1.4);
    rightArm = wave(1, 1, 0.6, 1.4);
    for (Wave& w : leftCurl) w = wave(1, 1, 1.0, 2.5);
    for (Wave& w : rightCurl) w = wave(1, 1, 1.0, 2.5);
    blinkEvery = uniform(2.5, 4.0);
    blinkPhase = uniform(0, blinkEvery);
  }

  static double Sum(const std::array<Wave, 2>& w, double t) { return w[0].At(t) + w[1].At(t); }
  // 0..1 from a wave's sine.
  static double Unit(const Wave& w, double t) { return 0.5 * (1 + w.At(t)); }

  vt::FaceParams Face(double t) const {
    vt::FaceParams f;
    f.yaw = static_cast<float>(Sum(yaw, t));
    f.pitch = static_cast<float>(Sum(pitch, t));
    f.roll = static_cast<float>(Sum(roll, t));
    f.mouthOpen = static_cast<float>(0.6 * Unit(mouth, t));
    // A blink: the lids close and open again over 0.25 s.
    const double into = std::fmod(t + blinkPhase, blinkEvery);
    const double closed = into < 0.25 ? std::sin(into / 0.25 * kPi) : 0;
    f.leftEyeOpen = f.rightEyeOpen = static_cast<float>(0.3 * (1 - 0.9 * closed));
    return f;
  }

  vt::PoseParams Pose(double t) const {
    vt::PoseParams p;
    // Each arm rises sideways from 15 to 85 degrees, the elbow bent by 20.
    auto arm = [t](const Wave& w, float side, Vector3 shoulder, Vector3& elbow, Vector3& wrist) {
      const double raise = (15 + 70 * Unit(w, t)) * kPi / 180;
      const double bend = raise + 20 * kPi / 180;
      elbow = shoulder + Vector3{side * static_cast<float>(0.27 * std::sin(raise)),
                                 static_cast<float>(0.27 * std::cos(raise)), 0};
      wrist = elbow + Vector3{side * static_cast<float>(0.25 * std::sin(bend)),
                              static_cast<float>(0.25 * std::cos(bend)), -0.08f};
    };
    arm(leftArm, 1, p.leftShoulder, p.leftElbow, p.leftWrist);
    arm(rightArm, -1, p.rightShoulder, p.rightElbow, p.rightWrist);
    return p;
  }

  vt::HandParams Hand(double t, bool right) const {
    vt::HandParams h;
    h.right = right;
    const std::array<Wave, 5>& curl = right ? rightCurl : leftCurl;
    for (size_t f = 0; f < 5; ++f) {
      h.curl[f] = static_cast<float>((f == 0 ? 30 : 65) * Unit(curl[f], t));
    }
    h.spread = {0, 8, 0, -6, -12};
    h.wrist = {right ? 0.3f : 0.7f, 0.65f};
    return h;
  }
};

// ---- the tracker's faults ------------------------------------------------------

class Corruption {
 public:
  Corruption(unsigned seed, Channel channel) : rng_(seed * 7919u + channel) {}

  // Jitter on x and y (and z for world points), and every hundredth message
  // one point moved by 0.05 in a random direction.
  template <typename Point>
  void Apply(std::vector<Point>& points, bool world, int64_t message) {
    std::normal_distribution<float> jitter(0, world ? 0.01f : 0.0015f);
    for (Point& p : points) {
      p.x += jitter(rng_);
      p.y += jitter(rng_);
      if (world) p.z += jitter(rng_);
    }
    if (message % 100 != 37 || points.empty()) return;
    Point& p = points[std::uniform_int_distribution<size_t>(0, points.size() - 1)(rng_)];
    const float a = std::uniform_real_distribution<float>(0, 2 * static_cast<float>(kPi))(rng_);
    if (world) {
      const float b = std::uniform_real_distribution<float>(-1, 1)(rng_);
      const float r = std::sqrt(1 - b * b);
      p.x += 0.05f * r * std::cos(a);
      p.y += 0.05f * r * std::sin(a);
      p.z += 0.05f * b;
    } else {
      p.x += 0.05f * std::cos(a);
      p.y += 0.05f * std::sin(a);
    }
  }

 private:
  std::mt19937 rng_;
};

bool InDropout(Channel channel, double t) {
  for (const Dropout& d : kDropouts) {
    if (d.channel == channel && t >= d.start && t < d.end) return true;
  }
  return false;
}

std::vector<SessionEntry> MakeSession(unsigned seed, bool corrupted, const std::string& avatar) {
  const Motion motion(seed);
  std::vector<SessionEntry> session;
  auto add = [&session](double t, const char* command, std::string arg) {
    SessionEntry e;
    e.t = t;
    e.command = command;
    e.arg = std::move(arg);
    session.push_back(std::move(e));
  };
  add(0, "LoadVrm", avatar);
  std::array<Corruption, 4> faults = {Corruption(seed, kFace), Corruption(seed, kPose),
                                      Corruption(seed, kLeftHand), Corruption(seed, kRightHand)};
  const int64_t messages = static_cast<int64_t>(kSeconds * kRate);
  for (int64_t k = 1; k <= messages; ++k) {
    const double t = static_cast<double>(k) / kRate;
    for (int c = kFace; c <= kRightHand; ++c) {
      const Channel channel = static_cast<Channel>(c);
      if (corrupted && InDropout(channel, t)) continue;
      std::string json;
      if (channel == kFace) {
        auto m = vt::MakeFaceMessage(motion.Face(t));
        if (corrupted) faults[c].Apply(m.facelandmark, false, k);
        json = vt::ToJson(m);
      } else if (channel == kPose) {
        auto m = vt::MakePoseMessage(motion.Pose(t));
        if (corrupted) faults[c].Apply(m.poseworldlandmark, true, k);
        json = vt::ToJson(m);
      } else {
        const bool right = channel == kRightHand;
        auto m = vt::MakeHandMessage(motion.Hand(t, right));
        auto& points = right ? m.righthandlandmark : m.lefthandlandmark;
        if (corrupted) faults[c].Apply(points, false, k);
        json = vt::ToJson(m);
      }
      add(t, kCommands[c], std::move(json));
    }
  }
  return session;
}

// ---- what the avatar shows ------------------------------------------------------

struct OutputChannel {
  const char* name;
  int dims;
  std::vector<Channel> fedBy;  // whose dropouts count for it
  Channel restFrom;            // the dropout its rest time is measured on
  double restTolerance;
};

const std::vector<OutputChannel>& Outputs() {
  static const std::vector<OutputChannel> outputs = {
      {"head yaw (deg)", 1, {kFace}, kFace, 0.5},
      {"head pitch (deg)", 1, {kFace}, kFace, 0.5},
      {"head roll (deg)", 1, {kFace}, kFace, 0.5},
      {"left IK target (m)", 3, {kPose, kLeftHand}, kPose, 0.01},
      {"right IK target (m)", 3, {kPose, kRightHand}, kPose, 0.01},
      {"R index curl (deg)", 1, {kRightHand}, kRightHand, 0.5},
      {"blink (weight)", 1, {kFace}, kFace, 0.01},
      {"mouth (weight)", 1, {kFace}, kFace, 0.01},
      // Where the arm points from the shoulder (a unit vector in degrees,
      // so a small change reads as the angle turned): what shows of the IK
      // target while it is beyond the arm's reach. No rest of its own.
      {"left arm turn (deg)", 3, {kPose, kLeftHand}, kPose, -1},
      {"right arm turn (deg)", 3, {kPose, kRightHand}, kPose, -1},
  };
  return outputs;
}

// Where each output rests: the head level, the hands at the rig's rest
// points, the finger at its start curl, eyes open, mouth closed.
const std::vector<std::vector<double>>& Rests() {
  static const std::vector<std::vector<double>> rests = {{0},          {0}, {0}, {-0.5, -1, 0},
                                                         {0.5, -1, 0}, {0}, {0}, {0}};
  return rests;
}

// One step's outputs, [channel][dim], then the engine time the step ran at
// (its frame's end) as one more entry.
using Sample = std::vector<std::vector<double>>;
using Series = std::vector<Sample>;

double Signed(double degrees) { return degrees > 180 ? degrees - 360 : degrees; }

Sample Read(const SDKVelto::MainController& c) {
  Sample s(Outputs().size());
  const Vector3 head = velto::ToEuler(c.Pose.Head.Current());
  s[0] = {Signed(head.y)};
  s[1] = {Signed(head.x)};
  s[2] = {Signed(head.z)};
  auto target = [&c](bool left) -> std::vector<double> {
    const SDKVelto::RigAnimator* rig = c.rigger.get();
    const velto::Transform* t =
        rig ? (left ? rig->leftHandTarget.get() : rig->rightHandTarget.get()) : nullptr;
    if (!t) return {0, 0, 0};
    const Vector3 p = t->position();
    return {p.x, p.y, p.z};
  };
  s[3] = target(true);
  s[4] = target(false);
  const SDKVelto::DiscreteRotStruct& index = c.RightHand.IndexPip;
  s[5] = {velto::Angle(index.Current(),
                       SDKVelto::DiscreteRotStruct::GetDefaultBoneRotation(index.m_bone))};
  double blink = 0, mouth = 0;
  const SDKVelto::SceneModel* model = c.model.get();
  if (const velto::ExpressionController* proxy = model ? model->BlendShapeProxy() : nullptr) {
    const auto& keys = model->BlendShapes();
    auto value = [&](velto::ExpressionPreset p) {
      return static_cast<double>(proxy->GetValue(keys[static_cast<size_t>(p)].second));
    };
    blink =
        0.5 * (value(velto::ExpressionPreset::blink_l) + value(velto::ExpressionPreset::blink_r));
    mouth = value(velto::ExpressionPreset::o);
  }
  s[6] = {blink};
  s[7] = {mouth};
  auto turn = [&c](const std::vector<double>& target,
                   velto::HumanBone bone) -> std::vector<double> {
    const velto::Transform* upper = c.anim ? c.anim->GetBoneTransform(bone) : nullptr;
    if (!upper) return {0, 0, 0};
    const Vector3 d =
        velto::Normalize(Vector3{static_cast<float>(target[0]), static_cast<float>(target[1]),
                                 static_cast<float>(target[2])} -
                         upper->position());
    return {d.x * 57.29578, d.y * 57.29578, d.z * 57.29578};
  };
  s[8] = turn(s[3], velto::HumanBone::leftUpperArm);
  s[9] = turn(s[4], velto::HumanBone::rightUpperArm);
  return s;
}

Series Run(const std::vector<SessionEntry>& session, const velto::MotionQualityConfig& config) {
  Series series;
  velto::cli::ReplayOptions options;
  options.motionQuality = config;
  options.afterStep = [&series](const SDKVelto::MainController& c, int64_t, double time) {
    series.push_back(Read(c));
    series.back().push_back({time});
  };
  velto::cli::Replay(session, options);
  return series;
}

// ---- the figures ----------------------------------------------------------------

struct Figures {
  double lagMs = 0, rms = 0, jitter = 0, overshoot = 0, jumpShort = 0, jumpLong = 0;
  double restSeconds = 0;  // < 0: never at rest
  double refJitter = 0;
  double noiseJitter = 0;  // the jitter of the difference from the clean output
  double refJump = 0;      // the clean output's largest step in the same seconds
};

double TimeOf(const Series& s, size_t k) { return s[k].back()[0]; }

double Norm(const std::vector<double>& a, const std::vector<double>& b,
            const std::vector<double>* c = nullptr) {
  double sum = 0;
  for (size_t d = 0; d < a.size(); ++d) {
    const double v = c ? a[d] - 2 * b[d] + (*c)[d] : a[d] - b[d];
    sum += v * v;
  }
  return std::sqrt(sum);
}

Figures Measure(const Series& out, const Series& ref, size_t channel) {
  const OutputChannel& oc = Outputs()[channel];
  const size_t n = std::min(out.size(), ref.size());
  std::vector<bool> steady(n, true);
  for (size_t k = 0; k < n; ++k) {
    const double t = TimeOf(out, k);
    if (t < kSettle) steady[k] = false;
    for (const Dropout& d : kDropouts) {
      const bool feeds = std::find(oc.fedBy.begin(), oc.fedBy.end(), d.channel) != oc.fedBy.end();
      if (feeds && t >= d.start && t < d.end + kRecover) steady[k] = false;
    }
  }
  auto at = [channel](const Series& s, size_t k) -> const std::vector<double>& {
    return s[k][channel];
  };
  Figures f;
  double sumErr = 0, sumJit = 0, sumRefJit = 0, sumNoise = 0;
  size_t count = 0, jitCount = 0;
  for (size_t k = 1; k + 1 < n; ++k) {
    if (!steady[k]) continue;
    const double e = Norm(at(out, k), at(ref, k));
    sumErr += e * e;
    ++count;
    if (steady[k - 1] && steady[k + 1]) {
      const double j = Norm(at(out, k + 1), at(out, k), &at(out, k - 1));
      const double r = Norm(at(ref, k + 1), at(ref, k), &at(ref, k - 1));
      double noise = 0;
      for (size_t d = 0; d < at(out, k).size(); ++d) {
        auto e = [&](size_t i) { return at(out, i)[d] - at(ref, i)[d]; };
        const double v = e(k + 1) - 2 * e(k) + e(k - 1);
        noise += v * v;
      }
      sumNoise += noise;
      sumJit += j * j;
      sumRefJit += r * r;
      ++jitCount;
    }
    // Overshoot: beyond the clean output's range within 0.2 s, per axis.
    const size_t w = 10, lo = k > w ? k - w : 0, hi = std::min(n - 1, k + w);
    for (size_t d = 0; d < at(out, k).size(); ++d) {
      double mn = at(ref, lo)[d], mx = mn;
      for (size_t i = lo; i <= hi; ++i) {
        mn = std::min(mn, at(ref, i)[d]);
        mx = std::max(mx, at(ref, i)[d]);
      }
      const double v = at(out, k)[d];
      f.overshoot = std::max({f.overshoot, v - mx, mn - v});
    }
  }
  f.rms = count ? std::sqrt(sumErr / static_cast<double>(count)) : 0;
  f.jitter = jitCount ? std::sqrt(sumJit / static_cast<double>(jitCount)) : 0;
  f.refJitter = jitCount ? std::sqrt(sumRefJit / static_cast<double>(jitCount)) : 0;
  f.noiseJitter = jitCount ? std::sqrt(sumNoise / static_cast<double>(jitCount)) : 0;

  // Lag: the shift that best lines up the two outputs (each about its own
  // mean over the steady steps).
  const size_t dims = at(out, 0).size();
  std::vector<double> meanOut(dims, 0), meanRef(dims, 0);
  const double steadyCount = static_cast<double>(std::count(steady.begin(), steady.end(), true));
  for (size_t k = 0; k < n; ++k) {
    if (!steady[k]) continue;
    for (size_t d = 0; d < dims; ++d) {
      meanOut[d] += at(out, k)[d] / steadyCount;
      meanRef[d] += at(ref, k)[d] / steadyCount;
    }
  }
  const int maxShift = 15;
  std::vector<double> score(2 * maxShift + 1, 0);
  for (int s = -maxShift; s <= maxShift; ++s) {
    double sum = 0;
    for (size_t k = maxShift; k + maxShift < n; ++k) {
      const size_t j = static_cast<size_t>(static_cast<int64_t>(k) - s);
      if (!steady[k] || !steady[j]) continue;
      for (size_t d = 0; d < dims; ++d) {
        sum += (at(out, k)[d] - meanOut[d]) * (at(ref, j)[d] - meanRef[d]);
      }
    }
    score[static_cast<size_t>(s + maxShift)] = sum;
  }
  const size_t best =
      static_cast<size_t>(std::max_element(score.begin(), score.end()) - score.begin());
  double shift = static_cast<double>(best) - maxShift;
  if (best > 0 && best + 1 < score.size()) {
    const double a = score[best - 1], b = score[best], c = score[best + 1];
    const double den = a - 2 * b + c;
    if (den < 0) shift += 0.5 * (a - c) / den;
  }
  f.lagMs = shift * kStep * 1000;

  // The dropouts that feed this output: the jump once messages return, and
  // for the long one of restFrom, when it came to rest.
  f.restSeconds = -1;
  for (const Dropout& d : kDropouts) {
    if (std::find(oc.fedBy.begin(), oc.fedBy.end(), d.channel) == oc.fedBy.end()) continue;
    double jump = 0;
    for (size_t k = 1; k < n; ++k) {
      const double t = TimeOf(out, k);
      if (t > d.end && t <= d.end + 1.0) {
        jump = std::max(jump, Norm(at(out, k), at(out, k - 1)));
        f.refJump = std::max(f.refJump, Norm(at(ref, k), at(ref, k - 1)));
      }
    }
    const bool isShort = d.end - d.start < 1;
    (isShort ? f.jumpShort : f.jumpLong) = std::max(isShort ? f.jumpShort : f.jumpLong, jump);
    if (isShort || d.channel != oc.restFrom || oc.restTolerance < 0) continue;
    // The first step from which it stayed at rest until messages returned.
    double restAt = -1;
    for (size_t k = 0; k < n; ++k) {
      const double t = TimeOf(out, k);
      if (t < d.start || t >= d.end) continue;
      if (Norm(at(out, k), Rests()[channel]) > oc.restTolerance) {
        restAt = -1;
      } else if (restAt < 0) {
        restAt = t;
      }
    }
    f.restSeconds = restAt < 0 ? -1 : restAt - (d.start - 1 / kRate);
  }
  return f;
}

struct Variant {
  const char* name;
  velto::MotionQualityConfig config;
};

std::vector<Variant> Variants() {
  velto::MotionQualityConfig none, filter, reject, easing, all;
  filter.filter = true;
  reject.rejectJumps = true;
  easing.lossEasing = true;
  all.filter = all.rejectJumps = all.lossEasing = true;
  return {{"default path", none},
          {"filter", filter},
          {"jump rejection", reject},
          {"loss easing", easing},
          {"all three", all}};
}

void PrintConfig(const velto::MotionQualityConfig& m) {
  auto euro = [](const char* name, const velto::OneEuroParams& p) {
    std::printf("    %s filter: min cutoff %.3g Hz, beta %.3g, derivative cutoff %.3g Hz\n", name,
                p.minCutoff, p.beta, p.derivativeCutoff);
  };
  euro("face", m.faceFilter);
  euro("pose", m.poseFilter);
  euro("hand", m.handFilter);
  std::printf("    jump bounds: face %.3g /s, pose %.3g m/s, hand %.3g /s\n", m.faceMaxSpeed,
              m.poseMaxSpeed, m.handMaxSpeed);
  std::printf("    loss easing: timeout %.3g s, easing %.3g s, resume at most %.3g deg/s\n",
              m.lossTimeout, m.lossEaseSeconds, m.resumeSpeed);
}

}  // namespace

int main() {
  namespace fs = std::filesystem;
  const fs::path avatar = fs::temp_directory_path() / "velto_motion_quality_bench.vrm";
  {
    const std::vector<uint8_t> bytes = vt::MakeSampleAvatar();
    std::ofstream f(avatar, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  const std::vector<Variant> variants = Variants();
  const size_t channels = Outputs().size();
  const unsigned seeds[] = {1, 2, 3, 4, 5};
  // [variant][channel], summed over seeds (jump and overshoot: largest).
  std::vector<std::vector<Figures>> sums(variants.size(), std::vector<Figures>(channels));
  std::vector<std::vector<int>> restMissing(variants.size(), std::vector<int>(channels, 0));
  std::vector<std::vector<double>> restWorst(variants.size(), std::vector<double>(channels, 0));
  for (unsigned seed : seeds) {
    const Series ref = Run(MakeSession(seed, false, avatar.string()), {});
    const std::vector<SessionEntry> corrupted = MakeSession(seed, true, avatar.string());
    for (size_t v = 0; v < variants.size(); ++v) {
      const Series out = Run(corrupted, variants[v].config);
      for (size_t c = 0; c < channels; ++c) {
        const Figures f = Measure(out, ref, c);
        Figures& s = sums[v][c];
        s.lagMs += f.lagMs;
        s.rms += f.rms;
        s.jitter += f.jitter;
        s.refJitter += f.refJitter;
        s.noiseJitter += f.noiseJitter;
        s.overshoot = std::max(s.overshoot, f.overshoot);
        s.jumpShort = std::max(s.jumpShort, f.jumpShort);
        s.jumpLong = std::max(s.jumpLong, f.jumpLong);
        s.refJump = std::max(s.refJump, f.refJump);
        if (f.restSeconds < 0) {
          ++restMissing[v][c];
        } else {
          restWorst[v][c] = std::max(restWorst[v][c], f.restSeconds);
        }
      }
    }
  }
  fs::remove(avatar);

  const double n = static_cast<double>(std::size(seeds));
  std::printf("Motion quality: %zu seeds, %.0f s at %.0f Hz per channel, fixed step %.2f s\n",
              std::size(seeds), kSeconds, kRate, kStep);
  std::printf(
      "  corruption: jitter 0.0015 (image) / 0.01 m (world), 1 in 100 messages one point "
      "moved 0.05, dropouts 0.5 s and 3 s per channel\n");
  std::printf("  option parameters (fixed before measuring):\n");
  PrintConfig(velto::MotionQualityConfig{});
  for (size_t v = 0; v < variants.size(); ++v) {
    std::printf("\n%s\n", variants[v].name);
    std::printf("  %-20s %8s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n", "channel", "lag ms", "RMS err",
                "jitter", "(clean)", "of error", "overshoot", "jump .5s", "jump 3s", "(clean)",
                "rest s");
    for (size_t c = 0; c < channels; ++c) {
      const Figures& s = sums[v][c];
      char rest[16];
      if (Outputs()[c].restTolerance < 0) {
        std::snprintf(rest, sizeof rest, "-");
      } else if (restMissing[v][c] > 0) {
        std::snprintf(rest, sizeof rest, "never");
      } else {
        std::snprintf(rest, sizeof rest, "%.2f", restWorst[v][c]);
      }
      std::printf("  %-20s %8.1f %9.4f %9.4f %9.4f %9.4f %9.4f %9.4f %9.4f %9.4f %9s\n",
                  Outputs()[c].name, s.lagMs / n, s.rms / n, s.jitter / n, s.refJitter / n,
                  s.noiseJitter / n, s.overshoot, s.jumpShort, s.jumpLong, s.refJump, rest);
    }
  }
  std::printf(
      "\n(jump: largest change in one %.2f s step in the second after a dropout; one step "
      "of a 90 deg/s head turn is %.2f deg. rest: seconds from the last message of the 3 s "
      "dropout to rest, worst seed)\n",
      kStep, 90 * kStep);
  return 0;
}
