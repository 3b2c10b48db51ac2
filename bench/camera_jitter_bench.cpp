// A real tracker's noise on the avatar: the camera page's landmarks, recorded
// once (bench/data/README.md), replayed onto the sample avatar on the
// default path and with --filter (the One Euro filter at its default
// parameters).
//
// camera_still.jsonl, a photo held still in front of the camera (with a
// sensor's noise in every frame): the head's and the fingers' jitter at rest,
// the RMS of the second difference per 0.02 s step (as motion_quality_bench
// measures it), and their standard deviation. camera_turning.jsonl, the same
// photo turning from -20 to +20 degrees and back, 4 s each way: how far
// velto's head roll lags the roll the landmarks themselves show (the line
// through the eyes' outer corners, 33 to 263), by the shift that best lines
// the two up, and the lag --filter adds.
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

constexpr double kSettle = 1.5;  // seconds after the first message, left out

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

// One step: time, head yaw, pitch, roll, then the left hand's fingers' bend
// (index, middle, ring, little: the knuckle's turn from its rest), degrees.
using Sample = std::array<double, 8>;

std::vector<Sample> Run(const std::vector<SessionEntry>& session, bool filter) {
  std::vector<Sample> out;
  velto::cli::ReplayOptions options;
  options.motionQuality.filter = filter;
  options.afterStep = [&out](const SDKVelto::MainController& c, int64_t, double time) {
    const velto::Vector3 head = velto::ToEuler(c.Pose.Head.Current());
    auto curl = [](const SDKVelto::DiscreteRotStruct& joint) {
      return static_cast<double>(velto::Angle(
          joint.Current(), SDKVelto::DiscreteRotStruct::GetDefaultBoneRotation(joint.m_bone)));
    };
    out.push_back({time, Signed(head.y), Signed(head.x), Signed(head.z), curl(c.LeftHand.IndexPip),
                   curl(c.LeftHand.MiddlePip), curl(c.LeftHand.RingPip),
                   curl(c.LeftHand.PinkyPip)});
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
  double jitter = 0, sd = 0;
};

// Over channels [from, to): the RMS second difference and the standard
// deviation, each the mean over the channels.
Rest AtRest(const std::vector<Sample>& s, double start, size_t from, size_t to) {
  Rest r;
  for (size_t d = from; d < to; ++d) {
    double jit = 0, sum = 0, sum2 = 0;
    size_t nj = 0, n = 0;
    for (size_t k = 1; k + 1 < s.size(); ++k) {
      if (s[k - 1][0] < start) continue;
      const double v = s[k + 1][d] - 2 * s[k][d] + s[k - 1][d];
      jit += v * v;
      ++nj;
      sum += s[k][d];
      sum2 += s[k][d] * s[k][d];
      ++n;
    }
    const double mean = sum / static_cast<double>(n);
    r.jitter += std::sqrt(jit / static_cast<double>(nj)) / static_cast<double>(to - from);
    r.sd += std::sqrt(std::max(0.0, sum2 / static_cast<double>(n) - mean * mean)) /
            static_cast<double>(to - from);
  }
  return r;
}

// The eye line's roll at each face message: (time, degrees).
std::vector<std::pair<double, double>> LandmarkRoll(const std::vector<SessionEntry>& session) {
  std::vector<std::pair<double, double>> out;
  simdjson::dom::parser parser;
  for (const SessionEntry& e : session) {
    if (e.command != "ReceiveFaceLandmark") continue;
    const simdjson::padded_string text(e.arg);
    const simdjson::dom::element points = parser.parse(text)["facelandmark"];
    const simdjson::dom::element r = points.at(33), l = points.at(263);
    out.emplace_back(e.t, std::atan2(double(l["y"]) - double(r["y"]), double(l["x"]) - double(r["x"])) *
                              57.29578);
  }
  return out;
}

// The delay (s, to the step) that best lines `late` up with `early(t)`, in
// the least-squares sense, with its RMS misfit; `sign` turns early's sense
// into late's.
std::pair<double, double> Lag(const std::vector<Sample>& late, const std::function<double(double)>& early,
                              double from, double to, double sign) {
  double best = 0, bestRms = 1e9;
  for (double lag = 0; lag <= 1.0 + 1e-9; lag += 0.005) {
    double sum = 0;
    size_t n = 0;
    for (const Sample& s : late) {
      if (s[0] < from + lag || s[0] > to) continue;
      const double e = s[3] - sign * early(s[0] - lag);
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

// Linear between samples, of (time, value) pairs in time order.
double At(const std::vector<std::pair<double, double>>& v, double t) {
  const auto after = std::lower_bound(v.begin(), v.end(), t,
                                      [](const auto& p, double x) { return p.first < x; });
  if (after == v.begin()) return after->second;
  if (after == v.end()) return v.back().second;
  const auto before = after - 1;
  return before->second +
         (t - before->first) / (after->first - before->first) * (after->second - before->second);
}

double Roll(const std::vector<Sample>& s, double t) {
  std::vector<std::pair<double, double>> v;
  v.reserve(s.size());
  for (const Sample& x : s) v.emplace_back(x[0], x[3]);
  return At(v, t);
}

}  // namespace

int main() {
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

  std::printf("Camera landmarks on the sample avatar (%s)\n\n", data.c_str());
  std::printf("At rest, camera_still.jsonl, from %.1f s after the first message:\n", kSettle);
  std::printf("  %-12s %16s %16s %16s %16s\n", "", "head jitter deg", "head SD deg",
              "finger jitter", "finger SD deg");
  Rest head[2], finger[2];
  for (int filter = 0; filter < 2; ++filter) {
    const std::vector<Sample> s = Run(still, filter != 0);
    const double start = FirstMessage(still) + kSettle;
    head[filter] = AtRest(s, start, 1, 4);
    finger[filter] = AtRest(s, start, 4, 8);
    std::printf("  %-12s %16.4f %16.4f %16.4f %16.4f\n", filter ? "--filter" : "default",
                head[filter].jitter, head[filter].sd, finger[filter].jitter, finger[filter].sd);
  }
  std::printf("  %-12s %16.2f %16.2f %16.2f %16.2f\n", "ratio", head[1].jitter / head[0].jitter,
              head[1].sd / head[0].sd, finger[1].jitter / finger[0].jitter,
              finger[1].sd / finger[0].sd);

  const auto input = LandmarkRoll(turning);
  const std::vector<Sample> plain = Run(turning, false), filtered = Run(turning, true);
  const double from = input.front().first + kSettle, to = input.back().first;
  // The roll velto shows for a face the landmarks show turned clockwise:
  // the sign of their correlation.
  double corr = 0;
  for (const Sample& s : plain) {
    if (s[0] >= from && s[0] <= to) corr += s[3] * At(input, s[0]);
  }
  const double sign = corr >= 0 ? 1 : -1;
  const auto [lagPlain, rmsPlain] =
      Lag(plain, [&](double t) { return At(input, t); }, from, to, sign);
  const auto [lagFiltered, rmsFiltered] =
      Lag(filtered, [&](double t) { return At(input, t); }, from, to, sign);
  const auto [added, addedRms] =
      Lag(filtered, [&](double t) { return Roll(plain, t); }, from, to, 1);
  std::printf("\nTurning, camera_turning.jsonl (%zu face messages), head roll behind the "
              "landmarks' own roll:\n",
              input.size());
  std::printf("  default     %6.0f ms (%.2f deg RMS off once shifted)\n", lagPlain * 1000, rmsPlain);
  std::printf("  --filter    %6.0f ms (%.2f deg RMS off once shifted)\n", lagFiltered * 1000,
              rmsFiltered);
  std::printf("  --filter behind the default path: %.0f ms (%.2f deg RMS off once shifted)\n",
              added * 1000, addedRms);
  std::printf("\nGoal: --filter halves the jitter at rest (head %s, finger %s) with at most 30 ms "
              "of added lag (%s)\n",
              head[1].jitter <= 0.5 * head[0].jitter ? "met" : "not met",
              finger[1].jitter <= 0.5 * finger[0].jitter ? "met" : "not met",
              added <= 0.030 + 1e-9 ? "met" : "not met");
  fs::remove(avatar);
  return 0;
}
