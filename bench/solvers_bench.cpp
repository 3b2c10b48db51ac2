// Each solver on one realistic landmark set from the generator, side by side.
#include <benchmark/benchmark.h>

#include <vector>

#include "solvers/face_resolver.h"
#include "solvers/hand_resolver.h"
#include "solvers/pose_resolver.h"
#include "testing/landmark_generator.h"

namespace {

using namespace SDKVelto;

// The landmark set is built once before the loop, so the time is that of Solve alone, on a head
// turned about all three axes with the mouth partly open.
void BM_FaceSolve(benchmark::State& state) {
  velto::testing::FaceParams p;
  p.yaw = 12;
  p.pitch = -6;
  p.roll = 3;
  p.mouthOpen = 0.35f;
  p.irisOffset = {0.05f, 0};
  std::vector<Vector4> points = velto::testing::MakeFaceLandmarks(p);
  const HolisticLandmarks set(points);
  for (auto _ : state) benchmark::DoNotOptimize(FaceResolver::Solve(set));
  // Solve keeps a previous rotation in static state; clearing it stops this run's last pose from
  // carrying into the next run.
  FaceResolver::ResetPreviousRotationForTesting();
}
BENCHMARK(BM_FaceSolve);

// Works from named scores instead of landmarks, so its cost is measured apart from Solve's.
void BM_FaceEmotion(benchmark::State& state) {
  velto::testing::FaceParams p;
  p.scores = {{"eyeWideLeft", 2}, {"eyeWideRight", 2}};
  const auto scores = velto::testing::MakeFaceScores(p);
  for (auto _ : state) benchmark::DoNotOptimize(FaceResolver::FaceEmotion(scores));
}
BENCHMARK(BM_FaceEmotion);

void BM_PoseSolve(benchmark::State& state) {
  // Declared before the set so that it outlives it, in case the set only refers to the points.
  std::vector<Vector4> world = velto::testing::MakePoseLandmarks({}).world;
  const HolisticLandmarks set(world);
  for (auto _ : state) benchmark::DoNotOptimize(PoseResolver::SolvePose(set));
}
BENCHMARK(BM_PoseSolve);

// Times the right-hand entry point only.
void BM_HandSolve(benchmark::State& state) {
  velto::testing::HandParams p;
  p.curl = {20, 35, 50, 60, 70};
  p.spread = {0, 8, 0, -6, -12};
  p.rotation = {15, -25, 10};
  std::vector<Vector4> points = velto::testing::MakeHandLandmarks(p);
  const HolisticLandmarks set(points);
  for (auto _ : state) benchmark::DoNotOptimize(HandResolver::SolveRightHand(set));
}
BENCHMARK(BM_HandSolve);

// The generator itself, for sessions and tests that make sets per frame.
void BM_MakeFaceLandmarks(benchmark::State& state) {
  velto::testing::FaceParams p;
  // Generation sits inside the loop here, so building and destroying each result is part of the
  // time.
  for (auto _ : state) benchmark::DoNotOptimize(velto::testing::MakeFaceLandmarks(p));
}
BENCHMARK(BM_MakeFaceLandmarks);

}  // namespace
