// Avatar loading: velto's parse + validation + parallel image decoding
// against tinygltf's own LoadBinaryFromMemory with its stock image decoding
// (stb_image, which Debian's libtinygltf links), on the same bytes; and the
// importer's goals, each measured side by side within every iteration on the
// small sample, the large sample and each corpus avatar (VELTO_CORPUS_DIR
// overrides where the corpus is looked for).
//
// Every ratio is velto's cost over its floor, the floor named after "over_"
// (lower is better); a goal is printed beside it, as RATIO_goal, only where
// it applies:
//   Goal1  over_tinygltf: parse and build (pictures not decoded) over
//          tinygltf's LoadBinaryFromMemory alone (pictures kept encoded);
//          goal at most 1.3.
//   Goal2  over_2file_rgba: peak resident memory of a whole load in a fresh
//          process over twice the file plus the decoded RGBA; goal at most
//          1, for files of 8 MiB and more. Below that a fixed mebibyte or so
//          of the load's own (scene, parser, threads) is most of the peak,
//          and only the figures are printed.
//   Goal34 the decode plan (threads from the pixel counts, largest picture
//          first); over_parse_longest: a full load (parse, build, decode on
//          as many threads as there are cores) over the longest single
//          picture's decode plus parse and build; decode_over_longest: the
//          spread decode, timed inside that load, over the longest picture
//          alone. Where that picture takes under 1 ms, starting the threads
//          is most of what is timed: there only over_parse_longest is
//          printed, without its goal, which is at most 1.15 where there is
//          a core for each large picture.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "controller/default_scene.h"
#include "platform/base/image.h"
#include "platform/base/log.h"
#include "platform/scene/runtime.h"
#include "platform/scene/scene.h"
#include "platform/store/preferences.h"
#include "platform/vrm/vrm_document.h"
#include "platform/vrm/vrm_import.h"
#include "testing/sample_avatar.h"

namespace {

const std::vector<uint8_t>& Avatar(int64_t which) {
  if (which == 0) {
    static const std::vector<uint8_t> small = velto::testing::MakeSampleAvatar();
    return small;
  }
  static const std::vector<uint8_t> large =
      velto::testing::MakeSampleAvatar(velto::testing::LargeSampleAvatarOptions());
  return large;
}

void Label(benchmark::State& state) {
  const auto& bytes = Avatar(state.range(0));
  state.SetLabel(std::string(state.range(0) == 0 ? "sample " : "large ") +
                 std::to_string(bytes.size() / 1024) + " KiB");
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_VeltoParseAndDecode(benchmark::State& state) {
  const auto& bytes = Avatar(state.range(0));
  const int threads = int(state.range(1));
  for (auto _ : state) {
    velto::VrmDocument doc = velto::ParseVrm(bytes.data(), bytes.size());
    velto::DecodeVrmImages(doc, threads);
    benchmark::DoNotOptimize(doc.images.data());
  }
  Label(state);
}

void BM_VeltoParseOnly(benchmark::State& state) {
  const auto& bytes = Avatar(state.range(0));
  for (auto _ : state) {
    velto::VrmDocument doc = velto::ParseVrm(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(doc.meshes.data());
  }
  Label(state);
}

void BM_TinygltfStockLoad(benchmark::State& state) {
  const auto& bytes = Avatar(state.range(0));
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;  // default image loader: stb_image decodes
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                     static_cast<unsigned int>(bytes.size()))) {
      state.SkipWithError(err.c_str());
      break;
    }
    benchmark::DoNotOptimize(model.images.data());
  }
  Label(state);
}

bool KeepBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
               const unsigned char* bytes, int size, void*) {
  image->image.assign(bytes, bytes + size);
  image->as_is = true;
  return true;
}

