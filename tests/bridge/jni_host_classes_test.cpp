/*
 * Checks calls from C++ into Java objects against a running JVM. JniHostClasses finds a class by
 * its name and New makes an instance of it; Call on that HostObject picks a void method by name
 * and arguments and runs it. The Java side records the calls with their status, text and instance
 * number, and the tests read that list back. Java exceptions and failed look-ups arrive as
 * velto::Error, whose text is compared by substring. The later tests cover threads, class loaders
 * and the VM pointer that JNI_OnLoad keeps.
 */
#include "bridge/jni_host_classes.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <thread>
#include <vector>

#include "bridge/utf16.h"
#include "jvm_fixture.h"
#include "platform/base/error.h"
#include "utf8_cases.h"

namespace velto {
namespace {

using jvmtest::HostCall;
using jvmtest::kHostClass;
using jvmtest::kPluginClass;
using jvmtest::RecordedCalls;

// What() of the velto::Error thrown by `f`; fails when it throws nothing.
template <typename F>
std::string ErrorOf(F&& f) {
  // Only velto::Error is caught. Any other exception leaves the helper and fails the test on its
  // own.
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  ADD_FAILURE() << "no velto::Error thrown";
  // The empty text also fails the caller's search for the expected words, so the case at hand is
  // reported too.
  return {};
}

// The helpers make a new host object for each event and drop it at the end of the statement, as a
// sender with no use for the object afterwards would.
class HostClassesTest : public jvmtest::JvmTest {
 protected:
  void SendLoaded(HostClasses& classes) { classes.New(kHostClass)->Call("onVeltoLoaded"); }
  void SendVrmLoaded(HostClasses& classes, int32_t status, const std::string& desc) {
    classes.New(kHostClass)->Call("onVRMLoaded", status, desc);
  }
};

TEST_F(HostClassesTest, EventsArriveInOrderWithTheirArgumentsOnANewInstanceEach) {
  JniHostClasses classes(vm_);
  SendLoaded(classes);
  SendVrmLoaded(classes, 1, "success");
  SendVrmLoaded(classes, -1, "failed, No file existing");
  SendVrmLoaded(classes, 0, "failed, bad glTF header");
  // The two ends of the 32-bit range show that the status reaches Java's int unchanged.
  SendVrmLoaded(classes, INT32_MIN, "min");
  SendVrmLoaded(classes, INT32_MAX, "max");

  const std::vector<HostCall> calls = RecordedCalls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[0].method, "onVeltoLoaded");
  EXPECT_FALSE(calls[0].hasDesc);
  struct Expected {
    int32_t status;
    std::u16string desc;
  } expected[] = {{1, u"success"},
                  {-1, u"failed, No file existing"},
                  {0, u"failed, bad glTF header"},
                  {INT32_MIN, u"min"},
                  {INT32_MAX, u"max"}};
  // The expected list leaves out the first event, which has no arguments, so entry i belongs to
  // call i + 1.
  for (size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i + 1].method, "onVRMLoaded");
    EXPECT_EQ(calls[i + 1].status, expected[i].status);
    ASSERT_TRUE(calls[i + 1].hasDesc);
    EXPECT_EQ(calls[i + 1].desc, expected[i].desc);
  }
  // Each event went to the instance made for it.
  EXPECT_EQ(jvmtest::InstancesConstructed(), 6);
  // The host numbers its instances from 1 in the order they are constructed, so call i must carry
  // number i + 1.
  for (size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].instance, static_cast<int>(i) + 1);
}

TEST_F(HostClassesTest, DescriptionReachesJavaAsUtf16WithInvalidBytesReplaced) {
  JniHostClasses classes(vm_);
  const auto cases = jvmtest::Utf8Cases();
  for (size_t i = 0; i < cases.size(); ++i) {
    // The case's index travels as the status, which ties each recorded text to its case even if
    // the order were wrong.
    SendVrmLoaded(classes, static_cast<int32_t>(i), cases[i].bytes);
  }
  const std::vector<HostCall> calls = RecordedCalls();
  ASSERT_EQ(calls.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(calls[i].status, static_cast<int32_t>(i)) << cases[i].name;
    EXPECT_EQ(calls[i].desc, cases[i].expected) << cases[i].name;
  }
}

