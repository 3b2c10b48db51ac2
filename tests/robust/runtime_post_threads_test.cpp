// Runtime::Post from several threads while the loop thread runs frames: every
// command is delivered exactly once, each poster's commands in its posting
// order, and a command refused by the queue cap is refused whole. Run under
// ThreadSanitizer by the tsan preset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/log.h"
#include "platform/scene/runtime.h"

namespace {

class CountingLog : public velto::LogSink {
 public:
  void Write(velto::LogLevel, std::string_view) override { ++lines; }
  std::atomic<uint64_t> lines{0};
};

TEST(RuntimePostThreads, EveryCommandArrivesOnceInEachPostersOrder) {
  CountingLog log;
  velto::LogSink* previous = velto::SetLogSink(&log);
  constexpr int kPosters = 4;
  constexpr int kPerPoster = 3000;
  velto::RuntimeConfig config;
  config.maxQueuedCommands = 64;  // small, so posters meet the cap
  velto::Runtime runtime(config);

  // Loop thread only: the handler runs inside Frame.
  std::vector<int> nextExpected(kPosters, 0);
  int outOfOrder = 0;
  int64_t delivered = 0;
  runtime.SetCommandHandler("Sink", [&](std::string_view command, std::string_view text) {
    const int poster = std::stoi(std::string(command));
    const int n = std::stoi(std::string(text));
    if (n != nextExpected[poster]) ++outOfOrder;
    nextExpected[poster] = n + 1;
    ++delivered;
  });

  std::atomic<int> postersDone{0};
  std::atomic<uint64_t> refusals{0};
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int n = 0; n < kPerPoster; ++n) {
        // A refused command was not queued: post it again.
        while (!runtime.Post("Sink", std::to_string(p), std::to_string(n))) {
          refusals.fetch_add(1);
          std::this_thread::yield();
        }
        if (n % 97 == 0) (void)runtime.QueuedCommands();
      }
      postersDone.fetch_add(1);
    });
  }
  while (postersDone.load() < kPosters || runtime.QueuedCommands() > 0) {
    runtime.Frame(1.0 / 30);
  }
  for (auto& t : posters) t.join();
  runtime.Frame(1.0 / 30);

  EXPECT_EQ(delivered, int64_t{kPosters} * kPerPoster);
  EXPECT_EQ(outOfOrder, 0);
  for (int p = 0; p < kPosters; ++p) EXPECT_EQ(nextExpected[p], kPerPoster);
  EXPECT_EQ(runtime.CommandsDelivered(), static_cast<uint64_t>(kPosters) * kPerPoster);
  EXPECT_EQ(runtime.CommandFailures(), 0u);
  EXPECT_EQ(runtime.RefusedCommands(), refusals.load());
  velto::SetLogSink(previous);
}

}  // namespace
