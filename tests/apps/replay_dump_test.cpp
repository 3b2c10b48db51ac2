// The replay's per-step hook and the program's --dump.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "controller/motion_dump.h"
#include "platform/anim/rig.h"
#include "program.h"
#include "replay.h"
#include "support/output_folder.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"

namespace velto::cli {
namespace {

// Checks the replay in two ways: in process, through Replay with an afterStep hook, and as a whole
// program, through RunVelto with its exit code, output and dump file. Both start from a sample
// avatar written to the test folder and a sample session that names its path, so the avatar has to
// be written first. Most checks compare whole dumps as text or match the start of each line
// against a step number counted alongside. Where two runs should agree, they differ in a single
// switch or setting, so a difference in the text can be put down to it.
std::string WriteSampleAvatar(const std::string& name) {
  const std::string path = velto_test::TestFolder().P(name);
  const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// Goes through the text form and ReadSession, so in-process tests replay entries parsed the way a
// session file's lines are.
std::vector<SessionEntry> SampleSession(const std::string& avatar, double seconds) {
  velto::testing::SampleSessionOptions o;
  o.avatarPath = avatar;
  o.seconds = seconds;
  std::string text;
  for (const std::string& line : velto::testing::MakeSampleSession(o)) text += line + "\n";
  return ReadSession(text);
}

TEST(ReplayDump, TheStepHookSeesEveryStepAfterTheRigHasEvaluatedIt) {
  const std::vector<SessionEntry> session = SampleSession(WriteSampleAvatar("dump.vrm"), 2);
  ReplayOptions options;
  std::vector<int64_t> steps;
  // Counts the steps that reached the comparison. Without it the early return in the hook could
  // skip every step and the test would still pass.
  int checked = 0;
  options.afterStep = [&](const SDKVelto::MainController& c, int64_t step, double) {
    steps.push_back(step);
    // Steps run before the avatar is loaded have no rig to compare, but they are already recorded
    // above, so the numbering check still covers them.
    if (!c.rigger || !c.anim) return;
    // The head bone already holds what its constraint says this step.
    const velto::OverrideTransform* o = c.rigger->Transforms().Find(velto::HumanBone::head);
    const velto::Transform* head = c.anim->GetBoneTransform(velto::HumanBone::head);
    // The constraint is kept as Euler angles and the bone as a rotation, so the two are compared
    // by the angle between them, with a tolerance for rounding.
    EXPECT_LT(velto::Angle(head->localRotation(), velto::FromEuler(o->rotation)), 0.01f) << step;
    ++checked;
  };
  const ReplaySummary s = Replay(session, options);
  ASSERT_EQ(steps.size(), static_cast<size_t>(s.steps));
  // Step numbers start at 1 and have no gaps or repeats: element 0 holds 1, element 1 holds 2.
  for (size_t i = 0; i < steps.size(); ++i) EXPECT_EQ(steps[i], static_cast<int64_t>(i + 1));
  EXPECT_GT(checked, 50);
}

TEST(ReplayDump, TheProgramWritesALinePerStepAndASummaryPerSecond) {
  const std::string avatar = WriteSampleAvatar("dump_program.vrm");
  const std::string base = velto_test::TestFolder().P("run");
  const std::string sessionPath = base + "_dump_session.jsonl";
  const std::string dumpPath = base + "_dump.jsonl";
  {
    velto::testing::SampleSessionOptions o;
    o.avatarPath = avatar;
    o.seconds = 3;
    // The enclosing block closes this stream, so the whole session is on disk before the program
    // reads it.
    std::ofstream f(sessionPath);
    for (const std::string& line : velto::testing::MakeSampleSession(o)) f << line << "\n";
  }
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("replay " + sessionPath + " --dump " + dumpPath, &out), 0) << out;
  std::ifstream dump(dumpPath);
  std::string line;
  int lines = 0;
  while (std::getline(dump, line)) {
    ++lines;
    // rfind with position 0 can match only at the start of the line. The comma after the number
    // keeps step 1 from matching step 17.
    EXPECT_EQ(line.rfind("{\"step\": " + std::to_string(lines) + ",", 0), 0u) << line;
  }
  // The session itself is 3 s long; the replay's tail adds the other 0.5 s.
  EXPECT_EQ(lines, 175);  // 3.5 s of 0.02 s steps
  EXPECT_NE(out.find("t=   1."), std::string::npos) << out;
  EXPECT_NE(out.find("t=   3."), std::string::npos) << out;
  EXPECT_NE(out.find(" head ("), std::string::npos) << out;
  // -q leaves the summary only, and the same dump.
  std::string quiet;
  // Writes to a second path so the first dump is still there to compare with.
  ASSERT_EQ(velto_test::RunVelto("replay -q " + sessionPath + " --dump " + dumpPath + "_q", &quiet),
            0)
      << quiet;
  EXPECT_EQ(quiet.find("t=   1."), std::string::npos) << quiet;
  EXPECT_EQ(quiet.rfind("summary: ", 0), 0u) << quiet;
  std::ifstream a(dumpPath), b(dumpPath + "_q");
  std::stringstream da, db;
  da << a.rdbuf();
  db << b.rdbuf();
  EXPECT_EQ(da.str(), db.str());
}

// Each line's "t" is its own step's engine time, a step length after the one
// before, whether a frame runs several steps or none.
TEST(ReplayDump, EachStepHasItsOwnTime) {
  const std::string base = velto_test::TestFolder().P("run");
  const std::string sessionPath = base + "_step_times.jsonl";
  const std::string dumpPath = base + "_step_times_dump.jsonl";
  // The temporary stream is destroyed at the end of this statement, which flushes the file before
  // the first run.
  std::ofstream(sessionPath) << "{\"t\": 0, \"screen\": [100, 100]}\n"
                             << "{\"t\": 1, \"screen\": [200, 100]}\n";
  // Against 0.02 s steps, a frame at 7 fps lasts about 0.143 s and holds seven or eight steps, at
  // 30 fps one or two, and at 120 fps, 0.0083 s, at most one and often none.
  for (const char* fps : {"7", "30", "120"}) {
    SCOPED_TRACE(std::string("--fps ") + fps);
    std::string out;
    ASSERT_EQ(velto_test::RunVelto(
                  "replay -q " + sessionPath + " --fps " + fps + " --dump " + dumpPath, &out),
              0)
        << out;
    std::ifstream dump(dumpPath);
    int lines = 0;
    for (std::string line; std::getline(dump, line);) {
      ++lines;
      char expected[64];
      std::snprintf(expected, sizeof expected, "{\"step\": %d, \"t\": %.4f, ", lines, 0.02 * lines);
      ASSERT_EQ(line.rfind(expected, 0), 0u) << line.substr(0, 40);
    }
    // A lower bound, because no frame at 7 fps ends at exactly 1.5 s: the tenth ends at 1.43 s,
    // after 71 steps, and the eleventh at 1.57 s, after 78.
    EXPECT_GE(lines, 75);  // 1 s and the tail, of 0.02 s steps
  }
}

// The switch never changes the body: the same default dump with and without
// it, though the sample's hair swings only with it (--dump-springs shows
// the joints). Every command that runs the module takes it.
TEST(ReplayDump, TheSwitchHoldsTheSpringsAndLeavesTheBodyExactlyAsItIs) {
  const std::string avatar = WriteSampleAvatar("switch.vrm");
  const std::string base = velto_test::TestFolder().P("switch");
  {
    velto::testing::SampleSessionOptions o;
    o.avatarPath = avatar;
    o.seconds = 2;
    std::ofstream f(base + ".jsonl");
    for (const std::string& line : velto::testing::MakeSampleSession(o)) f << line << "\n";
  }
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("replay -q " + base + ".jsonl --dump " + base + "_on.jsonl", &out),
            0)
      << out;
  ASSERT_EQ(
      velto_test::RunVelto(
          "replay -q --no-secondary-motion " + base + ".jsonl --dump " + base + "_off.jsonl", &out),
      0)
      << out;
  auto read = [](const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  };
  const std::string on = read(base + "_on.jsonl");
  // A file that can't be opened reads as an empty string, so this keeps two absent dumps from
  // passing as equal.
  EXPECT_GT(on.size(), 1000u);
  EXPECT_EQ(on, read(base + "_off.jsonl"));
  EXPECT_EQ(on.find("\"springs\""), std::string::npos);
  for (const char* off : {"", "--no-secondary-motion "}) {
    ASSERT_EQ(velto_test::RunVelto(std::string("replay -q ") + off + base + ".jsonl --dump " +
                                       base + "_springs.jsonl --dump-springs",
                                   &out),
              0)
        << out;
    const std::string dump = read(base + "_springs.jsonl");
    std::istringstream lines(dump);
    std::string line, last;
    while (std::getline(lines, line)) last = line;
    const size_t at = last.find("\"springs\": {\"HairLeft0\": [");
    // Must stop the test here, since substr throws when given npos as its start.
    ASSERT_NE(at, std::string::npos) << last.substr(0, 200);
    // Cuts at the first closing brace after the key, so zero triples elsewhere in the line are not
    // counted.
    const std::string springs = last.substr(at, last.find('}', at) - at);
    // Off, every joint keeps its rest rotation (none, on this avatar).
    size_t rest = 0;
    for (size_t k = springs.find("[0, 0, 0]"); k != std::string::npos;
         k = springs.find("[0, 0, 0]", k + 1)) {
      ++rest;
    }
    const bool still = rest == 13;
    // With the switch all 13 triples must be zero; without it a single joint that has moved is
    // enough.
    EXPECT_EQ(still, *off != 0) << springs;
  }
  for (const char* command : {"play", "view"}) {
    std::string help;
    if (velto_test::RunVelto(std::string(command) + " --help", &help) != 0) continue;
    // A command not built here leaves the program's own help.
    if (help.find("SUBCOMMAND") != std::string::npos) continue;
    EXPECT_NE(help.find("--no-secondary-motion"), std::string::npos) << command;
  }
}

// The motion-quality options are off unless asked for: their parameters
// alone change nothing, each option changes the motion, and a value out of
// range is refused before anything runs. Every command that runs the module
// takes them.
TEST(ReplayDump, MotionQualityOptionsAreOffUnlessAskedFor) {
  const std::vector<SessionEntry> session = SampleSession(WriteSampleAvatar("quality.vrm"), 2);
  auto dump = [&session](const MotionQualityConfig& m) {
    std::ostringstream out;
    ReplayOptions options;
    options.motionQuality = m;
    // Captures the stream by reference, which holds because Replay has finished calling the hook
    // before the stream's text is returned.
    options.afterStep = [&out](const SDKVelto::MainController& c, int64_t step, double time) {
      SDKVelto::MotionDump::WriteStep(out, c, step, time);
    };
    Replay(session, options);
    return out.str();
  };
  const std::string plain = dump({});
  ASSERT_GT(plain.size(), 1000u);
  MotionQualityConfig parametersOnly;
  // Values far from mild, so that a parameter applied while its option is off would show up in the
  // dump.
  parametersOnly.faceFilter = {0.01, 900, 0.01};
  parametersOnly.poseMaxSpeed = 1e-3;
  parametersOnly.lossTimeout = 0.05;
  parametersOnly.lossEaseSeconds = 0;
  EXPECT_EQ(dump(parametersOnly), plain);
  for (int option = 0; option < 3; ++option) {
    MotionQualityConfig m = parametersOnly;
    (option == 0 ? m.filter : option == 1 ? m.rejectJumps : m.lossEasing) = true;
    EXPECT_NE(dump(m), plain) << option;
  }

  std::string out;
  // The session path doesn't exist, so seeing the range message rather than a file error shows
  // that the options are checked before the session is opened. The exit code alone could not tell
  // the two apart.
  EXPECT_EQ(velto_test::RunVelto("replay -q /nonexistent.jsonl --filter-face 0,1,1", &out), 2);
  EXPECT_NE(out.find("face filter minimum cutoff (Hz) 0 is outside [0.001, 1000]"),
            std::string::npos)
      << out;
  EXPECT_EQ(velto_test::RunVelto("replay -q /nonexistent.jsonl --loss-timeout 0", &out), 2);
  EXPECT_NE(out.find("loss timeout"), std::string::npos) << out;
  for (const char* command : {"replay", "play", "view"}) {
    std::string help;
    if (velto_test::RunVelto(std::string(command) + " --help", &help) != 0) continue;
    if (help.find("SUBCOMMAND") != std::string::npos) continue;
    for (const char* flag :
         {"--filter", "--filter-face", "--filter-pose", "--filter-hand", "--reject-jumps",
          "--max-speed", "--ease-on-loss", "--loss-timeout", "--loss-ease", "--resume-speed"}) {
      EXPECT_NE(help.find(flag), std::string::npos) << command << " " << flag;
    }
  }
}

}  // namespace
}  // namespace velto::cli
