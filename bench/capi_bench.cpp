// The C API as a host meets it: the sample session's face messages, each a
// little different, delivered directly (velto_module_call), sent and
// delivered by the same thread (the queue's own cost, no hand-over), and sent
// from a foreign thread with the module's thread advancing until it is
// delivered (the whole round trip). Compare the rows side by side in one run;
// each counts heap allocations per command (allocs_per_cmd, goal 0), the
// sending thread's included. The C allocator is interposed, so whatever
// libvelto calls is counted; operator new reaches it too.
//
// BM_SessionThrough*: every landmark message of the sample session (960 in
// 8 s), a tracker frame's four messages then a 1/30 s advance onto the sample
// avatar, after a warm-up pass of the same: allocations per command on each
// path with the delivery and the steps (goal 0).
//
// BM_FourSendersWhileSteppingAt50Hz: throughput under contention. Four
// threads send face and pose messages as fast as they can, and a kept
// command every 50th (retried while the queue is full), while the module
// runs 50 frames of 20 ms at a real 50 Hz. Counters, over all iterations:
// sends the queue accepted per second, landmark messages solved per second
// (the newest of each command a frame), those passed over or dropped per
// second, and kept commands lost (must be 0).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/json.h"
#include "support/counting_malloc.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"
#include "velto/velto.h"

