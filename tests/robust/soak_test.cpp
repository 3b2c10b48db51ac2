// A long session on the virtual clock: tracker traffic at 30 Hz, four
// landmark messages a frame, with the avatar reloaded every ten seconds and
// background pictures and stickers coming and going. After every reload the
// live scene objects and assets must be back at the level of the first
// reload, and resident memory within a small bound of it. Stickers are added
// and closed in turn (a sticker every 4 s, each closed 2 s later).
//
// Simulated length: VELTO_SOAK_SECONDS (default 90; an hour is 3600).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "controller/default_scene.h"
#include "platform/base/base64.h"
#include "platform/base/image.h"
#include "platform/base/log.h"
#include "platform/scene/assets.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "platform/ui/ui.h"
#include "support/output_folder.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"

namespace {

namespace fs = std::filesystem;
namespace vt = velto::testing;

constexpr double kRate = 30;
constexpr int kReloadFrames = 10 * 30;     // every 10 s
constexpr int kBackgroundFrames = 3 * 30;  // every 3 s
constexpr int kStickerFrames = 2 * 30;     // an add or a close every 2 s
constexpr int kCycleFrames = 90;           // distinct tracker frames, looped

// The tracker's four messages of one frame, moving smoothly over the cycle.
struct TrackerFrame {
  std::string face, pose, left, right;
};

std::vector<TrackerFrame> MakeTraffic() {
  std::vector<TrackerFrame> frames;
  for (int i = 0; i < kCycleFrames; ++i) {
    const float a = static_cast<float>(2 * M_PI * i / kCycleFrames);
    vt::FaceParams face;
    face.yaw = 20 * std::sin(a);
    face.pitch = 8 * std::sin(2 * a);
    face.roll = 5 * std::cos(a);
    face.mouthOpen = 0.3f + 0.3f * std::sin(3 * a);
    face.leftEyeOpen = face.rightEyeOpen = i % 30 < 3 ? 0.02f : 0.3f;
    vt::PoseParams pose;
    pose.leftWrist = {0.24f + 0.1f * std::sin(a), -0.02f - 0.3f * std::sin(a), -0.06f};
    pose.rightElbow = {-0.22f, -0.25f + 0.05f * std::cos(a), 0.0f};
    vt::HandParams left, right;
    left.right = false;
    for (int f = 0; f < 5; ++f) {
      left.curl[f] = 45 + 40 * std::sin(a + f);
      right.curl[f] = 45 + 40 * std::cos(a + f);
    }
    right.rotation = {0, 0, 15 * std::sin(a)};
    frames.push_back({vt::ToJson(vt::MakeFaceMessage(face, i % 5)),
                      vt::ToJson(vt::MakePoseMessage(pose)), vt::ToJson(vt::MakeHandMessage(left)),
                      vt::ToJson(vt::MakeHandMessage(right))});
  }
  return frames;
}

std::string PictureJson(const char* flagKey, bool flag, int size) {
  velto::Image img;
  img.width = size;
  img.height = size * 3 / 4;
  img.rgba.assign(static_cast<size_t>(img.width) * img.height * 4, 0);
  for (size_t i = 0; i < img.rgba.size(); ++i) img.rgba[i] = static_cast<uint8_t>(i * 13);
  return std::string("{\"") + flagKey + "\": " + (flag ? "true" : "false") +
         ", \"isPortrait\": true, \"bitmap\": \"" + velto::EncodeBase64(velto::EncodePng(img)) +
         "\"}";
}

double ResidentMiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

struct Level {
  size_t objects = 0;
  velto::AssetCounts assets;
  double residentMiB = 0;
};

struct Events : SDKVelto::HostEventSink {
  int loaded = 0;
  int failed = 0;
  void OnVeltoLoaded() override {}
  void OnVRMLoaded(int32_t status, const std::string&) override {
    if (status == 1) {
      ++loaded;
    } else {
      ++failed;
    }
  }
};

double SoakSeconds() {
  const char* s = std::getenv("VELTO_SOAK_SECONDS");
  const double v = s ? std::atof(s) : 90.0;
  return v > 0 ? v : 90.0;
}

// The sanitizers keep freed memory in quarantine by design: there resident
// memory is reported, not judged.
bool Sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

// Closes the oldest sticker on the front canvas as a tap on its close
// button does; false when there is none.
bool CloseOldestSticker(SDKVelto::MainController& controller) {
  velto::GameObject* canvas = controller.frontCanvasObj.get();
  if (!canvas) return false;
  for (velto::GameObject* sticker : canvas->children()) {
    if (sticker->IsDestroying()) continue;
    velto::GameObject* close = sticker->FindChild("CloseButton");
    if (!close) continue;
    auto* button = close->GetComponent<velto::ui::Button>();
    if (!button) continue;
    button->Click();
    return true;
  }
  return false;
}

TEST(Soak, ObjectsAssetsAndMemoryComeBackAfterEveryReload) {
  const double seconds = SoakSeconds();
  const int totalFrames = static_cast<int>(std::lround(seconds * kRate));

  const velto_test::TempFolder folder;
  const fs::path dir = folder.path();
  // Two avatars taking turns, so a reload really replaces the assets.
  std::vector<std::string> avatars;
  for (int v = 0; v < 2; ++v) {
    vt::SampleAvatarOptions o;
    o.texture_count = 1 + v;
    o.title = "soak avatar " + std::to_string(v);
    const std::vector<uint8_t> bytes = vt::MakeSampleAvatar(o);
    avatars.push_back((dir / ("avatar" + std::to_string(v) + ".vrm")).string());
    std::ofstream(avatars.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
  }
  const std::vector<TrackerFrame> traffic = MakeTraffic();
  const std::string backgrounds[2] = {PictureJson("enable", true, 320),
                                      PictureJson("enable", true, 256)};
  const std::string sticker = PictureJson("isFront", true, 64);

  auto store = velto::NewMemoryPreferences();
  velto::SetPreferenceStore(store.get());
  velto::CapturedLog log;
  Events events;
  {
    velto::Runtime runtime;
    SDKVelto::ControllerEnvironment env;
    env.events = &events;
    SDKVelto::MainController* controller = SDKVelto::BuildDefaultScene(runtime, env);
    ASSERT_NE(controller, nullptr);
    runtime.Post("MainController", "LoadVrm", avatars[0]);
    for (int i = 0; i < 3; ++i) runtime.Frame(1 / kRate);
    ASSERT_EQ(events.loaded, 1) << "the first avatar did not load";

    log.Clear();

    std::vector<Level> levels;
    int reloads = 0, stickersAdded = 0, stickersClosed = 0, backgroundsSet = 0;
    uint64_t failuresBefore = runtime.CommandFailures();
    for (int frame = 1; frame <= totalFrames; ++frame) {
      const TrackerFrame& t = traffic[frame % kCycleFrames];
      runtime.Post("MainController", "ReceiveFaceLandmark", t.face);
      runtime.Post("MainController", "ReceivePoseLandmark", t.pose);
      runtime.Post("MainController", "ReceiveLeftHandLandmark", t.left);
      runtime.Post("MainController", "ReceiveRightHandLandmark", t.right);
      if (frame % kBackgroundFrames == 0) {
        runtime.Post("MainController", "SetBackground",
                     backgrounds[(frame / kBackgroundFrames) % 2]);
        ++backgroundsSet;
      }
      if (frame % kStickerFrames == 0) {
        if ((frame / kStickerFrames) % 2 == 1) {
          runtime.Post("MainController", "AddImage", sticker);
          ++stickersAdded;
        } else {
          EXPECT_TRUE(CloseOldestSticker(*controller)) << "no sticker to close at frame " << frame;
          ++stickersClosed;
        }
      }
      if (frame % kReloadFrames == 0 && frame + 10 <= totalFrames) {
        ++reloads;
        runtime.Post("MainController", "LoadVrm", avatars[reloads % 2]);
      }
      runtime.Frame(1 / kRate);
      // A few frames after each load (the first one too) the old avatar is
      // gone and its assets freed: take the level.
      if (frame % kReloadFrames == 5) {
        levels.push_back({runtime.scene().ObjectCount(), velto::LiveAssets(), ResidentMiB()});
      }
    }
    EXPECT_EQ(runtime.CommandFailures(), failuresBefore) << ::testing::PrintToString(log.errors());
    EXPECT_EQ(runtime.StepFailures(), 0u) << ::testing::PrintToString(log.errors());
    EXPECT_EQ(events.loaded, 1 + reloads);
    EXPECT_EQ(events.failed, 0);

    std::printf(
        "soak: %.0f simulated s, %d frames, %lld steps, %llu commands, %d reloads, %d backgrounds, "
        "%d stickers added, %d closed\n",
        seconds, totalFrames, static_cast<long long>(runtime.StepCount()),
        static_cast<unsigned long long>(runtime.CommandsDelivered()), reloads, backgroundsSet,
        stickersAdded, stickersClosed);
    std::printf("soak:         load  objects  meshes textures materials  resident MiB\n");
    for (size_t i = 0; i < levels.size(); ++i) {
      const Level& l = levels[i];
      if (i < 3 || i + 3 >= levels.size() || i % 30 == 0) {
        std::printf("soak: %12zu  %7zu  %6zu %8zu %9zu  %12.1f\n", i + 1, l.objects,
                    l.assets.meshes, l.assets.textures, l.assets.materials, l.residentMiB);
      }
    }
    ASSERT_GE(levels.size(), 5u) << "too short a soak: VELTO_SOAK_SECONDS >= 50";
    // Level k is that of load k (level 0: the first load, before any
    // picture), of avatars[k % 2]; from level 2 on, every level has a
    // background and, on odd k, one sticker open. So level k compares with
    // level 2 + k % 2. Memory: from the second round on, once the allocator
    // has its working set.
    double maxGrowth = 0;
    for (size_t i = 3; i < levels.size(); ++i) {
      const Level& base = levels[2 + i % 2];
      EXPECT_EQ(levels[i].objects, base.objects) << "load " << i + 1;
      EXPECT_EQ(levels[i].assets.meshes, base.assets.meshes) << "load " << i + 1;
      EXPECT_EQ(levels[i].assets.textures, base.assets.textures) << "load " << i + 1;
      EXPECT_EQ(levels[i].assets.materials, base.assets.materials) << "load " << i + 1;
      if (i >= 4) maxGrowth = std::max(maxGrowth, levels[i].residentMiB - base.residentMiB);
    }
    std::printf("soak: resident memory grew at most %.1f MiB over the run%s\n", maxGrowth,
                Sanitized() ? " (sanitizer build: not judged)" : "");
    if (!Sanitized()) {
      EXPECT_LT(maxGrowth, 8.0) << "resident memory keeps growing";
    }
  }
  velto::SetPreferenceStore(nullptr);
  fs::remove_all(dir);
}

}  // namespace
