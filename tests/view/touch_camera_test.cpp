/*
 * Checks how fingers move the main camera: one pans, two zoom or orbit, and a held sticker or a
 * third finger stops it. Do feeds one list of touches straight to TouchEventOn and ends the input
 * frame, so each call is one gesture step without the runtime's loop; Pan and Two build on it. The
 * controller remembers the fingers between calls, so a Began step sets the anchor that the next
 * Moved step is measured from. The last tests cover the view reset, the saved avatar placement and
 * commands posted with no avatar loaded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "math/quaternion.h"
#include "platform/scene/camera.h"
#include "settings/settings.h"
#include "view/view_fixture.h"

namespace {

using velto::Touch;
using velto::TouchPhase;
using velto::Vector2;
using velto::Vector3;

// Touch steps driven straight into the gesture code with a stand-in avatar
// root at the origin.
class TouchCamera : public velto_test::ViewTest {
 protected:
  void SetUp() override {
    // Must come first, since it builds the runtime that the scene and camera below are taken from.
    ViewTest::SetUp();
    root = runtime->scene().CreateObject("Avatar");
    camera = runtime->mainCamera();
  }
  void Do(std::vector<Touch> t) {
    runtime->input().SetTouches(t);
    controller->TouchEventOn(*root->transform());
    // Closes the input frame by hand, as no loop runs here to do it between two steps.
    runtime->input().EndFrame();
  }
  void Pan(Vector2 from, Vector2 to) {
    Do({{0, TouchPhase::Began, from}});
    Do({{0, TouchPhase::Moved, to}});
  }
  // Both fingers share one phase and keep the ids 0 and 1, so successive calls are the same pair.
  void Two(TouchPhase phase, Vector2 a, Vector2 b) { Do({{0, phase, a}, {1, phase, b}}); }
  static bool Finite(Vector3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
  }

  velto::GameObject* root = nullptr;
  velto::Camera* camera = nullptr;
};

TEST_F(TouchCamera, OneFingerPansByScreenShapeAndFieldOfView) {
  // The same 100 pixel drag moves the camera 0.03 in portrait and 0.05 in landscape. The field of
  // view is fixed at 10 because the speed depends on it too.
  for (auto [w, h, expected] : {std::tuple{1080, 1920, 0.03f}, {1920, 1080, 0.05f}}) {
    runtime->screen().SetSize(w, h);
    camera->SetFieldOfView(10);
    const Vector3 before = camera->position();
    const Vector3 left = -camera->right();
    Pan({100, 100}, {200, 100});
    const Vector3 moved = camera->position() - before;
    EXPECT_NEAR(velto::Dot(moved, left), expected, 1e-6f) << w << "x" << h;
    // Comparing the whole vector also rules out any movement up or forward, which the dot product
    // alone would miss.
    EXPECT_NEAR(velto::Distance(moved, left * expected), 0, 1e-6f);
  }
}

TEST_F(TouchCamera, PinchZoomsWithADeadBandAndStaysWithinFiveToTwenty) {
  camera->SetFieldOfView(20);
  Two(TouchPhase::Began, {100, 100}, {400, 100});
  Two(TouchPhase::Moved, {100, 100}, {430, 100});
  // The fingers go from 300 to 330 apart, and those 30 pixels narrow the view from 20 to 19.6.
  EXPECT_FLOAT_EQ(camera->fieldOfView(), 19.6f);
  Two(TouchPhase::Moved, {100, 100}, {439, 100});
  EXPECT_FLOAT_EQ(camera->fieldOfView(), 19.6f);
  // The 9 pixel change was too small to zoom, yet the stored distance moved on from 330 to 339.
  // Small changes are therefore dropped and do not add up over several steps.
  EXPECT_FLOAT_EQ(controller->preDistance, 339);
  // Distances of 1900, 99900, 2900, 20 and 10: large jumps both ways, each of which must end
  // inside the limits.
  for (float x : {2000.f, 100000.f, 3000.f, 120.f, 110.f}) {
    Two(TouchPhase::Moved, {100, 100}, {x, 100});
    EXPECT_GE(camera->fieldOfView(), 5);
    EXPECT_LE(camera->fieldOfView(), 20);
  }
  Two(TouchPhase::Moved, {100, 100}, {1e6f, 100});
  EXPECT_FLOAT_EQ(camera->fieldOfView(), 5);
  Two(TouchPhase::Moved, {100, 100}, {101, 100});
  EXPECT_FLOAT_EQ(camera->fieldOfView(), 20);
}

TEST_F(TouchCamera, TwoFingersFarApartOrbitAroundTheAvatar) {
  const Vector3 start = camera->position();
  Two(TouchPhase::Began, {100, 100}, {100, 400});
  // Both fingers move 40 pixels sideways and stay 300 apart, so there is no change of distance to
  // zoom by.
  Do({{0, TouchPhase::Moved, {140, 100}}, {1, TouchPhase::Moved, {140, 400}}});
  // 40 px * 0.5 = 20 degrees about the world up axis through the root.
  const Vector3 expected = velto::AngleAxis(20, Vector3::Up()) * start;
  EXPECT_NEAR(velto::Distance(camera->position(), expected), 0, 1e-5f);
  // An orbit keeps the distance to the root, which stands at the origin, so the length of the
  // position must not change.
  EXPECT_NEAR(camera->position().Magnitude(), start.Magnitude(), 1e-5f);

  const Vector3 now = camera->position();
  Two(TouchPhase::Began, {100, 100}, {100, 250});  // only 150 apart
  Do({{0, TouchPhase::Moved, {140, 100}}, {1, TouchPhase::Moved, {140, 250}}});
  EXPECT_EQ(camera->position(), now);
}

TEST_F(TouchCamera, AZoomStepNeverOrbits) {
  const Vector3 start = camera->position();
  Two(TouchPhase::Began, {100, 100}, {100, 400});
  // The fingers move 40 pixels sideways as in an orbit, but their distance also grows from 300 to
  // 360. The zoom wins and the position stays put.
  Do({{0, TouchPhase::Moved, {140, 100}}, {1, TouchPhase::Moved, {140, 460}}});
  EXPECT_NE(camera->fieldOfView(), SDKVelto::kCameraStartFov);
  EXPECT_EQ(camera->position(), start);
}

TEST_F(TouchCamera, AFingerChangeReAnchorsInsteadOfJumping) {
  // Two fingers, then the first one lifts: the second becomes touch 0.
  Two(TouchPhase::Began, {100, 100}, {600, 900});
  Two(TouchPhase::Moved, {100, 100}, {600, 900});
  const Vector3 before = camera->position();
  // Touch 0 was last seen at (100, 100) and is now at (600, 900). Measured against the old finger
  // this would pan by (500, 800), so the step may only set a new anchor.
  Do({{1, TouchPhase::Moved, {600, 900}}});
  Do({{1, TouchPhase::Moved, {600, 900}}});
  EXPECT_EQ(camera->position(), before);
  // A began no step saw: the first moved measures from where it was seen.
  Do({});
  Do({{5, TouchPhase::Moved, {900, 900}}});
  EXPECT_EQ(camera->position(), before);
  // Three fingers down then back to two: the pair re-anchors, no zoom jump.
  const float fov = camera->fieldOfView();
  Two(TouchPhase::Began, {100, 100}, {300, 100});
  Do({{0, TouchPhase::Moved, {100, 100}},
      {1, TouchPhase::Moved, {300, 100}},
      {2, TouchPhase::Began, {500, 500}}});
  // The pair is now fingers 0 and 2, 800 apart where the earlier pair was 200. Taken as a pinch,
  // those 600 pixels would change the field of view.
  Do({{0, TouchPhase::Moved, {100, 100}}, {2, TouchPhase::Moved, {900, 100}}});
  Do({{0, TouchPhase::Moved, {100, 100}}, {2, TouchPhase::Moved, {900, 100}}});
  EXPECT_EQ(camera->fieldOfView(), fov);
}

TEST_F(TouchCamera, NothingMovesWhileAStickerIsHeldOrWithThreeFingers) {
  const Vector3 start = camera->position();
  // The fixture passes itself as the holder of the press; no sticker is needed to pause the
  // camera.
  controller->BeginImagePress(this);
  Pan({100, 100}, {500, 500});
  EXPECT_EQ(camera->position(), start);
  Do({});  // no finger: no sticker can still be held
  EXPECT_FALSE(controller->isImageDragging);
  Do({{0, TouchPhase::Began, {1, 1}},
      {1, TouchPhase::Began, {2, 2}},
      {2, TouchPhase::Began, {3, 3}}});
  Do({{0, TouchPhase::Moved, {500, 1}},
      {1, TouchPhase::Moved, {2, 500}},
      {2, TouchPhase::Moved, {3, 3}}});
  EXPECT_EQ(camera->position(), start);
}

TEST_F(TouchCamera, HugeAndOffScreenTouchesKeepTheCameraFinite) {
  // The largest coordinate the input type names, used with both signs so that a single step spans
  // twice that distance.
  const float big = velto::TouchInput::kMaxCoordinate;
  // Pan, sideways pair and upward pair are repeated so that errors which build up over many steps
  // have a chance to show.
  for (int i = 0; i < 50; ++i) {
    Pan({-big, -big}, {big, big});
    Two(TouchPhase::Began, {-big, -big}, {-big, big});
    Do({{0, TouchPhase::Moved, {big, -big}}, {1, TouchPhase::Moved, {big, big}}});
    Two(TouchPhase::Began, {-big, 0}, {big, 0});
    Do({{0, TouchPhase::Moved, {-big, big}}, {1, TouchPhase::Moved, {big, big}}});
  }
  EXPECT_TRUE(Finite(camera->position()));
  EXPECT_TRUE(Finite(camera->forward()));
  EXPECT_TRUE(std::isfinite(camera->fieldOfView()));
}

TEST_F(TouchCamera, ResetGivesBackTheStartUpView) {
  Pan({100, 100}, {400, 300});
  Two(TouchPhase::Began, {100, 100}, {100, 400});
  Do({{0, TouchPhase::Moved, {180, 100}}, {1, TouchPhase::Moved, {180, 400}}});
  // The pair goes from 300 to 600 apart, so after the pan and the orbit the field of view has
  // changed as well.
  Two(TouchPhase::Moved, {100, 100}, {100, 700});
  controller->ResetMainCameraView();
  // Compared exactly: the reset writes the start values back and does not undo the gestures step
  // by step.
  EXPECT_EQ(camera->position(), SDKVelto::Settings::CameraPosition());
  EXPECT_EQ(camera->position(), SDKVelto::kCameraStartPosition);
  EXPECT_EQ(camera->fieldOfView(), SDKVelto::kCameraStartFov);
  EXPECT_EQ(camera->rotation(), velto::FromEuler(0, 180, 0));
}

TEST_F(TouchCamera, ViewControlModeSavesAndRestoresThePlacement) {
  velto::Transform* t = root->transform();
  // A cancel with nothing saved leaves the avatar where it is.
  t->SetPosition({1, 2, 3});
  controller->ViewControlModeOn(*t, R"({"enable": true, "isCancle": true})");
  EXPECT_EQ(t->position(), Vector3(1, 2, 3));
  EXPECT_EQ(t->localScale(), Vector3::One());
  EXPECT_TRUE(controller->showImageButtons);

  const velto::Quaternion q = velto::FromEuler(0, 30, 0);
  t->SetRotation(q);
  t->SetLocalScale({2, 2, 2});
  // Without a cancel the call stores position, rotation and scale. The position is still (1, 2,
  // 3), and the later cancel must bring back all three.
  controller->ViewControlModeOn(*t, R"({"isCancle": false})");
  EXPECT_FALSE(controller->showImageButtons) << "a missing enable reads false";
  t->SetPosition({9, 9, 9});
  t->SetRotation(velto::Quaternion::Identity());
  t->SetLocalScale({1, 1, 1});
  controller->ViewControlModeOn(*t, R"({"isCancle": true})");
  EXPECT_EQ(t->position(), Vector3(1, 2, 3));
  EXPECT_EQ(t->rotation(), q);
  EXPECT_EQ(t->localScale(), Vector3(2, 2, 2));
  // Valid JSON that is not an object throws. Called directly, the error reaches the test and not
  // the log.
  EXPECT_THROW(controller->ViewControlModeOn(*t, "[true]"), velto::Error);
}

TEST_F(TouchCamera, CommandsWithoutAnAvatarChangeNothing) {
  // Set by hand so that the check at the end has a known value to compare with.
  camera->SetFieldOfView(17);
  // The object that SetUp named "Avatar" is not a loaded model, so the commands must treat the
  // scene as having none.
  for (const char* command : {"ResetVrmPosition", "ViewControlMode", "ResetCameraPosition"}) {
    runtime->Post("MainController", command, R"({"enable": true})");
  }
  log.Clear();
  Step();
  EXPECT_TRUE(log.errors().empty());
  EXPECT_EQ(camera->fieldOfView(), 17);
  // The posted text asks for enable, so the buttons would be on had ViewControlMode been carried
  // out.
  EXPECT_FALSE(controller->showImageButtons);
}

}  // namespace
