// The native methods of dev.velto.Velto: the C API for a Java host. They are
// registered with RegisterNatives when the VM loads libvelto, so none needs
// an exported Java_... name. Built into libvelto only (not velto_bridge),
// since they call the C API.
//
// No native method lets a C++ exception or a pending Java exception out:
// JNI calls that can throw are checked, the exception cleared and turned into
// a result code with the thread's last-error message.
#include <jni.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/jni_host_classes.h"
#include "bridge/jni_on_load.h"
#include "bridge/utf16.h"
#include "capi/module.h"
#include "controller/host_events.h"
#include "platform/base/error.h"
#include "velto/velto.h"

namespace {

constexpr char kVeltoClass[] = "dev/velto/Velto";

// The slot sits in the high 32 bits and the generation in the low 32: 0x0000000100000003 is slot
// 1, generation 3. Going through uint64_t makes the shift bring in zeros when the Java long is
// negative.
velto_module_id Unpack(jlong id) {
  const auto bits = static_cast<uint64_t>(id);
  return velto_module_id{static_cast<uint32_t>(bits >> 32), static_cast<uint32_t>(bits)};
}

// The inverse of Unpack: slot 1, generation 3 gives 4294967299. The null id {0, 0} packs to 0, so
// a Java host can treat 0 as "no module".
jlong Pack(velto_module_id id) {
  return static_cast<jlong>((static_cast<uint64_t>(id.slot) << 32) | id.generation);
}

// Clears a pending Java exception into the thread's last-error message.
bool Cleared(JNIEnv* env, const char* what) {
  // Nothing pending leaves the last-error message untouched. Callers test this straight after JNI
  // calls that can throw, since few JNI functions may be called while an exception is pending.
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  velto::capi::Fail(VELTO_ERROR_FAILED, std::string(what) + " threw a Java exception");
  return true;
}

// A Java string as UTF-8 into `out` (unpaired surrogates become U+FFFD), by
// way of `units`; false for null. The VM copies the characters into velto's
// buffer (GetStringRegion), making no object, reference or copy of its own.
// Throws velto::Error when the VM fails to hand it over.
bool Text(JNIEnv* env, jstring s, std::u16string& units, std::string& out) {
  if (s == nullptr) return false;
  const jsize n = env->GetStringLength(s);
  units.resize(static_cast<size_t>(n > 0 ? n : 0));
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units.data()));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    throw velto::Error("reading a Java string failed");
  }
  velto::Utf16ToUtf8(units, out);
  return true;
}

std::optional<std::string> Text(JNIEnv* env, jstring s) {
  std::u16string units;
  std::string out;
  if (!Text(env, s, units, out)) return std::nullopt;
  return out;
}

// Returns a local reference, or null with no exception pending when the VM could not make the
// string; AddHostClass tests for that null, and LastError, ResultName and Version pass it on to
// Java.
jstring JavaString(JNIEnv* env, const char* utf8) {
  const std::u16string units = velto::Utf8ToUtf16(utf8);
  jstring s = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                             static_cast<jsize>(units.size()));
  if (s == nullptr || env->ExceptionCheck()) {
    env->ExceptionClear();
    return nullptr;
  }
  return s;
}

// A command's three strings as the C API takes them. Each thread keeps its
// buffers from one command to the next, so a warm thread hands a command to
// velto without allocating; a call made on a thread whose buffers a call
// still uses (a callback sending from inside a call) gets buffers of its own.
struct ArgBuffers {
  std::u16string units;
  std::string object, command, text;
};
thread_local ArgBuffers t_args;
thread_local bool t_argsInUse = false;

class Args {
 public:
  Args() {
    if (t_argsInUse) {
      own_ = std::make_unique<ArgBuffers>();
      buffers_ = own_.get();
    } else {
      t_argsInUse = true;
      buffers_ = &t_args;
    }
  }
  ~Args() {
    if (!own_) t_argsInUse = false;
  }
  Args(const Args&) = delete;
  Args& operator=(const Args&) = delete;

