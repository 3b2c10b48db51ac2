// What the VMC output (velto replay --vmc) adds to a headless replay of the
// sample session, at 50 steps a second with one frame of messages each:
// the replay alone (the floor) against the same replay sending to a
// receiver (a socket bound on loopback that is never read, so every send is
// made in full) and to a port where nothing listens. `over_alone` is the
// replay's time with the output over its time alone (lower is better),
// `us_per_frame` what the output adds to each step. With nothing listening
// the goal is at most 1.03 (the sender rests, building nothing), printed
// beside it as over_alone_goal. With a receiver a frame costs about half a
// headless step (35 to 40 us here, a third of it the sends): at a live
// 30 or 60 frames a second that is well under 1% of a core, so the
// messages are built plainly with liblo each frame.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/base/log.h"
#include "replay.h"
#include "session.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"
#include "vmc_sender.h"

namespace {

using velto::cli::ReplayOptions;

constexpr double kSeconds = 4;  // of session: 225 steps with the tail
constexpr double kSteps = 225;

struct Fixture {
  std::string avatar;
  std::vector<velto::cli::SessionEntry> session;
  int sink = -1;  // bound, never read
  int sinkPort = 0;
  int deadPort = 0;

  Fixture() {
    avatar = "/tmp/velto_vmc_bench_" + std::to_string(getpid()) + ".vrm";
    {
      const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
      std::ofstream f(avatar, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    }
    velto::testing::SampleSessionOptions o;
    o.avatarPath = avatar;
    o.seconds = kSeconds;
    std::string lines;
    for (const std::string& line : velto::testing::MakeSampleSession(o)) lines += line + '\n';
    session = velto::cli::ReadSession(lines);
    sink = Bind(&sinkPort);
    int dead = Bind(&deadPort);
    close(dead);
  }
  ~Fixture() {
    close(sink);
    std::remove(avatar.c_str());
  }

  static int Bind(int* port) {
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    *port = ntohs(a.sin_port);
    return fd;
  }

  // Seconds of one replay, sending to port when it is not 0.
  double Replay(int port) const {
    ReplayOptions options;
    options.frameRate = 50;
    if (port != 0) {
      options.outputs.push_back(velto::cli::OpenVmcOutput("127.0.0.1:" + std::to_string(port),
                                                          velto::cli::VmcPace::EachStep, nullptr));
    }
    const auto start = std::chrono::steady_clock::now();
    const velto::cli::ReplaySummary s = velto::cli::Replay(session, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!s.Clean()) std::abort();
    return seconds;
  }
};

const Fixture& TheFixture() {
  static const Fixture f;
  return f;
}

// Each iteration replays alone and then with the output, so that both see
// the same load on a shared machine; the ratio is of their summed times.
void Pair(benchmark::State& state, int port, bool goal) {
  const Fixture& f = TheFixture();
  // The one line told when nothing listens is not what is measured.
  velto::CapturedLog quiet;
  double alone = 0, with = 0;
  for (auto _ : state) {
    alone += f.Replay(0);
    const double seconds = f.Replay(port);
    with += seconds;
    state.SetIterationTime(seconds);
  }
  state.counters["over_alone"] = alone > 0 ? with / alone : 0;
  if (goal) state.counters["over_alone_goal"] = 1.03;
  state.counters["alone_ms"] = alone * 1e3 / static_cast<double>(state.iterations());
  state.counters["us_per_frame"] =
      (with - alone) * 1e6 / (kSteps * static_cast<double>(state.iterations()));
}

void BM_Replay_VmcToAReceiver(benchmark::State& state) {
  Pair(state, TheFixture().sinkPort, false);
}
void BM_Replay_VmcToNobody(benchmark::State& state) { Pair(state, TheFixture().deadPort, true); }

BENCHMARK(BM_Replay_VmcToAReceiver)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_Replay_VmcToNobody)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace
