// velto play's output: the folder and file it writes, and a frame or video
// that cannot be written ending the run with its reason.
#include "player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/base/error.h"
#include "child_process.h"
#include "platform/base/files.h"
#include "program.h"
#include "session.h"
#include "support/output_folder.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

class PlayerTest : public velto_test::OutputFolderTest {
 protected:
  // Small frames, so each test renders quickly: 5 frames at 10 fps.
  PlayOptions Small(const std::string& out) const {
    PlayOptions o;
    o.width = 48;
    o.height = 64;
    o.fps = 10;
    o.out = out;
    return o;
  }

  // A session with no lines: the tail's frames only.
  static PlayResult PlayNothing(const PlayOptions& options) {
    const std::vector<SessionEntry> none;
    VectorSessionSource session(none);
    return Play(session, options);
  }

  // The process whose id the file holds, once it is running or ended; a
  // zombie counts as ended.
  static bool Alive(const std::string& pidFile) {
    std::ifstream f(pidFile);
    long pid = 0;
    if (!(f >> pid) || pid <= 0) return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] != 'Z';
  }
  // Alive, allowing a moment for a killed process to go.
  static bool StillAlive(const std::string& pidFile) {
    for (int i = 0; i < 200 && Alive(pidFile); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Alive(pidFile);
  }

  static std::string PlayError(const PlayOptions& options) {
    try {
      PlayNothing(options);
    } catch (const Error& e) {
      return e.what();
    }
    return "played";
  }
};

TEST_F(PlayerTest, OutputsAsAsked) {
  const struct {
    std::string out;
    bool keepFrames;
    std::string framesDir;  // empty: no frames
    bool video;
  } cases[] = {
      {"frames", false, "frames", false},
      {"frames", true, "frames", false},
      {"v.mp4", false, "", true},
      {"v.mp4", true, "v.mp4.frames", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.out + (c.keepFrames ? " --keep-frames" : ""));
    fs::remove_all(dir);
    fs::create_directories(dir);
    PlayOptions options = Small(P(c.out));
    options.keepFrames = c.keepFrames;
    options.ffmpeg = Program("keep", velto_test::kKeepRawFrames);
    const PlayResult r = PlayNothing(options);
    EXPECT_EQ(r.framesRendered, 5);
    EXPECT_EQ(r.framesWritten, 5);
    EXPECT_EQ(r.framesDir, c.framesDir.empty() ? "" : P(c.framesDir));
    EXPECT_EQ(r.video, c.video ? P("v.mp4") : "");
    if (!c.framesDir.empty()) {
      const std::vector<uint8_t> png = ReadFile(P(c.framesDir + "/frame-00005.png"), 1 << 20);
      EXPECT_EQ(DecodeImage(png.data(), png.size()).width, 48);
      EXPECT_FALSE(fs::exists(P(c.framesDir + "/frame-00006.png")));
    }
    if (c.video) {
      EXPECT_EQ(fs::file_size(P("v.mp4")), uintmax_t{48} * 64 * 4 * 5);
    }
    EXPECT_EQ(fs::exists(P("v.mp4.frames")), c.keepFrames && c.video);
  }
}

