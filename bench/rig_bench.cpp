// One rig evaluation of the sample avatar (an override per humanoid bone, two
// arm IKs, three follow constraints) against one pass that merely recomputes
// every avatar node's world transform. Both in microseconds, side by side.
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/anim/humanoid.h"
#include "platform/anim/rig.h"
#include "platform/vrm/vrm_import.h"
#include "testing/sample_avatar.h"
#include "testing/sample_rig.h"

namespace velto {
namespace {

struct Avatar {
  Scene scene;
  LoadedVrm vrm;
  testing::SampleRig rig;

  Avatar() {
    const std::vector<uint8_t> bytes = testing::MakeSampleAvatar();
    vrm = ImportVrm(ParseVrm(bytes.data(), bytes.size()), scene);
    rig = testing::BuildSampleRig(scene, vrm.root());
    for (OverrideTransform* c : rig.overrides) c->rotation = {3, 4, 5};
    for (int s = 0; s < 2; ++s) {
      const Vector3 shoulder = rig.ik[s]->root->position();
      rig.ik[s]->target->SetPosition(shoulder + Vector3(s ? 0.3f : -0.3f, -0.2f, 0.1f));
      rig.ik[s]->hint->SetPosition(shoulder + Vector3(0, -0.2f, -0.3f));
    }
  }
};

Avatar& TheAvatar() {
  static Avatar a;
  return a;
}

void BM_RigEvaluation(benchmark::State& state) {
  Avatar& a = TheAvatar();
  float t = 0;
  for (auto _ : state) {
    t += 0.02f;
    a.rig.overrides[size_t(HumanBone::head)]->rotation = {10 * std::sin(t), 20 * std::cos(t), 0};
    EvaluateRigs(a.scene, 0.02f);
    benchmark::DoNotOptimize(a.rig.ik[0]->tip->position());
  }
}
BENCHMARK(BM_RigEvaluation)->Unit(benchmark::kMicrosecond);

void BM_WorldTransformsOfEveryNode(benchmark::State& state) {
  Avatar& a = TheAvatar();
  GameObject* root = a.vrm.root();
  float t = 0;
  for (auto _ : state) {
    t += 0.02f;
    // Moving the root invalidates every world placement below it.
    root->transform()->SetLocalPosition({0, 0, t * 1e-3f});
    for (const Ref<GameObject>& n : a.vrm.nodes()) {
      benchmark::DoNotOptimize(n->transform()->position());
      benchmark::DoNotOptimize(n->transform()->rotation());
    }
  }
  state.counters["nodes"] = double(a.vrm.nodes().size());
}
BENCHMARK(BM_WorldTransformsOfEveryNode)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velto
