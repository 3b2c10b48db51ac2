// Avatar loading: velto's parse + validation + parallel image decoding
// against tinygltf's own LoadBinaryFromMemory with its stock image decoding
// (stb_image, which Debian's libtinygltf links), on the same bytes.
#include <benchmark/benchmark.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <fstream>
#include <memory>

#include "controller/default_scene.h"
#include "platform/base/log.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "platform/vrm/vrm_document.h"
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
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