TEST_F(PlayerTest, AFailedFrameEndsTheRunAndLeavesTheFramesBeforeIt) {
  // Running as root, a folder's permissions stop nothing; a folder in a
  // frame's place, or a frame that is the full-disk device, always fails.
  const struct {
    std::string name;
    std::function<void(const fs::path&)> prepare;
    std::string message;
  } cases[] = {
      {"a folder in the way",
       [](const fs::path& d) { fs::create_directories(d / "frame-00003.png"); },
       "frame-00003.png': Is a directory"},
      {"a full disk",
       [](const fs::path& d) { fs::create_symlink("/dev/full", d / "frame-00003.png"); },
       "frame-00003.png' failed: No space left on device"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path frames = dir / "frames";
    fs::remove_all(frames);
    fs::create_directories(frames);
    c.prepare(frames);
    EXPECT_THAT(PlayError(Small(frames.string())), HasSubstr(c.message));
    EXPECT_TRUE(fs::exists(frames / "frame-00001.png"));
    EXPECT_TRUE(fs::exists(frames / "frame-00002.png"));
    EXPECT_FALSE(fs::exists(frames / "frame-00004.png"));
  }
  EXPECT_TRUE(fs::exists("/dev/full")) << "the device itself is never removed";
}

TEST_F(PlayerTest, AFolderThatCannotBeMadeOrWrittenIsRefusedAtTheStart) {
  std::ofstream(P("file")) << "x";
  EXPECT_THAT(PlayError(Small(P("file/frames"))), HasSubstr("cannot make the folder"));
  EXPECT_THAT(PlayError(Small(P("file/v.mp4"))), HasSubstr("cannot make the folder"));
  if (geteuid() != 0) {
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THAT(PlayError(Small(P("locked"))), HasSubstr("Permission denied"));
  }
}

TEST_F(PlayerTest, TheProgramReportsAFailedWriteAndExitsNonZero) {
  const std::string session = P("s.jsonl");
  std::ofstream(session) << "{\"t\": 0, \"screen\": [255, 255]}\n";
  // Frames larger than a pipe's buffer: the player is writing one when the
  // program goes. Odd sides, which the real video pads to even ones.
  const std::string args = "play -q " + session + " --size 255x255 --fps 10 --out " + P("v.mp4");
  // A fake ffmpeg found on PATH, as the real one is: SIGPIPE must not kill
  // the player when it goes.
  fs::create_directories(dir / "bin");
  Program("bin/ffmpeg", "echo 'fake ffmpeg gave up' >&2\nexit 1\n");
  std::string out;
  EXPECT_EQ(velto_test::RunVelto(args, &out, "PATH=" + P("bin") + ":\"$PATH\""), 1) << out;
  EXPECT_THAT(out, AllOf(HasSubstr("velto play: ffmpeg ended before the video"),
                         HasSubstr("fake ffmpeg gave up"), Not(HasSubstr("video: "))));
  EXPECT_FALSE(fs::exists(P("v.mp4")));
  // A file size limit fills the disk for PNG frames: a message, not a signal.
  out.clear();
  EXPECT_EQ(
      velto_test::RunVelto("play -q " + session + " --size 480x640 --fps 10 --out " + P("frames"),
                           &out, "ulimit -f 1;"),
      1)
      << out;
  EXPECT_THAT(out, HasSubstr("frame-00001.png' failed: File too large"));

  if (std::system("command -v ffmpeg >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no ffmpeg: the real video is not tried";
  }
  out.clear();
  ASSERT_EQ(velto_test::RunVelto(args, &out), 0) << out;
  EXPECT_THAT(out, HasSubstr("video: " + P("v.mp4")));
  std::ifstream mp4(P("v.mp4"), std::ios::binary);
  char head[8] = {};
  mp4.read(head, sizeof head);
  EXPECT_EQ(std::string(head + 4, 4), "ftyp");
  // The disk fills under ffmpeg (a file size limit stands in for it).
  out.clear();
  EXPECT_EQ(velto_test::RunVelto(args, &out, "ulimit -f 1;"), 1) << out;
  EXPECT_THAT(out, HasSubstr("velto play: ffmpeg could not make the video"));
}

// A video program that will not finish: every wait on it is bounded by the
// stall time, after which it is stopped, with whatever it started, and
// named; nothing of the video is left.
TEST_F(PlayerTest, AStuckVideoProgramIsStoppedWithWhatItStarted) {
  const std::string session = P("s.jsonl");
  std::ofstream(session) << "{\"t\": 0, \"screen\": [255, 255]}\n";
  const std::string pid = P("pid");
  const struct {
    std::string name;
    std::string body;
    std::string says;
  } cases[] = {
      {"stops reading", "echo $$ > '" + pid + "'\nhead -c 100000 >/dev/null\nexec sleep 600\n",
       "took no frame data for 1 s: stopped it as stuck after 0 frames"},
      {"reads everything and never exits", "echo $$ > '" + pid + "'\ncat >/dev/null\nexec sleep 600\n",
       "had every frame of the video " + P("v.mp4") + " but wrote nothing more for 1 s"},
      {"leaves a child holding the pipe", "sleep 600 <&0 &\necho $! > '" + pid + "'\nexit 0\n",
       "ended before the video " + P("v.mp4") + " was complete"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(pid);
    const std::string program = Program("fake-ffmpeg", c.body);
    // Frames larger than a pipe's buffer, so a program that stops reading
    // is met while a frame is being written.
    velto_test::ChildOptions o;
    o.timeoutSeconds = 45;
    const velto_test::ChildResult r = velto_test::RunVeltoChild(
        {"play", "-q", session, "--size", "255x255", "--fps", "10", "--out", P("v.mp4"), "--ffmpeg",
         program, "--video-timeout", "1"},
        o);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(r.output, AllOf(HasSubstr("velto play: " + program), HasSubstr(c.says)));
    EXPECT_FALSE(fs::exists(P("v.mp4")));
    EXPECT_FALSE(fs::exists(P("v.mp4.partial")));
    EXPECT_FALSE(StillAlive(pid)) << "the video program, or what it started, is still running";
  }
}

// SIGINT or SIGTERM ends a play between frames: the video program goes too
// (it would otherwise write on, or wait for ever), the unfinished video is
// removed and the message says so.
TEST_F(PlayerTest, AStopSignalEndsThePlayAndItsVideoProgram) {
  const std::string session = P("s.jsonl");
  // An hour of frames: far longer than the test waits.
  std::ofstream(session) << "{\"t\": 0, \"screen\": [64, 64]}\n{\"t\": 3600, \"end\": true}\n";
  const std::string pid = P("pid");
  const bool haveFfmpeg = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  const struct {
    std::string name;
    std::string body;
    int signal;
    bool writesVideo;
  } cases[] = {
      {"a program that reads on", "echo $$ > '" + pid + "'\nexec cat >/dev/null\n", SIGINT, false},
      {"ffmpeg", "echo $$ > '" + pid + "'\nexec ffmpeg \"$@\"\n", SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.writesVideo && !haveFfmpeg) continue;
    fs::remove(pid);
    const std::string program = Program("video-program", c.body);
    velto_test::RunningChild child({"play", session, "--size", "64x64", "--fps", "10", "--out",
                                    P("v.mp4"), "--ffmpeg", program});
    // Under way: the program runs, and a real one has begun the video.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    auto begun = [&] {
      std::error_code ec;
      const uintmax_t size = fs::file_size(P("v.mp4.partial"), ec);
      return Alive(pid) && (!c.writesVideo || (!ec && size > 0));
    };
    while (!begun() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_TRUE(begun()) << child.output();
    child.Signal(c.signal);
    const velto_test::ChildResult r = child.Finish(30);
    ASSERT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.exitCode, 1) << r.output;
    EXPECT_THAT(r.output, HasSubstr("velto play: stopped after"));
    if (c.writesVideo) {
      EXPECT_THAT(r.output, HasSubstr("(removed the unfinished " + P("v.mp4.partial") + ")"));
    }
    EXPECT_FALSE(fs::exists(P("v.mp4")));
    EXPECT_FALSE(fs::exists(P("v.mp4.partial")));
    EXPECT_FALSE(StillAlive(pid)) << "the video program is still running";
  }
}

// The sample avatars' hair and ribbon swing in the frames it writes, and
// hang rigid with --no-secondary-motion (the player's switch).
TEST_F(PlayerTest, TheSampleAvatarsFramesDifferWithoutTheSecondaryMotion) {
  for (const bool vrm1 : {false, true}) {
    SCOPED_TRACE(vrm1 ? "VRM 1.0" : "VRM 0.x");
    const std::string avatar = P(vrm1 ? "sample1.vrm" : "sample.vrm");
    {
      const std::vector<uint8_t> bytes =
          vrm1 ? velto::testing::MakeSampleAvatarVrm1() : velto::testing::MakeSampleAvatar();
      std::ofstream(avatar, std::ios::binary)
          .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    velto::testing::SampleSessionOptions o;
    o.avatarPath = avatar;
    o.seconds = 2;
    std::string text;
    for (const std::string& line : velto::testing::MakeSampleSession(o)) text += line + "\n";
    const std::vector<SessionEntry> session = ReadSession(text);
    std::string last[2];
    for (const bool springs : {true, false}) {
      PlayOptions options = Small(P(std::string(vrm1 ? "v1_" : "v0_") + (springs ? "on" : "off")));
      options.width = 120;
      options.height = 160;
      options.secondaryMotion = springs;
      VectorSessionSource source(session);
      const PlayResult result = Play(source, options);
      ASSERT_GT(result.framesWritten, 15);
      std::ifstream f(options.out + "/frame-00015.png", std::ios::binary);
      last[springs] = std::string(std::istreambuf_iterator<char>(f), {});
      ASSERT_FALSE(last[springs].empty());
    }
    EXPECT_NE(last[0], last[1]);
  }
}

}  // namespace
}  // namespace velto::cli
