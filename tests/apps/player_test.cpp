// The player's output: frames written in order off the render thread, the
// video through a pipe, and every way writing them can fail.
#include "player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "frame_writer.h"
#include "platform/base/error.h"
#include "platform/base/files.h"
#include "program.h"
#include "progress.h"
#include "video_pipe.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;
using ::testing::Not;

bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// A stand-in video program that keeps the raw frames as the "video" (in its
// last argument, where ffmpeg writes), so a test sees exactly what was sent.
constexpr const char* kKeepRaw = "for a; do out=$a; done\nexec cat > \"$out\"\n";

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          ("velto_player_" + std::to_string(getpid()) + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir / "locked", fs::perms::owner_all, ec);
    fs::remove_all(dir);
  }
  std::string P(const std::string& name) const { return (dir / name).string(); }

  // An executable shell script named name in the test's folder.
  std::string Program(const std::string& name, const std::string& body) const {
    const std::string path = P(name);
    std::ofstream(path) << "#!/bin/sh\n" << body;
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  static Image Filled(int width, int height, int n) {
    Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
    for (size_t i = 0; i < image.rgba.size(); ++i) {
      image.rgba[i] = static_cast<uint8_t>(n * 7 + i * 13 / 5);
    }
    return image;
  }

  static Image ReadPng(const std::string& path) {
    const std::vector<uint8_t> bytes = ReadFile(path, size_t{1} << 26);
    return DecodeImage(bytes.data(), bytes.size());
  }

  // Small frames, so each test renders quickly: 5 frames at 10 fps.
  PlayOptions Small(const std::string& out) const {
    PlayOptions o;
    o.width = 48;
    o.height = 64;
    o.fps = 10;
    o.out = out;
    return o;
  }

  std::string PlayError(const PlayOptions& options) const {
    try {
      Play({}, options);
    } catch (const Error& e) {
      return e.what();
    }
    return "played";
  }

  fs::path dir;
};

std::unique_ptr<VideoPipe> Video(const std::string& program, const std::string& path, int width,
                                 int height) {
  VideoOptions v;
  v.program = program;
  v.path = path;
  v.width = width;
  v.height = height;
  return std::make_unique<VideoPipe>(v);
}

TEST_F(PlayerTest, FramesReachTheFilesAndTheVideoWholeAndInOrder) {
  constexpr int kW = 33, kH = 20, kFrames = 40;
  FrameWriterOptions options;
  options.width = kW;
  options.height = kH;
  options.framesDir = P("");
  options.threads = 4;
  options.maxFramesInFlight = 3;
  FrameWriter writer(options, Video(Program("keep", kKeepRaw), P("v.mp4"), kW, kH));
  std::vector<uint8_t> expected;
  for (int i = 0; i < kFrames; ++i) {
    const Image frame = Filled(kW, kH, i);
    writer.Submit(frame);
    expected.insert(expected.end(), frame.rgba.begin(), frame.rgba.end());
  }
  writer.Finish();
  EXPECT_EQ(writer.framesWritten(), kFrames);
  for (int i = 0; i < kFrames; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05d.png", i + 1);
    EXPECT_EQ(ReadPng(P(name)).rgba, Filled(kW, kH, i).rgba) << name;
  }
  EXPECT_EQ(ReadFile(P("v.mp4"), size_t{1} << 26), expected);
  EXPECT_FALSE(fs::exists(P("v.mp4.partial")));
}

