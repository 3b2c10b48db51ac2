// The C API's cost over a direct call: a face landmark command sent from a
// foreign thread and delivered by the module's thread, against the same
// command delivered directly (velto_module_call) on the module's thread; and
// the throughput of landmark commands from four sending threads while the
// module steps at 50 Hz. Compare the rows side by side in one run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/landmark_generator.h"
#include "velto/velto.h"

namespace {

namespace gen = velto::testing;

const std::string& FaceText() {
  static const std::string text = [] {
    gen::FaceParams p;
    p.yaw = 12.5f;
    p.mouthOpen = 0.35f;
    return gen::ToJson(gen::MakeFaceMessage(p, 1));
  }();
  return text;
}

const std::string& PoseText() {
  static const std::string text = gen::ToJson(gen::MakePoseMessage({}));
  return text;
}

void Quiet(velto_log_level, const char*, size_t, void*) {}

// The process's module for one benchmark.
struct Module {
  velto_module_id id{};
  explicit Module(uint32_t capacity = 1024) {
    velto_config c = velto_config_default();
    c.log = &Quiet;
    c.queue_capacity = capacity;
    if (velto_module_create(&c, &id) != VELTO_OK) std::abort();
  }
  ~Module() { velto_module_destroy(id); }
  uint64_t Delivered() const {
    velto_stats s{};
    velto_module_get_stats(id, &s);
    return s.commands_delivered;
  }
};

void BM_DirectCall(benchmark::State& state) {
  Module m;
  const char* text = FaceText().c_str();
  for (auto _ : state) {
    if (velto_module_call(m.id, "MainController", "ReceiveFaceLandmark", text) != VELTO_OK) {
      state.SkipWithError(velto_last_error());
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FaceText().size()));
}
BENCHMARK(BM_DirectCall);

// Send and deliver on one thread: the queue's own cost, with no hand-over.
void BM_QueuedSameThread(benchmark::State& state) {
  Module m;
  const char* text = FaceText().c_str();
  for (auto _ : state) {
    velto_module_send(m.id, "MainController", "ReceiveFaceLandmark", text);
    velto_module_advance(m.id, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FaceText().size()));
}
BENCHMARK(BM_QueuedSameThread);

// A foreign thread sends; the module's thread advances until the command has
// been delivered: the whole round trip, hand-over included.
void BM_RoundTripFromForeignThread(benchmark::State& state) {
  Module m;
  const char* text = FaceText().c_str();
  std::atomic<int64_t> requested{0};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    int64_t done = 0;
    while (!stop.load(std::memory_order_acquire)) {
      if (requested.load(std::memory_order_acquire) > done) {
        velto_module_send(m.id, "MainController", "ReceiveFaceLandmark", text);
        ++done;
      }
    }
  });
  uint64_t delivered = m.Delivered();
  for (auto _ : state) {
    requested.fetch_add(1, std::memory_order_release);
    const uint64_t want = delivered + 1;
    while ((delivered = m.Delivered()) < want) velto_module_advance(m.id, 0);
  }
  stop.store(true, std::memory_order_release);
  sender.join();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * FaceText().size()));
}
BENCHMARK(BM_RoundTripFromForeignThread)->UseRealTime();

// Four threads send face and pose messages as fast as they can, and a kept
// command every 50th message (retried while the queue is full), while the
// module runs 50 frames of 20 ms at a real 50 Hz. Counters: landmark
// messages delivered and dropped per second, and kept commands lost (must
// be 0).
void BM_FourSendersWhileSteppingAt50Hz(benchmark::State& state) {
  Module m(256);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> keptSent{0}, landmarksSent{0};
  for (auto _ : state) {
    stop = false;
    const uint64_t before = m.Delivered();
    velto_stats s0{};
    velto_module_get_stats(m.id, &s0);
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&, t] {
        const char* command = t % 2 ? "ReceivePoseLandmark" : "ReceiveFaceLandmark";
        const char* text = (t % 2 ? PoseText() : FaceText()).c_str();
        for (uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
          if (n % 50 == 0) {
            while (velto_module_send(m.id, "MainController", "ResetCameraPosition", "") ==
                       VELTO_ERROR_QUEUE_FULL &&
                   !stop.load(std::memory_order_relaxed)) {
              std::this_thread::yield();
            }
            ++keptSent;
          } else if (velto_module_send(m.id, "MainController", command, text) == VELTO_OK) {
            ++landmarksSent;
          }
          // Trackers deliver at tens of hertz; a short pause keeps four
          // senders from starving the module's own thread of a core.
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
    }
    auto next = std::chrono::steady_clock::now();
    for (int frame = 0; frame < 50; ++frame) {
      velto_module_advance(m.id, 0.02);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    stop = true;
    for (auto& th : senders) th.join();
    velto_module_advance(m.id, 0.02);
    velto_stats s1{};
    velto_module_get_stats(m.id, &s1);
    state.counters["delivered_per_s"] = benchmark::Counter(
        static_cast<double>(m.Delivered() - before), benchmark::Counter::kIsRate);
    state.counters["landmarks_dropped"] =
        static_cast<double>(s1.landmarks_dropped - s0.landmarks_dropped);
    // Kept commands: every one accepted was delivered.
    state.counters["kept_lost"] = static_cast<double>(
        (s1.commands_queued - s0.commands_queued) - (s1.landmarks_dropped - s0.landmarks_dropped) -
        (m.Delivered() - before));
  }
}
BENCHMARK(BM_FourSendersWhileSteppingAt50Hz)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
