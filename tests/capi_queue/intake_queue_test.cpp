// The C API's command queue from several sending threads while the module's
// thread drains it: built and run under ThreadSanitizer in CI as well.
#include "capi/intake_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velto::capi {
namespace {

// "F3": the third face message; P, L, R: pose and hands; any other letter a
// command the policy keeps. The text is the token itself.
QueuedCommand Token(const std::string& token) {
  const char* command = token[0] == 'F'   ? "ReceiveFaceLandmark"
                        : token[0] == 'P' ? "ReceivePoseLandmark"
                        : token[0] == 'L' ? "ReceiveLeftHandLandmark"
                        : token[0] == 'R' ? "ReceiveRightHandLandmark"
                                          : "SetOrientation";
  return {"MainController", command, token, LandmarkKind("MainController", command)};
}

std::vector<std::string> Texts(IntakeQueue::Batch& batch) {
  std::vector<std::string> out;
  for (const QueuedCommand& c : batch) out.push_back(c.text);
  return out;
}

// One take, one case a row: what is pushed into a queue of a capacity, what
// the take hands over, in order, and the landmark messages dropped in all.
struct TakeCase {
  const char* name;
  size_t capacity;
  std::vector<std::string> pushed;
  std::vector<std::string> taken;
  uint64_t dropped;
};

TEST(IntakeQueue, ATakeHoldsTheNewestOfEachLandmarkCommandAtItsOwnPlace) {
  const TakeCase cases[] = {
      {"newest of each", 16, {"F1", "P1", "F2", "L1", "P2", "F3"}, {"L1", "P2", "F3"}, 3},
      {"one of each is all kept", 16, {"F1", "P1", "L1", "R1"}, {"F1", "P1", "L1", "R1"}, 0},
      // A host that sent F2 after K1 sees it solved after K1, never before.
      {"after a kept command stays after it", 16, {"F1", "K1", "F2", "K2"}, {"K1", "F2", "K2"}, 1},
      {"kept commands all stay", 16, {"K1", "F1", "K2", "K3", "F2"}, {"K1", "K2", "K3", "F2"}, 1},
      // F1 makes room for F4; F2 and F3 are passed over.
      {"with the room made", 3, {"F1", "F2", "F3", "F4"}, {"F4"}, 3},
      {"a kept command's room", 3, {"F1", "P1", "F2", "K1"}, {"P1", "F2", "K1"}, 1},
  };
  for (const TakeCase& c : cases) {
    IntakeQueue queue(c.capacity, size_t{1} << 20);
    for (const std::string& t : c.pushed) {
      EXPECT_EQ(queue.Push(Token(t)), IntakeQueue::Outcome::Queued) << c.name << ": " << t;
    }
    IntakeQueue::Batch got;
    queue.TakeAll(got);
    EXPECT_EQ(Texts(got), c.taken) << c.name;
    EXPECT_EQ(queue.dropped(), c.dropped) << c.name;
    EXPECT_EQ(queue.size(), 0u) << c.name;
  }
}

TEST(IntakeQueue, EachTakeCoalescesOnlyWhatItTakes) {
  IntakeQueue queue(16, size_t{1} << 20);
  IntakeQueue::Batch got;
  queue.Push(Token("F1"));
  queue.TakeAll(got);
  EXPECT_EQ(Texts(got), std::vector<std::string>{"F1"});
  for (const char* t : {"F2", "K1", "F3"}) queue.Push(Token(t));
  queue.TakeAll(got);
  EXPECT_EQ(Texts(got), (std::vector<std::string>{"K1", "F3"}));
  queue.TakeAll(got);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(queue.dropped(), 1u);
}

// A ring keeps buffers up to the byte cap: past it, the large ones go. A
// sender pushes one command of its own, filled anew each time, and gets a
// slot's old buffers back; the queue and its batch swap rings at every
// take, so every other frame fills the same one.
TEST(IntakeQueue, KeptBuffersStayWithinTheByteCap) {
  const std::string big(80, 'x');
  for (const bool overCap : {false, true}) {
    IntakeQueue queue(4, 100);
    IntakeQueue::Batch got;
    QueuedCommand staged;
    // The text buffer's size the sender got back from each push.
    auto frame = [&](const std::vector<std::string>& texts) {
      std::vector<size_t> back;
      for (const std::string& t : texts) {
        staged.Assign("MainController", "SetOrientation", t, 0);
        EXPECT_EQ(queue.Push(staged), IntakeQueue::Outcome::Queued);
        back.push_back(staged.text.capacity());
      }
      queue.TakeAll(got);
      return back;
    };
    frame({"K", "K", big});  // ring A: one large buffer, in its last slot
    frame({"K"});            // ring B
    if (!overCap) {
      // Within the cap, ring A kept it: the third push gets it back.
      EXPECT_GE(frame({"K", "K", "K"}).back(), big.size());
      continue;
    }
    frame({big, "K"});  // ring A: another, beside the one kept: over the cap
    frame({"K"});       // ring A's large buffers go before it queues again
    for (const size_t capacity : frame({"K", "K", "K"})) EXPECT_LT(capacity, big.size());
  }
}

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