  // The C API takes NUL-terminated strings, so a Java string with U+0000 in
  // it would be cut short: refuse it instead. Null stays null (the C API
  // reports it).
  velto_result Read(JNIEnv* env, jstring object, jstring command, jstring text) {
    ArgBuffers& b = *buffers_;
    bool nul = false;
    auto one = [&](jstring s, std::string& out) -> const char* {
      if (!Text(env, s, b.units, out)) return nullptr;
      nul |= out.find('\0') != std::string::npos;
      return out.c_str();
    };
    object_ = one(object, b.object);
    command_ = one(command, b.command);
    text_ = one(text, b.text);
    if (nul) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT,
                               "a Java string holds a NUL character, which velto cannot take");
    }
    return VELTO_OK;
  }
  const char* object() const { return object_; }
  const char* command() const { return command_; }
  const char* text() const { return text_; }

 private:
  ArgBuffers* buffers_ = nullptr;
  std::unique_ptr<ArgBuffers> own_;
  const char *object_ = nullptr, *command_ = nullptr, *text_ = nullptr;
};

template <typename F>
jint Guard(F&& body) noexcept {
  // The last stop before Java: a C++ exception must not unwind through a JNI frame. std::bad_alloc
  // derives from std::exception, so its handler has to come first to keep its own result code.
  try {
    return static_cast<jint>(body());
  } catch (const std::bad_alloc&) {
    return velto::capi::Fail(VELTO_ERROR_OUT_OF_MEMORY, "out of memory");
  } catch (const std::exception& e) {
    return velto::capi::Fail(VELTO_ERROR_FAILED, e.what());
  } catch (...) {
    return velto::capi::Fail(VELTO_ERROR_FAILED, "an unknown failure");
  }
}

// The host class, looked up once through the host's class loader on the
// creating (Java) thread: the module's thread may be a native one, whose
// FindClass sees only the system class loader. A class missing now is not
// an error here; the event channel reports it when it first sends.
void AddHostClass(JNIEnv* env, jobject loader, velto::JniHostClasses& hosts) {
  // Without a loader, Create has built the table to use FindClass, and there is nothing to look up
  // early.
  if (loader == nullptr) return;
  // The frame collects the local references made below so that one pop frees them. A failed push
  // leaves an OutOfMemoryError pending and no frame, hence the return without a pop.
  if (env->PushLocalFrame(8) != 0) {
    env->ExceptionClear();
    return;
  }
  jclass loaderClass = env->GetObjectClass(loader);
  jmethodID loadClass =
      env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  jclass cls = nullptr;
  // A failed GetMethodID returns null with an exception pending, and neither NewString nor
  // CallObjectMethod may run in that state.
  if (loadClass != nullptr && !env->ExceptionCheck()) {
    jstring name = JavaString(env, SDKVelto::AndroidEventSender::androidClass.c_str());
    if (name != nullptr) {
      cls = static_cast<jclass>(env->CallObjectMethod(loader, loadClass, name));
    }
  }
  // One test covers both a failed method look-up and a loadClass that threw, such as
  // ClassNotFoundException. After a throw the returned reference means nothing, so it is dropped.
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    cls = nullptr;
  }
  try {
    // Add keeps a global reference of its own, so the local one may die with the frame.
    if (cls != nullptr) hosts.Add(SDKVelto::AndroidEventSender::androidClass, cls);
  } catch (...) {
    // No usable constructor: the channel's first send says so.
  }
  env->PopLocalFrame(nullptr);
}

