// velto play at 720x1280 on the sample session: frames per second of the
// whole player, writing PNG frames or piping raw frames into ffmpeg for an
// MP4 (fps), against its floor, rendering alone: the same replay and drawing
// with nothing written (render_fps). `over_render` is the player's time over
// rendering alone's (lower is better); the goal, at most 1.25 (0.8 of the
// frame rate), is printed beside it as over_render_goal on a machine with 4
// or more cores.
//
// BM_EncodeFramePng measures the PNG row filters on a frame of the same
// session: milliseconds per frame on one core, and the size over the
// adaptive choice's (libspng's default; size_over_adaptive). With --benchmark_repetitions its
// min is the least disturbed run, for a shared machine.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/files.h"
#include "platform/base/image.h"
#include "player.h"
#include "session.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"

namespace {

namespace fs = std::filesystem;
using velto::cli::PlayOptions;

constexpr double kSeconds = 4;  // of session: 135 frames at 30 fps with the tail

struct Fixture {
  fs::path dir;
  std::vector<velto::cli::SessionEntry> session;

  Fixture() {
    dir = fs::temp_directory_path() / ("velto_player_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string avatar = (dir / "sample.vrm").string();
    const std::vector<uint8_t> vrm = velto::testing::MakeSampleAvatar();
    velto::WriteFile(avatar, vrm.data(), vrm.size());
    velto::testing::SampleSessionOptions options;
    options.avatarPath = avatar;
    options.seconds = kSeconds;
    std::string lines;
    for (const auto& line : velto::testing::MakeSampleSession(options)) lines += line + '\n';
    session = velto::cli::ReadSession(lines);
  }
  ~Fixture() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  std::string P(const char* name) const { return (dir / name).string(); }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

enum Output { kPngFrames, kMp4Pipe };

// CPU seconds used so far by this process's threads and its waited-for
// children (ffmpeg).
double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage u{};
    getrusage(who, &u);
    total += static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
             static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  }
  return total;
}

// Each iteration plays the session twice, rendering alone and then with the
// output, so that the two are measured side by side even on a shared machine
// whose load drifts; over_render is of their summed times.
void PlayAgainstRendering(benchmark::State& state, Output output) {
  Fixture& f = Shared();
  if (output == kMp4Pipe && std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    state.SkipWithError("no ffmpeg program");
    return;
  }
  PlayOptions alone;  // 720x1280 at 30 fps
  alone.renderOnly = true;
  PlayOptions player;
  player.out = output == kMp4Pipe ? f.P("play.mp4") : f.P("frames");
  player.encodeThreads = static_cast<int>(state.range(0));
  double frames = 0, seconds = 0, aloneSeconds = 0, cpu = 0, aloneCpu = 0;
  int threads = 0;
  for (auto _ : state) {
    velto::cli::PlayResult a, p;
    try {
      const double c0 = CpuSeconds();
      velto::cli::VectorSessionSource first(f.session), second(f.session);
      a = velto::cli::Play(first, alone);
      const double c1 = CpuSeconds();
      p = velto::cli::Play(second, player);
      cpu += CpuSeconds() - c1;
      aloneCpu += c1 - c0;
    } catch (const std::exception& e) {
      state.SkipWithError(e.what());
      return;
    }
    state.SetIterationTime(p.seconds);
    frames += static_cast<double>(p.framesRendered);
    seconds += p.seconds;
    aloneSeconds += a.seconds;
    threads = p.encodeThreads;
  }
  state.counters["fps"] = seconds > 0 ? frames / seconds : 0;
  state.counters["render_fps"] = aloneSeconds > 0 ? frames / aloneSeconds : 0;
  state.counters["over_render"] = aloneSeconds > 0 ? seconds / aloneSeconds : 0;
  if (std::thread::hardware_concurrency() >= 4) state.counters["over_render_goal"] = 1.25;
  state.counters["threads"] = threads;
  // What a frame costs on all cores together: the budget a machine with few
  // cores has to share.
  state.counters["cpu_ms"] = frames > 0 ? cpu / frames * 1e3 : 0;
  state.counters["render_cpu_ms"] = frames > 0 ? aloneCpu / frames * 1e3 : 0;
}

void BM_Play_PngFrames(benchmark::State& state) { PlayAgainstRendering(state, kPngFrames); }
void BM_Play_Mp4Pipe(benchmark::State& state) { PlayAgainstRendering(state, kMp4Pipe); }

// threads: PNG encoding threads; 0 is the player's default
// (FrameWriter::DefaultThreads(), a third of the cores).
BENCHMARK(BM_Play_PngFrames)
    ->ArgName("threads")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_Play_Mp4Pipe)
    ->ArgName("threads")
    ->Arg(0)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// A frame from the middle of the session, once.
const velto::Image& SessionFrame() {
  static const velto::Image frame = [] {
    Fixture& f = Shared();
    PlayOptions options;
    options.out = f.P("one");
    options.encodeThreads = 1;
    velto::cli::VectorSessionSource session(f.session);
    velto::cli::Play(session, options);
    const std::vector<uint8_t> png = velto::ReadFile(f.P("one/frame-00060.png"), size_t{1} << 26);
    return velto::DecodeImage(png.data(), png.size());
  }();
  return frame;
}

void BM_EncodeFramePng(benchmark::State& state) {
  const auto filter = static_cast<velto::PngFilter>(state.range(0));
  const velto::Image* frame = nullptr;
  try {
    frame = &SessionFrame();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  static const size_t adaptive = velto::EncodePng(*frame, velto::PngOptions{}).size();
  velto::PngOptions options;
  options.filter = filter;
  size_t bytes = 0;
  for (auto _ : state) {
    bytes = velto::EncodePng(*frame, options).size();
    benchmark::DoNotOptimize(bytes);
  }
  const char* names[] = {"none", "sub", "up", "average", "paeth", "adaptive"};
  state.SetLabel(names[state.range(0)]);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["size_over_adaptive"] =
      static_cast<double>(bytes) / static_cast<double>(adaptive);
}

BENCHMARK(BM_EncodeFramePng)
    ->ArgName("filter")
    ->DenseRange(static_cast<int>(velto::PngFilter::kNone),
                 static_cast<int>(velto::PngFilter::kAdaptive))
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("min", [](const std::vector<double>& v) {
      return *std::min_element(v.begin(), v.end());
    });

}  // namespace
