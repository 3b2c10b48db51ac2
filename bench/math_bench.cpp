// The math operations on inputs like the ones the solvers and tracks see:
// head and finger rotations within a few tens of degrees, arm directions,
// eased expression values. Each case runs over a small ring of inputs so
// the branch predictor cannot learn a single value.
#include <benchmark/benchmark.h>

#include <array>
#include <cstddef>

#include "math/mathf.h"
#include "math/quaternion.h"
#include "math/vector.h"

namespace {

constexpr size_t kRing = 64;

struct Inputs {
  std::array<velto::Vector3, kRing> euler, dirs;
  std::array<velto::Quaternion, kRing> rots;
  std::array<float, kRing> values;

  Inputs() {
    unsigned s = 12345;
    auto next = [&s] {
      s = s * 1664525u + 1013904223u;
      return static_cast<float>(s >> 8) / static_cast<float>(1u << 24);  // [0, 1)
    };
    for (size_t i = 0; i < kRing; ++i) {
      euler[i] = {next() * 60 - 30, next() * 90 - 45, next() * 40 - 20};
      rots[i] = velto::FromEuler(euler[i]);
      dirs[i] = {next() * 2 - 1, next() * 2 - 1, next() * 0.5f + 0.2f};
      values[i] = next();
    }
  }
};

const Inputs& In() {
  static const Inputs in;
  return in;
}

void BM_FromEuler(benchmark::State& state) {
  const Inputs& in = In();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velto::FromEuler(in.euler[i++ % kRing]));
  }
}
BENCHMARK(BM_FromEuler);

void BM_ToEuler(benchmark::State& state) {
  const Inputs& in = In();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velto::ToEuler(in.rots[i++ % kRing]));
  }
}
BENCHMARK(BM_ToEuler);

// The track update: current eases toward the latest sample.
void BM_Slerp(benchmark::State& state) {
  const Inputs& in = In();
  size_t i = 0;
  velto::Quaternion current = velto::Quaternion::Identity();
  for (auto _ : state) {
    current = velto::Slerp(current, in.rots[i++ % kRing], 0.45f);
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(BM_Slerp);

void BM_LookRotation(benchmark::State& state) {
  const Inputs& in = In();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(velto::LookRotation(in.dirs[i++ % kRing], velto::Vector3::Up()));
  }
}
BENCHMARK(BM_LookRotation);

void BM_RotateVector(benchmark::State& state) {
  const Inputs& in = In();
  size_t i = 0;
  for (auto _ : state) {
    size_t k = i++ % kRing;
    benchmark::DoNotOptimize(in.rots[k] * in.dirs[k]);
  }
}
BENCHMARK(BM_RotateVector);

void BM_QuaternionProduct(benchmark::State& state) {
  const Inputs& in = In();
  size_t i = 0;
  for (auto _ : state) {
    size_t k = i++ % kRing;
    benchmark::DoNotOptimize(in.rots[k] * in.rots[(k + 1) % kRing]);
  }
}
BENCHMARK(BM_QuaternionProduct);

void BM_SlerpVector(benchmark::State& state) {
  const Inputs& in = In();
  size_t i = 0;
  velto::Vector3 offset{0, -0.3f, 0};
  for (auto _ : state) {
    offset = velto::SlerpVector(offset, in.dirs[i++ % kRing] * 0.3f, 0.45f);
    benchmark::DoNotOptimize(offset);
  }
}
BENCHMARK(BM_SlerpVector);

// The eyelid pass: from rest every step, no speed limit.
void BM_SmoothDamp(benchmark::State& state) {
  const Inputs& in = In();
  size_t i = 0;
  float current = 0;
  for (auto _ : state) {
    float velocity = 0;
    current = velto::SmoothDamp(current, in.values[i++ % kRing], velocity, 0.033f, velto::kInfinity,
                                0.02f);
    benchmark::DoNotOptimize(current);
  }
}
BENCHMARK(BM_SmoothDamp);

}  // namespace