// Checks the arguments, fills a configuration, prepares the table of host classes and creates the
// module. The out-array is tested first so that no module is made whose id could not be delivered.
jint JNICALL Create(JNIEnv* env, jclass, jint width, jint height, jstring prefs, jdouble step,
                    jint maxSteps, jint clock, jint capacity, jlong maxText, jlong maxQueued,
                    jobject loader, jlongArray out) {
  return Guard([&]() -> velto_result {
    if (out == nullptr || env->GetArrayLength(out) < 1) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT, "the id out-array is null or empty");
    }
    // Java has no unsigned types, so the signs are tested before the casts below: a capacity of -1
    // would otherwise become 4294967295. The size_t comparison matters on 32-bit builds, where a
    // larger maxQueued would lose its high bits.
    if (capacity < 1 || maxText < 1 || maxQueued < 1 ||
        static_cast<uint64_t>(maxQueued) > std::numeric_limits<size_t>::max()) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT,
                               "queue capacity and byte limits must be at least 1");
    }
    // The configuration points into this string, so it has to stay alive until CreateModule
    // returns.
    const std::optional<std::string> path = Text(env, prefs);
    // Starting from the defaults supplies the cookie that CreateModule demands, and the motion
    // settings that Java does not pass.
    velto_config config = velto_config_default();
    config.screen_width = width;
    config.screen_height = height;
    config.preferences_path = path ? path->c_str() : nullptr;
    config.fixed_step = step;
    config.max_steps_per_advance = maxSteps;
    config.clock = clock;
    config.queue_capacity = static_cast<uint32_t>(capacity);
    config.max_text_bytes = static_cast<size_t>(maxText);
    config.max_queued_bytes = static_cast<size_t>(maxQueued);

    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK || vm == nullptr) {
      return velto::capi::Fail(VELTO_ERROR_FAILED, "the Java VM could not be found");
    }
    std::unique_ptr<velto::JniHostClasses> hosts =
        loader != nullptr ? std::make_unique<velto::JniHostClasses>(vm, loader)
                          : std::make_unique<velto::JniHostClasses>(vm);
    AddHostClass(env, loader, *hosts);
    velto_module_id id{0, 0};
    // Ownership of the table moves to the module; when creation fails it is freed on the way out.
    const velto_result r = velto::capi::CreateModule(&config, std::move(hosts), &id);
    if (r != VELTO_OK) return r;
    const jlong packed = Pack(id);
    env->SetLongArrayRegion(out, 0, 1, &packed);
    if (Cleared(env, "storing the module id")) {
      // Java never learns this id, and one process holds one module, so leaving it alive would
      // block later creates.
      velto_module_destroy(id);
      return VELTO_ERROR_FAILED;
    }
    return VELTO_OK;
  });
}

// Destroying the same id twice is harmless: the generation has moved on, so the second call
// returns the invalid-handle code.
jint JNICALL Destroy(JNIEnv*, jclass, jlong id) {
  return Guard([&] { return velto_module_destroy(Unpack(id)); });
}

// Needs no Guard because the C function catches its own exceptions. Another thread may destroy the
// module right after a true answer.
jboolean JNICALL IsValid(JNIEnv*, jclass, jlong id) {
  return velto_module_is_valid(Unpack(id)) ? JNI_TRUE : JNI_FALSE;
}

jint JNICALL Send(JNIEnv* env, jclass, jlong id, jstring object, jstring command, jstring text) {
  return Guard([&]() -> velto_result {
    Args a;
    if (velto_result r = a.Read(env, object, command, text); r != VELTO_OK) return r;
    return velto_module_send(Unpack(id), a.object(), a.command(), a.text());
  });
}

jint JNICALL Call(JNIEnv* env, jclass, jlong id, jstring object, jstring command, jstring text) {
  return Guard([&]() -> velto_result {
    Args a;
    if (velto_result r = a.Read(env, object, command, text); r != VELTO_OK) return r;
    return velto_module_call(Unpack(id), a.object(), a.command(), a.text());
  });
}

jint JNICALL Advance(JNIEnv*, jclass, jlong id, jdouble seconds) {
  return Guard([&] { return velto_module_advance(Unpack(id), seconds); });
}

jint JNICALL AdvanceRealtime(JNIEnv*, jclass, jlong id) {
  return Guard([&] { return velto_module_advance_realtime(Unpack(id)); });
}

jint JNICALL SetScreenSize(JNIEnv*, jclass, jlong id, jint width, jint height) {
  return Guard([&] { return velto_module_set_screen_size(Unpack(id), width, height); });
}

