// The motion-quality options in the landmark commands: absent by default,
// and a refused message never reaching the filter.
#include "controller/motion_quality.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "controller/controller_fixture.h"
#include "controller/main_controller.h"
#include "platform/base/error.h"
#include "solvers/face_resolver.h"
#include "testing/landmark_generator.h"

namespace {

namespace gen = velto::testing;
using velto_test::ControllerTest;

class MotionQualityIntakeTest : public ControllerTest {
 protected:
  // A landscape screen: face x is doubled, so a large x turns infinite
  // after decoding and is refused by the finite check.
  velto::RuntimeConfig Config() {
    velto::RuntimeConfig c;
    c.screenWidth = 1920;
    c.screenHeight = 1080;
    c.motionQuality.filter = true;
    c.motionQuality.rejectJumps = true;
    return c;
  }

  // The head targets after each message of `texts`, one a step; "" sends
  // nothing, a refused one throws and is skipped.
  std::vector<velto::Quaternion> HeadTargets(const std::vector<std::string>& texts) {
    SDKVelto::FaceResolver::ResetPreviousRotationForTesting();
    Build({}, Config());
    std::vector<velto::Quaternion> targets;
    for (const std::string& text : texts) {
      Step();
      if (text.empty()) continue;
      try {
        controller->Dispatch("ReceiveFaceLandmark", text);
        targets.push_back(controller->Pose.Head.m_target);
      } catch (const velto::Error&) {
      }
    }
    runtime.reset();
    return targets;
  }
};

TEST_F(MotionQualityIntakeTest, EveryOptionOffMeansNoState) {
  Build();
  EXPECT_EQ(controller->motionQuality(), nullptr);
}

TEST_F(MotionQualityIntakeTest, ARefusedOrEmptyMessageIsNotSeenByTheFilter) {
  gen::FaceParams a, b;
  a.yaw = 10;
  b.yaw = 14;
  const std::string first = gen::ToJson(gen::MakeFaceMessage(a));
  const std::string second = gen::ToJson(gen::MakeFaceMessage(b));
  gen::FaceParams far = b;
  far.centre = {0.1f, 0.9f};
  auto broken = gen::MakeFaceMessage(far);
  broken.facelandmark[5].x = 3e38f;  // finite as sent, infinite once doubled
  const std::string refused = gen::ToJson(broken);
  const std::string empty = R"({"facelandmark": []})";

  const std::vector<velto::Quaternion> clean = HeadTargets({first, "", "", second, second});
  const std::vector<velto::Quaternion> withBad =
      HeadTargets({first, refused, empty, second, second});
  ASSERT_EQ(clean.size(), 3u);
  ASSERT_EQ(withBad.size(), 4u);  // the empty message stores nothing but does not fail
  EXPECT_EQ(withBad[0], clean[0]);
  EXPECT_EQ(withBad[2], clean[1]);
  EXPECT_EQ(withBad[3], clean[2]);
}

}  // namespace