// An object made by New must keep hold of whatever its calls need, because the JniHostClasses that
// made it is destroyed before the first call.
TEST_F(HostClassesTest, HostObjectOutlivesItsClasses) {
  std::unique_ptr<HostObject> object;
  {
    JniHostClasses classes(vm_);
    object = classes.New(kHostClass);
  }
  object->Call("onVRMLoaded", 1, "success");
  object->Call("onVeltoLoaded");
  const std::vector<HostCall> calls = RecordedCalls();
  ASSERT_EQ(calls.size(), 2u);
  // Two calls on one object reach the same Java instance, unlike events sent through the helpers.
  EXPECT_EQ(calls[0].instance, calls[1].instance);
}

// A throwing host method or constructor is a velto::Error carrying the Java
// exception's class and message; nothing stays pending and the next call works.
TEST_F(HostClassesTest, JavaExceptionBecomesErrorAndIsCleared) {
  // Where to throw and what the error must contain. Text crosses from UTF-16 to UTF-8 on the way
  // back: U+00C4 becomes the bytes C3 84, and a lone surrogate becomes EF BF BD, the replacement
  // character. With hasMessage false the error ends at the exception's class, and undescribable
  // throws an exception that fails again when asked for its description.
  struct Case {
    const char* where;
    std::u16string message;
    bool hasMessage;
    bool undescribable;
    std::string expected;
  } cases[] = {
      {"onVeltoLoaded", u"host not ready", true, false,
       "Java method com.quenrik.mobile.sdk.studio.virtual.VirtualHelper.onVeltoLoaded() failed: "
       "java.lang.RuntimeException: host not ready"},
      {"onVRMLoaded", u"Kein Zugriff: \u00C4 \u2713 \U0001F600", true, false,
       "Java method com.quenrik.mobile.sdk.studio.virtual.VirtualHelper.onVRMLoaded(int, String) "
       "failed: java.lang.RuntimeException: Kein Zugriff: \xC3\x84 \xE2\x9C\x93 \xF0\x9F\x98\x80"},
      {"onVRMLoaded", u"half \xD800 pair", true, false,
       "java.lang.RuntimeException: half \xEF\xBF\xBD pair"},
      {"onVeltoLoaded", u"", false, false, "failed: java.lang.RuntimeException"},
      {"<init>", u"cannot construct", true, false,
       "constructing Java class 'com.quenrik.mobile.sdk.studio.virtual.VirtualHelper' failed: "
       "java.lang.RuntimeException: cannot construct"},
      {"onVeltoLoaded", u"hidden", true, true,
       "failed: com.quenrik.mobile.sdk.studio.virtual.VirtualHelper$Undescribable (whose "
       "description failed)"},
  };
  JniHostClasses classes(vm_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // Forgets the calls of the case before, so the list read below is this case's own.
    jvmtest::ResetHost();
    jvmtest::ThrowFrom(c.where, c.message, c.hasMessage, c.undescribable);
    // New is inside the lambda as well, since the "<init>" case throws there and never gets as far
    // as a call.
    const std::string error = ErrorOf([&] {
      auto object = classes.New(kHostClass);
      if (std::string(c.where) == "onVRMLoaded") {
        object->Call("onVRMLoaded", 0, "failed, x");
      } else {
        object->Call("onVeltoLoaded");
      }
    });
    EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    // Almost no JNI function may be called while a Java exception is pending, so one left behind
    // would spoil the next call on this thread.
    EXPECT_FALSE(env_->ExceptionCheck());

    jvmtest::StopThrowing();
    // Uses the same JniHostClasses again: a failure must not leave a broken entry for the class.
    SendLoaded(classes);
    const std::vector<HostCall> calls = RecordedCalls();
    ASSERT_FALSE(calls.empty());
    // Looks at the last call only, because a host method that threw may have been recorded before
    // it.
    EXPECT_EQ(calls.back().method, "onVeltoLoaded");
  }
}

