// The files the program reads and writes: outputs never onto its own inputs
// or onto each other, a full disk told when it happens, a session's paths
// taken from its own folder, --avatar in place of a session's avatar, and
// one wording for a missing or unwritable file in every command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "program.h"
#include "sample_files.h"
#include "session.h"
#include "support/output_folder.h"
#include "testing/landmark_generator.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;
using velto_test::ChildResult;
using velto_test::ReadFile;
using velto_test::WriteFile;

// The arguments go over one per element, not pasted into a shell line as RunVelto does, so paths
// and odd values need no quoting here. Tests that need a shell, for cd or a redirected input, use
// RunVelto instead.
ChildResult Velto(const std::vector<std::string>& args) {
  velto_test::ChildOptions o;
  // An output the program took would leave a live run listening.
  o.timeoutSeconds = 20;
  return velto_test::RunVeltoChild(args, o);
}

// Exit code 0 alone does not prove that the subcommand exists: help text that still says
// SUBCOMMAND counts as not built. Tests use this to pass over cases whose command this build
// lacks, rather than fail them.
bool Built(const std::string& command) {
  std::string help;
  return velto_test::RunVelto(command + " --help", &help) == 0 &&
         help.find("SUBCOMMAND") == std::string::npos;
}

// One line to a listener at "127.0.0.1:PORT", as a tracker sends it.
void SendDatagram(const std::string& address, const std::string& line) {
  const int fd = socket(AF_INET, SOCK_DGRAM, 0);
  // A fatal assertion needs a function that returns void, and it leaves only this helper: the
  // calling test goes on, and notices a lost datagram by what it waits for next.
  ASSERT_GE(fd, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.rfind(':') + 1))));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A full count means only that the system accepted the datagram, not that the listener got it,
  // so the caller must wait for its effect.
  EXPECT_EQ(
      sendto(fd, line.data(), line.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
      static_cast<ssize_t>(line.size()));
  close(fd);
}

// Counts overlapping matches too, since each search resumes one character after the last hit: "aa"
// is found twice in "aaa".
size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ProgramFiles : public velto_test::OutputFolderTest {
 protected:
  void SetUp() override {
    // The base class comes first, as P() below names files in the folder it prepares.
    OutputFolderTest::SetUp();
    avatar = P("avatar.vrm");
    // A copy, because tests here offer the avatar as an output or move it away; the shared sample
    // must stay as it is.
    WriteFile(avatar, ReadFile(velto_test::SampleAvatarFile()));
    session = P("s.jsonl");
    WriteFile(session, velto::testing::SessionLine(0, "LoadVrm", avatar) + "\n" +
                           velto::testing::SessionLine(0.5, "ResetCameraPosition", "") + "\n");
  }

  std::string avatar, session;
};

