// Frames leaving the render thread: written whole and in order to PNG files
// and the video pipe, memory held to the frames in flight, and every way the
// video program can fail. No GL: the frames are made here.
#include "frame_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "platform/base/error.h"
#include "platform/base/files.h"
#include "progress.h"
#include "support/output_folder.h"
#include "video_pipe.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::AllOf;
using ::testing::HasSubstr;

Image Filled(int width, int height, int n) {
  Image image{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (size_t i = 0; i < image.rgba.size(); ++i) {
    image.rgba[i] = static_cast<uint8_t>(n * 7 + i * 13 / 5);
  }
  return image;
}

class FrameWriterTest : public velto_test::OutputFolderTest {
 protected:
  std::unique_ptr<VideoPipe> Video(const std::string& program, int width, int height,
                                   double stallSeconds = 30) const {
    VideoOptions v;
    v.program = program;
    v.path = P("v.mp4");
    v.width = width;
    v.height = height;
    v.stallSeconds = stallSeconds;
    return std::make_unique<VideoPipe>(v);
  }
};

TEST_F(FrameWriterTest, FramesReachTheFilesAndTheVideoWholeAndInOrder) {
  constexpr int kW = 33, kH = 20, kFrames = 40;
  FrameWriterOptions options;
  options.width = kW;
  options.height = kH;
  options.framesDir = P("");
  options.threads = 4;
  options.maxFramesInFlight = 3;
  FrameWriter writer(options, Video(Program("keep", velto_test::kKeepRawFrames), kW, kH));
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
    const std::vector<uint8_t> png = ReadFile(P(name), size_t{1} << 20);
    EXPECT_EQ(DecodeImage(png.data(), png.size()).rgba, Filled(kW, kH, i).rgba) << name;
  }
  EXPECT_EQ(ReadFile(P("v.mp4"), size_t{1} << 26), expected);
  EXPECT_FALSE(fs::exists(P("v.mp4.partial")));
}

TEST_F(FrameWriterTest, ASlowVideoHoldsTheRenderThreadBackInsteadOfQueueingFrames) {
  // Frames larger than a pipe's buffer, and a video program that reads
  // nothing until told: only the frames in flight may be submitted.
  constexpr int kW = 256, kH = 256, kFrames = 8;
  FrameWriterOptions options;
  options.width = kW;
  options.height = kH;
  options.maxFramesInFlight = 2;
  const std::string go = P("go");
  const std::string slow = "while [ ! -e '" + go + "' ]; do sleep 0.01; done\n";
  FrameWriter writer(options, Video(Program("slow", slow + velto_test::kKeepRawFrames), kW, kH));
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

TEST_F(FrameWriterTest, AVideoProgramThatFailsNeverLeavesAVideo) {
  // Frames larger than a pipe's buffer, so a program that reads nothing is
  // seen to go while a frame is being written.
  constexpr int kW = 256, kH = 256, kFrames = 4;
  const struct {
    std::string name;
    std::string body;
    std::vector<std::string> says;
  } cases[] = {
      {"exits at once",
       "echo 'no encoder here' >&2\nexit 3\n",
       {"ended before the video", "after 0 frames", "exit status 3", "no encoder here"}},
      {"reads every frame, then fails",
       "cat >/dev/null\necho 'muxer broke' >&2\nexit 1\n",
       {"could not make the video", "exit status 1", "muxer broke"}},
      {"is killed", "kill -9 $$\n", {"killed by signal 9"}},
      {"exits well without a video", "cat >/dev/null\nexit 0\n", {"made no video"}},
      // Stuck: each is stopped after the stall time.
      {"stops reading",
       "head -c 1000 >/dev/null\nexec sleep 600\n",
       {"took no frame data for 1 s after 0 frames of the video " + P("v.mp4") +
        ": stopped it as stuck"}},
      {"reads every frame, then never exits",
       "cat >/dev/null\nexec sleep 600\n",
       {"had every frame", "but wrote nothing more for 1 s"}},
      {"leaves a child holding the pipe",
       "sleep 600 <&0 &\nexit 0\n",
       {"ended before the video", "exit status 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string error = "no error";
    try {
      FrameWriterOptions options;
      options.width = kW;
      options.height = kH;
      FrameWriter writer(options, Video(Program("fake", c.body), kW, kH, 1));
      for (int i = 0; i < kFrames; ++i) writer.Submit(Filled(kW, kH, i));
      writer.Finish();
    } catch (const Error& e) {
      error = e.what();
    }
    for (const auto& s : c.says) EXPECT_THAT(error, HasSubstr(s));
    EXPECT_FALSE(fs::exists(P("v.mp4")));
    EXPECT_FALSE(fs::exists(P("v.mp4.partial")));
  }
  // A program that cannot run is refused as it starts. POSIX lets a spawn
  // report that instead as the child's exit status 127, as qemu-user's does
  // (it runs the spawn as a fork); then the video's end names it.
  std::string missing = "no error";
  try {
    FrameWriterOptions options;
    options.width = kW;
    options.height = kH;
    FrameWriter writer(options, Video(P("no-such-program"), kW, kH));
    writer.Submit(Filled(kW, kH, 0));
    writer.Finish();
  } catch (const Error& e) {
    missing = e.what();
  }
#ifdef VELTO_TEST_EMULATED
  EXPECT_THAT(missing, ::testing::AnyOf(AllOf(HasSubstr("cannot start"), HasSubstr("No such file")),
                                        HasSubstr("exit status 127")));
#else
  EXPECT_THAT(missing, AllOf(HasSubstr("cannot start"), HasSubstr("No such file")));
#endif
  EXPECT_FALSE(fs::exists(P("v.mp4")));
}

TEST_F(FrameWriterTest, AbandoningAWriterStopsAVideoProgramThatNoLongerReads) {
  // The render thread gave up (its frame failed) while a worker is blocked
  // writing to a program that is alive but reads nothing: the writer must
  // still come down, not wait for the program forever.
  constexpr int kW = 256, kH = 256;
  std::atomic<bool> done{false};
  std::thread render([&] {
    FrameWriterOptions options;
    options.width = kW;
    options.height = kH;
    options.maxFramesInFlight = 2;
    FrameWriter writer(options, Video(Program("stuck", "sleep 600\n"), kW, kH));
    writer.Submit(Filled(kW, kH, 0));
    writer.Submit(Filled(kW, kH, 1));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;  // the writer is destroyed here, without Finish
  });
  render.join();
  EXPECT_TRUE(done);
  EXPECT_FALSE(fs::exists(P("v.mp4")));
  EXPECT_FALSE(fs::exists(P("v.mp4.partial")));
}

TEST(Progress, ShowsTheRecentRateAndTheTimeLeft) {
  std::ostringstream out;
  const auto t0 = Progress::Clock::time_point{} + std::chrono::hours(1);
  Progress progress(out, 200, "frames", true, t0);
  auto last = [&] { return out.str().substr(out.str().rfind('\r')); };
  // 10 frames a second for 5 s, then 20 a second: the bar follows within
  // its window.
  int64_t done = 0;
  auto at = t0;
  for (int tick = 1; tick <= 50; ++tick) {
    progress.Step(done += 1, at += std::chrono::milliseconds(100));
  }
  EXPECT_THAT(last(), HasSubstr("50/200 frames  10.0 frames/s  15 s left"));
  for (int tick = 1; tick <= 40; ++tick) {
    progress.Step(done += 2, at += std::chrono::milliseconds(100));
  }
  EXPECT_THAT(last(), HasSubstr("130/200 frames  20.0 frames/s"));
}

}  // namespace
}  // namespace velto::cli
