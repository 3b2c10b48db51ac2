/*
 * Feeds mouse buttons, moves and wheel steps to MouseTouches and checks the touch lists it hands
 * out, one per call of Next(). The first tests look at phases and positions alone. The fixture
 * tests pass each list to a Runtime's input before stepping a frame, then compare the main camera
 * before and after a gesture. An empty result from Next() means there is nothing new for that
 * frame, so the input is left as it was.
 */
#include "mouse_touches.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <memory>

#include "controller/default_scene.h"
#include "math/quaternion.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "support/output_folder.h"
#include "testing/sample_avatar.h"

namespace velto::cli {
namespace {

// Turns "nothing new" into an empty vector, so a missing list fails a size check or makes at(0)
// throw instead of dereferencing an empty optional.
std::vector<Touch> NextOrEmpty(MouseTouches& m) {
  auto t = m.Next();
  return t ? *t : std::vector<Touch>{};
}

TEST(MouseTouches, ALeftDragIsOneFingerBeganMovedEnded) {
  MouseTouches m;
  m.SetViewSize(400, 800);
  EXPECT_FALSE(m.Next());
  m.Press(false, {100, 200});
  auto t = NextOrEmpty(m);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::Began);
  EXPECT_FLOAT_EQ(t[0].position.x, 100);
  EXPECT_FALSE(m.Next());  // resting: the phase ages on its own
  m.Move({130, 190});
  m.Move({150, 180});  // one frame, one moved: the latest position
  t = NextOrEmpty(m);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::Moved);
  EXPECT_FLOAT_EQ(t[0].position.x, 150);
  EXPECT_FLOAT_EQ(t[0].position.y, 180);
  m.Release(false, {160, 170});
  t = NextOrEmpty(m);
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].phase, TouchPhase::Ended);
  EXPECT_FALSE(m.Next());
}

TEST(MouseTouches, AClickInsideOneFrameStillBeginsThenEnds) {
  MouseTouches m;
  m.Press(false, {10, 10});
  // Both events arrive before the first Next(), so the phases must come out over two calls or the
  // click would be lost.
  m.Release(false, {10, 10});
  EXPECT_EQ(NextOrEmpty(m).at(0).phase, TouchPhase::Began);
  EXPECT_EQ(NextOrEmpty(m).at(0).phase, TouchPhase::Ended);
  EXPECT_FALSE(m.Next());
}

TEST(MouseTouches, ARightDragMovesTwoFingersTogether) {
  MouseTouches m;
  m.Press(true, {300, 400});
  m.Press(false, {0, 0});  // a second button during a drag is ignored
  auto a = NextOrEmpty(m);
  ASSERT_EQ(a.size(), 2u);
  EXPECT_NE(a[0].fingerId, a[1].fingerId);
  // Far enough apart on both axes for yaw and pitch.
  EXPECT_GT(std::fabs(a[0].position.x - a[1].position.x), 200);
  EXPECT_GT(std::fabs(a[0].position.y - a[1].position.y), 200);
  m.Move({340, 380});
  auto b = NextOrEmpty(m);
  ASSERT_EQ(b.size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(b[i].phase, TouchPhase::Moved);
    // From (300, 400) to (340, 380) is +40 and -20 for both fingers, so their spacing does not
    // change and the drag adds no pinch.
    EXPECT_FLOAT_EQ(b[i].position.x - a[i].position.x, 40);
    EXPECT_FLOAT_EQ(b[i].position.y - a[i].position.y, -20);
  }
  m.Release(false, {0, 0});  // not the button that is held
  EXPECT_FALSE(m.Next());
  m.Release(true, {340, 380});
  EXPECT_EQ(NextOrEmpty(m).at(1).phase, TouchPhase::Ended);
}

