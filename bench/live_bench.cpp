// The live loop (velto replay --listen) flooded over loopback, against its
// floor: the same session sent at its own rate with nothing more. The
// session is the sample session on the sample avatar (3 s of motion, then 1 s
// holding its last frame), sent over TCP at its own rate; the flood is a
// second sender repeating the session's current face line over UDP as fast
// as loopback takes it, for the whole session. The loop runs 30 frames a second
// by the wall clock, as `velto view --listen` and `velto replay --listen` do.
//
// Each iteration runs the floor and then the flood, so that both see the same
// load on a shared machine. Counters: frames a second of each (own_rate_fps,
// flood_fps); `over_own_rate`, the flood's frame time over the floor's (the
// floor's frame rate over the flood's; lower is better), with its goal
// beside it (at most 1.11: the flood keeps 0.9 of the frame rate);
// `pose_deg`, the largest angle between a humanoid bone's final rotation in
// the two runs (the flood ends where the session does: 0 but for rounding);
// and what the flood was: datagrams sent (flood_sent), lines the listener
// took (flood_lines), landmark messages gone stale and datagrams the system
// dropped unread (lost), a run each.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "live_feed.h"
#include "live_listener.h"
#include "live_sender.h"
#include "math/quaternion.h"
#include "net_address.h"
#include "platform/anim/humanoid.h"
#include "platform/base/log.h"
#include "replay.h"
#include "session.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"

namespace {

using velto::cli::SessionEntry;

constexpr double kMotionSeconds = 3, kHoldSeconds = 1, kRate = 30;

struct Fixture {
  std::string avatar, session;
  // The session's face lines and their times, for the flood.
  std::vector<std::string> faceLines;
  std::vector<double> faceTimes;

