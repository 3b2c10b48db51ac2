// A real tracker's noise on the avatar: the camera page's landmarks, recorded
// once (bench/data/README.md), replayed onto the sample avatar on the
// default path and with --filter (the One Euro filter at its default
// parameters).
//
// camera_still.jsonl, a photo held still in front of the camera (with a
// sensor's noise in every frame): the head's and the fingers' jitter at rest,
// the RMS of the second difference per 0.02 s step of what the avatar shows
// (as motion_quality_bench measures it), and per message of what the solvers
// made of each message before the tracks ease towards it; their standard
// deviation; and the same replay with every point held at its mean, which
// shows how much of the jitter is anything but the tracker's noise. At rest
// nothing moves, so the steps between messages add no pattern of their own:
// each message's change is noise, and the tracks turn it into the output's
// jitter linearly. The tracker ran at 6 to 9 frames a second, so the filter
// gets fewer samples per second of noise than at a webcam's 30.
//
// camera_turning.jsonl, the same photo turning from -20 to +20 degrees and
// back: how far velto's head roll lags the roll the landmarks themselves
// show (the line through the eyes' outer corners, 33 to 263), and the lag
// --filter adds: the shift that best lines the two up in the least-squares
// sense, on a 1 ms grid, the later series read at every 0.02 s step and the
// earlier one linear between its samples; the figures of each half of the
// turn show how well the turn pins it down.
//
// `--filter-face MIN,BETA,DCUT` and `--filter-hand MIN,BETA,DCUT` add a row
// with those parameters (the defaults for the one not given) beside the
// defaults', to weigh other parameters in the same run.
//
// Not a Google Benchmark program: it prints its table and ignores
// --benchmark_* arguments, so `make bench` can run it beside the others.
#include <simdjson.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "controller/main_controller.h"
#include "math/quaternion.h"
#include "replay.h"
#include "session.h"
#include "testing/sample_avatar.h"

namespace {

using velto::cli::SessionEntry;
namespace fs = std::filesystem;

constexpr double kSettle = 1.5;    // seconds after the first message, left out
constexpr double kQuantum = 1e-4;  // the page rounds coordinates to four decimals
constexpr double kMaxLag = 0.6;    // seconds searched for a lag

double Signed(double degrees) { return degrees > 180 ? degrees - 360 : degrees; }

// The landmark lines of a recording, after a load of `avatar`.
std::vector<SessionEntry> Load(const fs::path& file, const std::string& avatar) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  std::vector<SessionEntry> session = velto::cli::ReadSession(text.str());
  if (session.empty()) {
    std::fprintf(stderr, "camera_jitter_bench: nothing in %s\n", file.c_str());
    std::exit(1);
  }
  SessionEntry load;
  load.t = 0;
  load.command = "LoadVrm";
  load.arg = avatar;
  session.insert(session.begin(), load);
  return session;
}

// The list of points each landmark command reads.
const char* PointsKey(const std::string& command) {
  if (command == "ReceiveFaceLandmark") return "facelandmark";
  if (command == "ReceivePoseLandmark") return "poseworldlandmark";
  if (command == "ReceiveLeftHandLandmark") return "lefthandlandmark";
  if (command == "ReceiveRightHandLandmark") return "righthandlandmark";
  return nullptr;
}

using Point = std::array<double, 4>;  // x, y, z, visibility

std::vector<Point> Points(simdjson::dom::parser& parser, const SessionEntry& e) {
  std::vector<Point> out;
  const simdjson::padded_string text(e.arg);
  for (simdjson::dom::element p : parser.parse(text)[PointsKey(e.command)].get_array()) {
    out.push_back({double(p["x"]), double(p["y"]), double(p["z"]), double(p["visibility"])});
  }
  return out;
}

