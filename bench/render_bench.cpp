// One 720x1280 frame of an avatar offscreen (GPU skinning, active morph
// targets, its materials as they ask, outlines, a background picture and a
// sticker) against its floor: the same triangles with a flat unlit shader into
// the same framebuffer. Both include reading the frame back. Three avatars:
// the sample avatar, the large sample avatar (vertex-heavy) and Godette from
// the corpus (unlit and metallic-roughness materials; skipped when absent).
// Compare the frames/s counters of one run: the goals are the sample avatar
// within 2x of its floor and the large one within 3x. cpu_ms is the process's
// CPU time per frame over all threads.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene.h"
#include "platform/vrm/vrm_import.h"
#include "render/offscreen_renderer.h"
#include "testing/sample_avatar.h"

namespace {

enum class Avatar { kSample, kLarge, kGodette };

std::string GodettePath() {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  const std::filesystem::path dir = env && *env ? env : VELTO_CORPUS_DIR;
  return (dir / "vrm" / "Godette_vrm_v4.vrm").string();
}

// CPU time of the whole process, the driver's rasteriser threads included:
// per frame, the work done, which the machine's load does not stretch.
double ProcessCpuMs() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// One renderer for every avatar, so they draw into the same framebuffer.
velto::OffscreenRenderer& Renderer() {
  static velto::OffscreenRenderer renderer(720, 1280);
  return renderer;
}

struct Fixture {
  velto::Scene scene;
  velto::LoadedVrm avatar;
  velto::Camera* camera = nullptr;
  velto::Overlays overlays;

  explicit Fixture(Avatar which) {
    velto::VrmImportOptions import;
    import.showMeshes = true;
    if (which == Avatar::kGodette) {
      velto::GltfData data = velto::ParseGltfFile(GodettePath());
      avatar = velto::ImportVrm(velto::BuildVrmData(data), scene, import);
    } else {
      velto::GltfData data{velto::testing::MakeSampleAvatar(
          which == Avatar::kLarge ? velto::testing::LargeSampleAvatarOptions()
                                  : velto::testing::SampleAvatarOptions{})};
      avatar = velto::ImportVrm(velto::BuildVrmData(data), scene, import);
    }
    auto* expressions = avatar.root()->GetComponent<velto::ExpressionController>();
    expressions->SetValue("Joy", 0.6f);
    expressions->SetValue("A", 0.4f);
    expressions->SetValue("Blink_L", 1.0f);
    // The sample avatars' head is at 1.48; another avatar is framed alike by
    // its own head's height.
    auto* skeleton = avatar.root()->GetComponent<velto::HumanoidSkeleton>();
    const velto::Transform* head = skeleton->GetBoneTransform(velto::HumanBone::head);
    const float k = which == Avatar::kGodette && head ? head->position().y / 1.48f : 1.0f;
    camera = scene.CreateObject("Main Camera")->AddComponent<velto::Camera>();
    camera->SetRotation(velto::FromEuler(0, 180, 0));
    camera->SetPosition({0, 1.0f * k, 3.2f * k});
    camera->SetFieldOfView(40);
    auto background = std::make_shared<velto::Texture>(720, 1280);
    auto sticker = std::make_shared<velto::Texture>(200, 100);
    overlays.behind.push_back({background, {0, 0}, {720, 1280}});
    overlays.front.push_back({sticker, {260, 900}, {220, 120}});
    // Uploads and the driver's shader compiles happen on first use: not per frame.
    velto::OffscreenRenderer& r = Renderer();
    for (bool flat : {false, true}) {
      r.settings().flatUnlit = flat;
      r.RenderScene(scene, *camera, overlays);
    }
  }
};

Fixture& Shared(Avatar which) {
  switch (which) {
    case Avatar::kSample: {
      static Fixture f(Avatar::kSample);
      return f;
    }
    case Avatar::kLarge: {
      static Fixture f(Avatar::kLarge);
      return f;
    }
    case Avatar::kGodette:
      break;
  }
  static Fixture f(Avatar::kGodette);
  return f;
}

void Frame(benchmark::State& state, Avatar which, bool flat) {
  if (which == Avatar::kGodette && !std::filesystem::exists(GodettePath())) {
    state.SkipWithError(("no " + GodettePath()).c_str());
    return;
  }
  Fixture* f = nullptr;
  try {
    f = &Shared(which);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  velto::OffscreenRenderer& r = Renderer();
  r.settings().flatUnlit = flat;
  float angle = 0;
  auto* skeleton = f->avatar.root()->GetComponent<velto::HumanoidSkeleton>();
  velto::Transform* head = skeleton->GetBoneTransform(velto::HumanBone::head);
  const double cpu0 = ProcessCpuMs();
  for (auto _ : state) {
    // A moving pose, so the bone matrices change every frame as in the player.
    angle = angle > 20 ? -20 : angle + 1;
    head->SetLocalRotation(velto::FromEuler(0, angle, 0));
    const velto::Image& img = r.RenderScene(f->scene, *f->camera, f->overlays);
    benchmark::DoNotOptimize(img.rgba.data());
  }
  state.counters["cpu_ms"] = (ProcessCpuMs() - cpu0) / static_cast<double>(state.iterations());
  const velto::RenderStats& s = r.sceneRenderer().lastStats();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["triangles"] = static_cast<double>(s.triangles);
  state.counters["draws"] = static_cast<double>(s.drawCalls);
  state.counters["morphs"] = static_cast<double>(s.activeMorphs);
  state.SetLabel(r.glRenderer() + ", " + std::to_string(r.samples()) + "x MSAA");
}

void BM_RenderFrame_Avatar(benchmark::State& state) { Frame(state, Avatar::kSample, false); }
void BM_RenderFrame_FlatFloor(benchmark::State& state) { Frame(state, Avatar::kSample, true); }
void BM_RenderFrame_LargeAvatar(benchmark::State& state) { Frame(state, Avatar::kLarge, false); }
void BM_RenderFrame_LargeFlatFloor(benchmark::State& state) { Frame(state, Avatar::kLarge, true); }
void BM_RenderFrame_Godette(benchmark::State& state) { Frame(state, Avatar::kGodette, false); }
void BM_RenderFrame_GodetteFlatFloor(benchmark::State& state) {
  Frame(state, Avatar::kGodette, true);
}

BENCHMARK(BM_RenderFrame_Avatar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrame_FlatFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrame_LargeAvatar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrame_LargeFlatFloor)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrame_Godette)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrame_GodetteFlatFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
