#include "replay.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/base/json.h"
#include "program.h"

namespace velto::cli {
namespace {

SessionEntry Command(double t, std::string command, std::string arg = "") {
  SessionEntry e;
  e.t = t;
  e.command = std::move(command);
  e.arg = std::move(arg);
  return e;
}

TEST(Replay, RunsTheSessionOnAVirtualClockAndCountsFailures) {
  std::vector<SessionEntry> session = {Command(0, "NoSuchCommand"), Command(1.0, "AlsoMissing")};
  ReplayOptions options;
  options.tail = 0.5;
  ReplaySummary a = Replay(session, options);
  EXPECT_EQ(a.commandsDelivered, 2u);
  EXPECT_EQ(a.commandFailures, 2u);
  ASSERT_EQ(a.failures.size(), 2u);
  EXPECT_NE(a.failures[0].find("NoSuchCommand"), std::string::npos);
  EXPECT_EQ(a.events, std::vector<std::string>{"onVeltoLoaded()"});
  // 1.5 s of 0.02 s steps, exactly, and the same again on a second run.
  EXPECT_EQ(a.steps, 75);
  ReplaySummary b = Replay(session, options);
  EXPECT_EQ(b.steps, a.steps);
  EXPECT_EQ(b.frames, a.frames);
}

TEST(Replay, ACommandAtTimeTArrivesBeforeTheStepsDueAtT) {
  // At 30 fps the frame ending at 0.1 s runs the steps due at 0.08 and 0.1;
  // a command at 0.1 is delivered in that frame, and the replay stops there.
  std::vector<SessionEntry> session = {Command(0.1, "Marker")};
  ReplayOptions options;
  options.tail = 0;
  std::vector<double> frameEnds;
  options.afterFrame = [&](double t) { frameEnds.push_back(t); };
  ReplaySummary s = Replay(session, options);
  ASSERT_FALSE(frameEnds.empty());
  EXPECT_NEAR(frameEnds.back(), 0.1, 1e-9);
  EXPECT_EQ(s.commandsDelivered, 1u);
}

TEST(Replay, TheProgramNamesTheBadLineAndExitsNonZero) {
  const std::string path = ::testing::TempDir() + "/bad_session.jsonl";
  {
    std::ofstream f(path);
    f << "{\"t\": 0, \"command\": \"A\", \"arg\": \"\"}\n{\"t\": 1, oops}\n";
  }
  std::string out;
  EXPECT_EQ(velto_test::RunVelto("replay " + path, &out), 2);
  EXPECT_NE(out.find("line 2"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("replay --keep-going " + path, &out), 1) << out;  // 'A' is unknown
  EXPECT_NE(out.find("warning"), std::string::npos) << out;
  EXPECT_NE(out.find("summary: 1 commands delivered, 1 failed"), std::string::npos) << out;
}

TEST(Replay, TheProgramReportsItsVersion) {
  std::string out;
  EXPECT_EQ(velto_test::RunVelto("--version", &out), 0);
  EXPECT_NE(out.find("velto "), std::string::npos);
  // The logs of CI's stages name the JSON kernel through this line.
  EXPECT_NE(out.find(std::string(JsonReader::Kernel()) + " kernel"), std::string::npos) << out;
}

}  // namespace
}  // namespace velto::cli
