#include "replay.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/base/json.h"
#include "program.h"
#include "support/output_folder.h"
#include "testing/sample_avatar.h"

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

TEST(Replay, AnEndLineEndsTheReplayAtItsTimeWithNoTail) {
  // 30 fps: the frame ending at 1.0 s is the 30th; nothing after the end
  // line is delivered.
  std::vector<SessionEntry> session = {Command(0.2, "Marker"), Command(1.0, "Marker")};
  session[1].kind = SessionEntry::Kind::End;
  session.push_back(Command(1.0, "NotDelivered"));
  ReplayOptions options;
  options.tail = 0.5;
  std::vector<double> frameEnds;
  options.afterFrame = [&](double t) { frameEnds.push_back(t); };
  ReplaySummary s = Replay(session, options);
  EXPECT_EQ(s.frames, 30);
  EXPECT_EQ(s.steps, 50);
  EXPECT_EQ(s.commandsDelivered, 1u);
  ASSERT_FALSE(frameEnds.empty());
  EXPECT_NEAR(frameEnds.back(), 1.0, 1e-9);
}

// Outputs beside the replay's own (a motion sender would be one): each sees
// every step and every frame, in the order given, after the replay's own.
TEST(Replay, EveryOutputSeesEveryStepAndFrameInItsOrder) {
  std::vector<SessionEntry> session = {Command(0.5, "Marker")};
  ReplayOptions options;
  options.tail = 0;
  std::vector<std::string> seen;
  options.afterStep = [&](const SDKVelto::MainController&, int64_t step, double) {
    seen.push_back("dump " + std::to_string(step));
  };
  for (const char* name : {"a", "b"}) {
    LoopOutputs o;
    o.afterStep = [&seen, name](const SDKVelto::MainController&, int64_t step, double) {
      seen.push_back(std::string(name) + " " + std::to_string(step));
    };
    o.afterFrame = [&seen, name](Runtime& r) {
      seen.push_back(std::string(name) + " frame " + std::to_string(r.FrameCount()));
    };
    options.outputs.push_back(std::move(o));
  }
  const ReplaySummary s = Replay(session, options);
  ASSERT_EQ(s.steps, 25);
  ASSERT_EQ(s.frames, 15);
  EXPECT_EQ(seen.size(), static_cast<size_t>(3 * s.steps + 2 * s.frames));
  // The second frame (0.033 to 0.067 s) runs the steps due at 0.04 and 0.06.
  const std::vector<std::string> second = {"dump 2", "a 2", "b 2",       "dump 3",
                                           "a 3",    "b 3", "a frame 2", "b frame 2"};
  EXPECT_EQ(std::vector<std::string>(seen.begin() + 5, seen.begin() + 13), second);
}

TEST(Replay, FailedLoadsCountAsFailuresAndReplacedLoadsApart) {
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/a.vrm", garbage = dir + "/garbage.vrm";
  {
    const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
    std::ofstream(avatar, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    std::ofstream(garbage) << "no avatar";
  }
  // The two loads at 0.2 fall in one frame: the first is replaced before it is ready.
  const std::vector<SessionEntry> session = {
      Command(0, "LoadVrm", dir + "/missing.vrm"), Command(0.1, "LoadVrm", garbage),
      Command(0.2, "LoadVrm", avatar), Command(0.2, "LoadVrm", avatar)};
  const ReplaySummary s = Replay(session, ReplayOptions{});
  EXPECT_EQ(s.commandFailures, 0u) << "the loads themselves do not throw";
  EXPECT_EQ(s.loadFailures, 2u);
  EXPECT_EQ(s.loadsReplaced, 1u);
  EXPECT_EQ(s.Failed(), 2u);
  EXPECT_FALSE(s.Clean());
  ASSERT_EQ(s.failures.size(), 2u) << ::testing::PrintToString(s.failures);
  EXPECT_EQ(s.failures[0], "Failed to load vrm model '" + dir + "/missing.vrm'");
  EXPECT_EQ(s.failures[1].rfind("Failed to load VRM model: ", 0), 0u) << s.failures[1];
  EXPECT_EQ(s.events.back(), "onVRMLoaded(1, \"success\")");
}

TEST(Replay, TheProgramNamesTheBadLineAndExitsNonZero) {
  const velto_test::TempFolder folder;
  const std::string path = folder.P("bad_session.jsonl");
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

TEST(Replay, UsageErrorsExitWithTwoAndSayWhy) {
  struct Case {
    const char* args;
    const char* says;
  } cases[] = {
      {"replay", "a session file"},        {"replay x.jsonl --bogus", "--bogus"},
      {"replay x.jsonl --fps abc", "abc"}, {"replay x.jsonl --filter-face 1,2", "--filter-face"},
      {"no-such-command", "subcommand"},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(velto_test::RunVelto(c.args, &out), 2) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.says), std::string::npos) << c.args << "\n" << out;
  }
  std::string out;
  EXPECT_EQ(velto_test::RunVelto("replay --help", &out), 0) << out;
}

}  // namespace
}  // namespace velto::cli
