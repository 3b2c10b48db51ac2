// One 720x1280 frame of the sample avatar offscreen (GPU skinning, active
// morph targets, toon shading, outlines, a background picture and a sticker)
// against the floor: the same triangles with a flat unlit shader into the
// same framebuffer. Both include reading the frame back. Compare the two
// frames/s counters of one run; the goal is within 3x of the floor.
#include <benchmark/benchmark.h>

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

struct Fixture {
  velto::Scene scene;
  velto::LoadedVrm avatar;
  velto::Camera* camera = nullptr;
  std::unique_ptr<velto::OffscreenRenderer> renderer;
  velto::Overlays overlays;

  Fixture() {
    velto::GltfData data{velto::testing::MakeSampleAvatar()};
    velto::VrmImportOptions import;
    import.showMeshes = true;
    avatar = velto::ImportVrm(velto::BuildVrmData(data), scene, import);
    auto* expressions = avatar.root()->GetComponent<velto::ExpressionController>();
    expressions->SetValue("Joy", 0.6f);
    expressions->SetValue("A", 0.4f);
    expressions->SetValue("Blink_L", 1.0f);
    camera = scene.CreateObject("Main Camera")->AddComponent<velto::Camera>();
    camera->SetRotation(velto::FromEuler(0, 180, 0));
    camera->SetPosition({0, 1.0f, 3.2f});
    camera->SetFieldOfView(40);
    renderer = std::make_unique<velto::OffscreenRenderer>(720, 1280);
    auto background = std::make_shared<velto::Texture>(720, 1280);
    auto sticker = std::make_shared<velto::Texture>(200, 100);
    overlays.behind.push_back({background, {0, 0}, {720, 1280}});
    overlays.front.push_back({sticker, {260, 900}, {220, 120}});
    // Uploads and the driver's shader compiles happen on first use: not per frame.
    for (bool flat : {false, true}) {
      renderer->settings().flatUnlit = flat;
      renderer->RenderScene(scene, *camera, overlays);
    }
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void Frame(benchmark::State& state, bool flat) {
  Fixture* f = nullptr;
  try {
    f = &Shared();
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
    return;
  }
  f->renderer->settings().flatUnlit = flat;
  float angle = 0;
  auto* skeleton = f->avatar.root()->GetComponent<velto::HumanoidSkeleton>();
  velto::Transform* head = skeleton->GetBoneTransform(velto::HumanBone::head);
  for (auto _ : state) {
    // A moving pose, so the bone matrices change every frame as in the player.
    angle = angle > 20 ? -20 : angle + 1;
    head->SetLocalRotation(velto::FromEuler(0, angle, 0));
    const velto::Image& img = f->renderer->RenderScene(f->scene, *f->camera, f->overlays);
    benchmark::DoNotOptimize(img.rgba.data());
  }
  const velto::RenderStats& s = f->renderer->sceneRenderer().lastStats();
  state.counters["fps"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["triangles"] = static_cast<double>(s.triangles);
  state.counters["draws"] = static_cast<double>(s.drawCalls);
  state.counters["morphs"] = static_cast<double>(s.activeMorphs);
  state.SetLabel(f->renderer->glRenderer() + ", " + std::to_string(f->renderer->samples()) +
                 "x MSAA");
}

void BM_RenderFrame_Avatar(benchmark::State& state) { Frame(state, false); }
void BM_RenderFrame_FlatFloor(benchmark::State& state) { Frame(state, true); }

BENCHMARK(BM_RenderFrame_Avatar)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RenderFrame_FlatFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
