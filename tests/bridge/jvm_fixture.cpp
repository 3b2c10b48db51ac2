/*
 * Starts one Java VM for the process and reaches the Java host and support classes through JNI.
 * The helpers take the calling thread's JNIEnv, open a local frame, look up a class and its
 * members, and turn a pending Java exception into a C++ one through Must. What the VM prints is
 * appended to one string behind a mutex. JvmTest ties these together: SetUp starts the VM, resets
 * the host and notes the length of that string, and TearDown searches only what was added since.
 */
#include "jvm_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "bridge/jni_host_classes.h"
#include "bridge/utf16.h"

namespace velto::jvmtest {

namespace {

// FindClass wants slashes between packages and a dollar sign before a nested class; kHostClass in
// the header is the same class written with dots.
constexpr char kHostPath[] = "com/quenrik/mobile/sdk/studio/virtual/VirtualHelper";
constexpr char kCallPath[] = "com/quenrik/mobile/sdk/studio/virtual/VirtualHelper$Call";
constexpr char kSupportPath[] = "velto/testing/TestSupport";
constexpr char kLoaderPath[] = "velto/testing/TestSupport$CountingLoader";

std::mutex outputMutex;
std::string output;

// The VM's printing (including -Xcheck:jni's reports) comes through here so
// that the tests can read it.
extern "C" jint JNICALL CaptureVmOutput(FILE* stream, const char* format, va_list args) {
  // Formatting uses up a va_list, so the measuring pass works on a copy and `args` is still fresh
  // for the pass that writes.
  va_list again;
  va_copy(again, args);
  const int n = std::vsnprintf(nullptr, 0, format, again);
  va_end(again);
  // Empty output and a formatting error end here: nothing is recorded or passed on, and the VM
  // gets the count or the negative code.
  if (n <= 0) return n;
  // One byte extra for the terminator vsnprintf writes, which the resize then drops: "ok\n"
  // measures 3, is written into 4 bytes and kept as 3.
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, args);
  text.resize(static_cast<size_t>(n));
  {
    // The lock covers the append only, so a slow stream does not keep JvmOutput() waiting.
    std::lock_guard lock(outputMutex);
    output += text;
  }
  std::fwrite(text.data(), 1, text.size(), stream != nullptr ? stream : stderr);
  return n;
}

// Holds either a running VM or a null `vm` with the reason in `error`.
struct Started {
  JavaVM* vm = nullptr;
  std::string error;
};

Started Start() {
  // Light on threads and memory: ctest runs several of these processes side
  // by side. -Xrs leaves SIGINT/SIGTERM/SIGQUIT to the test program.
  std::vector<std::string> flags = {
      std::string("-Djava.class.path=") + VELTO_TEST_HOST_JAR,
      "-Xcheck:jni",
      "-Xrs",
      "-Xmx64m",
      "-XX:+UseSerialGC",
      "-XX:TieredStopAtLevel=1",
      "-XX:CICompilerCount=1",
      "-XX:-UsePerfData",
  };
  // Each option only points into a string of `flags`, so `flags` must neither change nor go away
  // before JNI_CreateJavaVM returns.
  std::vector<JavaVMOption> options;
  for (std::string& f : flags) options.push_back({f.data(), nullptr});
  // The option's string is a plain char*, hence a writable array instead of a literal. The VM
  // takes the function pointer beside it as its print hook.
  static char vfprintfOption[] = "vfprintf";
  options.push_back({vfprintfOption, reinterpret_cast<void*>(&CaptureVmOutput)});
  JavaVMInitArgs args{};
  args.version = JNI_VERSION_1_6;
  args.nOptions = static_cast<jint>(options.size());
  args.options = options.data();
  // A flag this VM does not know makes the start fail instead of being skipped.
  args.ignoreUnrecognized = JNI_FALSE;
  Started started;
  JNIEnv* env = nullptr;
  const jint rc = JNI_CreateJavaVM(&started.vm, reinterpret_cast<void**>(&env), &args);
  if (rc != JNI_OK) {
    started.vm = nullptr;
    started.error = "JNI_CreateJavaVM failed with " + std::to_string(rc) + " (class path " +
                    VELTO_TEST_HOST_JAR + ")";
  }
  return started;
}

// A local frame for the fixture's own calls.
struct Frame {
  explicit Frame(JNIEnv* e) : env(e) {
    // When the push fails Must throws from the constructor, so the destructor does not run and
    // there is no pop without a push.
    if (env->PushLocalFrame(32) != 0) Must(env, "PushLocalFrame");
  }
  // Frees the local references made since the push. A function using Frame therefore hands out C++
  // values, not references it created inside.
  ~Frame() { env->PopLocalFrame(nullptr); }
  JNIEnv* env;
};

// The class is a local reference owned by the innermost open frame.
jclass Class(JNIEnv* env, const char* path) {
  jclass c = env->FindClass(path);
  Must(env, std::string("FindClass ") + path);
  return c;
}

// The length is passed in UTF-16 units, so embedded NULs and lone surrogates reach Java as they
// are.
jstring JavaString(JNIEnv* env, const std::u16string& s) {
  jstring j =
      env->NewString(reinterpret_cast<const jchar*>(s.data()), static_cast<jsize>(s.size()));
  Must(env, "NewString");
  return j;
}

// `s` must not be null, because its length is asked for at once; RecordedCalls tests the nullable
// `desc` before coming here.
std::u16string Units(JNIEnv* env, jstring s) {
  std::u16string units(static_cast<size_t>(env->GetStringLength(s)), u'\0');
  env->GetStringRegion(s, 0, static_cast<jsize>(units.size()),
                       reinterpret_cast<jchar*>(units.data()));
  Must(env, "GetStringRegion");
  return units;
}

void SetStatic(JNIEnv* env, jclass c, const char* field, const char* type, jobject value) {
  // The ID is checked before it is used: after a failed look-up it is null and an exception is
  // pending, and the store may not be called in that state.
  jfieldID id = env->GetStaticFieldID(c, field, type);
  Must(env, std::string("GetStaticFieldID ") + field);
  env->SetStaticObjectField(c, id, value);
  Must(env, std::string("SetStaticObjectField ") + field);
}

}  // namespace