TEST_F(HostClassesTest, ClassThatCannotBeConstructedIsANamedError) {
  // Names that are malformed are told apart from names that are well formed but not found. The
  // order of the rows matters for BrokenInit: a JVM reports the initialiser's failure on the first
  // use of a class and a different error on later uses.
  struct Case {
    std::string className;
    std::string expected;
  } cases[] = {
      {"com.quenrik.mobile.sdk.studio.virtual.NoSuchHelper",
       "Java class 'com.quenrik.mobile.sdk.studio.virtual.NoSuchHelper' not found"},
      // Not on the class path; only its own loader sees it.
      {kPluginClass, "Java class 'velto.testing.plugin.LoaderOnlyHelper' not found"},
      {"java.lang.Runnable", "Java class 'java.lang.Runnable' has no no-argument constructor"},
      {"velto.testing.NeedsArgument",
       "Java class 'velto.testing.NeedsArgument' has no no-argument constructor"},
      {"velto.testing.AbstractHost",
       "constructing Java class 'velto.testing.AbstractHost' failed: "
       "java.lang.InstantiationException"},
      {"velto.testing.BrokenInit", "java.lang.ExceptionInInitializerError"},
      // The second try of a class whose initialiser failed.
      {"velto.testing.BrokenInit", "velto.testing.BrokenInit"},
      {"", "'' is not a Java class name"},
      {"com..Helper", "'com..Helper' is not a Java class name"},
      {"com/quenrik/Helper", "is not a Java class name"},
      {"com.quenrik.", "is not a Java class name"},
      {"1com.Helper", "is not a Java class name"},
      {"[Ljava.lang.Object;", "is not a Java class name"},
      {"com.\xC3\x9C\xFF.Helper", "is not a Java class name"},
  };
  JniHostClasses classes(vm_);
  for (const Case& c : cases) {
    // The class is never used beyond New, so every error here comes from the look-up, the
    // constructor search or the construction.
    const std::string error = ErrorOf([&] { classes.New(c.className); });
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.className << ": " << error;
    EXPECT_FALSE(env_->ExceptionCheck()) << c.className;
  }
  EXPECT_EQ(jvmtest::InstancesConstructed(), 0);
  // After all these failures the same object still finds and calls a good class.
  SendLoaded(classes);
  EXPECT_EQ(RecordedCalls().size(), 1u);
}

TEST_F(HostClassesTest, MissingMethodIsANamedErrorAndCallsNothing) {
  // withArguments selects between the two forms of Call, and so between the signatures (int,
  // String) and (). A method is found only when name and signature both fit, which is why two
  // names that do exist fail here with the other form.
  struct Case {
    std::string method;
    bool withArguments;
    std::string expected;
  } cases[] = {
      {"noSuchMethod", false,
       "Java class 'com.quenrik.mobile.sdk.studio.virtual.VirtualHelper' has no method void "
       "noSuchMethod()"},
      {"onVeltoLoaded", true, "has no method void onVeltoLoaded(int, String)"},
      {"onVRMLoaded", false, "has no method void onVRMLoaded()"},
      // Static methods and methods returning a value are not events.
      {"reset", false, "has no method void reset()"},
      {"instancesConstructed", false, "has no method void instancesConstructed()"},
      {"", false, "'' is not a Java method name"},
      {"on VRM", true, "'on VRM' is not a Java method name"},
      {"<init>", false, "'<init>' is not a Java method name"},
  };
  JniHostClasses classes(vm_);
  // One object serves all the rows, so the instance count at the end must still be 1.
  auto object = classes.New(kHostClass);
  for (const Case& c : cases) {
    const std::string error = ErrorOf([&] {
      if (c.withArguments) {
        object->Call(c.method, 1, "success");
      } else {
        object->Call(c.method);
      }
    });
    EXPECT_NE(error.find(c.expected), std::string::npos) << c.method << ": " << error;
    EXPECT_FALSE(env_->ExceptionCheck()) << c.method;
  }
  EXPECT_TRUE(RecordedCalls().empty());
  EXPECT_EQ(jvmtest::InstancesConstructed(), 1);  // `reset` was not run either
  // A failed search for a method leaves the object usable.
  object->Call("onVeltoLoaded");
  EXPECT_EQ(RecordedCalls().size(), 1u);
}

// Threads that native code attached are named so; see AttachedEnv.
constexpr char kAttachedName[] = "velto-native";