TEST_F(ProgramFiles, AnOutputOntoAFileOfTheRunIsRefusedBeforeAnythingIsWritten) {
  // A hard link shares no path with the session, so comparing names, even with symlinks resolved,
  // would miss that both are one file.
  fs::create_hard_link(session, P("hard.jsonl"));
  fs::create_symlink(session, P("soft.jsonl"));
  fs::create_symlink(avatar, P("soft.vrm"));
  // The link's target does not exist yet, so there is no file to compare; writing through the link
  // would create new.jsonl, the very file that --record names in the case below.
  fs::create_symlink(P("new.jsonl"), P("dangling.jsonl"));
  // Taken before any run, so that each case can show that both inputs still hold their first
  // bytes.
  const std::string sessionText = ReadFile(session), avatarText = ReadFile(avatar);
  const struct {
    std::string command;
    std::vector<std::string> args;
    // The message from just after "velto COMMAND: "; it is matched as a substring, so a case may
    // stop before the message ends.
    std::string said;
  } cases[] = {
      {"replay",
       {"replay", session, "--dump", session},
       "--dump '" + session + "' is the same file as the session '" + session + "'"},
      {"replay",
       {"replay", session, "--dump", P("hard.jsonl")},
       "--dump '" + P("hard.jsonl") + "' is the same file as the session"},
      {"replay",
       {"replay", session, "--dump", P("soft.jsonl")},
       "--dump '" + P("soft.jsonl") + "' is the same file as the session"},
      {"replay",
       {"replay", session, "--dump", avatar},
       "--dump '" + avatar + "' is the same file as the session's avatar (line 1) '" + avatar +
           "'"},
      {"replay",
       {"replay", session, "--preferences", P("soft.vrm")},
       "--preferences '" + P("soft.vrm") + "' is the same file as the session's avatar (line 1)"},
      // Neither exists yet: the same path, however written.
      {"replay",
       {"replay", session, "--preferences", P("new.jsonl"), "--dump", P("./new.jsonl")},
       "--dump '" + P("./new.jsonl") + "' is the same file as --preferences '" + P("new.jsonl")},
      {"replay",
       {"replay", "--listen", "127.0.0.1:0", "--record", P("new.jsonl"), "--dump",
        P("dangling.jsonl")},
       "--record '" + P("new.jsonl") + "' is the same file as --dump '" + P("dangling.jsonl")},
      {"play",
       {"play", session, "--out", P("soft.jsonl")},
       "--out '" + P("soft.jsonl") + "' is the same file as the session"},
      {"view",
       {"view", "--session", session, "--frames", "1", "--screenshot", P("hard.jsonl")},
       "--screenshot '" + P("hard.jsonl") + "' is the same file as the session"},
      {"view",
       {"view", avatar, "--listen", "127.0.0.1:0", "--record", P("soft.vrm")},
       "--record '" + P("soft.vrm") + "' is the same file as the avatar '" + avatar + "'"},
      {"replay",
       {"replay", "--camera", "--no-browser", "--face-model", avatar, "--record", P("soft.vrm")},
       "--record '" + P("soft.vrm") + "' is the same file as --face-model '" + avatar + "'"},
      {"inspect",
       {"inspect", avatar, "--picture", P("soft.vrm")},
       "--picture '" + P("soft.vrm") + "' is the same file as the avatar file"},
  };
  for (const auto& c : cases) {
    if (!Built(c.command)) continue;
    const ChildResult r = Velto(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.said << "\n" << r.output;
    EXPECT_THAT(r.output, HasSubstr("velto " + c.command + ": " + c.said)) << r.output;
    EXPECT_EQ(ReadFile(session), sessionText) << c.said;
    EXPECT_EQ(ReadFile(avatar), avatarText) << c.said;
    // Catches an output opened before the check, whether by its own name or through the dangling
    // link, which would create this same file.
    EXPECT_FALSE(fs::exists(P("new.jsonl"))) << c.said;
  }
  // Files that are only read may be one file, and a device keeps nothing
  // to destroy.
  const ChildResult r = Velto({"replay", session, "--dump", "/dev/null"});
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

// What a session loads is known only when its line comes, from a pipe.
TEST_F(ProgramFiles, ASessionLineThatWouldLoadAnOutputIsRefused) {
  const std::string dump = P("dump.jsonl");
  velto_test::ChildOptions o;
  // The flag is the lambda's own state, hence mutable: the first call hands over both lines at
  // once and returns true, later calls leave the text alone and return false.
  o.feed = [&, given = false](std::string& in) mutable {
    if (given) return false;
    in = velto::testing::SessionLine(0, "ResetCameraPosition", "") + "\n" +
         velto::testing::SessionLine(0.2, "LoadVrm", dump) + "\n";
    return given = true;
  };
  const ChildResult r = velto_test::RunVeltoChild({"replay", "-", "--dump", dump}, o);
  // The refusal keeps the usage error's code 2 although it comes only at the second line, when the
  // run is already under way.
  EXPECT_EQ(r.exitCode, 2) << r.output;
  EXPECT_THAT(r.output, HasSubstr("velto replay: -: line 2: refused to load '" + dump +
                                  "': it is --dump '" + dump + "', which this run writes"));
}

TEST_F(ProgramFiles, AFullDiskUnderDumpIsToldWhenItHappens) {
  // The session from SetUp ends at 0.5 s and could never print a line for t=2, so the check below
  // that none appears would pass for nothing.
  WriteFile(session, velto_test::SampleSessionText(3));
  // /dev/full opens like any file and fails only when written, so this is a failure during the
  // run, with exit code 1, not an output refused at the start with 2.
  const ChildResult r = Velto({"replay", session, "--dump", "/dev/full"});
  EXPECT_EQ(r.exitCode, 1) << r.output;
  EXPECT_THAT(r.output,
              AllOf(HasSubstr("velto replay: writing '/dev/full' failed: No space left on device"),
                    // It stopped there, not seconds later at the end.
                    Not(HasSubstr("t=   2.")), Not(HasSubstr("summary: "))));
}

TEST_F(ProgramFiles, ASessionsRelativePathsAreItsFoldersAndRecordingsReplayFromAnywhere) {
  fs::create_directories(dir / "take");
  // Moved rather than copied: with no avatar.vrm left in the outer folder, a path resolved against
  // the wrong folder fails instead of finding a second copy.
  fs::rename(avatar, P("take/avatar.vrm"));
  WriteFile(P("take/s.jsonl"), velto::testing::SessionLine(0, "LoadVrm", "avatar.vrm") + "\n");
  const auto loads = [](const std::string& out) {
    return out.find("onVRMLoaded(1, \"success\")") != std::string::npos;
  };
  std::string out;
  // From elsewhere, by a path relative to there and an absolute one.
  EXPECT_EQ(velto_test::RunVelto("replay take/s.jsonl", &out, "cd " + dir.string() + " &&"), 0)
      << out;
  EXPECT_TRUE(loads(out)) << out;
  // RunVelto appends to the string, so without this the success of an earlier run would satisfy
  // the next check.
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("replay " + P("take/s.jsonl"), &out, "cd / &&"), 0) << out;
  EXPECT_TRUE(loads(out)) << out;
  // Standard input has no folder: the working folder's paths.
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("replay - < s.jsonl", &out, "cd " + P("take") + " &&"), 0) << out;
  EXPECT_TRUE(loads(out)) << out;
  out.clear();
  // The same session as before, but read from the outer folder, where there is no avatar.vrm: the
  // load fails and the run ends with 1.
  EXPECT_EQ(velto_test::RunVelto("replay - < take/s.jsonl", &out, "cd " + dir.string() + " &&"), 1)
      << out;
  EXPECT_THAT(out, HasSubstr("Failed to load vrm model 'avatar.vrm'"));

  // A made session names its avatar so that it loads from anywhere.
  fs::create_directories(dir / "made");
  out.clear();
  // The avatar is given relative to the working folder while the session goes into made/. Written
  // down unchanged, it would later be looked up as made/take/avatar.vrm.
  ASSERT_EQ(velto_test::RunVelto("make-session made/s.jsonl --seconds 0.5 --avatar take/avatar.vrm",
                                 &out, "cd " + dir.string() + " &&"),
            0)
      << out;
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("replay " + P("made/s.jsonl"), &out, "cd / &&"), 0) << out;
  EXPECT_TRUE(loads(out)) << out;

  // Live, a tracker's relative path is the listener's working folder's, and
  // velto send sends a session's paths as its folder's; the recording names
  // the files absolutely.
  const std::string record = P("record.jsonl");
  // Port 0 lets the system pick a free port, so the address must be read from the line the program
  // prints.
  velto_test::RunningChild live({"replay", "--listen", "127.0.0.1:0", "--record", record});
  const std::string listening = live.WaitForLine("listening: ");
  // Must be fatal: with an empty line the search below finds nothing, and substr would throw.
  ASSERT_FALSE(listening.empty()) << live.output();
  // Skips the four characters of "tcp ". The same port number then serves both senders: the
  // datagram over UDP and velto send.
  const std::string address = listening.substr(listening.find("tcp ") + 4);
  SendDatagram(address,
               velto::testing::SessionLine(
                   0, "LoadVrm", fs::relative(P("take/avatar.vrm"), fs::current_path()).string()));
  // Waiting for this load before sending the session fixes the order of the recorded entries that
  // are checked by index below.
  EXPECT_FALSE(live.WaitForLine("onVRMLoaded(1").empty()) << live.output();
  const ChildResult s = Velto({"send", P("take/s.jsonl"), "--to", address});
  ASSERT_EQ(s.exitCode, 0) << s.output;
  EXPECT_FALSE(live.WaitForLine("onVRMLoaded(1").empty()) << live.output();
  live.Signal(SIGINT);
  // The recording is read only after the program has ended. Stopping a live replay by SIGINT is a
  // normal end, with exit code 0.
  ASSERT_EQ(live.Finish().exitCode, 0) << live.output();
  std::vector<SessionEntry> recorded = ReadSession(ReadFile(record));
  // The two loads and one further entry, which is not looked at. Fatal, because the loop below
  // indexes the first two.
  ASSERT_EQ(recorded.size(), 3u) << ReadFile(record);
  for (const SessionEntry& e : {recorded[0], recorded[1]}) {
    EXPECT_TRUE(fs::path(e.arg).is_absolute()) << e.arg;
    // Compares the files themselves, not the spelling, as an absolute path may still be written in
    // more than one way.
    EXPECT_TRUE(fs::equivalent(e.arg, P("take/avatar.vrm"))) << e.arg;
  }
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("replay " + record, &out, "cd / &&"), 0) << out;
  EXPECT_TRUE(loads(out)) << out;
}