void Must(JNIEnv* env, const std::string& what) {
  if (!env->ExceptionCheck()) return;
  env->ExceptionDescribe();  // also clears it
  env->ExceptionClear();
  throw std::runtime_error("JNI call in the test fixture failed: " + what);
}

JavaVM* TestJvm() {
  // Initialised once even when several threads arrive together. A failed start is kept as well, so
  // later calls throw the same reason and do not try again.
  static const Started started = Start();
  if (started.vm == nullptr) throw std::runtime_error(started.error);
  return started.vm;
}

JNIEnv* TestEnv() { return AttachedEnv(TestJvm()); }

std::string JvmOutput() {
  std::lock_guard lock(outputMutex);
  return output;
}

std::vector<HostCall> RecordedCalls() {
  JNIEnv* env = TestEnv();
  Frame frame(env);
  jclass host = Class(env, kHostPath);
  jclass call = Class(env, kCallPath);
  const std::string arrayType = std::string("()[L") + kCallPath + ";";
  jmethodID recorded = env->GetStaticMethodID(host, "recorded", arrayType.c_str());
  Must(env, "GetStaticMethodID recorded");
  auto calls = static_cast<jobjectArray>(env->CallStaticObjectMethod(host, recorded));
  Must(env, "VirtualHelper.recorded()");
  jfieldID method = env->GetFieldID(call, "method", "Ljava/lang/String;");
  jfieldID status = env->GetFieldID(call, "status", "I");
  jfieldID desc = env->GetFieldID(call, "desc", "Ljava/lang/String;");
  jfieldID instance = env->GetFieldID(call, "instance", "I");
  Must(env, "GetFieldID");
  std::vector<HostCall> out;
  const jsize n = env->GetArrayLength(calls);
  for (jsize i = 0; i < n; ++i) {
    // A frame per element: each round makes up to three references (the call and two strings), so
    // a long record does not pile them up in the outer frame.
    Frame item(env);
    jobject c = env->GetObjectArrayElement(calls, i);
    Must(env, "GetObjectArrayElement");
    HostCall hc;
    hc.method = Utf16ToUtf8(Units(env, static_cast<jstring>(env->GetObjectField(c, method))));
    hc.status = env->GetIntField(c, status);
    auto d = static_cast<jstring>(env->GetObjectField(c, desc));
    // Keeps Java's null apart from an empty string: both leave `desc` empty, but only the string
    // sets `hasDesc`.
    hc.hasDesc = d != nullptr;
    if (d != nullptr) hc.desc = Units(env, d);
    hc.instance = env->GetIntField(c, instance);
    out.push_back(std::move(hc));
  }
  return out;
}

int InstancesConstructed() {
  JNIEnv* env = TestEnv();
  Frame frame(env);
  jclass host = Class(env, kHostPath);
  jmethodID m = env->GetStaticMethodID(host, "instancesConstructed", "()I");
  Must(env, "GetStaticMethodID instancesConstructed");
  const jint n = env->CallStaticIntMethod(host, m);
  Must(env, "VirtualHelper.instancesConstructed()");
  return n;
}