TEST(MouseTouches, TheWheelPinchesAboutTheCentreAndLiftsWhenIdle) {
  MouseTouches m;
  m.SetViewSize(400, 800);
  m.Wheel(2);
  auto began = NextOrEmpty(m);
  ASSERT_EQ(began.size(), 2u);
  EXPECT_EQ(began[0].phase, TouchPhase::Began);
  EXPECT_FLOAT_EQ(began[0].position.x, 200);
  EXPECT_FLOAT_EQ(began[0].position.y + began[1].position.y, 800);  // centred
  auto spread = [](const std::vector<Touch>& t) { return t[1].position.y - t[0].position.y; };
  auto moved = NextOrEmpty(m);
  ASSERT_EQ(moved.size(), 2u);
  EXPECT_EQ(moved[0].phase, TouchPhase::Moved);
  // Two wheel steps move each finger by 2 * kPinchStep in opposite directions, so the gap grows by
  // 4 * kPinchStep.
  EXPECT_FLOAT_EQ(spread(moved) - spread(began), 4 * MouseTouches::kPinchStep);  // both fingers
  m.Wheel(-1);
  EXPECT_LT(spread(NextOrEmpty(m)), spread(moved));
  // Starts at 1 because the call that lifts the fingers is itself the last idle frame: for a limit
  // of N, N - 1 calls give nothing and the Nth gives Ended.
  for (int i = 1; i < MouseTouches::kPinchIdleFrames; ++i) EXPECT_FALSE(m.Next());
  EXPECT_EQ(NextOrEmpty(m).at(0).phase, TouchPhase::Ended);
  EXPECT_FALSE(m.Next());
  m.Wheel(std::nanf(""));
  EXPECT_FALSE(m.Next());
}

// The gestures reach the touch camera of the default scene as intended:
// the wheel away zooms in, a right drag sideways orbits, a left drag pans.
class MouseOnTheCamera : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = GetPreferenceStore();
    SetPreferenceStore(store_.get());
    const std::string path = folder_.P("avatar.vrm");
    const std::vector<uint8_t> bytes = testing::MakeSampleAvatar();
    // The stream is a temporary, so the file is flushed and closed before LoadVrm is posted.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    SDKVelto::BuildDefaultScene(runtime_);
    // Both sizes must match, or mouse positions would be on another scale than the screen.
    runtime_.screen().SetSize(540, 960);
    mouse_.SetViewSize(540, 960);
    runtime_.Post("MainController", "LoadVrm", path);
    for (int i = 0; i < 3; ++i) runtime_.Frame(1.0 / 30);
    ASSERT_NE(runtime_.mainCamera(), nullptr);
  }
  // Runs before store_ is destroyed, so the global pointer is not left on a dead store.
  void TearDown() override { SetPreferenceStore(previous_); }

  // Frames until the mouse has nothing new, as the viewer's loop runs them.
  void Run(int frames = 12) {
    for (int i = 0; i < frames; ++i) {
      // Frames run even without a new list, which lets a resting touch age.
      if (auto t = mouse_.Next()) runtime_.input().SetTouches(*t);
      runtime_.Frame(1.0 / 30);
    }
  }
  Camera& camera() { return *runtime_.mainCamera(); }

  velto_test::TempFolder folder_;
  std::unique_ptr<PreferenceStore> store_ = NewMemoryPreferences();
  PreferenceStore* previous_ = nullptr;
  Runtime runtime_;
  MouseTouches mouse_;
};

TEST_F(MouseOnTheCamera, WheelAwayZoomsIn) {
  const float fov = camera().fieldOfView();
  mouse_.Wheel(3);
  Run();
  EXPECT_LT(camera().fieldOfView(), fov);
  const float zoomed = camera().fieldOfView();
  mouse_.Wheel(-3);
  Run();
  EXPECT_GT(camera().fieldOfView(), zoomed);
}

TEST_F(MouseOnTheCamera, RightDragSidewaysOrbitsAndLeftDragPans) {
  const Vector3 p0 = camera().position();
  const Quaternion r0 = camera().rotation();
  mouse_.Press(true, {270, 480});
  Run(2);
  mouse_.Move({330, 480});
  Run(2);
  mouse_.Release(true, {330, 480});
  Run(2);
  const Vector3 p1 = camera().position();
  // An orbit about the avatar: sideways, at the same distance from the up axis.
  EXPECT_GT(std::fabs(p1.x - p0.x), 0.1f);
  // The distance from the up axis is hypot(x, z); a pan or zoom mixed into the orbit could change
  // it.
  EXPECT_NEAR(std::hypot(p1.x, p1.z), std::hypot(p0.x, p0.z), 0.05f);
  EXPECT_GT(Angle(camera().rotation(), r0), 1.0f);

  mouse_.Press(false, {270, 480});
  Run(2);
  mouse_.Move({270, 560});
  Run(2);
  mouse_.Release(false, {270, 560});
  Run(2);
  // Measured from p1, taken after the orbit ended, so only the 80-pixel vertical drag counts.
  EXPECT_GT(std::fabs(camera().position().y - p1.y), 0.01f);  // panned vertically
}

}  // namespace
}  // namespace velto::cli