// tinygltf's parse alone, images kept encoded: the floor under velto's parse.
void BM_TinygltfNoDecode(benchmark::State& state) {
  const auto& bytes = Avatar(state.range(0));
  for (auto _ : state) {
    tinygltf::TinyGLTF loader;
    loader.SetImageLoader(&KeepBytes, nullptr);
    tinygltf::Model model;
    std::string err, warn;
    if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                     static_cast<unsigned int>(bytes.size()))) {
      state.SkipWithError(err.c_str());
      break;
    }
    benchmark::DoNotOptimize(model.images.data());
  }
  Label(state);
}

// The module's whole load: the LoadVrm command (read, parse, decode,
// import, register) and the next frame, whose VRMAnimator builds the rig and
// calls setAnimator (outlines off, meshes shown, success event).
void BM_LoadVrmToSetAnimator(benchmark::State& state) {
  struct Module {
    std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
    std::unique_ptr<velto::Runtime> runtime;
    Module() {
      velto::SetPreferenceStore(store.get());
      runtime = std::make_unique<velto::Runtime>();
      SDKVelto::BuildDefaultScene(*runtime);
      runtime->Frame(0.02);
    }
  };
  static Module module;
  const auto& bytes = Avatar(state.range(0));
  const std::string path = "/tmp/velto_bench_" + std::to_string(getpid()) + ".vrm";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  velto::CapturedLog quiet;
  for (auto _ : state) {
    module.runtime->Post("MainController", "LoadVrm", path);
    module.runtime->Frame(0.02);
    module.runtime->Frame(0.02);
  }
  if (!quiet.errors().empty()) state.SkipWithError(quiet.errors().front().c_str());
  std::remove(path.c_str());
  Label(state);
}

// ---------------------------------------------------------------------------
// The goals, per avatar.

struct NamedAvatar {
  std::string name;
  std::vector<uint8_t> bytes;
};

const std::vector<NamedAvatar>& GoalAvatars() {
  static const std::vector<NamedAvatar> avatars = [] {
    std::vector<NamedAvatar> out;
    out.push_back({"sample", Avatar(0)});
    out.push_back({"large", Avatar(1)});
    const char* env = std::getenv("VELTO_CORPUS_DIR");
    const std::filesystem::path dir =
        std::filesystem::path(env && *env ? env : VELTO_CORPUS_DIR) / "vrm";
    std::error_code ec;
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& path : files) {
      std::ifstream in(path, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      try {
        (void)velto::ParseVrm(bytes.data(), bytes.size());
      } catch (const std::exception&) {
        continue;  // not a VRM avatar (a plain glTF file)
      }
      out.push_back({path.stem().string(), std::move(bytes)});
    }
    return out;
  }();
  return avatars;
}

double NowMs() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
  return CPU_COUNT(&set);
}

bool TinygltfKeepEncoded(const std::vector<uint8_t>& bytes) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&KeepBytes, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  const bool ok = loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                              static_cast<unsigned int>(bytes.size()));
  benchmark::DoNotOptimize(model.images.data());
  return ok;
}

void LabelAvatar(benchmark::State& state, const NamedAvatar& a) {
  state.SetLabel(a.name + " " + std::to_string(a.bytes.size() / 1024) + " KiB");
}

// Goal 1: velto's parse and build against tinygltf's load, alternately.
void Goal1(benchmark::State& state, const NamedAvatar* a) {
  double velto_ms = 0, tinygltf_ms = 0;
  for (auto _ : state) {
    const double t0 = NowMs();
    velto::VrmDocument doc = velto::ParseVrm(a->bytes.data(), a->bytes.size());
    benchmark::DoNotOptimize(doc.meshes.data());
    const double t1 = NowMs();
    if (!TinygltfKeepEncoded(a->bytes)) {
      state.SkipWithError("tinygltf refused the file");
      break;
    }
    const double t2 = NowMs();
    velto_ms += t1 - t0;
    tinygltf_ms += t2 - t1;
  }
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["velto_ms"] = velto_ms / n;
  state.counters["tinygltf_ms"] = tinygltf_ms / n;
  state.counters["over_tinygltf"] = tinygltf_ms > 0 ? velto_ms / tinygltf_ms : 0;
  state.counters["over_tinygltf_goal"] = 1.3;
  LabelAvatar(state, *a);
}