// The session loads a file that is not there, twice: --avatar loads in
// its place, the first line's load merged with its own, said once.
TEST_F(ProgramFiles, AvatarLoadsInPlaceOfTheSessionsAvatar) {
  if (!Built("play")) GTEST_SKIP() << "velto play was not built";
  WriteFile(session, velto::testing::SessionLine(0, "LoadVrm", "missing.vrm") + "\n" +
                         velto::testing::SessionLine(0.3, "LoadVrm", "missing.vrm") + "\n");
  const ChildResult r = Velto({"play", session, "--avatar", avatar, "--size", "32x32", "--fps",
                               "10", "--out", P("frames")});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(Count(r.output, "onVRMLoaded(1, \"success\")"), 2u) << r.output;
  EXPECT_THAT(r.output, AllOf(Not(HasSubstr("Failed to load")), Not(HasSubstr("replaced"))));
  EXPECT_EQ(Count(r.output, "is loaded in place of"), 1u) << r.output;
  EXPECT_THAT(r.output, HasSubstr("velto play: note: --avatar '" + avatar +
                                  "' is loaded in place of the session's avatar '" +
                                  P("missing.vrm") + "' (line 1), and of any it loads later"));
}

TEST_F(ProgramFiles, EachKindOfMessageReadsAlikeInEveryCommand) {
  // Neither "no" nor "no/such" exists, so opening the output fails, and the check after each run
  // shows that no command made the folders on its way.
  const std::string missing = P("missing.jsonl"), folder = P("no/such"), out = folder + "/x";
  const struct {
    std::string command;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {"replay", {"replay", missing}, "no file at '" + missing + "'"},
      {"play", {"play", missing}, "no file at '" + missing + "'"},
      {"view", {"view", "--session", missing}, "no file at '" + missing + "'"},
      {"send", {"send", missing, "--to", "127.0.0.1:9"}, "no file at '" + missing + "'"},
      {"inspect", {"inspect", missing}, "no file at '" + missing + "'"},
      {"replay",
       {"replay", "--camera", "--no-browser", "--face-model", missing},
       "--face-model: no file at '" + missing + "'"},
      {"view",
       {"view", "--camera", "--no-browser", "--face-model", missing},
       "--face-model: no file at '" + missing + "'"},
      {"make-avatar",
       {"make-avatar", out},
       "cannot write '" + out + "': No such file or directory"},
      {"make-session",
       {"make-session", out},
       "cannot write '" + out + "': No such file or directory"},
      {"replay",
       {"replay", session, "--dump", out},
       "cannot write '" + out + "': No such file or directory"},
      {"replay",
       {"replay", "--listen", "127.0.0.1:0", "--record", out},
       "cannot write '" + out + "': No such file or directory"},
      // A store is not made where there is no folder for it.
      {"replay",
       {"replay", session, "--preferences", out},
       "--preferences: no folder '" + folder + "'"},
  };
  for (const auto& c : cases) {
    if (!Built(c.command)) continue;
    const ChildResult r = Velto(c.args);
    EXPECT_EQ(r.exitCode, 2) << c.said << "\n" << r.output;
    EXPECT_THAT(r.output, HasSubstr("velto " + c.command + ": " + c.said)) << r.output;
    EXPECT_FALSE(fs::exists(P("no"))) << c.said;
  }
  // A line passed over is a warning, named alike.
  const std::string bad = P("bad.jsonl"), wide = P("wide.jsonl");
  // Valid JSON with a time but nothing to do, which --keep-going passes over with a warning.
  WriteFile(bad, "{\"t\": 0}\n");
  // A well-formed line whose 70000-character argument makes it one that velto send passes over.
  WriteFile(wide, velto::testing::SessionLine(0, "A", std::string(70000, 'x')) + "\n");
  ChildResult r = Velto({"replay", "--keep-going", bad});
  EXPECT_THAT(r.output, HasSubstr("velto replay: warning: " + bad + ": line 1: ")) << r.output;
  r = Velto({"send", wide, "--to", "127.0.0.1:9"});
  EXPECT_THAT(r.output, HasSubstr("velto send: warning: " + wide + ": line 1: ")) << r.output;
}

}  // namespace
}  // namespace velto::cli
