// velto play's output: the folder and file it writes, and a frame or video
// that cannot be written ending the run with its reason.
#include "player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "platform/base/error.h"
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

  std::string SampleAvatar() const {
    const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
    WriteFile(P("sample.vrm"), bytes.data(), bytes.size());
    return P("sample.vrm");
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
       "took no frame data for 1 s after 0 frames of the video " + P("v.mp4") +
           ": stopped it as stuck"},
      {"reads everything and never exits",
       "echo $$ > '" + pid + "'\ncat >/dev/null\nexec sleep 600\n",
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

TEST(PlayColor, TakesTheDocumentedForms) {
  using Rgb = std::array<uint8_t, 3>;
  const struct {
    std::string text;
    std::optional<Rgb> rgb;
  } cases[] = {
      {"#ff8000", Rgb{255, 128, 0}},
      {"FF8000", Rgb{255, 128, 0}},
      {"#f80", Rgb{255, 136, 0}},
      {"255,128,0", Rgb{255, 128, 0}},
      {"0,0,0", Rgb{0, 0, 0}},
      {"#ff800", std::nullopt},
      {"ff80000", std::nullopt},
      {"#ggg", std::nullopt},
      {"", std::nullopt},
      {"#", std::nullopt},
      {"1,2", std::nullopt},
      {"1,2,3,4", std::nullopt},
      {"1,,3", std::nullopt},
      {"-1,2,3", std::nullopt},
      {"1.5,2,3", std::nullopt},
      {"256,0,0", std::nullopt},
      {" 1,2,3", std::nullopt},
      {"0001,2,3", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseColor(c.text), c.rgb) << "'" << c.text << "'";
  }
}

// Behind the avatar: the renderer's colour, the one asked for, or nothing.
// With alpha the avatar stays opaque, the empty background is clear and the
// edges partly so, in straight (not premultiplied) colour: laid over the
// colour, the transparent frame is the frame drawn over that colour.
TEST_F(PlayerTest, TheBackgroundIsTheColourAskedForOrTransparent) {
  const std::string avatar = SampleAvatar();
  constexpr int kW = 96, kH = 128;
  auto frame = [&](const std::string& name, const std::function<void(PlayOptions&)>& set) {
    PlayOptions o = Small(P(name));
    o.width = kW;
    o.height = kH;
    o.avatarPath = avatar;
    set(o);
    PlayNothing(o);
    const std::vector<uint8_t> png = ReadFile(P(name + "/frame-00005.png"), size_t{1} << 22);
    return DecodeImage(png.data(), png.size());
  };
  const Image plain = frame("plain", [](PlayOptions&) {});
  const Image orange = frame("orange", [](PlayOptions& o) { o.background = {{255, 128, 0}}; });
  const Image clear = frame("clear", [](PlayOptions& o) { o.alpha = true; });
  auto at = [](const Image& image, int x, int y) {
    const auto p = image.rgba.begin() + 4 * (y * image.width + x);
    return std::vector<int>(p, p + 4);
  };
  // A corner shows the background; the body is at the middle, lower down.
  EXPECT_EQ(at(plain, 0, 0)[3], 255);
  EXPECT_NE(at(plain, 0, 0), at(orange, 0, 0));
  EXPECT_EQ(at(orange, 0, 0), (std::vector<int>{255, 128, 0, 255}));
  EXPECT_EQ(at(clear, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(at(clear, kW / 2, kH * 5 / 8), at(orange, kW / 2, kH * 5 / 8));
  EXPECT_EQ(at(clear, kW / 2, kH * 5 / 8)[3], 255);

  int clearPixels = 0, partial = 0, opaque = 0, off = 0;
  std::string first;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const std::vector<int> s = at(clear, x, y), b = at(orange, x, y);
      const int a = s[3];
      clearPixels += a == 0;
      opaque += a == 255;
      partial += a > 0 && a < 255;
      const int over[3] = {255, 128, 0};
      for (int c = 0; c < 3; ++c) {
        const int laid = (s[c] * a + over[c] * (255 - a) + 127) / 255;
        if (std::abs(laid - b[c]) > 2 && off++ == 0) {
          std::ostringstream where;
          where << "(" << x << ", " << y << ") channel " << c << ": " << laid << " for " << b[c];
          first = where.str();
        }
      }
    }
  }
  EXPECT_GT(clearPixels, kW * kH / 4);
  EXPECT_GT(opaque, kW * kH / 8);
  EXPECT_GT(partial, 20) << "no edge is partly transparent";
  EXPECT_EQ(off, 0) << "first at " << first;
}

TEST_F(PlayerTest, TheProgramRefusesABadColourAndAlphaInAnMp4) {
  const std::string session = P("s.jsonl");
  std::ofstream(session) << "{\"t\": 0, \"screen\": [16, 16]}\n";
  const struct {
    std::string args;
    std::string says;
  } cases[] = {
      {"--out " + P("frames") + " --background '#12345'",
       "--background takes a colour as #rrggbb, #rgb or r,g,b"},
      {"--out " + P("frames") + " --background 1,2,300", "not '1,2,300'"},
      {"--out " + P("frames") + " --background ''", "not ''"},
      {"--alpha --out " + P("v.mp4"), "--alpha cannot go into an MP4 video"},
      {"--out " + P("frames") + " --alpha --background 1,2,3", "--background excludes --alpha"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    std::string out;
    EXPECT_EQ(velto_test::RunVelto("play -q " + session + " --size 16x16 " + c.args, &out), 2)
        << out;
    EXPECT_THAT(out, HasSubstr(c.says));
    EXPECT_FALSE(fs::exists(P("frames")));
    EXPECT_FALSE(fs::exists(P("v.mp4")));
  }
}

// A WebM video keeps the alpha: VP9 in yuva420p, as ffmpeg's VP9 decoder
// reads it back, the avatar opaque and the background clear.
TEST_F(PlayerTest, AWebmVideoKeepsTheAlpha) {
  if (std::system("command -v ffmpeg >/dev/null 2>&1 && command -v ffprobe >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no ffmpeg";
  }
  const std::string avatar = SampleAvatar();
  const std::string session = P("s.jsonl");
  std::ofstream(session) << "{\"t\": 0, \"command\": \"LoadVrm\", \"arg\": \"" << avatar << "\"}\n";
  const std::string video = P("v.webm");
  std::string out;
  ASSERT_EQ(velto_test::RunVelto(
                "play -q " + session + " --size 96x128 --fps 10 --alpha --out " + video, &out),
            0)
      << out;
  EXPECT_THAT(out, HasSubstr("video: " + video));
  auto run = [](const std::string& command) {
    std::string text;
    FILE* p = popen(command.c_str(), "r");
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
    if (p) pclose(p);
    return text;
  };
  const std::string streams = run("ffprobe -v error -show_streams '" + video + "'");
  EXPECT_THAT(streams, AllOf(HasSubstr("codec_name=vp9"), HasSubstr("alpha_mode=1")));
  EXPECT_THAT(run("ffmpeg -hide_banner -c:v libvpx-vp9 -i '" + video + "' 2>&1"),
              HasSubstr("yuva420p"));
  // The last frame, as RGBA.
  const std::string rgba = run("ffmpeg -v error -c:v libvpx-vp9 -i '" + video +
                               "' -vf 'select=eq(n\\,4)' -frames:v 1 -f rawvideo -pix_fmt rgba -");
  ASSERT_EQ(rgba.size(), size_t{96} * 128 * 4);
  auto alpha = [&](int x, int y) { return static_cast<uint8_t>(rgba[4 * (y * 96 + x) + 3]); };
  EXPECT_LE(alpha(0, 0), 2);
  EXPECT_GE(alpha(48, 80), 253);
  int partial = 0;
  for (size_t i = 3; i < rgba.size(); i += 4) {
    const auto a = static_cast<uint8_t>(rgba[i]);
    partial += a > 16 && a < 240;
  }
  EXPECT_GT(partial, 20);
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
