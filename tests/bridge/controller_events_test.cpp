// The module's Android event channel end to end: MainController -> JNI -> the
// host class under its real name.
#include <gtest/gtest.h>

#include "bridge/jni_host_classes.h"
#include "controller/controller_fixture.h"
#include "jvm_fixture.h"

namespace {

using namespace velto::jvmtest;

// A whole default scene whose events go through a real JVM, and also into a recorder for
// comparison.
class ControllerOverJni : public JvmTest {
 protected:
  void SetUp() override {
    JvmTest::SetUp();
    // Needs the VM that the base class has set up.
    hosts = std::make_unique<velto::JniHostClasses>(vm_);
    store = velto::NewMemoryPreferences();
    velto::SetPreferenceStore(store.get());
    runtime = std::make_unique<velto::Runtime>();
    SDKVelto::ControllerEnvironment env;
    env.hostClasses = hosts.get();
    env.events = &recorded;
    controller = SDKVelto::BuildDefaultScene(*runtime, env);
  }
  void TearDown() override {
    // The scene goes first, while the host classes, the recorder and the preference store it was
    // given still exist.
    runtime.reset();
    velto::SetPreferenceStore(nullptr);
    JvmTest::TearDown();
  }
  void Step() { runtime->Frame(runtime->FixedDeltaTime()); }

  std::unique_ptr<velto::JniHostClasses> hosts;
  std::unique_ptr<velto::PreferenceStore> store;
  std::unique_ptr<velto::Runtime> runtime;
  SDKVelto::MainController* controller = nullptr;
  velto_test::RecordedEvents recorded;
  velto::CapturedLog log;
};

TEST_F(ControllerOverJni, ModuleLoadedReachesTheHostClassOnce) {
  Step();
  // The second frame shows that the event is not sent again.
  Step();
  auto calls = RecordedCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].method, "onVeltoLoaded");
  EXPECT_EQ(InstancesConstructed(), 1);
  EXPECT_FALSE(controller->isFirstLoad);
}

// Two sends must reach two different Java objects, as the last check shows.
TEST_F(ControllerOverJni, AvatarLoadedCarriesStatusAndTextOnANewInstance) {
  controller->AndEvent.SendVRMLoaded(-1, "failed, No file existing");
  controller->AndEvent.SendVRMLoaded(1, "success");
  auto calls = RecordedCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "onVRMLoaded");
  EXPECT_EQ(calls[0].status, -1);
  EXPECT_EQ(calls[0].desc, u"failed, No file existing");
  EXPECT_EQ(calls[1].status, 1);
  EXPECT_NE(calls[0].instance, calls[1].instance);
}

// The flag falls only after a call that succeeds, so each frame tries again until then.
TEST_F(ControllerOverJni, AThrowingHostMethodLeavesIsFirstLoadSetUntilItWorks) {
  ThrowFrom("onVeltoLoaded", u"host not ready");
  Step();
  Step();
  EXPECT_TRUE(controller->isFirstLoad);
  // The Java exception is handled inside the step and does not count as a failed one.
  EXPECT_EQ(runtime->StepFailures(), 0u);
  // Two frames threw the same message, yet it is logged once.
  EXPECT_EQ(log.Count("host not ready"), 1u);
  StopThrowing();
  Step();
  EXPECT_FALSE(controller->isFirstLoad);
  auto calls = RecordedCalls();
  ASSERT_EQ(calls.size(), 3u);  // two that threw, one that worked
  EXPECT_EQ(InstancesConstructed(), 3);
  EXPECT_EQ(recorded.events.size(), 1u);
}

}  // namespace
