// The view commands and touch control through the loop, on the sample avatar.
#include <gtest/gtest.h>

#include <cmath>

#include "avatar/avatar_fixture.h"
#include "math/quaternion.h"
#include "platform/base/base64.h"
#include "platform/base/image.h"
#include "platform/scene/camera.h"
#include "platform/scene/input.h"

namespace {

using velto::Touch;
using velto::TouchPhase;

// Loads the sample avatar before each test and sends touches through the whole runtime step, so
// the controller reads them in its own update and no test calls the gesture code directly.
class WithAvatar : public velto_test::AvatarTest {
 protected:
  void SetUp() override {
    AvatarTest::SetUp();
    Load(SamplePath());
    // A failed assertion here in SetUp keeps the test body from running, so the tests can use
    // Avatar() without checking it.
    ASSERT_TRUE(controller->HasModel());
  }
  void Touches(std::vector<Touch> t) {
    runtime->input().SetTouches(t);
    Step();
  }
};

TEST_F(WithAvatar, TouchPansTheCameraOnTheFixedStepAndResetBringsItBack) {
  velto::Camera* camera = runtime->mainCamera();
  const velto::Vector3 start = camera->position();
  const velto::Vector3 avatarAt = Avatar()->transform()->position();
  Touches({{0, TouchPhase::Began, {500, 500}}});
  // The first touch step only sets the anchor; this one moves the finger 100 pixels and so pans.
  Touches({{0, TouchPhase::Moved, {600, 500}}});
  EXPECT_GT(velto::Distance(camera->position(), start), 0.001f);
  EXPECT_EQ(Avatar()->transform()->position(), avatarAt) << "touch never moves the avatar";
  Touches({{0, TouchPhase::Ended, {600, 500}}});
  // The command takes no arguments, so text that is not even JSON must not stop it.
  runtime->Post("MainController", "ResetVrmPosition", "ignored text");
  Step();
  // Exact equality, as the reset restores the stored start position.
  EXPECT_EQ(camera->position(), start);
  EXPECT_EQ(camera->rotation(), velto::FromEuler(0, 180, 0));
}

TEST_F(WithAvatar, ViewControlModeSavesAndCancelsThroughTheCommand) {
  velto::Transform* root = Avatar()->transform();
  const velto::Vector3 saved = root->position();
  // With isCancle false this saves the avatar's placement, and enable turns the sticker buttons
  // on.
  runtime->Post("MainController", "ViewControlMode", R"({"enable": true, "isCancle": false})");
  Step();
  EXPECT_TRUE(controller->showImageButtons);
  root->SetPosition(saved + velto::Vector3(1, 0, 0));
  // The two flags act independently: the cancel puts the avatar back by the one unit it was moved,
  // while enable false hides the buttons in the same message.
  runtime->Post("MainController", "ViewControlMode", R"({"enable": false, "isCancle": true})");
  Step();
  EXPECT_EQ(root->position(), saved);
  EXPECT_FALSE(controller->showImageButtons);
}

TEST_F(WithAvatar, ResetCameraPositionRecentresTheHeadAndLeavesTheCamera) {
  const velto::Vector3 cam = runtime->mainCamera()->position();
  log.Clear();
  runtime->Post("MainController", "ResetCameraPosition", "");
  Step();
  EXPECT_TRUE(log.errors().empty());
  // This command may move the avatar but not the camera, unlike ResetVrmPosition, which puts the
  // camera back.
  EXPECT_EQ(runtime->mainCamera()->position(), cam);
}

TEST_F(WithAvatar, AHeldStickerPausesTheCamera) {
  controller->AddImage(std::string("{\"isFront\": true, \"bitmap\": \"") +
                       velto::EncodeBase64(velto::EncodePng([] {
                         // A plain 200 x 200 picture, 160,000 bytes of 128, large enough to lie
                         // under the press at the screen centre.
                         velto::Image i;
                         i.width = i.height = 200;
                         i.rgba.assign(200 * 200 * 4, 128);
                         return i;
                       }())) +
                       "\"}");
  // Gives the event system a step to start before the first press.
  Step();
  velto::Camera* camera = runtime->mainCamera();
  const velto::Vector3 start = camera->position();
  const float cx = runtime->screen().width() / 2.0f, cy = runtime->screen().height() / 2.0f;
  Touches({{0, TouchPhase::Began, {cx, cy}}});
  Touches({{0, TouchPhase::Moved, {cx + 100, cy}}});
  Touches({{0, TouchPhase::Moved, {cx + 200, cy}}});
  // The finger went 200 pixels, enough to pan an empty screen, but the sticker held it throughout.
  EXPECT_EQ(camera->position(), start);
  Touches({{0, TouchPhase::Ended, {cx + 200, cy}}});
  Touches({});
  // (10, 10) is far from the sticker, which now sits 200 pixels right of the centre, so this touch
  // belongs to the camera.
  Touches({{0, TouchPhase::Began, {10, 10}}});
  Touches({{0, TouchPhase::Moved, {110, 10}}});
  EXPECT_NE(camera->position(), start) << "camera control is back";
}

}  // namespace
