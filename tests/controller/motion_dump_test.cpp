/*
 * Checks the two outputs of MotionDump, the JSON line from WriteStep and the readable text from
 * Summary, first with no avatar and then with one posed by face messages. The JSON is parsed back
 * instead of compared as text.
 */
#include "controller/motion_dump.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "avatar/avatar_fixture.h"
#include "controller/main_controller.h"
#include "platform/base/json.h"
#include "solvers/face_resolver.h"
#include "testing/landmark_generator.h"

namespace velto_test {
namespace {

namespace gen = velto::testing;
using SDKVelto::MotionDump;

class MotionDumpTest : public AvatarTest {};

TEST_F(MotionDumpTest, WithoutAnAvatarTheLineIsValidAndEmpty) {
  std::ostringstream out;
  MotionDump::WriteStep(out, *controller, 3, 0.06);
  velto::JsonReader reader;
  const velto::JsonObject o = reader.Parse(out.str());
  EXPECT_EQ(o.GetInt("step"), 3);
  EXPECT_EQ(o.GetObject("bones").size(), 0u);
  EXPECT_EQ(o.GetObject("expressions").size(), 0u);
  EXPECT_NE(MotionDump::Summary(*controller, 0.06).find("no avatar"), std::string::npos);
}

TEST_F(MotionDumpTest, AStepLineHoldsTheBonesTargetsAndExpressionsShown) {
  // This state is static, so a rotation left by an earlier test could otherwise affect this one.
  SDKVelto::FaceResolver::ResetPreviousRotationForTesting();
  Load(SamplePath());
  gen::FaceParams f;
  f.yaw = 30;
  f.scores["mouthSmileLeft"] = 60;
  f.scores["mouthSmileRight"] = 60;
  // Repeating the same message over forty steps gives the head and expressions time to settle
  // within the tolerances below.
  for (int i = 0; i < 40; ++i) {
    runtime->Post("MainController", "ReceiveFaceLandmark", gen::ToJson(gen::MakeFaceMessage(f)));
    Step();
  }
  std::ostringstream out;
  MotionDump::WriteStep(out, *controller, runtime->StepCount(), runtime->TimeAsDouble());
  const std::string line = out.str();
  ASSERT_FALSE(line.empty());
  EXPECT_EQ(line.back(), '\n');
  velto::JsonReader reader;
  const velto::JsonObject o = reader.Parse(line);
  const velto::JsonObject bones = o.GetObject("bones");
  EXPECT_EQ(bones.size(), static_cast<size_t>(velto::kHumanBoneCount));  // all mapped
  const velto::JsonList head = bones.GetList("head");
  // Index 1 holds the yaw in degrees, matching the 30 sent.
  EXPECT_NEAR(head.At(1).AsFloat(), 30, 0.5f);
  EXPECT_EQ(o.GetList("leftTarget").size(), 3u);
  const velto::JsonObject expressions = o.GetObject("expressions");
  EXPECT_EQ(expressions.size(), 17u);  // every preset but unknown
  EXPECT_GT(expressions.GetFloat("joy"), 0.9f);

  const std::string summary = MotionDump::Summary(*controller, 1.0);
  // The padding is part of the match, and the yaw must print as 30.0. A head at 29.8 would pass
  // the 0.5 tolerance above but fail here.
  EXPECT_NE(summary.find("head (   0.0,  30.0,"), std::string::npos) << summary;
  // Matches weights printed from 0.9 up to but not including 1.0.
  EXPECT_NE(summary.find("joy 0.9"), std::string::npos) << summary;
}

}  // namespace
}  // namespace velto_test