jint JNICALL Touch(JNIEnv* env, jclass, jlong id, jintArray ids, jintArray phases, jfloatArray xs,
                   jfloatArray ys) {
  return Guard([&]() -> velto_result {
    if (ids == nullptr || phases == nullptr || xs == nullptr || ys == nullptr) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT, "a touch array is null");
    }
    const jsize n = env->GetArrayLength(ids);
    if (env->GetArrayLength(phases) != n || env->GetArrayLength(xs) != n ||
        env->GetArrayLength(ys) != n) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT, "the touch arrays differ in length");
    }
    if (n > 10) {
      return velto::capi::Fail(
          VELTO_ERROR_INVALID_ARGUMENT,
          std::to_string(n) + " touches are more than the 10 a screen reports");
    }
    // At most ten, checked above: on the stack.
    std::array<jint, 10> i{}, p{};
    std::array<jfloat, 10> x{}, y{};
    env->GetIntArrayRegion(ids, 0, n, i.data());
    env->GetIntArrayRegion(phases, 0, n, p.data());
    env->GetFloatArrayRegion(xs, 0, n, x.data());
    env->GetFloatArrayRegion(ys, 0, n, y.data());
    if (Cleared(env, "reading the touch arrays")) return VELTO_ERROR_FAILED;
    std::array<velto_touch, 10> touches{};
    const size_t count = static_cast<size_t>(n);
    for (size_t k = 0; k < count; ++k) touches[k] = velto_touch{i[k], p[k], x[k], y[k]};
    return velto_module_touch(Unpack(id), touches.data(), count);
  });
}

jint JNICALL RenderRgba(JNIEnv* env, jclass, jlong id, jbyteArray pixels, jint width, jint height) {
  return Guard([&]() -> velto_result {
    if (pixels == nullptr) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT, "the pixel array is null");
    }
    if (width < 1 || height < 1 || width > 16384 || height > 16384) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT, "the render size is outside 1..16384");
    }
    const size_t bytes = size_t{4} * static_cast<size_t>(width) * static_cast<size_t>(height);
    if (static_cast<size_t>(env->GetArrayLength(pixels)) < bytes) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT,
                               "the pixel array is shorter than 4 * width * height");
    }
    // A thread's frame buffer, kept at its largest frame: the host renders
    // frame after frame of one size.
    thread_local std::vector<uint8_t> buffer;
    if (buffer.size() < bytes) buffer.resize(bytes);
    const velto_result r = velto_module_render_rgba(Unpack(id), buffer.data(), width, height,
                                                    size_t{4} * static_cast<size_t>(width));
    if (r != VELTO_OK) return r;
    env->SetByteArrayRegion(pixels, 0, static_cast<jsize>(bytes),
                            reinterpret_cast<const jbyte*>(buffer.data()));
    if (Cleared(env, "storing the pixels")) return VELTO_ERROR_FAILED;
    return VELTO_OK;
  });
}

jint JNICALL Stats(JNIEnv* env, jclass, jlong id, jlongArray out) {
  return Guard([&]() -> velto_result {
    if (out == nullptr || env->GetArrayLength(out) < 11) {
      return velto::capi::Fail(VELTO_ERROR_INVALID_ARGUMENT, "the stats array is shorter than 11");
    }
    velto_stats s{};
    if (velto_result r = velto_module_get_stats(Unpack(id), &s); r != VELTO_OK) return r;
    // A long array cannot carry a double, so its bits travel instead, for Double.longBitsToDouble
    // to read: 1.0 becomes 0x3FF0000000000000. memcpy does this without breaking the aliasing
    // rules.
    int64_t timeBits = 0;
    static_assert(sizeof timeBits == sizeof s.time);
    std::memcpy(&timeBits, &s.time, sizeof timeBits);
    // The order is the contract with the Java side, which sees bare indices; a new counter in the
    // middle would shift those after it.
    const jlong v[11] = {static_cast<jlong>(s.commands_queued),
                         static_cast<jlong>(s.commands_waiting),
                         static_cast<jlong>(s.landmarks_dropped),
                         static_cast<jlong>(s.commands_refused),
                         static_cast<jlong>(s.commands_delivered),
                         static_cast<jlong>(s.command_failures),
                         static_cast<jlong>(s.step_failures),
                         static_cast<jlong>(s.callback_failures),
                         static_cast<jlong>(s.steps),
                         static_cast<jlong>(s.frames),
                         static_cast<jlong>(timeBits)};
    env->SetLongArrayRegion(out, 0, 11, v);
    if (Cleared(env, "storing the stats")) return VELTO_ERROR_FAILED;
    return VELTO_OK;
  });
}