// The session with every landmark message's points at their mean over the
// command's messages.
std::vector<SessionEntry> HeldAtTheMean(const std::vector<SessionEntry>& session) {
  simdjson::dom::parser parser;
  std::map<std::string, std::pair<std::vector<Point>, int>> sums;
  for (const SessionEntry& e : session) {
    if (!PointsKey(e.command)) continue;
    const std::vector<Point> points = Points(parser, e);
    auto& [sum, n] = sums[e.command];
    if (sum.empty()) sum.assign(points.size(), Point{});
    if (sum.size() != points.size()) continue;
    for (size_t i = 0; i < points.size(); ++i) {
      for (size_t a = 0; a < 4; ++a) sum[i][a] += points[i][a];
    }
    ++n;
  }
  std::vector<SessionEntry> out = session;
  for (SessionEntry& e : out) {
    if (!PointsKey(e.command)) continue;
    const auto& [sum, n] = sums[e.command];
    std::string arg = e.command == "ReceiveFaceLandmark" ? "{\"faceblendshape\":[],\"" : "{\"";
    arg += PointsKey(e.command);
    arg += "\":[";
    char buf[160];
    for (size_t i = 0; i < sum.size(); ++i) {
      std::snprintf(buf, sizeof buf, "%s{\"x\":%.9g,\"y\":%.9g,\"z\":%.9g,\"visibility\":%.9g}",
                    i ? "," : "", sum[i][0] / n, sum[i][1] / n, sum[i][2] / n, sum[i][3] / n);
      arg += buf;
    }
    arg += "]}";
    e.arg = std::move(arg);
  }
  return out;
}

// The tracker's own noise at rest, per axis x and y: the median over points
// of each point's standard deviation, and the messages a second.
struct Noise {
  double sd[2] = {0, 0};
  size_t messages = 0;
  double rate = 0;
};

Noise TrackerNoise(const std::vector<SessionEntry>& session, const char* command, double start) {
  simdjson::dom::parser parser;
  std::vector<std::vector<Point>> frames;
  double first = -1, last = 0;
  for (const SessionEntry& e : session) {
    if (e.command != command || e.t < start) continue;
    frames.push_back(Points(parser, e));
    if (first < 0) first = e.t;
    last = e.t;
  }
  Noise noise;
  noise.messages = frames.size();
  if (frames.size() < 2) return noise;
  noise.rate = static_cast<double>(frames.size() - 1) / (last - first);
  for (size_t a = 0; a < 2; ++a) {
    std::vector<double> sds;
    for (size_t i = 0; i < frames[0].size(); ++i) {
      double sum = 0, sum2 = 0;
      for (const auto& f : frames) {
        sum += f[i][a];
        sum2 += f[i][a] * f[i][a];
      }
      const double n = static_cast<double>(frames.size()), mean = sum / n;
      sds.push_back(std::sqrt(std::max(0.0, sum2 / n - mean * mean)));
    }
    std::nth_element(sds.begin(), sds.begin() + sds.size() / 2, sds.end());
    noise.sd[a] = sds[sds.size() / 2];
  }
  return noise;
}

// One step: time, head yaw, pitch, roll, then the left hand's fingers' bend
// (index, middle, ring, little: the knuckle's turn from its rest), degrees;
// the same of the tracks' targets, what the last message solved to; and the
// tracker time of the head's and the hand's last message.
enum Field : size_t { kTime, kHead = 1, kFinger = 4, kHeadTarget = 8, kFingerTarget = 11,
                      kHeadMessage = 15, kHandMessage, kFields };
using Sample = std::array<double, kFields>;

std::vector<Sample> Run(const std::vector<SessionEntry>& session,
                        const velto::MotionQualityConfig& config) {
  std::vector<Sample> out;
  velto::cli::ReplayOptions options;
  options.motionQuality = config;
  options.afterStep = [&out](const SDKVelto::MainController& c, int64_t, double time) {
    auto euler = [](const velto::Quaternion& q, double* to) {
      const velto::Vector3 e = velto::ToEuler(velto::Normalize(q));
      to[0] = Signed(e.y);
      to[1] = Signed(e.x);
      to[2] = Signed(e.z);
    };
    auto curl = [](const SDKVelto::DiscreteRotStruct& joint, const velto::Quaternion& q) {
      return static_cast<double>(velto::Angle(
          velto::Normalize(q), SDKVelto::DiscreteRotStruct::GetDefaultBoneRotation(joint.m_bone)));
    };
    const SDKVelto::DiscreteRotStruct* fingers[] = {&c.LeftHand.IndexPip, &c.LeftHand.MiddlePip,
                                                    &c.LeftHand.RingPip, &c.LeftHand.PinkyPip};
    Sample s{};
    s[kTime] = time;
    euler(c.Pose.Head.Current(), &s[kHead]);
    euler(c.Pose.Head.m_target, &s[kHeadTarget]);
    for (size_t f = 0; f < 4; ++f) {
      s[kFinger + f] = curl(*fingers[f], fingers[f]->Current());
      s[kFingerTarget + f] = curl(*fingers[f], fingers[f]->m_target);
    }
    s[kHeadMessage] = c.Pose.Head.m_targetTime;
    s[kHandMessage] = c.LeftHand.IndexPip.m_targetTime;
    out.push_back(s);
  };
  velto::cli::Replay(session, options);
  return out;
}