TEST_F(PlayerTest, ASlowVideoHoldsTheRenderThreadBackInsteadOfQueueingFrames) {
  // Frames larger than a pipe's buffer, and a video program that reads
  // nothing until told: only the frames in flight may be submitted.
  constexpr int kW = 256, kH = 256, kFrames = 8;
  FrameWriterOptions options;
  options.width = kW;
  options.height = kH;
  options.maxFramesInFlight = 2;
  const std::string go = P("go");
  FrameWriter writer(options, Video(Program("slow", "while [ ! -e '" + go +
                                                        "' ]; do sleep 0.01; done\n" + kKeepRaw),
                                    P("v.mp4"), kW, kH));
  std::atomic<int> submitted{0};
  std::thread render([&] {
    const Image frame = Filled(kW, kH, 1);
    for (int i = 0; i < kFrames; ++i) {
      writer.Submit(frame);
      ++submitted;
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_LE(submitted.load(), 2);
  std::ofstream(go).put('1');
  render.join();
  writer.Finish();
  EXPECT_EQ(fs::file_size(P("v.mp4")), uintmax_t{kW} * kH * 4 * kFrames);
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

TEST_F(PlayerTest, AVideoProgramThatFailsNeverLeavesAVideo) {
  const struct {
    std::string name;
    std::string body;
    std::vector<std::string> says;
  } cases[] = {
      {"exits at once",
       "echo 'no encoder here' >&2\nexit 3\n",
       {"ended before the video", "exit status 3", "no encoder here"}},
      {"reads every frame, then fails",
       "cat >/dev/null\necho 'muxer broke' >&2\nexit 1\n",
       {"could not make the video", "exit status 1", "muxer broke"}},
      {"is killed", "kill -9 $$\n", {"killed by signal 9"}},
      {"exits well without a video", "cat >/dev/null\nexit 0\n", {"made no video"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PlayOptions options = Small(P("v.mp4"));
    options.ffmpeg = Program("fake", c.body);
    const std::string error = PlayError(options);
    for (const auto& s : c.says) EXPECT_THAT(error, HasSubstr(s));
    EXPECT_FALSE(fs::exists(P("v.mp4")));
    EXPECT_FALSE(fs::exists(P("v.mp4.partial")));
  }
  PlayOptions missing = Small(P("v.mp4"));
  missing.ffmpeg = P("no-such-program");
  EXPECT_THAT(PlayError(missing), AllOf(HasSubstr("cannot start"), HasSubstr("No such file")));
}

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
    options.ffmpeg = Program("keep", kKeepRaw);
    const PlayResult r = Play({}, options);
    EXPECT_EQ(r.framesRendered, 5);
    EXPECT_EQ(r.framesWritten, 5);
    EXPECT_EQ(r.framesDir, c.framesDir.empty() ? "" : P(c.framesDir));
    EXPECT_EQ(r.video, c.video ? P("v.mp4") : "");
    if (!c.framesDir.empty()) {
      EXPECT_EQ(ReadPng(P(c.framesDir + "/frame-00005.png")).width, 48);
      EXPECT_FALSE(fs::exists(P(c.framesDir + "/frame-00006.png")));
    }
    if (c.video) {
      EXPECT_EQ(fs::file_size(P("v.mp4")), uintmax_t{48} * 64 * 4 * 5);
    }
    EXPECT_EQ(fs::exists(P("v.mp4.frames")), c.keepFrames && c.video);
  }
}

TEST_F(PlayerTest, TheProgramReportsAFailedWriteAndExitsNonZero) {
  const std::string session = P("s.jsonl");
  std::ofstream(session) << "{\"t\": 0, \"screen\": [48, 64]}\n";
  const std::string args = "play -q " + session + " --size 48x64 --fps 10 --out " + P("v.mp4");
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

  if (!HaveFfmpeg()) GTEST_SKIP() << "no ffmpeg: the real video is not tried";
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
  EXPECT_THAT(out, HasSubstr("velto play: ffmpeg"));
}

TEST(Progress, ShowsTheRecentRateAndTheTimeLeft) {
  std::ostringstream out;
  const auto t0 = Progress::Clock::time_point{} + std::chrono::hours(1);
  Progress progress(out, 200, "frames", true, t0);
  // 10 frames a second for 5 s, then 20 a second: the bar follows within
  // its window.
  int64_t done = 0;
  auto at = t0;
  for (int tick = 1; tick <= 50; ++tick)
    progress.Step(done += 1, at += std::chrono::milliseconds(100));
  EXPECT_THAT(out.str().substr(out.str().rfind('\r')),
              HasSubstr("50/200 frames  10.0 frames/s  15 s left"));
  for (int tick = 1; tick <= 40; ++tick)
    progress.Step(done += 2, at += std::chrono::milliseconds(100));
  EXPECT_THAT(out.str().substr(out.str().rfind('\r')), HasSubstr("130/200 frames  20.0 frames/s"));
}

}  // namespace
}  // namespace velto::cli