// The message belongs to the calling thread, so Java must ask on the thread whose call failed,
// before making another call there.
jstring JNICALL LastError(JNIEnv* env, jclass) { return JavaString(env, velto_last_error()); }

jstring JNICALL ResultName(JNIEnv* env, jclass, jint code) {
  // The range is tested before the cast, since an int outside an enum's range must not be
  // converted to it.
  if (code < VELTO_OK || code > VELTO_ERROR_OUT_OF_MEMORY) return JavaString(env, "UNKNOWN");
  return JavaString(env, velto_result_name(static_cast<velto_result>(code)));
}

jstring JNICALL Version(JNIEnv* env, jclass) { return JavaString(env, velto_version()); }

template <typename F>
JNINativeMethod Native(const char* name, const char* signature, F* fn) {
  // Some JNI headers declare these fields as plain char*, hence the const_casts. The cast to void*
  // drops the function's type, so the compiler cannot check the signature string against it.
  return JNINativeMethod{const_cast<char*>(name), const_cast<char*>(signature),
                         reinterpret_cast<void*>(fn)};
}

// Returning false makes JNI_OnLoad fail and with it the loading of the library.
bool RegisterVeltoNatives(JavaVM*, JNIEnv* env) {
  // Found through the loader of the Java code that loads the library. Loaded
  // some other way (no dev.velto.Velto there), the library still offers its
  // C API.
  jclass cls = env->FindClass(kVeltoClass);
  if (cls == nullptr || env->ExceptionCheck()) {
    env->ExceptionClear();
    return true;
  }
  // Each descriptor must list the parameters after the env and the class, in order: "(J[BII)I"
  // stands for jlong, jbyteArray, jint, jint, returning jint. A mismatch would misread arguments
  // at run time.
  const JNINativeMethod methods[] = {
      Native("nativeCreate", "(IILjava/lang/String;DIIIJJLjava/lang/ClassLoader;[J)I", &Create),
      Native("nativeDestroy", "(J)I", &Destroy),
      Native("nativeIsValid", "(J)Z", &IsValid),
      Native("nativeSend", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)I", &Send),
      Native("nativeCall", "(JLjava/lang/String;Ljava/lang/String;Ljava/lang/String;)I", &Call),
      Native("nativeAdvance", "(JD)I", &Advance),
      Native("nativeAdvanceRealtime", "(J)I", &AdvanceRealtime),
      Native("nativeSetScreenSize", "(JII)I", &SetScreenSize),
      Native("nativeTouch", "(J[I[I[F[F)I", &Touch),
      Native("nativeRenderRgba", "(J[BII)I", &RenderRgba),
      Native("nativeStats", "(J[J)I", &Stats),
      Native("lastError", "()Ljava/lang/String;", &LastError),
      Native("resultName", "(I)Ljava/lang/String;", &ResultName),
      Native("version", "()Ljava/lang/String;", &Version),
  };
  const jint rc =
      env->RegisterNatives(cls, methods, static_cast<jint>(sizeof methods / sizeof methods[0]));
  // The outcome is taken before the exception is cleared. A Java class lacking one of these
  // methods makes RegisterNatives throw NoSuchMethodError, so that single gap fails the load.
  const bool ok = rc == JNI_OK && !env->ExceptionCheck();
  env->ExceptionClear();
  env->DeleteLocalRef(cls);
  return ok;
}

// The initialiser runs while the library is being loaded, before the VM calls JNI_OnLoad, so the
// hook is in the list by then. The comma expression exists to give the constant a value.
[[maybe_unused]] const bool registered = (velto::AddJniOnLoadHook(&RegisterVeltoNatives), true);

}  // namespace
