// The landmark commands end to end (decode, solve, store) on realistic
// messages from the landmark generator, side by side with parsing the same
// text alone: simdjson's DOM (the floor) and nlohmann::json (a common
// general-purpose parser). Heap allocations per command are counted.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <string>

#include "controller/default_scene.h"
#include "controller/main_controller.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "support/counting_allocator.h"
#include "testing/landmark_generator.h"

namespace {

namespace gen = velto::testing;
using SDKVelto::MainController;

// One controller per process, as the module allows.
struct Module {
  // Declared before runtime so that it is destroyed after it: members go in reverse order, and
  // only a raw pointer to the store is handed over.
  std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
  std::unique_ptr<velto::Runtime> runtime;
  MainController* controller = nullptr;
  Module() {
    // Installed before the runtime and the scene are built, so the store is already in place for
    // them.
    velto::SetPreferenceStore(store.get());
    runtime = std::make_unique<velto::Runtime>();
    controller = SDKVelto::BuildDefaultScene(*runtime, {});
    // One frame of exactly one fixed step, run before any command is sent.
    runtime->Frame(runtime->FixedDeltaTime());
  }
};
// Built on the first call and shared by every intake benchmark, so the state one leaves behind is
// what the next one starts from.
Module& TheModule() {
  static Module module;
  return module;
}

const std::string& FaceText() {
  static const std::string text = [] {
    gen::FaceParams p;
    p.yaw = 12.5f;
    p.pitch = -4.25f;
    p.roll = 3;
    p.mouthOpen = 0.35f;
    p.leftEyeOpen = 0.27f;
    p.rightEyeOpen = 0.29f;
    p.irisOffset = {0.07f, -0.02f};
    // Each score follows from the length of its name, so the values vary but repeat from run to
    // run: a 14-letter name gets 0.0137 * 14 = 0.1918.
    for (std::string_view name : gen::FaceScoreNames()) {
      p.scores[std::string(name)] = 0.0137f * static_cast<float>(name.size());
    }
    return gen::ToJson(gen::MakeFaceMessage(p, 1));
  }();
  return text;
}
const std::string& PoseText() {
  static const std::string text = gen::ToJson(gen::MakePoseMessage({}));
  return text;
}
const std::string& HandText() {
  static const std::string text = [] {
    gen::HandParams p;
    // Must stay a left hand: BM_LeftHandIntake sends this text to ReceiveLeftHandLandmark.
    p.right = false;
    p.curl = {15, 35, 40, 45, 50};
    p.spread = {0, 5, 0, -4, -8};
    p.rotation = {10, -20, 5};
    return gen::ToJson(gen::MakeHandMessage(p));
  }();
  return text;
}

using Command = void (MainController::*)(std::string_view);

void Intake(benchmark::State& state, Command command, const std::string& text) {
  Module& m = TheModule();
  for (int i = 0; i < 3; ++i) (m.controller->*command)(text);  // buffers reach their size
  // Read after the warm-up calls, so building the module and the first growth of buffers are not
  // counted.
  const int64_t before = velto_test::Allocations();
  for (auto _ : state) {
    (m.controller->*command)(text);
    // The command returns nothing, so this makes the compiler treat its writes to memory as
    // observed.
    benchmark::ClobberMemory();
  }
  // A mean over the timed loop, not a rate: 500 allocations in 1000 iterations show as 0.5.
  state.counters["allocs_per_cmd"] =
      static_cast<double>(velto_test::Allocations() - before) / static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void SimdjsonParse(benchmark::State& state, const std::string& text) {
  // Kept outside the loop so its buffers are reused from one parse to the next.
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    // The true lets simdjson copy the text into a padded buffer of its own, as it may read past
    // the end of the input; that copy is part of the measured time.
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void NlohmannParse(benchmark::State& state, const std::string& text) {
  for (auto _ : state) {
    // Built and destroyed inside the loop, so freeing the document is timed too. Malformed text
    // throws here, hence no result check.
    nlohmann::json doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void BM_FaceIntake(benchmark::State& s) {
  Intake(s, &MainController::ReceiveFaceLandmark, FaceText());
}
void BM_FaceSimdjsonParseOnly(benchmark::State& s) { SimdjsonParse(s, FaceText()); }
void BM_FaceNlohmannParseOnly(benchmark::State& s) { NlohmannParse(s, FaceText()); }
void BM_PoseIntake(benchmark::State& s) {
  Intake(s, &MainController::ReceivePoseLandmark, PoseText());
}
void BM_PoseSimdjsonParseOnly(benchmark::State& s) { SimdjsonParse(s, PoseText()); }
void BM_PoseNlohmannParseOnly(benchmark::State& s) { NlohmannParse(s, PoseText()); }
void BM_LeftHandIntake(benchmark::State& s) {
  Intake(s, &MainController::ReceiveLeftHandLandmark, HandText());
}
void BM_HandSimdjsonParseOnly(benchmark::State& s) { SimdjsonParse(s, HandText()); }
void BM_HandNlohmannParseOnly(benchmark::State& s) { NlohmannParse(s, HandText()); }

// Rows print in registration order, which keeps each intake beside the two parses of the same
// text.
BENCHMARK(BM_FaceIntake);
BENCHMARK(BM_FaceSimdjsonParseOnly);
BENCHMARK(BM_FaceNlohmannParseOnly);
BENCHMARK(BM_PoseIntake);
BENCHMARK(BM_PoseSimdjsonParseOnly);
BENCHMARK(BM_PoseNlohmannParseOnly);
BENCHMARK(BM_LeftHandIntake);
BENCHMARK(BM_HandSimdjsonParseOnly);
BENCHMARK(BM_HandNlohmannParseOnly);

}  // namespace
