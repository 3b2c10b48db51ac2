// A real Java VM for the bridge tests, with the test host classes (built from
// tests/bridge/java) on its class path, and readers of what the host class
// recorded. Reusable by any test that drives the Android event channel.
#pragma once

#include <gtest/gtest.h>
#include <jni.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velto::jvmtest {

// Exactly the class the Android event channel constructs.
inline constexpr char kHostClass[] = "com.quenrik.mobile.sdk.studio.virtual.VirtualHelper";
// Lives in a jar that is not on the class path (see PluginLoader).
inline constexpr char kPluginClass[] = "velto.testing.plugin.LoaderOnlyHelper";

// The process's Java VM (a process can start only one), started on first use
// with -Xcheck:jni. Throws std::runtime_error with the reason when it cannot
// start.
JavaVM* TestJvm();
// The calling thread's JNIEnv (attached through the bridge when needed).
JNIEnv* TestEnv();
// Everything the VM printed so far; it is passed on to stderr as well.
std::string JvmOutput();

// Throws std::runtime_error (and clears the exception) when a Java exception
// is pending after the fixture's own JNI call `what`.
void Must(JNIEnv* env, const std::string& what);

// One call that reached a method of the host class.
struct HostCall {
  std::string method;  // "onVeltoLoaded" or "onVRMLoaded"
  int32_t status = 0;
  bool hasDesc = false;  // false when Java got null
  std::u16string desc;   // exactly as Java received it
  int instance = 0;      // serial number of the instance called: 1, 2, ...
};

// The host class's calls since the last ResetHost(), in order.
std::vector<HostCall> RecordedCalls();
// Instances constructed since the last ResetHost().
int InstancesConstructed();
// From now on `where` ("<init>", "onVeltoLoaded" or "onVRMLoaded") records and
// then throws a RuntimeException with `message` (null when `hasMessage` is
// false); an undescribable one throws from its own toString() as well.
void ThrowFrom(const std::string& where, const std::u16string& message, bool hasMessage = true,
               bool undescribable = false);
void StopThrowing();
// Forgets the calls and instances and stops throwing.
void ResetHost();

int LiveThreadsNamed(const std::string& name);
std::string CurrentThreadName();
// A new java.lang.ClassLoader (local reference) over the plugin jar, which is
// not on the class path; it counts the look-ups asked of it.
jobject PluginLoader(JNIEnv* env);
int LookupsOf(JNIEnv* env, jobject pluginLoader, const std::string& className);

// Starts the VM and resets the host class before each test; afterwards fails
// when a Java exception is left pending on the test's thread or when
// -Xcheck:jni reported a misuse during the test.
class JvmTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  JavaVM* vm_ = nullptr;
  JNIEnv* env_ = nullptr;  // the test thread's

 private:
  size_t outputAtStart_ = 0;
};

}  // namespace velto::jvmtest
