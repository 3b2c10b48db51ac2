// One rig evaluation of the sample avatar (an override per humanoid bone, two
// arm IKs, three follow constraints) against one pass that merely recomputes
// every avatar node's world transform. Both in microseconds, side by side.
#include <benchmark/benchmark.h>

#include <cmath>

#include "platform/humanoid.h"
#include "platform/rig.h"
#include "platform/vrm/vrm_import.h"
#include "testing/sample_avatar.h"

namespace velto {
namespace {

GameObject* Child(Scene& s, GameObject* parent, const char* name) {
  GameObject* o = s.CreateObject(name);
  o->SetParent(parent);
  return o;
}

struct Avatar {
  Scene scene;
  LoadedVrm vrm;
  TwoBoneIK* ik[2] = {};
  OverrideTransform* head = nullptr;

  Avatar() {
    const std::vector<uint8_t> bytes = testing::MakeSampleAvatar();
    vrm = ImportVrm(ParseVrm(bytes.data(), bytes.size()), scene);
    GameObject* root = vrm.root();
    auto* skel = root->GetComponent<HumanoidSkeleton>();
    auto* builder = root->AddComponent<RigBuilder>();
    Rig* layers[3];
    for (Rig*& l : layers) {
      l = Child(scene, root, "layer")->AddComponent<Rig>();
      builder->layers.push_back({l, true});
    }
    for (HumanBone b : AllHumanBones()) {
      auto* c = Child(scene, layers[0]->gameObject(), "bone")->AddComponent<OverrideTransform>();
      c->constrainedObject = skel->GetBoneTransform(b);
      c->rotation = {3, 4, 5};
      if (b == HumanBone::head) head = c;
    }
    const HumanBone arms[2][3] = {
        {HumanBone::leftUpperArm, HumanBone::leftLowerArm, HumanBone::leftHand},
        {HumanBone::rightUpperArm, HumanBone::rightLowerArm, HumanBone::rightHand}};
    for (int s = 0; s < 2; ++s) {
      auto* k = Child(scene, layers[1]->gameObject(), "ik")->AddComponent<TwoBoneIK>();
      k->root = skel->GetBoneTransform(arms[s][0]);
      k->mid = skel->GetBoneTransform(arms[s][1]);
      k->tip = skel->GetBoneTransform(arms[s][2]);
      k->target = Child(scene, k->gameObject(), "target")->transform();
      k->hint = Child(scene, k->gameObject(), "hint")->transform();
      const Vector3 shoulder = k->root->position();
      k->target->SetPosition(shoulder + Vector3(s ? 0.3f : -0.3f, -0.2f, 0.1f));
      k->hint->SetPosition(shoulder + Vector3(0, -0.2f, -0.3f));
      ik[s] = k;
    }
    const std::pair<HumanBone, float> follow[3] = {
        {HumanBone::chest, 0.25f}, {HumanBone::upperChest, 0.2f}, {HumanBone::neck, 0.05f}};
    for (auto [bone, w] : follow) {
      auto* m = Child(scene, layers[2]->gameObject(), "follow")->AddComponent<MultiRotation>();
      m->constrainedObject = skel->GetBoneTransform(bone);
      m->sources.push_back({skel->GetBoneTransform(HumanBone::head), w});
      m->x = bone != HumanBone::neck;
    }
    builder->Build();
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
    a.head->rotation = {10 * std::sin(t), 20 * std::cos(t), 0};
    EvaluateRigs(a.scene, 0.02f);
    benchmark::DoNotOptimize(a.ik[0]->tip->position());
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
