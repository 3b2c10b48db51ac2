// Landmark commands through the C API, sent from another thread or called
// directly, then delivered and stepped onto an avatar, must not allocate once
// warm. This program counts operator new (and, without a sanitizer, the C
// allocator too) to check that, as a host linking libvelto sees it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "support/counting_allocator.h"
#include "support/counting_malloc.h"
#include "support/output_folder.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"
#include "velto/velto.h"

namespace {

namespace gen = velto::testing;

struct Message {
  const char* command;
  std::string text;
};

// Eight tracker frames of four messages each, every one a little different
// (and of its own length), as a moving person gives them.
std::vector<std::vector<Message>> Frames() {
  std::vector<std::vector<Message>> frames;
  for (int i = 0; i < 8; ++i) {
    const float s = std::sin(static_cast<float>(i));
    gen::FaceParams face;
    face.yaw = 20 * s;
    face.mouthOpen = 0.2f + 0.1f * s;
    gen::PoseParams pose;
    pose.leftWrist.y -= 0.1f * s;
    pose.rightElbow.x -= 0.05f * s;
    gen::HandParams left, right;
    left.right = false;
    left.curl = {10 * s, 30, 40, 45, 50};
    right.curl = {5, 20 * s, 30, 35, 40};
    frames.push_back({{"ReceiveFaceLandmark", gen::ToJson(gen::MakeFaceMessage(face, i % 4))},
                      {"ReceivePoseLandmark", gen::ToJson(gen::MakePoseMessage(pose))},
                      {"ReceiveLeftHandLandmark", gen::ToJson(gen::MakeHandMessage(left))},
                      {"ReceiveRightHandLandmark", gen::ToJson(gen::MakeHandMessage(right))}});
  }
  return frames;
}

void Quiet(velto_log_level, const char*, size_t, void*) {}

class CapiAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    velto_config c = velto_config_default();
    c.log = &Quiet;
    ASSERT_EQ(velto_module_create(&c, &id_), VELTO_OK) << velto_last_error();
    avatar_ = folder_.P("avatar.vrm");
    const std::vector<uint8_t> bytes = gen::MakeSampleAvatar();
    std::ofstream(avatar_, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    ASSERT_EQ(velto_module_call(id_, "MainController", "LoadVrm", avatar_.c_str()), VELTO_OK);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(velto_module_advance(id_, 1.0 / 30), VELTO_OK);
  }
  void TearDown() override { velto_module_destroy(id_); }

  // Both counts since `since`; the C allocator's only where it is counted.
  struct Counts {
    long news = velto_test::Allocations();
    long mallocs = velto_test::MallocCalls();
  };
  static void ExpectNoneSince(const Counts& since, const char* path) {
    const Counts now;
    EXPECT_EQ(now.news - since.news, 0) << path << ": operator new";
    if (since.mallocs >= 0) {
      EXPECT_EQ(now.mallocs - since.mallocs, 0) << path << ": malloc";
    }
  }

  velto_module_id id_{};
  velto_test::TempFolder folder_;
  std::string avatar_;
};

// Each frame's messages sent (queued, then delivered from the queue's slots
// by the frame) or called directly, then the frame's steps; a pass through
// the frames twice to warm up, then once counted.
TEST_F(CapiAllocation, LandmarkCommandsAllocateNothingSentOrCalled) {
  using Path = velto_result (*)(velto_module_id, const char*, const char*, const char*);
  const auto frames = Frames();
  for (const auto& [name, path] : {std::pair<const char*, Path>{"send", &velto_module_send},
                                   std::pair<const char*, Path>{"call", &velto_module_call}}) {
    auto pass = [&, path = path] {
      for (const auto& frame : frames) {
        for (const Message& m : frame) {
          ASSERT_EQ(path(id_, "MainController", m.command, m.text.c_str()), VELTO_OK);
        }
        ASSERT_EQ(velto_module_advance(id_, 1.0 / 30), VELTO_OK);
      }
    };
    pass();
    pass();
    velto_stats before{};
    velto_module_get_stats(id_, &before);
    const Counts since;
    pass();
    ExpectNoneSince(since, name);
    velto_stats after{};
    velto_module_get_stats(id_, &after);
    EXPECT_EQ(after.commands_delivered - before.commands_delivered, 4 * frames.size()) << name;
    EXPECT_EQ(after.command_failures, before.command_failures) << name;
    EXPECT_GT(after.steps, before.steps) << name;
  }
}

// A finger dragged across the screen, a snapshot each frame.
TEST_F(CapiAllocation, TouchesAllocateNothing) {
  auto drag = [&](int frames) {
    for (int i = 0; i < frames; ++i) {
      const velto_touch t{0, i == 0 ? VELTO_TOUCH_BEGAN : VELTO_TOUCH_MOVED,
                          300 + 5 * static_cast<float>(i % 40), 600};
      ASSERT_EQ(velto_module_touch(id_, &t, 1), VELTO_OK);
      ASSERT_EQ(velto_module_advance(id_, 1.0 / 30), VELTO_OK);
    }
  };
  drag(10);
  const Counts since;
  drag(30);
  ExpectNoneSince(since, "touch");
}

}  // namespace
