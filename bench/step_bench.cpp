// One fixed step with the sample avatar, tracked by realistic messages:
// the tracks, the body pass, the facial pass, the rig evaluation and the
// secondary motion, side by side with the floor, one pass that merely
// recomputes the world transform of every node of the avatar. Heap
// allocations per step are counted. The same step on the sample with its
// expression binds repeated 10,000 times, beside the sample's. With the
// corpus, the same step on Godette, whose 16 spring joints are too few to
// time alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "avatar/scene_model.h"
#include "controller/default_scene.h"
#include "controller/main_controller.h"
#include "platform/anim/animation_stage.h"
#include "platform/anim/rig.h"
#include "platform/anim/secondary_motion.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "support/counting_allocator.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"

namespace {

namespace gen = velto::testing;
using SDKVelto::MainController;

// One controller per process, as the module allows, with the sample avatar
// loaded and every part of the body tracked.
struct Module {
  std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
  std::unique_ptr<velto::Runtime> runtime;
  MainController* controller = nullptr;
  std::vector<velto::Transform*> nodes;  // the avatar's, parents before children

  Module() {
    velto::SetPreferenceStore(store.get());
    runtime = std::make_unique<velto::Runtime>();
    controller = SDKVelto::BuildDefaultScene(*runtime, {});
    Frame();
    LoadBytes(gen::MakeSampleAvatar());
  }
  void LoadBytes(const std::vector<uint8_t>& bytes) {
    const std::string path = "/tmp/velto_step_bench_" + std::to_string(getpid()) + ".vrm";
    {
      std::ofstream f(path, std::ios::binary);
      f.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    }
    Load(path);
    std::remove(path.c_str());
  }
  // Shows the avatar at path in place of the one before, tracked.
  void Load(const std::string& path) {
    runtime->Post("MainController", "LoadVrm", path);
    Frame();
    Frame();
    if (!controller->rigger) std::abort();  // no avatar: nothing to measure

    // A person facing the camera, smiling with the mouth open, both arms
    // raised and both hands half curled.
    gen::FaceParams face;
    face.yaw = 12.5f;
    face.pitch = -4.25f;
    face.mouthOpen = 0.35f;
    face.irisOffset = {0.07f, -0.02f};
    face.scores["mouthSmileLeft"] = 60;
    face.scores["mouthSmileRight"] = 60;
    gen::PoseParams pose;
    pose.leftWrist = {0.3f, -0.6f, -0.1f};
    gen::HandParams left, right;
    left.right = false;
    left.curl = right.curl = {15, 35, 40, 45, 50};
    left.rotation = right.rotation = {10, -20, 5};
    for (int i = 0; i < 30; ++i) {
      runtime->Post("MainController", "ReceiveFaceLandmark",
                    gen::ToJson(gen::MakeFaceMessage(face, 1)));
      runtime->Post("MainController", "ReceivePoseLandmark",
                    gen::ToJson(gen::MakePoseMessage(pose)));
      runtime->Post("MainController", "ReceiveLeftHandLandmark",
                    gen::ToJson(gen::MakeHandMessage(left)));
      runtime->Post("MainController", "ReceiveRightHandLandmark",
                    gen::ToJson(gen::MakeHandMessage(right)));
      Frame();
    }
    // From here on the clocks stand still, so the hands stay detected and
    // the tracks in focus: every step takes the tracked path.
    nodes.clear();
    Collect(controller->model->VrmModel()->transform());
  }
  void Frame() { runtime->Frame(runtime->FixedDeltaTime()); }
  void Collect(velto::Transform* t) {
    nodes.push_back(t);
    for (velto::GameObject* c : t->gameObject()->children()) Collect(c->transform());
  }
};
Module& TheModule() {
  static Module module;
  return module;
}

// What the fixed step runs while an avatar is shown, then the rig and the
// secondary motion.
void OneStep(Module& m) {
  m.controller->UpdateModel();
  m.controller->AnimateModel();
  velto::EvaluateAnimation(m.runtime->scene(), m.runtime->FixedDeltaTime());
}

void BM_FixedStep(benchmark::State& state) {
  Module& m = TheModule();
  OneStep(m);  // the first step may size what later steps reuse
  const int64_t before = velto_test::Allocations();
  for (auto _ : state) {
    OneStep(m);
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_step"] = static_cast<double>(velto_test::Allocations() - before) /
                                      static_cast<double>(state.iterations());
  state.counters["nodes"] = static_cast<double>(m.nodes.size());
  const auto* motion = m.controller->model->VrmModel()->GetComponent<velto::SecondaryMotion>();
  state.counters["spring_joints"] =
      motion ? static_cast<double>(motion->springBones().JointCount()) : 0;
}

double SecondsPerStep(Module& m, int steps) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < steps; ++i) OneStep(m);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / steps;
}

// The sample written with every expression's binds 10,000 times over (a
// file that repeats itself), its step beside the sample's own, timed just
// before in the same run: vs_sample is their ratio. The binds merge at load,
// so the two should cost about the same. It replaces the sample.
void BM_FixedStepRepeatedBinds(benchmark::State& state) {
  Module& m = TheModule();
  m.LoadBytes(gen::MakeSampleAvatar());
  OneStep(m);
  const double sample = SecondsPerStep(m, 500);
  gen::SampleAvatarOptions repeated;
  repeated.bind_copies = 10000;
  m.LoadBytes(gen::MakeSampleAvatar(repeated));
  OneStep(m);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    OneStep(m);
    benchmark::ClobberMemory();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["sample_step_us"] = sample * 1e6;
  state.counters["vs_sample"] = seconds / static_cast<double>(state.iterations()) / sample;
}

std::string GodettePath() {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  return std::string(env && *env ? env : VELTO_CORPUS_DIR) + "/vrm/Godette_vrm_v4.vrm";
}

// The same step on Godette; it replaces the sample, so it runs last.
void BM_FixedStepGodette(benchmark::State& state) {
  Module& m = TheModule();
  m.Load(GodettePath());
  BM_FixedStep(state);
}

// The passes alone, without the rig evaluation.
void BM_PassesOnly(benchmark::State& state) {
  Module& m = TheModule();
  for (auto _ : state) {
    m.controller->UpdateModel();
    m.controller->AnimateModel();
    benchmark::ClobberMemory();
  }
}

void BM_RigEvaluationOnly(benchmark::State& state) {
  Module& m = TheModule();
  for (auto _ : state) {
    velto::EvaluateRigs(m.runtime->scene(), m.runtime->FixedDeltaTime());
    benchmark::ClobberMemory();
  }
}

// The floor: every node of the avatar gets its world transform recomputed
// once (the root's change makes them all stale, then each is read, parents
// first).
void BM_WorldTransformsFloor(benchmark::State& state) {
  Module& m = TheModule();
  velto::Transform* root = m.nodes.front();
  for (auto _ : state) {
    root->SetLocalRotation(root->localRotation());
    for (velto::Transform* t : m.nodes) benchmark::DoNotOptimize(t->position());
    benchmark::ClobberMemory();
  }
  state.counters["nodes"] = static_cast<double>(m.nodes.size());
}

BENCHMARK(BM_FixedStep);
BENCHMARK(BM_PassesOnly);
BENCHMARK(BM_RigEvaluationOnly);
BENCHMARK(BM_WorldTransformsFloor);
BENCHMARK(BM_FixedStepRepeatedBinds);
const bool kGodette = std::ifstream(GodettePath()).good() &&
                      benchmark::RegisterBenchmark("BM_FixedStepGodette", BM_FixedStepGodette);

}  // namespace
