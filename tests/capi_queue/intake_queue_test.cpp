// The C API's command queue from several sending threads while the module's
// thread drains it: built and run under ThreadSanitizer in CI as well.
#include "capi/intake_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>
#include <vector>

namespace velto::capi {
namespace {

TEST(IntakeQueue, SendersRaceTheDrainWithoutLosingKeptCommands) {
  IntakeQueue queue(64, size_t{1} << 20);
  constexpr int kThreads = 4, kPerThread = 2000;
  std::atomic<int> keptRefused{0};
  std::atomic<bool> done{false};
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Every tenth command is one the policy keeps; the rest are landmarks.
        const bool kept = i % 10 == 0;
        QueuedCommand c{"MainController", kept ? "SetOrientation" : "ReceiveFaceLandmark",
                        std::to_string(t) + ":" + std::to_string(i), kept ? 0 : 1};
        if (queue.Push(std::move(c)) == IntakeQueue::Outcome::Full && kept) ++keptRefused;
      }
    });
  }
  IntakeQueue::Batch got;
  std::vector<int> lastKept(kThreads, -1);
  int keptSeen = 0, landmarksSeen = 0;
  std::thread drain([&] {
    while (true) {
      const bool finished = done.load();
      queue.TakeAll(got);
      for (const QueuedCommand& c : got) {
        const int t = std::stoi(c.text.substr(0, c.text.find(':')));
        const int i = std::stoi(c.text.substr(c.text.find(':') + 1));
        if (c.landmark == 0) {
          // Kept commands arrive in each thread's order.
          EXPECT_GT(i, lastKept[static_cast<size_t>(t)]);
          lastKept[static_cast<size_t>(t)] = i;
          ++keptSeen;
        } else {
          ++landmarksSeen;
        }
      }
      if (finished) break;
      std::this_thread::yield();
    }
  });
  for (auto& s : senders) s.join();
  done = true;
  drain.join();
  // Nothing the policy keeps is lost: delivered or refused to its sender.
  EXPECT_EQ(keptSeen + keptRefused.load(), kThreads * kPerThread / 10);
  EXPECT_EQ(static_cast<uint64_t>(landmarksSeen) + queue.dropped(),
            static_cast<uint64_t>(kThreads * kPerThread * 9 / 10));
}

TEST(IntakeQueue, CloseRefusesLaterPushesFromAnyThread) {
  IntakeQueue queue(8, 1024);
  std::thread closer([&] { queue.Close(); });
  closer.join();
  EXPECT_EQ(queue.Push({"MainController", "LoadVrm", "x", 0}), IntakeQueue::Outcome::Closed);
  EXPECT_EQ(queue.size(), 0u);
}

}  // namespace
}  // namespace velto::capi
