// A sticker from its host command to the texture (JSON, base64, decode,
// border frame, scene objects) against decoding the same picture file alone.
// Goal: AddImage within 1.3x of the decode.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "controller/default_scene.h"
#include "platform/base/base64.h"
#include "platform/base/error.h"
#include "platform/base/image.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"

namespace {

constexpr int kWidth = 1080, kHeight = 1920;

// A smooth picture with some detail, so both codecs see photo-like content.
velto::Image Picture() {
  velto::Image img;
  img.width = kWidth;
  img.height = kHeight;
  img.rgba.resize(size_t(kWidth) * kHeight * 4);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t* p = img.rgba.data() + (size_t(y) * kWidth + x) * 4;
      const float fx = float(x) / kWidth, fy = float(y) / kHeight;
      p[0] = uint8_t(127 + 100 * std::sin(fx * 9 + fy * 3) + ((x * 7 + y * 13) % 17));
      p[1] = uint8_t(127 + 100 * std::cos(fy * 11 - fx * 2) + ((x * 3 + y * 5) % 11));
      p[2] = uint8_t(120 + 90 * std::sin((fx + fy) * 15) + ((x ^ y) & 15));
      p[3] = 255;
    }
  }
  return img;
}

std::vector<uint8_t> Jpeg(const velto::Image& img) {
  tjhandle h = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;
  if (tjCompress2(h, img.rgba.data(), img.width, 0, img.height, TJPF_RGBA, &out, &size, TJSAMP_420,
                  90, 0) != 0) {
    throw velto::Error("jpeg encode failed");
  }
  std::vector<uint8_t> bytes(out, out + size);
  tjFree(out);
  tjDestroy(h);
  return bytes;
}

struct World {
  World() {
    velto::SetPreferenceStore(store.get());
    controller = SDKVelto::BuildDefaultScene(runtime);
    runtime.Frame(0.02);
    const velto::Image img = Picture();
    jpeg = Jpeg(img);
    png = velto::EncodePng(img, 6);
    jpegJson = "{\"isFront\": true, \"bitmap\": \"" + velto::EncodeBase64(jpeg) + "\"}";
    pngJson = "{\"isFront\": true, \"bitmap\": \"" + velto::EncodeBase64(png) + "\"}";
  }
  std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
  velto::Runtime runtime;
  SDKVelto::MainController* controller = nullptr;
  std::vector<uint8_t> jpeg, png;
  std::string jpegJson, pngJson;
};

World& TheWorld() {
  static World world;
  return world;
}

void AddImage(benchmark::State& state, const std::string& json) {
  World& w = TheWorld();
  for (auto _ : state) {
    w.controller->AddImage(json);
    state.PauseTiming();
    // Remove the sticker again, so every round builds the same tree.
    for (velto::GameObject* c : w.controller->frontCanvasObj->children()) {
      w.runtime.scene().Destroy(c);
    }
    w.runtime.scene().FlushDestroyed();
    state.ResumeTiming();
  }
}

// Into a new picture each time, as a sticker needs (the baseline of the goal).
void Decode(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  for (auto _ : state) {
    velto::Image out = velto::DecodeImage(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.rgba.data());
  }
}

// Into a reused buffer: no page faults or zeroing, the decoder's own cost.
void DecodeReused(benchmark::State& state, const std::vector<uint8_t>& bytes) {
  velto::Image out;
  for (auto _ : state) {
    velto::DecodeImage(bytes.data(), bytes.size(), out);
    benchmark::DoNotOptimize(out.rgba.data());
  }
}

void BM_AddImageJpeg(benchmark::State& s) { AddImage(s, TheWorld().jpegJson); }
void BM_DecodeJpeg(benchmark::State& s) { Decode(s, TheWorld().jpeg); }
void BM_DecodeJpegReused(benchmark::State& s) { DecodeReused(s, TheWorld().jpeg); }
void BM_AddImagePng(benchmark::State& s) { AddImage(s, TheWorld().pngJson); }
void BM_DecodePng(benchmark::State& s) { Decode(s, TheWorld().png); }
void BM_DecodePngReused(benchmark::State& s) { DecodeReused(s, TheWorld().png); }

BENCHMARK(BM_DecodeJpegReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddImageJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePngReused)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodePng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddImagePng)->Unit(benchmark::kMillisecond);

}  // namespace