double FirstMessage(const std::vector<SessionEntry>& session) {
  for (const SessionEntry& e : session) {
    if (e.command != "LoadVrm") return e.t;
  }
  return 0;
}

struct Rest {
  double jitter = 0, perMessage = 0, sd = 0;
};

// Over `dims` channels from `field`, the steps in [start, end): the RMS
// second difference per step and per message (of the target, at the steps a
// message of `message` came in), and the standard deviation, each the mean
// over the channels.
Rest AtRest(const std::vector<Sample>& s, double start, double end, size_t field, size_t target,
            size_t message, size_t dims) {
  Rest r;
  const double share = 1.0 / static_cast<double>(dims);
  for (size_t d = 0; d < dims; ++d) {
    double jit = 0, sum = 0, sum2 = 0;
    size_t nj = 0, n = 0;
    std::vector<double> messages;
    for (size_t k = 1; k + 1 < s.size(); ++k) {
      if (s[k - 1][kTime] < start || s[k + 1][kTime] >= end) continue;
      const double v = s[k + 1][field + d] - 2 * s[k][field + d] + s[k - 1][field + d];
      jit += v * v;
      ++nj;
      sum += s[k][field + d];
      sum2 += s[k][field + d] * s[k][field + d];
      ++n;
      if (s[k][message] != s[k - 1][message]) messages.push_back(s[k][target + d]);
    }
    double perMessage = 0;
    for (size_t m = 1; m + 1 < messages.size(); ++m) {
      const double v = messages[m + 1] - 2 * messages[m] + messages[m - 1];
      perMessage += v * v;
    }
    const double mean = sum / static_cast<double>(n);
    r.jitter += std::sqrt(jit / static_cast<double>(nj)) * share;
    r.perMessage +=
        messages.size() > 2
            ? std::sqrt(perMessage / static_cast<double>(messages.size() - 2)) * share
            : 0;
    r.sd += std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - mean * mean)) * share;
  }
  return r;
}

Rest Head(const std::vector<Sample>& s, double start, double end) {
  return AtRest(s, start, end, kHead, kHeadTarget, kHeadMessage, 3);
}
Rest Finger(const std::vector<Sample>& s, double start, double end) {
  return AtRest(s, start, end, kFinger, kFingerTarget, kHandMessage, 4);
}

using Series = std::vector<std::pair<double, double>>;  // (time, value), in time order

// The eye line's roll at each face message.
Series LandmarkRoll(const std::vector<SessionEntry>& session) {
  Series out;
  simdjson::dom::parser parser;
  for (const SessionEntry& e : session) {
    if (e.command != "ReceiveFaceLandmark") continue;
    const std::vector<Point> points = Points(parser, e);
    const Point &r = points.at(33), &l = points.at(263);
    out.emplace_back(e.t, std::atan2(l[1] - r[1], l[0] - r[0]) * 57.29578);
  }
  return out;
}

Series Roll(const std::vector<Sample>& s) {
  Series v;
  v.reserve(s.size());
  for (const Sample& x : s) v.emplace_back(x[kTime], x[kHead + 2]);
  return v;
}

// Linear between samples.
double At(const Series& v, double t) {
  const auto after = std::lower_bound(v.begin(), v.end(), t,
                                      [](const auto& p, double x) { return p.first < x; });
  if (after == v.begin()) return after->second;
  if (after == v.end()) return v.back().second;
  const auto before = after - 1;
  return before->second +
         (t - before->first) / (after->first - before->first) * (after->second - before->second);
}

// The delay (s) in [-0.1, kMaxLag], on a 1 ms grid, that best lines `late`
// up with `early`, in the least-squares sense over late's samples in
// [from + kMaxLag, to] (the same samples for every delay), with its RMS
// misfit; `sign` turns early's sense into late's.
std::pair<double, double> Lag(const Series& late, const Series& early, double from, double to,
                              double sign) {
  double best = 0, bestRms = 1e9;
  for (int ms = -100; ms <= static_cast<int>(kMaxLag * 1000); ++ms) {
    const double lag = ms / 1000.0;
    double sum = 0;
    size_t n = 0;
    for (const auto& [t, v] : late) {
      if (t < from + kMaxLag || t > to) continue;
      const double e = v - sign * At(early, t - lag);
      sum += e * e;
      ++n;
    }
    const double rms = n ? std::sqrt(sum / static_cast<double>(n)) : 1e9;
    if (rms < bestRms) {
      bestRms = rms;
      best = lag;
    }
  }
  return {best, bestRms};
}