void ThrowFrom(const std::string& where, const std::u16string& message, bool hasMessage,
               bool undescribable) {
  JNIEnv* env = TestEnv();
  Frame frame(env);
  jclass host = Class(env, kHostPath);
  SetStatic(env, host, "throwMessage", "Ljava/lang/String;",
            hasMessage ? JavaString(env, message) : nullptr);
  jfieldID flag = env->GetStaticFieldID(host, "throwUndescribable", "Z");
  Must(env, "GetStaticFieldID throwUndescribable");
  env->SetStaticBooleanField(host, flag, undescribable ? JNI_TRUE : JNI_FALSE);
  // Set last, so the message and the flag are in place before a method is named. `where` is
  // widened byte by byte, which is right for its ASCII names.
  SetStatic(env, host, "throwIn", "Ljava/lang/String;",
            JavaString(env, std::u16string(where.begin(), where.end())));
}

void StopThrowing() {
  JNIEnv* env = TestEnv();
  Frame frame(env);
  // Clears only the method name; the recorded calls, the message and the flag stay, unlike after
  // ResetHost().
  SetStatic(env, Class(env, kHostPath), "throwIn", "Ljava/lang/String;", nullptr);
}

void ResetHost() {
  JNIEnv* env = TestEnv();
  Frame frame(env);
  jclass host = Class(env, kHostPath);
  jmethodID reset = env->GetStaticMethodID(host, "reset", "()V");
  Must(env, "GetStaticMethodID reset");
  env->CallStaticVoidMethod(host, reset);
  Must(env, "VirtualHelper.reset()");
}

int LiveThreadsNamed(const std::string& name) {
  JNIEnv* env = TestEnv();
  Frame frame(env);
  jclass support = Class(env, kSupportPath);
  jmethodID m = env->GetStaticMethodID(support, "liveThreadsNamed", "(Ljava/lang/String;)I");
  Must(env, "GetStaticMethodID liveThreadsNamed");
  const jint n = env->CallStaticIntMethod(support, m, JavaString(env, Utf8ToUtf16(name)));
  Must(env, "TestSupport.liveThreadsNamed()");
  return n;
}

std::string CurrentThreadName() {
  JNIEnv* env = TestEnv();
  Frame frame(env);
  jclass support = Class(env, kSupportPath);
  jmethodID m = env->GetStaticMethodID(support, "currentThreadName", "()Ljava/lang/String;");
  Must(env, "GetStaticMethodID currentThreadName");
  auto s = static_cast<jstring>(env->CallStaticObjectMethod(support, m));
  Must(env, "TestSupport.currentThreadName()");
  return Utf16ToUtf8(Units(env, s));
}

// Pushes and pops by hand because Frame would free the loader with the rest. Popping with `local`
// gives the caller a reference valid in its own frame, and the catch block keeps pushes and pops
// balanced when a step throws.
jobject PluginLoader(JNIEnv* env) {
  if (env->PushLocalFrame(8) != 0) Must(env, "PushLocalFrame");
  jobject local = nullptr;
  try {
    jclass support = Class(env, kSupportPath);
    const std::string signature = std::string("(Ljava/lang/String;)L") + kLoaderPath + ";";
    jmethodID m = env->GetStaticMethodID(support, "loaderFor", signature.c_str());
    Must(env, "GetStaticMethodID loaderFor");
    local = env->CallStaticObjectMethod(support, m,
                                        JavaString(env, Utf8ToUtf16(VELTO_TEST_PLUGIN_JAR)));
    Must(env, "TestSupport.loaderFor()");
  } catch (...) {
    env->PopLocalFrame(nullptr);
    throw;
  }
  return env->PopLocalFrame(local);  // the loader outlives the frame
}

// `pluginLoader` must come from PluginLoader(), since the method ID belongs to the counting loader
// class.
int LookupsOf(JNIEnv* env, jobject pluginLoader, const std::string& className) {
  Frame frame(env);
  jclass loader = Class(env, kLoaderPath);
  jmethodID m = env->GetMethodID(loader, "lookupsOf", "(Ljava/lang/String;)I");
  Must(env, "GetMethodID lookupsOf");
  const jint n = env->CallIntMethod(pluginLoader, m, JavaString(env, Utf8ToUtf16(className)));
  Must(env, "CountingLoader.lookupsOf()");
  return n;
}

void JvmTest::SetUp() {
  vm_ = TestJvm();
  env_ = TestEnv();
  ResetHost();
  // Taken after the reset, so what the VM printed up to here is not charged to this test.
  outputAtStart_ = JvmOutput().size();
}

void JvmTest::TearDown() {
  // Still null when SetUp threw before getting it; googletest runs TearDown even then.
  if (env_ == nullptr) return;
  EXPECT_FALSE(env_->ExceptionCheck()) << "a Java exception was left pending";
  // The VM is shared by the tests of the process, so the exception must not leak into the next
  // one.
  if (env_->ExceptionCheck()) env_->ExceptionClear();
  const std::string during = JvmOutput().substr(outputAtStart_);
  EXPECT_EQ(during.find("WARNING in native method"), std::string::npos) << during;
  EXPECT_EQ(during.find("WARNING: JNI"), std::string::npos) << during;
}

}  // namespace velto::jvmtest