// Below this the spread decode is mostly its threads' start.
constexpr double kTimedDecodeMs = 1;

// Goals 3 and 4: per iteration, parse and build alone, each picture's
// decode alone, and the full load (parse, build, parallel decode).
void Goal34(benchmark::State& state, const NamedAvatar* a) {
  const int cores = Cores();
  const velto::VrmDocument probe = velto::ParseVrm(a->bytes.data(), a->bytes.size());
  const size_t workers = velto::PlanVrmImageDecode(probe, cores);
  uint64_t pixels = 0;
  size_t large = 0;
  for (const velto::VrmImage& img : probe.images) {
    const uint64_t p = velto::PeekImageSize(img.encoded.data(), img.encoded.size()).pixels();
    pixels += p;
    large += p >= (uint64_t{1} << 18) ? 1 : 0;
  }
  double parse_ms = 0, longest_ms = 0, serial_ms = 0, full_ms = 0, spread_ms = 0;
  for (auto _ : state) {
    const double t0 = NowMs();
    velto::VrmDocument doc = velto::ParseVrm(a->bytes.data(), a->bytes.size());
    const double t1 = NowMs();
    double longest = 0;
    for (const velto::VrmImage& img : doc.images) {
      const double s = NowMs();
      velto::Image decoded = velto::DecodeImage(img.encoded.data(), img.encoded.size());
      benchmark::DoNotOptimize(decoded.rgba.data());
      const double d = NowMs() - s;
      longest = std::max(longest, d);
      serial_ms += d;
    }
    const double t2 = NowMs();
    velto::VrmDocument full = velto::ParseVrm(a->bytes.data(), a->bytes.size());
    const double t3 = NowMs();
    velto::DecodeVrmImages(full, cores);
    benchmark::DoNotOptimize(full.images.data());
    const double t4 = NowMs();
    parse_ms += t1 - t0;
    longest_ms += longest;
    full_ms += t4 - t2;
    // The load's own decode, not the difference of two parses.
    spread_ms += t4 - t3;
  }
  const double n = double(std::max<int64_t>(state.iterations(), 1));
  state.counters["cores"] = cores;
  state.counters["pictures"] = double(probe.images.size());
  state.counters["large_pics"] = double(large);  // 256 Ki pixels or more
  state.counters["Mpixels"] = double(pixels) / 1e6;
  state.counters["threads"] = double(workers);
  state.counters["parse_ms"] = parse_ms / n;
  state.counters["longest_ms"] = longest_ms / n;
  state.counters["serial_dec_ms"] = serial_ms / n;
  state.counters["full_ms"] = full_ms / n;
  state.counters["decode_ms"] = spread_ms / n;
  state.counters["over_parse_longest"] = full_ms / std::max(parse_ms + longest_ms, 1e-9);
  if (longest_ms / n >= kTimedDecodeMs) {
    if (large > 0 && size_t(cores) >= large) state.counters["over_parse_longest_goal"] = 1.15;
    // How near the spread decode comes to the longest picture alone.
    state.counters["decode_over_longest"] = spread_ms / longest_ms;
  }
  LabelAvatar(state, *a);
}

