/*
 * Drives a MainController through the ControllerTest fixture. A test prepares the store, clock or
 * host classes, calls Build() to construct the controller, then Step() to advance the runtime by
 * one fixed step. Start-up work runs in the first step, so checks placed between the two calls see
 * the state before it. Results are read from the fixture's shared runtime, store, event recorder
 * and log.
 */
#include "controller/main_controller.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "controller/controller_fixture.h"
#include "math/quaternion.h"
#include "platform/base/clock.h"
#include "platform/base/error.h"
#include "settings/settings.h"

namespace {

using SDKVelto::MainController;
using velto_test::ControllerTest;

TEST_F(ControllerTest, StartWritesTheFourSettingsOverWhateverWasStored) {
  // Both stored values differ from the 0.45 and 0.15 expected later, so a start-up that kept old
  // settings would fail here.
  store->SetFloat("tracking.interpolation", 0.9f);
  store->SetFloat("pose.sensitivity", 0.7f);
  Build();
  EXPECT_EQ(runtime->screen().targetFrameRate(), -1);  // not before start-up
  Step();
  EXPECT_EQ(runtime->screen().targetFrameRate(), 30);
  EXPECT_EQ(store->GetFloat("tracking.interpolation"), 0.45f);
  EXPECT_EQ(store->GetFloat("pose.sensitivity"), 0.15f);
  const velto::Vector3 cam = runtime->mainCamera()->position();
  EXPECT_EQ(store->GetFloat("camera.position_x"), cam.x);
  EXPECT_EQ(store->GetFloat("camera.position_y"), cam.y);
  EXPECT_EQ(store->GetFloat("camera.position_z"), cam.z);
  // The position is stored as one float per axis, with no value under the bare key.
  EXPECT_FALSE(store->Has("camera.position"));
  EXPECT_EQ(store->GetFloat("camera.fov"), runtime->mainCamera()->fieldOfView());
  EXPECT_EQ(SDKVelto::Settings::TrackingInterpolation(), 0.45f);
}

TEST_F(ControllerTest, StartUpCameraLooksAtAnAvatarFacingForward) {
  Build();
  velto::Camera* cam = runtime->mainCamera();
  // Looking along -z, toward an avatar at the origin facing +z.
  EXPECT_NEAR(cam->forward().z, -1.0f, 1e-6f);
  EXPECT_GT(cam->position().z, 0.0f);
  EXPECT_GT(cam->position().y, 1.0f);
  EXPECT_FLOAT_EQ(cam->fieldOfView(), SDKVelto::kCameraStartFov);
}

TEST_F(ControllerTest, ModuleLoadedEventGoesOutOnTheFirstStepOnly) {
  Build();
  // One millisecond is well short of a step, so the frame runs without stepping the controller and
  // the flag stays set.
  runtime->Frame(0.001);  // no step due yet
  EXPECT_TRUE(recorded.events.empty());
  EXPECT_TRUE(controller->isFirstLoad);
  for (int i = 0; i < 5; ++i) Step();
  EXPECT_EQ(recorded.events, std::vector<std::string>{"loaded"});
  EXPECT_FALSE(controller->isFirstLoad);
  EXPECT_FALSE(controller->HasModel());
}

TEST_F(ControllerTest, TimeNowCountsTrackerSecondsSinceConstruction) {
  // The large starting reading must cancel out, since TimeNow() is measured from the reading at
  // construction.
  velto::ManualClock clock(123456789);
  SDKVelto::ControllerEnvironment env;
  env.trackerClock = &clock;
  Build(env);
  EXPECT_EQ(controller->TimeNow(), 0.0f);
  clock.AdvanceSeconds(1.5);
  EXPECT_EQ(controller->TimeNow(), 1.5f);
  clock.Advance(1);  // one tick: 100 ns
  // 1.5 s is 15,000,000 ticks, plus one. Floats near 1.5 are about 1.2e-7 apart, so a tick of 1e-7
  // rounds up to the next float and remains distinguishable from 1.5f.
  EXPECT_EQ(controller->TimeNow(), static_cast<float>(15000001 / 1e7));
}

TEST_F(ControllerTest, TheRuntimeClockDrivesTimeNowByDefault) {
  Build();
  for (int i = 0; i < 50; ++i) Step();
  // Fifty steps making one second puts a step at 0.02 s.
  EXPECT_FLOAT_EQ(controller->TimeNow(), 1.0f);
}

TEST_F(ControllerTest, UnknownCommandIsLoggedAndTheNextCommandRuns) {
  Build();
  Step();
  runtime->Post("MainController", "AnimateModel", "");
  runtime->Post("MainController", "setAnimator", "{}");
  runtime->Post("MainController", "loadvrm", "x");  // names are exact
  runtime->Post("Elsewhere", "LoadVrm", "x");
  Step();
  // Three names MainController does not know and one missing object give four failures, so a bad
  // command does not stop those queued behind it.
  EXPECT_EQ(runtime->CommandFailures(), 4u);
  EXPECT_TRUE(log.Contains("unknown host command 'AnimateModel'"));
  EXPECT_TRUE(log.Contains("unknown host command 'setAnimator'"));
  EXPECT_TRUE(log.Contains("no object 'Elsewhere'"));
}

TEST_F(ControllerTest, ASecondModuleInTheProcessIsRefused) {
  Build();
  velto::GameObject* other = runtime->scene().CreateObject("Other");
  EXPECT_THROW(other->AddComponent<MainController>(), velto::Error);
  // The first keeps working.
  Step();
  EXPECT_EQ(recorded.events.size(), 1u);
}

TEST_F(ControllerTest, AMissingStoreFailsStartUpWithAClearMessage) {
  // The store is removed before Build() because the first step is what writes to it. The failure
  // reaches the log, not the caller of Step().
  velto::SetPreferenceStore(nullptr);
  Build();
  Step();
  EXPECT_TRUE(log.Contains("Start failed"));
  EXPECT_TRUE(log.Contains("tracking.interpolation"));
}

// A host class whose constructor fails a given number of times.
struct FlakyHost : velto::HostClasses {
  int failuresLeft = 0;
  int calls = 0;
  std::unique_ptr<velto::HostObject> New(const std::string& name) override {
    if (failuresLeft > 0) {
      --failuresLeft;
      throw velto::Error("Java class '" + name + "' not found");
    }
    struct Obj : velto::HostObject {
      // A non-owning back pointer, so both Call overloads add to the one counter on the host.
      FlakyHost* host;
      void Call(const std::string&) override { ++host->calls; }
      void Call(const std::string&, int32_t, const std::string&) override { ++host->calls; }
    };
    auto o = std::make_unique<Obj>();
    o->host = this;
    return o;
  }
};

TEST_F(ControllerTest, AFailingAndroidSendIsRetriedWithoutEndingTheStep) {
  FlakyHost host;
  host.failuresLeft = 3;
  SDKVelto::ControllerEnvironment env;
  env.hostClasses = &host;
  Build(env);
  // Each step uses up one failure, and isFirstLoad staying true is what makes the next step try
  // again.
  for (int i = 0; i < 3; ++i) {
    Step();
    EXPECT_TRUE(controller->isFirstLoad) << i;
  }
  EXPECT_EQ(runtime->StepFailures(), 0u);
  EXPECT_EQ(log.Count("module-loaded event"), 1u);  // only the first failure
  Step();
  EXPECT_FALSE(controller->isFirstLoad);
  EXPECT_EQ(host.calls, 1);
  // With the flag cleared, a further step must not send again, so the count stays at one.
  Step();
  EXPECT_EQ(host.calls, 1);
  // The sink heard the event exactly once.
  EXPECT_EQ(recorded.events, std::vector<std::string>{"loaded"});
}

}  // namespace
