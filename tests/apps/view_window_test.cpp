// velto view in a real window under a virtual X server: its last frame
// against the same scene drawn offscreen.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "controller/default_scene.h"
#include "platform/image.h"
#include "platform/preferences.h"
#include "platform/runtime.h"
#include "player.h"
#include "program.h"
#include "render/offscreen_renderer.h"
#include "render/ui_overlays.h"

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
// scene, the avatar loaded by the first frame's command, N frames of 1/30 s.
Image RenderOffscreen(const std::string& avatar) {
  std::unique_ptr<PreferenceStore> store = NewMemoryPreferences();
  PreferenceStore* previous = GetPreferenceStore();
  SetPreferenceStore(store.get());
  Runtime runtime;
  SDKVelto::BuildDefaultScene(runtime);
  runtime.screen().SetSize(kWidth, kHeight);
  runtime.Post("MainController", "LoadVrm", avatar);
  for (int i = 0; i < kFrames; ++i) {
    runtime.Frame(1.0 / 30);
    UseAvatarAsHairTarget(runtime);
  }
  OffscreenRenderer renderer(kWidth, kHeight);
  UiOverlays overlays;
  Image frame = renderer.RenderScene(runtime.scene(), *runtime.mainCamera(),
                                     overlays.Build(runtime.scene(), runtime.screen()));
  SetPreferenceStore(previous);
  return frame;
}

TEST(ViewWindow, TheWindowShowsWhatTheOffscreenRendererDraws) {
#ifndef VELTO_HAVE_VIEW
  if (std::getenv("CI")) FAIL() << "velto view was not built: GLFW (libglfw3-dev) is missing";
  GTEST_SKIP() << "velto view was not built (no GLFW)";
#endif
  if (!HaveProgram("xvfb-run")) {
    // CI installs xvfb (scripts/install-deps.sh): missing there is a broken set-up.
    if (std::getenv("CI")) FAIL() << "xvfb-run is missing; scripts/install-deps.sh installs xvfb";
    GTEST_SKIP() << "xvfb-run is missing: install the xvfb package to test velto view";
  }
  const std::string dir = ::testing::TempDir();
  const std::string avatar = dir + "/view_sample.vrm", shot = dir + "/view_screenshot.png";
  std::remove(shot.c_str());
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("make-avatar " + avatar, &out), 0) << out;
  // Through a shell, so xvfb-run's own quoting of the server arguments holds.
  const std::string cmd = "xvfb-run -a -s '-screen 0 800x600x24' " + std::string(VELTO_PROGRAM) +
                          " view " + avatar + " --size " + std::to_string(kWidth) + "x" +
                          std::to_string(kHeight) + " --frames " + std::to_string(kFrames) +
                          " --screenshot " + shot + " 2>&1";
  std::string log;
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) log.append(buf, n);
  ASSERT_EQ(pclose(p), 0) << log;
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

}  // namespace
}  // namespace velto::cli