  Fixture() {
    const std::string stem = "/tmp/velto_live_bench_" + std::to_string(getpid());
    avatar = stem + ".vrm";
    session = stem + ".jsonl";
    const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
    std::ofstream(avatar, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    velto::testing::SampleSessionOptions o;
    o.avatarPath = avatar;
    o.seconds = kMotionSeconds;
    o.rate = kRate;
    o.viewCommands = false;
    std::string text;
    for (const std::string& line : velto::testing::MakeSampleSession(o)) text += line + '\n';
    std::vector<SessionEntry> entries = velto::cli::ReadSession(text);
    // The last tracker frame held: every pose the loop eases toward has come
    // to rest by the end, whatever frame each message fell in.
    std::vector<SessionEntry> last;
    for (auto it = entries.rbegin(); it != entries.rend() && last.size() < 4; ++it) {
      if (SDKVelto::LandmarkKind(it->object, it->command) != 0) last.insert(last.begin(), *it);
    }
    const double end = entries.back().t;
    for (int k = 1; k <= static_cast<int>(kHoldSeconds * kRate); ++k) {
      for (SessionEntry e : last) {
        e.t = end + k / kRate;
        entries.push_back(e);
      }
    }
    std::ofstream out(session);
    for (const SessionEntry& e : entries) {
      const std::string line = velto::cli::FormatSessionEntry(e);
      out << line << '\n';
      if (e.command == "ReceiveFaceLandmark") {
        faceLines.push_back(line);
        faceTimes.push_back(e.t);
      }
    }
  }
  ~Fixture() {
    std::remove(avatar.c_str());
    std::remove(session.c_str());
  }
};

const Fixture& TheFixture() {
  static const Fixture f;
  return f;
}

struct Run {
  double seconds = 0;
  int64_t frames = 0;
  std::array<velto::Quaternion, velto::kHumanBoneCount> bones;
  Run() { bones.fill(velto::Quaternion::Identity()); }
  velto::cli::ListenStats stats;
  uint64_t flooded = 0;
};

// Repeats the face line of the session's current time until `stop`.
void Flood(const Fixture& f, const std::string& to, const std::atomic<bool>& stop,
           uint64_t& sent) {
  const velto::cli::NetAddress address = velto::cli::ParseNetAddress(to);
  const int fd = socket(address.family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, address.get(), address.length) != 0) std::abort();
  const auto start = std::chrono::steady_clock::now();
  size_t at = 0;
  while (!stop.load(std::memory_order_relaxed)) {
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    while (at + 1 < f.faceTimes.size() && f.faceTimes[at + 1] <= t) ++at;
    const std::string& line = f.faceLines[at];
    if (send(fd, line.data(), line.size(), 0) > 0) ++sent;
  }
  close(fd);
}

Run RunLive(bool flood) {
  const Fixture& f = TheFixture();
  velto::CapturedLog quiet;
  velto::cli::ListenOptions listen;
  listen.address = "127.0.0.1:0";
  velto::cli::LiveListener listener(listen);
  listener.Start();
  velto::cli::StopSignal stop;
  velto::cli::LiveFeed feed(listener, stop);

  Run run;
  std::atomic<bool> sessionDone{false};
  std::thread sender([&] {
    // Over TCP: a flood of datagrams makes the system drop datagrams, the
    // session's as well as its own.
    velto::cli::SendOptions o;
    o.to = listener.tcpAddress();
    o.tcp = true;
    velto::cli::SendSession(f.session, o);
    sessionDone = true;
    // While the held frame still shows: a hand unseen for a moment is let go.
    stop.Request();
  });
  std::thread flooder;
  if (flood) flooder = std::thread([&] { Flood(f, listener.udpAddress(), sessionDone, run.flooded); });

  velto::cli::ReplayOptions options;
  options.frameRate = kRate;
  options.afterStep = [&](const SDKVelto::MainController& c, int64_t, double) {
    const SDKVelto::SceneModel* model = c.model.get();
    const velto::HumanoidSkeleton* anim = model && model->VrmModel() ? model->Animator() : nullptr;
    if (!anim) return;
    for (velto::HumanBone b : velto::AllHumanBones()) {
      if (const velto::Transform* t = anim->GetBoneTransform(b)) {
        run.bones[static_cast<size_t>(b)] = t->localRotation();
      }
    }
  };
  const auto start = std::chrono::steady_clock::now();
  const velto::cli::ReplaySummary summary = velto::cli::Replay(feed, options);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  sender.join();
  if (flooder.joinable()) flooder.join();
  listener.Stop();
  run.frames = summary.frames;
  run.stats = listener.stats();
  return run;
}

void BM_LiveFloodVsItsOwnRate(benchmark::State& state) {
  double floorSeconds = 0, floodSeconds = 0, pose = 0;
  int64_t floorFrames = 0, floodFrames = 0;
  uint64_t flooded = 0, taken = 0, stale = 0, lost = 0;
  for (auto _ : state) {
    const Run floor = RunLive(false);
    const Run flood = RunLive(true);
    floorSeconds += floor.seconds;
    floodSeconds += flood.seconds;
    floorFrames += floor.frames;
    floodFrames += flood.frames;
    flooded += flood.flooded;
    taken += flood.stats.udpLines;
    stale += flood.stats.stale;
    lost += flood.stats.lost;
    for (size_t b = 0; b < floor.bones.size(); ++b) {
      pose = std::max(pose, static_cast<double>(velto::Angle(floor.bones[b], flood.bones[b])));
    }
    state.SetIterationTime(floor.seconds + flood.seconds);
  }
  const double floorFps = floorSeconds > 0 ? static_cast<double>(floorFrames) / floorSeconds : 0;
  const double floodFps = floodSeconds > 0 ? static_cast<double>(floodFrames) / floodSeconds : 0;
  const double n = static_cast<double>(std::max<int64_t>(state.iterations(), 1));
  state.counters["own_rate_fps"] = floorFps;
  state.counters["flood_fps"] = floodFps;
  state.counters["over_own_rate"] = floodFps > 0 ? floorFps / floodFps : 0;
  state.counters["over_own_rate_goal"] = 1.11;
  state.counters["pose_deg"] = pose;
  state.counters["flood_sent"] = static_cast<double>(flooded) / n;
  state.counters["flood_lines"] = static_cast<double>(taken) / n;
  state.counters["stale"] = static_cast<double>(stale) / n;
  state.counters["lost"] = static_cast<double>(lost) / n;
}
BENCHMARK(BM_LiveFloodVsItsOwnRate)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace
