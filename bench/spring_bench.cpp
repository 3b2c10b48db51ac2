// Spring bones on a stress avatar: the large sample avatar with strands of
// hair hung from its head in code (ten joints a strand, 1,000 joints at
// most) and 20 colliders on the head, neck, chest and shoulders, each joint
// colliding with all of them: placed so that most strands press on them
// (about 0.6 pushes a joint each step), or moved far off, so that every
// test misses. Side by side with the floor: one pass that recomputes the
// world transform of every node of the same avatar. The per-joint, per-pair
// and per-node times are counters (seconds, so "n" is ns); heap allocations
// per step are counted.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/anim/humanoid.h"
#include "platform/anim/spring_bones.h"
#include "platform/vrm/vrm_import.h"
#include "support/counting_allocator.h"
#include "testing/sample_avatar.h"

namespace velto {
namespace {

constexpr int kStrandJoints = 10;
constexpr int kMostJoints = 1000;
constexpr int kColliders = 20;

struct Stress {
  Scene scene;
  LoadedVrm vrm;
  Transform* head = nullptr;
  std::vector<Transform*> strands;  // each strand's first node
  std::vector<Transform*> nodes;    // the avatar's and the hair's, parents first
  std::vector<SpringColliderDesc> colliders;

  Stress() {
    const std::vector<uint8_t> bytes =
        testing::MakeSampleAvatar(testing::LargeSampleAvatarOptions());
    vrm = ImportVrm(ParseVrm(bytes.data(), bytes.size()), scene);
    const auto* skeleton = vrm.root()->GetComponent<HumanoidSkeleton>();
    head = skeleton->GetBoneTransform(HumanBone::head);
    // Strands all round the back and sides of the head, hanging down.
    for (int s = 0; s < kMostJoints / kStrandJoints; ++s) {
      const float around = 3.14159265f * (0.2f + 1.6f * static_cast<float>(s) / 100.0f);
      Transform* parent = head;
      for (int j = 0; j < kStrandJoints; ++j) {
        GameObject* o = scene.CreateObject("Hair" + std::to_string(s) + "_" + std::to_string(j));
        o->SetParent(parent->gameObject(), false);
        o->transform()->SetLocalPosition(
            j == 0 ? Vector3{0.09f * std::cos(around), 0.1f, -0.09f * std::sin(around)}
                   : Vector3{0, -0.03f, -0.004f});
        parent = o->transform();
        if (j == 0) strands.push_back(parent);
      }
    }
    const HumanBone on[] = {HumanBone::head,  HumanBone::neck,         HumanBone::upperChest,
                            HumanBone::chest, HumanBone::leftShoulder, HumanBone::rightShoulder};
    for (int c = 0; c < kColliders; ++c) {
      SpringColliderDesc d;
      d.node = skeleton->GetBoneTransform(on[c % 6]);
      d.shape = c % 5 < 3 ? SpringColliderShape::kSphere : SpringColliderShape::kCapsule;
      const float a = static_cast<float>(c) * 0.9f;
      d.offset = {0.06f * std::cos(a), 0.04f + 0.01f * static_cast<float>(c % 3),
                  0.06f * std::sin(a)};
      d.tail = d.offset + Vector3{0.08f, -0.02f, 0};
      d.radius = 0.04f + 0.005f * static_cast<float>(c % 4);
      colliders.push_back(d);
    }
    Collect(vrm.root()->transform());
  }
  void Collect(Transform* t) {
    nodes.push_back(t);
    for (GameObject* c : t->gameObject()->children()) Collect(c->transform());
  }
  enum class Colliders { kNone, kTouching, kApart };
  SpringBoneDesc Describe(int joints, Colliders mode) const {
    const bool withColliders = mode != Colliders::kNone;
    SpringBoneDesc d;
    SpringJointSettings s;
    s.stiffness = 1.5f;
    s.dragForce = 0.3f;
    s.gravityPower = 0.5f;
    s.hitRadius = 0.01f;
    if (withColliders) {
      d.colliders = colliders;
      if (mode == Colliders::kApart) {
        for (SpringColliderDesc& c : d.colliders) {
          c.offset.z += 10;
          c.tail.z += 10;
        }
      }
      d.colliderGroups.push_back({"body", {}});
      for (int c = 0; c < kColliders; ++c) d.colliderGroups[0].colliders.push_back(c);
    }
    for (int s0 = 0; s0 < joints / kStrandJoints; ++s0) {
      SpringChainDesc chain;
      chain.name = "strand";
      AppendJointTree(chain, strands[static_cast<size_t>(s0)], s, kStrandJoints);
      if (withColliders) chain.colliderGroups = {0};
      d.chains.push_back(std::move(chain));
    }
    return d;
  }
};

Stress& TheStress() {
  static Stress s;
  return s;
}

void Springs(benchmark::State& state, Stress::Colliders colliders) {
  Stress& s = TheStress();
  SpringBones springs;
  springs.Build(s.Describe(static_cast<int>(state.range(0)), colliders));
  float t = 0;
  auto step = [&] {
    t += 0.02f;
    s.head->SetLocalRotation(FromEuler(10 * std::sin(3 * t), 30 * std::sin(2 * t), 0));
    springs.Step(0.02f);
  };
  for (int i = 0; i < 50; ++i) step();
  const long before = velto_test::Allocations();
  for (auto _ : state) {
    step();
    benchmark::ClobberMemory();
  }
  state.counters["allocs_per_step"] = static_cast<double>(velto_test::Allocations() - before) /
                                      static_cast<double>(state.iterations());
  const double joints = static_cast<double>(springs.JointCount());
  const double pairs = static_cast<double>(springs.ColliderPairs());
  state.counters["joints"] = joints;

  state.counters["pairs"] = pairs;
  state.counters["per_joint"] = benchmark::Counter(
      joints, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  if (pairs > 0) {
    state.counters["per_pair"] = benchmark::Counter(
        pairs, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  }
}

void BM_SpringsWithoutColliders(benchmark::State& state) {
  Springs(state, Stress::Colliders::kNone);
}
void BM_SpringsWith20Colliders(benchmark::State& state) {
  Springs(state, Stress::Colliders::kTouching);
}
void BM_SpringsWith20CollidersApart(benchmark::State& state) {
  Springs(state, Stress::Colliders::kApart);
}
BENCHMARK(BM_SpringsWithoutColliders)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpringsWith20Colliders)->Arg(250)->Arg(500)->Arg(1000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SpringsWith20CollidersApart)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Unit(benchmark::kMicrosecond);

// The floor: every node of the stress avatar (hair included) gets its world
// transform recomputed once, as in step_bench.
void BM_WorldTransformsFloor(benchmark::State& state) {
  Stress& s = TheStress();
  Transform* root = s.nodes.front();
  for (auto _ : state) {
    root->SetLocalRotation(root->localRotation());
    for (Transform* t : s.nodes) benchmark::DoNotOptimize(t->position());
    benchmark::ClobberMemory();
  }
  const double nodes = static_cast<double>(s.nodes.size());
  state.counters["nodes"] = nodes;
  state.counters["per_node"] = benchmark::Counter(
      nodes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WorldTransformsFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace velto