struct Variant {
  std::string name;
  velto::MotionQualityConfig config;
};

std::string Euro(const velto::OneEuroParams& p) {
  char text[64];
  std::snprintf(text, sizeof text, "%g, %g, %g", p.minCutoff, p.beta, p.derivativeCutoff);
  return text;
}

// The default path, --filter at its defaults, and the parameters given.
std::vector<Variant> Variants(int argc, char** argv) {
  velto::MotionQualityConfig plain, filter, given;
  filter.filter = given.filter = true;
  bool asked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    velto::OneEuroParams* p = arg == "--filter-face"   ? &given.faceFilter
                              : arg == "--filter-hand" ? &given.handFilter
                                                       : nullptr;
    if (!p) continue;  // --benchmark_* and the like
    double v[3];
    if (i + 1 >= argc || std::sscanf(argv[i + 1], "%lf,%lf,%lf", &v[0], &v[1], &v[2]) != 3) {
      std::fprintf(stderr, "camera_jitter_bench: %s takes MIN,BETA,DCUT\n", arg.c_str());
      std::exit(2);
    }
    *p = velto::OneEuroParams{v[0], v[1], v[2]};
    asked = true;
    ++i;
  }
  try {
    velto::CheckMotionQualityConfig(given);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "camera_jitter_bench: %s\n", e.what());
    std::exit(2);
  }
  std::vector<Variant> out = {{"default", plain}, {"--filter", filter}};
  if (asked) {
    out.push_back({"--filter " + Euro(given.faceFilter) + "; " + Euro(given.handFilter), given});
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Variant> variants = Variants(argc, argv);
  const char* env = std::getenv("VELTO_BENCH_DATA");
  const fs::path data = env && *env ? fs::path(env) : fs::path(VELTO_BENCH_DATA_DIR);
  const fs::path avatar = fs::temp_directory_path() / "velto_camera_jitter_bench.vrm";
  {
    const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
    std::ofstream f(avatar, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  const std::vector<SessionEntry> still = Load(data / "camera_still.jsonl", avatar.string());
  const std::vector<SessionEntry> turning = Load(data / "camera_turning.jsonl", avatar.string());
  const velto::MotionQualityConfig defaults;

  std::printf("Camera landmarks on the sample avatar (%s)\n", data.c_str());
  std::printf("One Euro min cutoff (Hz), beta, derivative cutoff (Hz), face; hand: --filter "
              "%s; %s\n\n",
              Euro(defaults.faceFilter).c_str(), Euro(defaults.handFilter).c_str());
  const double start = FirstMessage(still) + kSettle, end = still.back().t;
  std::printf("The tracker at rest, camera_still.jsonl from %.1f s after its first message:\n",
              kSettle);
  double quietest = 1;
  for (const auto& [name, command] :
       {std::pair{"face", "ReceiveFaceLandmark"}, std::pair{"hand", "ReceiveLeftHandLandmark"}}) {
    const Noise n = TrackerNoise(still, command, start);
    quietest = std::min({quietest, n.sd[0], n.sd[1]});
    std::printf("  %s: %zu messages, %.1f a second; a point's SD %.5f in x, %.5f in y "
                "(median over the points)\n",
                name, n.messages, n.rate, n.sd[0], n.sd[1]);
  }
  const double rounding = kQuantum / std::sqrt(12.0);
  std::printf("  rounding to four decimals adds %.6f RMS, %.1f%% of the smallest of those "
              "variances\n\n",
              rounding, 100 * rounding * rounding / (quietest * quietest));

  std::printf("At rest, degrees: jitter (RMS second difference) per 0.02 s step of the avatar,\n"
              "and per message of the solved target the tracks ease towards:\n");
  const int width = 34;
  std::printf("  %-*s %12s %12s %12s %12s %10s %10s\n", width, "", "head jitter", "per message",
              "finger", "per message", "head SD", "finger SD");
  std::vector<std::vector<Sample>> rest;
  std::vector<Rest> head, finger;
  for (const Variant& v : variants) {
    rest.push_back(Run(still, v.config));
    head.push_back(Head(rest.back(), start, end));
    finger.push_back(Finger(rest.back(), start, end));
    std::printf("  %-*s %12.4f %12.4f %12.4f %12.4f %10.4f %10.4f\n", width, v.name.c_str(),
                head.back().jitter, head.back().perMessage, finger.back().jitter,
                finger.back().perMessage, head.back().sd, finger.back().sd);
  }
  {
    const std::vector<Sample> held = Run(HeldAtTheMean(still), {});
    const Rest h = Head(held, start, end), f = Finger(held, start, end);
    std::printf("  %-*s %12.4f %12.4f %12.4f %12.4f\n", width, "default, each point at its mean",
                h.jitter, h.perMessage, f.jitter, f.perMessage);
  }
  std::printf("Ratios to the default path, over the rest and over each half of it:\n");
  const double mid = 0.5 * (start + end);
  for (size_t v = 1; v < variants.size(); ++v) {
    std::printf("  %-*s %12.2f %12.2f %12.2f %12.2f %10.2f %10.2f\n", width,
                variants[v].name.c_str(), head[v].jitter / head[0].jitter,
                head[v].perMessage / head[0].perMessage, finger[v].jitter / finger[0].jitter,
                finger[v].perMessage / finger[0].perMessage, head[v].sd / head[0].sd,
                finger[v].sd / finger[0].sd);
    for (int half = 0; half < 2; ++half) {
      const double from = half ? mid : start, to = half ? end : mid;
      const Rest h0 = Head(rest[0], from, to), h1 = Head(rest[v], from, to);
      const Rest f0 = Finger(rest[0], from, to), f1 = Finger(rest[v], from, to);
      std::printf("  %-*s %12.2f %12.2f %12.2f %12.2f\n", width,
                  half ? "  second half" : "  first half", h1.jitter / h0.jitter,
                  h1.perMessage / h0.perMessage, f1.jitter / f0.jitter,
                  f1.perMessage / f0.perMessage);
    }
  }

  const Series input = LandmarkRoll(turning);
  const double from = input.front().first + kSettle, to = input.back().first;
  const double turnMid = 0.5 * (from + kMaxLag + to);
  std::printf("\nTurning, camera_turning.jsonl (%zu face messages): head roll behind the "
              "landmarks' own roll, and behind the default path's, on a 1 ms grid:\n",
              input.size());
  std::vector<Series> roll;
  double sign = 1;
  std::vector<double> added(variants.size(), 0);
  for (size_t v = 0; v < variants.size(); ++v) {
    roll.push_back(Roll(Run(turning, variants[v].config)));
    if (v == 0) {
      // The roll velto shows for a face the landmarks show turned
      // clockwise: the sign of their correlation.
      double corr = 0;
      for (const auto& [t, value] : roll[0]) {
        if (t >= from && t <= to) corr += value * At(input, t);
      }
      sign = corr >= 0 ? 1 : -1;
    }
    const auto [lag, rms] = Lag(roll[v], input, from, to, sign);
    std::printf("  %-*s %6.0f ms (%.2f deg RMS off once shifted)", width, variants[v].name.c_str(),
                lag * 1000, rms);
    if (v > 0) {
      const auto [behind, behindRms] = Lag(roll[v], roll[0], from, to, 1);
      added[v] = behind;
      std::printf("; %+.0f ms behind the default path (%.2f deg RMS off), %+.0f and %+.0f ms on each "
                  "half of the turn",
                  behind * 1000, behindRms, Lag(roll[v], roll[0], from, turnMid, 1).first * 1000,
                  Lag(roll[v], roll[0], turnMid - kMaxLag, to, 1).first * 1000);
    }
    std::printf("\n");
  }
  std::printf("\nGoal: --filter halves the jitter at rest with at most 30 ms of added lag:\n");
  for (size_t v = 1; v < variants.size(); ++v) {
    std::printf("  %-*s head %s, finger %s, lag %s\n", width, variants[v].name.c_str(),
                head[v].jitter <= 0.5 * head[0].jitter ? "met" : "not met",
                finger[v].jitter <= 0.5 * finger[0].jitter ? "met" : "not met",
                added[v] <= 0.030 + 1e-9 ? "met" : "not met");
  }
  fs::remove(avatar);
  return 0;
}
