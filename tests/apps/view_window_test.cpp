// velto view in a real window under a virtual X server: its last frame
// against the same scene drawn offscreen.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>

#ifdef VELTO_HAVE_VMC
#include "apps/vmc_receiver.h"
#endif
#include "controller/default_scene.h"
#include "platform/base/image.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "player.h"
#include "program.h"
#include "render/offscreen_renderer.h"
#include "render/ui_overlays.h"
#include "support/output_folder.h"

namespace velto::cli {
namespace {

constexpr int kWidth = 180, kHeight = 320, kFrames = 10;

bool HaveProgram(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

Image ReadPng(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                   std::istreambuf_iterator<char>());
  return DecodeImage(bytes.data(), bytes.size());
}

struct Difference {
  double meanPerChannel = 0;  // mean absolute difference over R, G, B
  double fractionOver = 0;    // pixels with a channel more than `over` apart
};

Difference Compare(const Image& a, const Image& b, int over) {
  Difference d;
  const size_t n = static_cast<size_t>(a.width) * a.height;
  size_t sum = 0, count = 0;
  for (size_t i = 0; i < n; ++i) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      const int diff = std::abs(a.rgba[i * 4 + c] - b.rgba[i * 4 + c]);
      sum += diff;
      worst = std::max(worst, diff);
    }
    if (worst > over) ++count;
  }
  d.meanPerChannel = static_cast<double>(sum) / (3.0 * n);
  d.fractionOver = static_cast<double>(count) / n;
  return d;
}

// What `velto view AVATAR --frames N` shows, drawn offscreen: the default
// scene, the avatar loaded by the first frame's command, N frames of 1/30 s,
// on a screen of screenWidth x screenHeight drawn into a frame of
// frameWidth x frameHeight (0: the screen's size).
Image RenderOffscreen(const std::string& avatar, int screenWidth = kWidth,
                      int screenHeight = kHeight, int frameWidth = 0, int frameHeight = 0,
                      int frames = kFrames) {
  if (frameWidth == 0) frameWidth = screenWidth, frameHeight = screenHeight;
  std::unique_ptr<PreferenceStore> store = NewMemoryPreferences();
  PreferenceStore* previous = GetPreferenceStore();
  SetPreferenceStore(store.get());
  Runtime runtime;
  SDKVelto::BuildDefaultScene(runtime);
  runtime.screen().SetSize(screenWidth, screenHeight);
  runtime.Post("MainController", "LoadVrm", avatar);
  for (int i = 0; i < frames; ++i) {
    runtime.Frame(1.0 / 30);
    UseAvatarAsHairTarget(runtime);
  }
  OffscreenRenderer renderer(frameWidth, frameHeight);
  UiOverlays overlays;
  Image frame = renderer.RenderScene(
      runtime.scene(), *runtime.mainCamera(),
      overlays.Build(runtime.scene(), runtime.screen(), frameWidth, frameHeight));
  SetPreferenceStore(previous);
  return frame;
}

// Skips (or fails, in CI) when velto view cannot run here.
#define REQUIRE_VIEWER()                                                                     \
  do {                                                                                       \
    if (!ViewerBuilt()) {                                                                    \
      if (std::getenv("CI")) FAIL() << "velto view was not built: GLFW is missing";          \
      GTEST_SKIP() << "velto view was not built (no GLFW)";                                  \
    }                                                                                        \
    if (!HaveProgram("xvfb-run")) {                                                          \
      /* CI installs xvfb (scripts/install-deps.sh): missing there is a broken set-up. */    \
      if (std::getenv("CI")) FAIL() << "xvfb-run is missing; install-deps.sh installs xvfb"; \
      GTEST_SKIP() << "xvfb-run is missing: install the xvfb package to test velto view";    \
    }                                                                                        \
  } while (0)

bool ViewerBuilt() {
#ifdef VELTO_HAVE_VIEW
  return true;
#else
  return false;
#endif
}

// velto view under a virtual X server of 800x600; returns the exit code.
// onLine sees each line of output as it comes.
int RunViewer(const std::string& args, std::string* log,
              const std::function<void(const std::string&)>& onLine = {}) {
  // xvfb-run -a picks the first free display from -n on, but two runs that
  // start together (ctest -j) can pick the same one: each test process starts
  // its search elsewhere, and a server that lost the race is tried again.
  for (int attempt = 0;; ++attempt) {
    const int display = 100 + static_cast<int>((getpid() * 7 + attempt * 13) % 400);
    // Through a shell, so xvfb-run's own quoting of the server arguments holds.
    // Under the sanitizers the viewer runs without leak checking: the X and
    // GL driver libraries GLFW loads and unloads leave allocations behind
    // that cannot be told apart from ours once unloaded. The same runtime,
    // scene and renderer code is leak-checked in-process by the other tests;
    // memory errors are still caught here.
    // The test's own auth file: without one xvfb-run makes a temporary
    // folder, and on a busy machine its clean-up can fail after the viewer
    // ended well, replacing the viewer's exit code with its own.
    const std::string auth =
        ::testing::TempDir() + "/xauth-" + std::to_string(getpid()) + "-" + std::to_string(attempt);
    const std::string cmd = "ASAN_OPTIONS=\"${ASAN_OPTIONS}:detect_leaks=0\" xvfb-run -a -f '" +
                            auth + "' -n " + std::to_string(display) +
                            " -s '-screen 0 800x600x24' " + std::string(VELTO_PROGRAM) + " view " +
                            args + " 2>&1";
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    char buf[4096];
    while (fgets(buf, sizeof buf, p)) {
      out += buf;
      if (onLine) onLine(buf);
    }
    const int status = pclose(p);
    std::remove(auth.c_str());
    const bool serverFailed = out.find("Xvfb failed to start") != std::string::npos ||
                              out.find("Server is already active") != std::string::npos;
    if (serverFailed && attempt < 3) continue;
    log->append(out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
}

TEST(ViewWindow, TheWindowShowsWhatTheOffscreenRendererDraws) {
  REQUIRE_VIEWER();
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/view_sample.vrm", shot = dir + "/view_screenshot.png";
  std::remove(shot.c_str());
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("make-avatar " + avatar, &out), 0) << out;
  std::string log;
  ASSERT_EQ(RunViewer(avatar + " --size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
                          " --frames " + std::to_string(kFrames) + " --screenshot " + shot,
                      &log),
            0)
      << log;
  EXPECT_NE(log.find("onVRMLoaded(1, \"success\")"), std::string::npos) << log;
  EXPECT_NE(log.find("viewed: " + std::to_string(kFrames) + " frames, 0 failures"),
            std::string::npos)
      << log;

  const Image window = ReadPng(shot);
  ASSERT_EQ(window.width, kWidth);
  ASSERT_EQ(window.height, kHeight);
  Image offscreen;
  try {
    offscreen = RenderOffscreen(avatar);
  } catch (const std::exception& e) {
    if (std::getenv("CI")) FAIL() << "offscreen rendering did not start: " << e.what();
    GTEST_SKIP() << "no offscreen OpenGL ES 3 here: " << e.what();
  }

  // Same renderer, same scene: only multisampling and rasterisation details
  // may differ, at edges.
  const Difference d = Compare(window, offscreen, 48);
  EXPECT_LT(d.meanPerChannel, 1.0) << "mean absolute difference per channel";
  EXPECT_LT(d.fractionOver, 0.005) << "fraction of pixels differing by more than 48";

  // And the comparison can tell: the avatar covers a good part of the frame,
  // so the frame upside down is far from the window's.
  Image flipped = offscreen;
  const size_t row = static_cast<size_t>(kWidth) * 4;
  for (int y = 0; y < kHeight; ++y) {
    std::copy_n(&offscreen.rgba[(kHeight - 1 - y) * row], row, &flipped.rgba[y * row]);
  }
  EXPECT_GT(Compare(window, flipped, 48).fractionOver, 0.1);
}

TEST(ViewWindow, PlaysASessionAndItsScreenLineSizesTheWindow) {
  REQUIRE_VIEWER();
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/view_session.vrm", session = dir + "/view_session.jsonl";
  const std::string shot = dir + "/view_session.png";
  std::remove(shot.c_str());
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("make-avatar " + avatar, &out), 0) << out;
  {
    std::ofstream f(session);
    f << "{\"t\": 0, \"screen\": [320, 180]}\n"
      << "{\"t\": 0, \"command\": \"LoadVrm\", \"arg\": \"" << avatar << "\"}\n"
      << "{\"t\": 0.1, \"command\": \"NoSuchCommand\", \"arg\": \"\"}\n";
  }
  std::string log;
  // The unknown command is the session's failure, and the exit code says so.
  EXPECT_EQ(RunViewer("--session " + session + " --frames 6 --screenshot " + shot, &log), 1) << log;
  EXPECT_NE(log.find("onVRMLoaded(1, \"success\")"), std::string::npos) << log;
  EXPECT_NE(log.find("NoSuchCommand"), std::string::npos) << log;
  const Image frame = ReadPng(shot);
  EXPECT_EQ(frame.width, 320);
  EXPECT_EQ(frame.height, 180);
}

// The display is 800x600: a session's portrait screen is shown whole,
// scaled down to the display's height, the shape kept, as the offscreen
// renderer draws that screen at the window's size; a --size given is the
// window's, whatever the session says.
TEST(ViewWindow, ASessionsScreenIsScaledToFitTheDisplayUnlessASizeIsGiven) {
  REQUIRE_VIEWER();
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/view_fit.vrm", session = dir + "/view_fit.jsonl";
  const std::string shot = dir + "/view_fit.png", sized = dir + "/view_fit_sized.png";
  std::remove(shot.c_str());
  std::remove(sized.c_str());
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("make-avatar " + avatar, &out), 0) << out;
  {
    std::ofstream f(session);
    f << "{\"t\": 0, \"screen\": [720, 1280]}\n"
      << "{\"t\": 0, \"command\": \"LoadVrm\", \"arg\": \"" << avatar << "\"}\n";
  }
  std::string log;
  ASSERT_EQ(RunViewer("--session " + session + " --frames " + std::to_string(kFrames) +
                          " --screenshot " + shot,
                      &log),
            0)
      << log;
  const Image window = ReadPng(shot);
  EXPECT_EQ(window.height, 600) << log;
  EXPECT_NEAR(window.width, 600 * 720 / 1280.0, 1.0) << log;
  Image offscreen;
  try {
    offscreen = RenderOffscreen(avatar, 720, 1280, window.width, window.height);
  } catch (const std::exception& e) {
    if (std::getenv("CI")) FAIL() << "offscreen rendering did not start: " << e.what();
    GTEST_SKIP() << "no offscreen OpenGL ES 3 here: " << e.what();
  }
  ASSERT_EQ(offscreen.width, window.width);
  const Difference d = Compare(window, offscreen, 48);
  EXPECT_LT(d.meanPerChannel, 1.0) << "mean absolute difference per channel";
  EXPECT_LT(d.fractionOver, 0.005) << "fraction of pixels differing by more than 48";

  log.clear();
  ASSERT_EQ(
      RunViewer("--session " + session + " --size 180x320 --frames 3 --screenshot " + sized, &log),
      0)
      << log;
  const Image given = ReadPng(sized);
  EXPECT_EQ(given.width, 180);
  EXPECT_EQ(given.height, 320);
  EXPECT_NE(log.find("velto view: note: --size 180x320 is kept: the screen line 720x1280 (line 1)"),
            std::string::npos)
      << log;
}

// The avatar given loads in place of the one the session loads, said once.
TEST(ViewWindow, TheAvatarGivenLoadsInPlaceOfTheSessionsOwn) {
  REQUIRE_VIEWER();
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/view_given.vrm", session = dir + "/view_given.jsonl";
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("make-avatar " + avatar, &out), 0) << out;
  {
    std::ofstream f(session);
    f << "{\"t\": 0, \"command\": \"LoadVrm\", \"arg\": \"/no/such/avatar.vrm\"}\n";
  }
  std::string log;
  ASSERT_EQ(RunViewer(avatar + " --session " + session + " --size 90x160 --frames 5", &log), 0)
      << log;
  EXPECT_NE(log.find("onVRMLoaded(1, \"success\")"), std::string::npos) << log;
  EXPECT_EQ(log.find("Failed to load"), std::string::npos) << log;
  EXPECT_NE(log.find("velto view: note: the avatar '" + avatar +
                     "' is loaded in place of the session's avatar '/no/such/avatar.vrm' (line 1)"),
            std::string::npos)
      << log;
}

// A session sent live reaches the window: the avatar it loads shows, and
// the recording (the viewer's own window size among its lines) replays.
TEST(ViewWindow, ALiveSessionReachesTheWindow) {
  REQUIRE_VIEWER();
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/view_live.vrm", session = dir + "/view_live.jsonl";
  const std::string record = dir + "/view_live_record.jsonl", shot = dir + "/view_live.png";
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("make-avatar " + avatar, &out), 0) << out;
  {
    std::ofstream f(session);
    f << "{\"t\": 0, \"command\": \"LoadVrm\", \"arg\": \"" << avatar << "\"}\n"
      << "{\"t\": 0.2, \"command\": \"SetHairColor\", \"arg\": "
      << "\"{\\\"r\\\": 1, \\\"g\\\": 0, \\\"b\\\": 0, \\\"a\\\": 1}\"}\n";
  }
  std::string log, sent;
  int sendCode = -1;
  // 3 s at 30 frames a second, paced by the wall clock.
  const int code =
      RunViewer("--listen 127.0.0.1:0 --record " + record +
                    " --frames 90 --size 180x320 --screenshot " + shot,
                &log, [&](const std::string& line) {
                  const size_t at = line.find("listening: udp ");
                  if (at == std::string::npos) return;
                  const std::string address = line.substr(at + 15, line.find(',') - at - 15);
                  sendCode = velto_test::RunVelto("send " + session + " --to " + address, &sent);
                });
  EXPECT_EQ(sendCode, 0) << sent;
  ASSERT_EQ(code, 0) << log;
  EXPECT_NE(log.find("onVRMLoaded(1, \"success\")"), std::string::npos) << log;
  EXPECT_NE(log.find("live: 2 lines taken (2 over udp, 0 over tcp): 2 delivered, 0 refused"),
            std::string::npos)
      << "the two lines sent: " << log;
  EXPECT_NE(log.find("; 1 inputs of velto's own"), std::string::npos) << "its size: " << log;
  const Image frame = ReadPng(shot);
  EXPECT_EQ(frame.width, 180);
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("replay " + record, &out), 0) << out;
  EXPECT_NE(out.find("onVRMLoaded(1, \"success\")"), std::string::npos) << out;
}

#ifdef VELTO_HAVE_VMC
// Each frame drawn goes out over VMC, at its time: the first before the
// avatar is loaded, the rest with its pose.
TEST(ViewWindow, SendsEachFrameOverVmc) {
  REQUIRE_VIEWER();
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/view_vmc.vrm";
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("make-avatar " + avatar, &out), 0) << out;
  velto_test::VmcReceiver receiver;
  std::string log;
  ASSERT_EQ(RunViewer(avatar + " --size 90x160 --frames " + std::to_string(kFrames) + " --vmc " +
                          receiver.address(),
                      &log),
            0)
      << log;
  EXPECT_NE(log.find("vmc: sending to " + receiver.address()), std::string::npos) << log;
  receiver.WaitForFrames(kFrames, std::chrono::seconds(5));
  const std::vector<velto_test::VmcFrame> frames = receiver.frames();
  ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames));
  for (size_t i = 0; i < frames.size(); ++i) {
    const velto_test::VmcFrame& f = frames[i];
    EXPECT_TRUE(f.Complete()) << i;
    EXPECT_NEAR(f.t, static_cast<float>(i + 1) / 30, 1e-5f) << i;
    EXPECT_EQ(f.ok, i == 0 ? 0 : 1) << i;
    if (f.ok == 1) {
      EXPECT_EQ(f.bones.size(), 55u) << i;
      EXPECT_NE(f.Bone("Head"), nullptr);
      EXPECT_NE(f.Blend("Blink_L"), nullptr);
    }
  }
  for (size_t size : receiver.datagramSizes()) EXPECT_LE(size, 1400u);
}
#endif

TEST(ViewWindow, ABadArgumentIsRefusedBeforeAWindowOpens) {
  REQUIRE_VIEWER();
  std::string out;
  EXPECT_EQ(velto_test::RunVelto("view --size 0x5 --frames 1", &out), 2) << out;
  EXPECT_NE(out.find("--size"), std::string::npos) << out;
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("view --session /nonexistent/s.jsonl --frames 1", &out), 2) << out;
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("view --vmc 127.0.0.1:0 --frames 1", &out), 2) << out;
  EXPECT_NE(out.find("velto view: --vmc: "), std::string::npos) << out;
}

TEST(ViewWindow, NoDisplayIsAClearErrorNotACrash) {
  if (!ViewerBuilt()) GTEST_SKIP() << "velto view was not built (no GLFW)";
  const std::string cmd =
      "env -u DISPLAY -u WAYLAND_DISPLAY " + std::string(VELTO_PROGRAM) + " view --frames 1 2>&1";
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  ASSERT_TRUE(WIFEXITED(status)) << out;
  EXPECT_EQ(WEXITSTATUS(status), 3) << out;
  EXPECT_NE(out.find("velto view: GLFW could not start"), std::string::npos) << out;
}

}  // namespace
}  // namespace velto::cli