long StatusKiB(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Goal 2: the peak resident memory of a load, measured in a fresh run of
// this program (no heap left over from other benchmarks) whose high-water
// mark is reset just before the load, less what it held before. Two orders:
// the module's LoadVrm (file read, VRM data, importer, load, and only then
// the file's bytes disposed) and LoadVrmFile (the file's bytes disposed
// before the pictures decode). The run is this program again, told the
// order and the file by VELTO_BENCH_PEAK_LOAD ("module:PATH" or
// "file:PATH"): it prints the KiB and exits before any benchmark is set up.
[[maybe_unused]] const bool kPeakLoadChild = [] {
  const char* arg = std::getenv("VELTO_BENCH_PEAK_LOAD");
  if (arg == nullptr || *arg == 0) return false;
  const std::string order_and_path = arg;
  const bool module_order = order_and_path.rfind("module:", 0) == 0;
  const std::string path = order_and_path.substr(order_and_path.find(':') + 1);
  long result = -1;
  {
    velto::Scene scene;
    const long before = StatusKiB("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    try {
      if (module_order) {
        velto::GltfData gltf = velto::ParseGltfFile(path);
        velto::VrmImporter importer(velto::BuildVrmDataInPlace(gltf));
        velto::LoadedVrm loaded = importer.LoadSync(scene, gltf);
        gltf.Dispose();
        importer.Dispose();
      } else {
        velto::LoadedVrm loaded = velto::LoadVrmFile(path, scene);
      }
      result = StatusKiB("VmHWM") - before;
    } catch (const std::exception&) {
    }
  }
  std::printf("%ld\n", result);
  std::fflush(stdout);
  _exit(result < 0 ? 1 : 0);
}();

// Files from this size on are held to the memory goal.
constexpr size_t kMemoryGoalFileBytes = size_t{8} << 20;

void Goal2(benchmark::State& state, const NamedAvatar* a, bool module_order) {
  const std::string path = "/tmp/velto_bench_mem_" + std::to_string(getpid()) + ".vrm";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(a->bytes.data()),
             static_cast<std::streamsize>(a->bytes.size()));
  velto::VrmDocument doc = velto::ParseVrm(a->bytes.data(), a->bytes.size());
  velto::DecodeVrmImages(doc, 1);
  double rgba = 0;
  for (const velto::VrmImage& img : doc.images) rgba += double(img.rgba.size());
  doc = {};
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = std::string("VELTO_BENCH_PEAK_LOAD='") +
                              (module_order ? "module:" : "file:") + path + "' '" + self + "'";
  double peak = 0;
  for (auto _ : state) {
    FILE* child = popen(command.c_str(), "r");
    long kib = -1;
    if (child == nullptr || std::fscanf(child, "%ld", &kib) != 1) kib = -1;
    if (child != nullptr && pclose(child) != 0) kib = -1;
    if (kib < 0) {
      state.SkipWithError("the measuring run failed");
      break;
    }
    peak = double(kib) * 1024;
  }
  std::remove(path.c_str());
  const double file = double(a->bytes.size());
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["file_MiB"] = file / (1 << 20);
  state.counters["rgba_MiB"] = rgba / (1 << 20);
  if (a->bytes.size() >= kMemoryGoalFileBytes) {
    state.counters["over_2file_rgba"] = peak / (2 * file + rgba);
    state.counters["over_2file_rgba_goal"] = 1;
  }
  LabelAvatar(state, *a);
}

[[maybe_unused]] const bool kGoalsRegistered = [] {
  for (const NamedAvatar& a : GoalAvatars()) {
    benchmark::RegisterBenchmark(("Goal1_ParseBuildVsTinygltf/" + a.name).c_str(), Goal1, &a)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
    for (const bool module_order : {true, false}) {
      const std::string name = std::string("Goal2_PeakMemory") +
                               (module_order ? "_ModuleLoadVrm/" : "_LoadVrmFile/") + a.name;
      benchmark::RegisterBenchmark(name.c_str(), Goal2, &a, module_order)
          ->Iterations(1)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
    benchmark::RegisterBenchmark(("Goal34_FullLoadVsLongestPicture/" + a.name).c_str(), Goal34, &a)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  return true;
}();

BENCHMARK(BM_LoadVrmToSetAnimator)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinygltfNoDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TinygltfStockLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeltoParseOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VeltoParseAndDecode)
    ->Args({0, 1})
    ->Args({0, 4})
    ->Args({1, 1})
    ->Args({1, 4})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
