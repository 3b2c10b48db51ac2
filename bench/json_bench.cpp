// The JSON reader on a realistic face message (478 points, 52 scores, tracker
// number formatting) against simdjson's DOM parse of the same text alone.
// The reader's goal is to add little to the parse: compare the two rows.
#include <benchmark/benchmark.h>
#include <simdjson.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "platform/base/json.h"
#include "support/counting_allocator.h"
#include "testing/landmark_generator.h"

// Counts heap allocations, to show the reader allocates nothing per message
// once warmed up.

namespace {

// A face message as the tracker writes it: 478 points, 52 named scores.
const std::string& Message() {
  static const std::string message = [] {
    velto::testing::FaceParams face;
    face.yaw = 12;
    face.mouthOpen = 0.3f;
    face.scores["mouthSmileLeft"] = 0.0123f;
    return velto::testing::ToJson(velto::testing::MakeFaceMessage(face, 1));
  }();
  return message;
}

struct Face {
  std::vector<std::array<float, 4>> points;
  std::vector<float> scores;
  int32_t phonemeIndex = 0;
  bool hasPhonemeCategory = false;
};

constexpr std::string_view kPointKeys[] = {"x", "y", "z", "visibility"};

void ReadFace(const velto::JsonObject& root, Face& face) {
  velto::JsonList points = root.GetList("facelandmark");
  face.points.resize(points.size());
  size_t i = 0;
  for (velto::JsonValue p : points)
    face.points[i++] = [&] {
      std::array<float, 4> v;
      p.AsObject().GetFloats(kPointKeys, v);
      return v;
    }();
  velto::JsonList scores = root.GetList("faceblendshape");
  face.scores.resize(scores.size());
  i = 0;
  for (velto::JsonValue s : scores) face.scores[i++] = s.AsObject().GetFloat("score");
  velto::JsonObject phoneme = root.GetObject("phoneme");
  face.phonemeIndex = phoneme.TryGetInt("index").value_or(-1);
  face.hasPhonemeCategory = phoneme.GetTextView("category").has_value();
}

void BM_SimdjsonDomParseOnly(benchmark::State& state) {
  const std::string& text = Message();
  simdjson::dom::parser parser;
  for (auto _ : state) {
    simdjson::dom::element root;
    if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) {
      state.SkipWithError("parse failed");
      break;
    }
    benchmark::DoNotOptimize(root);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SimdjsonDomParseOnly);

void BM_ReaderFaceToFloats(benchmark::State& state) {
  const std::string& text = Message();
  velto::JsonReader reader;
  Face face;
  ReadFace(reader.Parse(text), face);  // warm up: buffers reach their size
  const int64_t before = velto_test::Allocations();
  for (auto _ : state) {
    velto::JsonObject root = reader.Parse(text);
    ReadFace(root, face);
    benchmark::DoNotOptimize(face.points.data());
    benchmark::DoNotOptimize(face.scores.data());
  }
  state.counters["allocs_per_msg"] =
      static_cast<double>(velto_test::Allocations() - before) / static_cast<double>(state.iterations());
  if (face.points.size() != 478 || face.scores.size() != 52) state.SkipWithError("bad decode");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReaderFaceToFloats);

// The same record read key by key (four walks per point) instead of GetFloats.
void BM_ReaderFaceKeyByKey(benchmark::State& state) {
  const std::string& text = Message();
  velto::JsonReader reader;
  std::vector<std::array<float, 4>> points;
  for (auto _ : state) {
    velto::JsonObject root = reader.Parse(text);
    velto::JsonList list = root.GetList("facelandmark");
    points.resize(list.size());
    size_t i = 0;
    for (velto::JsonValue p : list) {
      velto::JsonObject o = p.AsObject();
      points[i++] = {o.GetFloat("x"), o.GetFloat("y"), o.GetFloat("z"), o.GetFloat("visibility")};
    }
    benchmark::DoNotOptimize(points.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReaderFaceKeyByKey);

}  // namespace