namespace {

namespace gen = velto::testing;

struct Message {
  std::string command, text;
};

// The sample session's landmark messages, in order (four a tracker frame).
const std::vector<Message>& SessionMessages() {
  static const std::vector<Message> messages = [] {
    gen::SampleSessionOptions o;
    o.viewCommands = false;
    std::vector<Message> out;
    velto::JsonReader reader;
    for (const std::string& line : gen::MakeSampleSession(o)) {
      const velto::JsonObject entry = reader.Parse(line);
      const std::string command = entry.GetText("command").value_or("");
      if (command.rfind("Receive", 0) != 0) continue;
      out.push_back({command, entry.GetText("arg").value_or("")});
    }
    return out;
  }();
  return messages;
}

const std::vector<const char*>& FaceTexts() {
  static const std::vector<const char*> texts = [] {
    std::vector<const char*> out;
    for (const Message& m : SessionMessages()) {
      if (m.command == "ReceiveFaceLandmark") out.push_back(m.text.c_str());
    }
    return out;
  }();
  return texts;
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
  velto_stats Stats() const {
    velto_stats s{};
    velto_module_get_stats(id, &s);
    return s;
  }
  uint64_t Delivered() const { return Stats().commands_delivered; }
};

// Allocations per command since `before` (the C allocator's calls).
void CountAllocations(benchmark::State& state, long before, double commands) {
  state.counters["allocs_per_cmd"] =
      static_cast<double>(velto_test::MallocCalls() - before) / std::max(commands, 1.0);
}

int64_t FaceBytes(int64_t iterations) {
  const auto& faces = FaceTexts();
  int64_t bytes = 0;
  for (int64_t i = 0; i < iterations; ++i) {
    bytes += static_cast<int64_t>(std::strlen(faces[static_cast<size_t>(i) % faces.size()]));
  }
  return bytes;
}

void BM_DirectCall(benchmark::State& state) {
  Module m;
  const auto& faces = FaceTexts();
  for (const char* text : faces) velto_module_call(m.id, "MainController", "ReceiveFaceLandmark", text);
  size_t i = 0;
  const long before = velto_test::MallocCalls();
  for (auto _ : state) {
    const char* text = faces[i++ % faces.size()];
    if (velto_module_call(m.id, "MainController", "ReceiveFaceLandmark", text) != VELTO_OK) {
      state.SkipWithError(velto_last_error());
      break;
    }
  }
  CountAllocations(state, before, static_cast<double>(state.iterations()));
  state.SetBytesProcessed(FaceBytes(state.iterations()));
}
BENCHMARK(BM_DirectCall);

// Send and deliver on one thread: the queue's own cost, with no hand-over.
void BM_QueuedSameThread(benchmark::State& state) {
  Module m;
  const auto& faces = FaceTexts();
  for (const char* text : faces) {
    velto_module_send(m.id, "MainController", "ReceiveFaceLandmark", text);
    velto_module_advance(m.id, 0);
  }
  size_t i = 0;
  const long before = velto_test::MallocCalls();
  for (auto _ : state) {
    velto_module_send(m.id, "MainController", "ReceiveFaceLandmark", faces[i++ % faces.size()]);
    velto_module_advance(m.id, 0);
  }
  CountAllocations(state, before, static_cast<double>(state.iterations()));
  state.SetBytesProcessed(FaceBytes(state.iterations()));
}
BENCHMARK(BM_QueuedSameThread);

// A foreign thread sends; the module's thread advances until the command has
// been delivered: the whole round trip, hand-over included.
void BM_RoundTripFromForeignThread(benchmark::State& state) {
  Module m;
  const auto& faces = FaceTexts();
  std::atomic<int64_t> requested{0};
  std::atomic<bool> stop{false};
  std::thread sender([&] {
    int64_t done = 0;
    while (!stop.load(std::memory_order_acquire)) {
      if (requested.load(std::memory_order_acquire) > done) {
        velto_module_send(m.id, "MainController", "ReceiveFaceLandmark",
                          faces[static_cast<size_t>(done) % faces.size()]);
        ++done;
      }
    }
  });
  uint64_t delivered = m.Delivered();
  auto once = [&] {
    requested.fetch_add(1, std::memory_order_release);
    const uint64_t want = delivered + 1;
    while ((delivered = m.Delivered()) < want) velto_module_advance(m.id, 0);
  };
  for (size_t i = 0; i < faces.size(); ++i) once();
  const long before = velto_test::MallocCalls();
  for (auto _ : state) once();
  CountAllocations(state, before, static_cast<double>(state.iterations()));
  stop.store(true, std::memory_order_release);
  sender.join();
  state.SetBytesProcessed(FaceBytes(state.iterations()));
}
BENCHMARK(BM_RoundTripFromForeignThread)->UseRealTime();

// The whole sample session through one path, onto the sample avatar.
void SessionThrough(benchmark::State& state, bool send) {
  Module m;
  const std::string avatar = "/tmp/velto_capi_bench_" + std::to_string(getpid()) + ".vrm";
  {
    const std::vector<uint8_t> bytes = gen::MakeSampleAvatar();
    std::ofstream(avatar, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  velto_module_call(m.id, "MainController", "LoadVrm", avatar.c_str());
  velto_module_advance(m.id, 1.0 / 30);
  std::remove(avatar.c_str());
  const auto& messages = SessionMessages();
  auto pass = [&] {
    for (size_t i = 0; i < messages.size(); ++i) {
      const Message& msg = messages[i];
      if (send) {
        velto_module_send(m.id, "MainController", msg.command.c_str(), msg.text.c_str());
      } else {
        velto_module_call(m.id, "MainController", msg.command.c_str(), msg.text.c_str());
      }
      if (i % 4 == 3) velto_module_advance(m.id, 1.0 / 30);
    }
  };
  pass();
  const velto_stats s0 = m.Stats();
  const long before = velto_test::MallocCalls();
  for (auto _ : state) pass();
  const double commands = static_cast<double>(state.iterations() * messages.size());
  CountAllocations(state, before, commands);
  const velto_stats s1 = m.Stats();
  state.counters["failures"] = static_cast<double>(s1.command_failures - s0.command_failures);
  state.counters["cmds"] = static_cast<double>(messages.size());
  state.SetItemsProcessed(static_cast<int64_t>(commands));
}
void BM_SessionThroughSend(benchmark::State& state) { SessionThrough(state, true); }
void BM_SessionThroughCall(benchmark::State& state) { SessionThrough(state, false); }
BENCHMARK(BM_SessionThroughSend)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionThroughCall)->Unit(benchmark::kMillisecond);

void BM_FourSendersWhileSteppingAt50Hz(benchmark::State& state) {
  Module m(256);
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> keptTaken{0}, landmarksTaken{0}, landmarksRefused{0};
  const velto_stats s0 = m.Stats();
  double seconds = 0;
  for (auto _ : state) {
    stop = false;
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < 4; ++t) {
      senders.emplace_back([&, t] {
        const auto& faces = FaceTexts();
        for (uint64_t n = 1; !stop.load(std::memory_order_relaxed); ++n) {
          if (n % 50 == 0) {
            velto_result r;
            while ((r = velto_module_send(m.id, "MainController", "ResetCameraPosition", "")) ==
                       VELTO_ERROR_QUEUE_FULL &&
                   !stop.load(std::memory_order_relaxed)) {
              std::this_thread::yield();
            }
            if (r == VELTO_OK) ++keptTaken;
            continue;
          }
          const velto_result r =
              t % 2 ? velto_module_send(m.id, "MainController", "ReceivePoseLandmark",
                                        PoseText().c_str())
                    : velto_module_send(m.id, "MainController", "ReceiveFaceLandmark",
                                        faces[n % faces.size()]);
          ++(r == VELTO_OK ? landmarksTaken : landmarksRefused);
        }
      });
    }
    auto next = start;
    for (int frame = 0; frame < 50; ++frame) {
      velto_module_advance(m.id, 0.02);
      next += std::chrono::milliseconds(20);
      std::this_thread::sleep_until(next);
    }
    stop = true;
    for (auto& th : senders) th.join();
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    velto_module_advance(m.id, 0.02);
  }
  const velto_stats s1 = m.Stats();
  const double kept = static_cast<double>(keptTaken.load());
  const double landmarks = static_cast<double>(landmarksTaken.load());
  // The queue counts a landmark message it refused as dropped too.
  const double passedOver = static_cast<double>(s1.landmarks_dropped - s0.landmarks_dropped) -
                            static_cast<double>(landmarksRefused.load());
  const double delivered = static_cast<double>(s1.commands_delivered - s0.commands_delivered);
  state.counters["sent_per_s"] = (kept + landmarks) / seconds;
  state.counters["solved_per_s"] = (delivered - kept) / seconds;
  state.counters["passed_over_per_s"] = passedOver / seconds;
  // Every message accepted was delivered or passed over; every kept one
  // delivered.
  state.counters["kept_lost"] = kept + landmarks - passedOver - delivered;
}
BENCHMARK(BM_FourSendersWhileSteppingAt50Hz)
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
