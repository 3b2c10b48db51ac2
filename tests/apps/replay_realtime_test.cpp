// velto replay --realtime: frames paced to the wall clock, and a stop signal
// ending the replay with its summary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "paced_feed.h"
#include "support/output_folder.h"

namespace velto::cli {
namespace {

using ::testing::HasSubstr;
using Clock = std::chrono::steady_clock;

// Every frame's entries at once, and never over.
class CountingFeed : public FrameFeed {
 public:
  void Deliver(double, const Apply&) override { ++delivered; }
  bool Over(double) override { return false; }
  int delivered = 0;
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Lower bounds only: a loaded machine makes every wait longer, never shorter.
TEST(PacedFeed, DeliversEachFrameOnceTheWallClockReachesItsEnd) {
  StopSignal stop;
  CountingFeed inner;
  PacedFeed paced(inner, stop);
  const Clock::time_point start = Clock::now();
  paced.Deliver(0.1, {});
  paced.Deliver(0.2, {});
  paced.Deliver(0.3, {});
  EXPECT_GE(Since(start), 0.3);
  EXPECT_EQ(inner.delivered, 3);
  EXPECT_FALSE(paced.Over(0.3));
}

TEST(PacedFeed, ALoopThatFellBehindSlipsInsteadOfRushing) {
  StopSignal stop;
  CountingFeed inner;
  PacedFeed paced(inner, stop, 0.05);
  paced.Deliver(0.1, {});
  // Held up for half a second (a slow avatar load): the frames after it are
  // paced from there, not all handed over at once to catch up.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  paced.Deliver(0.2, {});
  const Clock::time_point caughtUp = Clock::now();
  paced.Deliver(0.3, {});
  paced.Deliver(0.4, {});
  EXPECT_GE(Since(caughtUp), 0.2);
}

TEST(PacedFeed, AStopEndsItAtTheFrameItCameIn) {
  StopSignal stop;
  CountingFeed inner;
  PacedFeed paced(inner, stop);
  paced.Deliver(0.1, {});
  EXPECT_FALSE(paced.Over(0.1));
  stop.Request();
  // The wait for a far frame ends at once.
  const Clock::time_point start = Clock::now();
  paced.Deliver(60, {});
  EXPECT_LT(Since(start), 30);
  EXPECT_TRUE(paced.Over(60));
  EXPECT_EQ(paced.stoppedAt(), 60);
}

class RealtimeReplay : public velto_test::OutputFolderTest {};

TEST_F(RealtimeReplay, TakesTheSessionsOwnTimeAndRunsTheSameFrames) {
  const std::string session = P("s.jsonl");
  std::ofstream(session)
      << "{\"t\": 0, \"screen\": [100, 100]}\n{\"t\": 1, \"screen\": [200, 100]}\n";
  const velto_test::ChildResult virtualClock = velto_test::RunVeltoChild({"replay", "-q", session});
  const Clock::time_point start = Clock::now();
  const velto_test::ChildResult paced =
      velto_test::RunVeltoChild({"replay", "-q", "--realtime", session});
  // 1 s of lines and the 0.5 s tail.
  EXPECT_GE(Since(start), 1.45);
  ASSERT_EQ(paced.exitCode, 0) << paced.output;
  EXPECT_THAT(paced.output, HasSubstr("75 steps in 45 frames"));
  EXPECT_EQ(paced.output, virtualClock.output);
}

TEST_F(RealtimeReplay, AStopSignalEndsItWithTheSummaryAndAWholeDump) {
  const std::string session = P("s.jsonl");
  // An hour: the stop comes long before its end.
  std::ofstream(session) << "{\"t\": 0, \"screen\": [100, 100]}\n{\"t\": 3600, \"end\": true}\n";
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
    const std::string dump = P("d.jsonl");
    velto_test::RunningChild child({"replay", "--realtime", session, "--dump", dump});
    ASSERT_FALSE(child.WaitForLine("onVeltoLoaded").empty()) << child.output();
    child.Signal(signal);
    const velto_test::ChildResult r = child.Finish(30);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_THAT(r.output, HasSubstr("stopped at "));
    // The dump holds every step the summary counts, each line whole.
    std::ifstream in(dump);
    int64_t lines = 0;
    for (std::string line; std::getline(in, line);) {
      ++lines;
      EXPECT_EQ(line.rfind("{\"step\": " + std::to_string(lines) + ",", 0), 0u) << line;
      EXPECT_EQ(line.back(), '}') << line;
    }
    EXPECT_GT(lines, 0);
    EXPECT_THAT(r.output, HasSubstr("; " + std::to_string(lines) + " steps in "));
  }
}

}  // namespace
}  // namespace velto::cli