TEST_F(HostClassesTest, NativeThreadIsAttachedForTheCallsAndDetachedWhenItEnds) {
  JniHostClasses classes(vm_);
  // Made on the test's thread and called on another. JNI local references are valid only on the
  // thread that got them, so the object has to hold a global one.
  auto madeHere = classes.New(kHostClass);
  std::string nameInThread;
  // Starts at a value that no count can have, so a thread that stopped early cannot be taken for
  // one that counted.
  int attachedInThread = -1;
  std::string error;
  std::thread thread([&] {
    // An exception that left a thread's function would end the whole process, so it is kept as
    // text and checked after the join.
    try {
      madeHere->Call("onVRMLoaded", 1, "from another thread");
      madeHere.reset();  // its global reference is deleted on this thread
      SendLoaded(classes);
      nameInThread = jvmtest::CurrentThreadName();
      // Still a single attached thread after several calls: later calls reuse the first
      // attachment.
      attachedInThread = jvmtest::LiveThreadsNamed(kAttachedName);
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  // The variables captured by reference may be read only once the thread has ended.
  thread.join();
  ASSERT_EQ(error, "");
  EXPECT_EQ(nameInThread, kAttachedName);
  EXPECT_EQ(attachedInThread, 1);
  // Nothing in the thread's function detaches it, so this must happen as the thread ends. A thread
  // that exits while attached would stay listed in the JVM.
  EXPECT_EQ(jvmtest::LiveThreadsNamed(kAttachedName), 0) << "the thread was not detached";
  const std::vector<HostCall> calls = RecordedCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].desc, u"from another thread");
  EXPECT_EQ(calls[1].method, "onVeltoLoaded");
}

TEST_F(HostClassesTest, ThreadAttachedByTheHostStaysAttached) {
  JniHostClasses classes(vm_);
  std::string nameAfter;
  // Starts as an error, so JNI_OK below can only come from the GetEnv call in the thread.
  jint envAfter = JNI_ERR;
  std::string error;
  std::thread thread([&] {
    // A writable array, because the attach arguments take a char pointer that is not const.
    char name[] = "host-thread";
    JavaVMAttachArgs args{JNI_VERSION_1_6, name, nullptr};
    JNIEnv* env = nullptr;
    if (vm_->AttachCurrentThread(reinterpret_cast<void**>(&env), &args) != JNI_OK) {
      error = "could not attach";
      return;
    }
    try {
      SendVrmLoaded(classes, 1, "success");
      // The name given at the attachment must survive the call, which shows that the thread was
      // not attached again under the library's own name.
      nameAfter = jvmtest::CurrentThreadName();
      void* again = nullptr;
      // GetEnv gives JNI_EDETACHED on a thread that is not attached, so JNI_OK means the call
      // before did not detach it.
      envAfter = vm_->GetEnv(&again, JNI_VERSION_1_6);
    } catch (const std::exception& e) {
      error = e.what();
    }
    // Whoever attached the thread detaches it, and that is this function.
    vm_->DetachCurrentThread();
  });
  thread.join();
  ASSERT_EQ(error, "");
  EXPECT_EQ(envAfter, JNI_OK);
  EXPECT_EQ(nameAfter, "host-thread");
  EXPECT_EQ(RecordedCalls().size(), 1u);
}

TEST_F(HostClassesTest, ThreadsShareOneClassSafely) {
  constexpr int kThreads = 4;
  constexpr int kEach = 25;
  JniHostClasses classes(vm_);
  // One slot for each thread, so the threads write without a lock.
  std::vector<std::string> errors(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value, since the loop goes on changing it while the threads run.
    threads.emplace_back([&, t] {
      try {
        // The thread's number is sent as the status, so the calls can be counted by sender
        // afterwards.
        for (int i = 0; i < kEach; ++i) SendVrmLoaded(classes, t, "event");
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& e : errors) EXPECT_EQ(e, "");
  const std::vector<HostCall> calls = RecordedCalls();
  ASSERT_EQ(calls.size(), static_cast<size_t>(kThreads * kEach));
  std::set<int> instances;
  int perThread[kThreads] = {};
  for (const auto& c : calls) {
    instances.insert(c.instance);
    // Checked before the status is used as an index into perThread.
    ASSERT_TRUE(c.status >= 0 && c.status < kThreads);
    ++perThread[c.status];
  }
  // A set drops duplicates, so equal sizes mean that all 4 * 25 = 100 calls had an instance of
  // their own.
  EXPECT_EQ(instances.size(), calls.size());
  for (int n : perThread) EXPECT_EQ(n, kEach);
  EXPECT_EQ(jvmtest::LiveThreadsNamed(kAttachedName), 0);
}

// How the host integration finds the app's classes: through the app's class
// loader, which a native thread's FindClass does not see.
TEST_F(HostClassesTest, ClassLoaderFindsClassesBeyondTheClassPathOnceEach) {
  jobject loader = jvmtest::PluginLoader(env_);
  {
    JniHostClasses classes(vm_, loader);
    std::string error;
    std::thread thread([&] {
      try {
        // Three objects of one class, but the loader is to be asked for it once, which the count
        // after the join confirms.
        for (int i = 0; i < 3; ++i) classes.New(kPluginClass)->Call("onVeltoLoaded");
        // The loader's parent is the system loader.
        SendLoaded(classes);
      } catch (const std::exception& e) {
        error = e.what();
      }
    });
    thread.join();
    ASSERT_EQ(error, "");
    EXPECT_EQ(jvmtest::LookupsOf(env_, loader, kPluginClass), 1);

    // A name the loader does not know gives an error that also carries the Java exception's class.
    const std::string missing = ErrorOf([&] { classes.New("velto.testing.plugin.Missing"); });
    EXPECT_NE(missing.find("Java class 'velto.testing.plugin.Missing' not found "
                           "(java.lang.ClassNotFoundException"),
              std::string::npos)
        << missing;
  }
  // The local reference is dropped only after the JniHostClasses that was given the loader has
  // gone.
  env_->DeleteLocalRef(loader);
  const std::vector<HostCall> calls = RecordedCalls();
  // Three calls from the loop and one on the ordinary host class.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].method, "LoaderOnlyHelper.onVeltoLoaded");
  EXPECT_EQ(calls[3].method, "onVeltoLoaded");

  // A java.lang.Class object, so a valid reference of the wrong type, which the constructor must
  // refuse.
  jclass notALoader = env_->FindClass("java/lang/String");
  ASSERT_NE(notALoader, nullptr);
  EXPECT_NE(
      ErrorOf([&] { JniHostClasses bad(vm_, notALoader); }).find("not a java.lang.ClassLoader"),
      std::string::npos);
  env_->DeleteLocalRef(notALoader);
}

TEST_F(HostClassesTest, AddedClassIsUsedWithoutALookUp) {
  jobject loader = jvmtest::PluginLoader(env_);
  jclass loaderClass = env_->GetObjectClass(loader);
  jmethodID loadClass =
      env_->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  // NewString takes UTF-16 units. NewStringUTF would want JNI's modified UTF-8 instead.
  const std::u16string units = Utf8ToUtf16(kPluginClass);
  jstring name = env_->NewString(reinterpret_cast<const jchar*>(units.data()),
                                 static_cast<jsize>(units.size()));
  auto resolved = static_cast<jclass>(env_->CallObjectMethod(loader, loadClass, name));
  jvmtest::Must(env_, "loadClass");

  // No loader is given here, and by name alone this class is not found, so only the added entry
  // can make New succeed.
  JniHostClasses classes(vm_);
  classes.Add(kPluginClass, resolved);
  jclass integer = env_->FindClass("java/lang/Integer");
  ASSERT_NE(integer, nullptr);
  // Add looks for the constructor at once, so an unsuitable class is refused here and not at the
  // first New.
  EXPECT_NE(ErrorOf([&] {
              classes.Add("java.lang.Integer", integer);
            }).find("Java class 'java.lang.Integer' has no no-argument constructor"),
            std::string::npos);
  // All local references go before the class is used, so the added entry must hold a reference of
  // its own. The call from another thread needs that too.
  for (jobject local : {loader, static_cast<jobject>(loaderClass), static_cast<jobject>(name),
                        static_cast<jobject>(resolved), static_cast<jobject>(integer)}) {
    env_->DeleteLocalRef(local);
  }
  std::string error;
  std::thread thread([&] {
    try {
      classes.New(kPluginClass)->Call("onVeltoLoaded");
    } catch (const std::exception& e) {
      error = e.what();
    }
  });
  thread.join();
  ASSERT_EQ(error, "");
  ASSERT_EQ(RecordedCalls().size(), 1u);
}

TEST_F(HostClassesTest, OnLoadRecordsTheVm) {
  EXPECT_EQ(LoadedJavaVM(), nullptr);
  // Called by hand, as the JVM would when it loads the library. The version it returns is then
  // tested by asking the VM for an environment of that version.
  const jint version = JNI_OnLoad(vm_, nullptr);
  EXPECT_EQ(LoadedJavaVM(), vm_);
  void* env = nullptr;
  EXPECT_EQ(vm_->GetEnv(&env, version), JNI_OK);
  // The VM pointer is shared by the whole process, so unloading must clear it again.
  JNI_OnUnload(vm_, nullptr);
  EXPECT_EQ(LoadedJavaVM(), nullptr);
}

// A plain TEST without the JVM fixture: a null VM must be refused before anything is called on it.
TEST(HostClassesWithoutVm, IsRefused) {
  EXPECT_THROW(JniHostClasses(nullptr), Error);
  EXPECT_THROW(AttachedEnv(nullptr), Error);
}

}  // namespace
}  // namespace velto
