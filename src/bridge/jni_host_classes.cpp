/*
 * Creates Java objects by class name through JNI, calls void methods on them from whichever native
 * thread asks, and turns Java failures into Error. New attaches the thread, gets the class from
 * Find, constructs the object and wraps a global reference to it; later calls go through the same
 * Class entry, which caches method ids. A pending Java exception is cleared and described before
 * its text goes into the Error. One mutex guards the class table and one per class its method ids,
 * and neither is held while Java code runs.
 */
#include "bridge/jni_host_classes.h"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <string_view>

#include "bridge/utf16.h"
#include "platform/base/error.h"

namespace velto {

namespace {

// Detaches, when the thread ends, a thread that AttachedEnv attached; threads
// attached by others never set it.
struct AttachedHere {
  JavaVM* vm = nullptr;
  ~AttachedHere() {
    if (vm != nullptr) vm->DetachCurrentThread();
  }
};
thread_local AttachedHere attachedHere;

// A local reference frame for one operation; a failed push (out of memory)
// leaves an exception pending for the caller to take.
class LocalFrame {
 public:
  // A thread attached from native code never returns to Java, where its local references would be
  // freed, so without a frame they would pile up until the thread detaches.
  LocalFrame(JNIEnv* env, jint capacity) : env_(env), pushed_(env->PushLocalFrame(capacity) == 0) {}
  ~LocalFrame() {
    // Popping after a failed push would discard the caller's frame and the references in it.
    if (pushed_) env_->PopLocalFrame(nullptr);
  }
  LocalFrame(const LocalFrame&) = delete;
  LocalFrame& operator=(const LocalFrame&) = delete;
  bool pushed() const { return pushed_; }

 private:
  JNIEnv* env_;
  bool pushed_;
};

// Reads a Java string as UTF-8; leaves no exception pending.
std::string JavaText(JNIEnv* env, jstring s) {
  const jsize n = env->GetStringLength(s);
  // The length counts UTF-16 units. The clamp keeps a negative one from turning into an enormous
  // size_t.
  std::u16string units(static_cast<size_t>(std::max<jsize>(n, 0)), u'\0');
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(units.data()));
  if (env->ExceptionCheck()) {
    env->ExceptionClear();
    return "(unreadable Java string)";
  }
  return Utf16ToUtf8(units);
}

// Throwable.toString(), i.e. the class name and the message; falls back to
// the class name alone when toString() itself throws. Leaves no exception
// pending.
std::string Describe(JNIEnv* env, jthrowable t) {
  // Creates up to four local references and deletes none, so it relies on the caller's LocalFrame.
  jclass cls = env->GetObjectClass(t);
  jmethodID toString = env->GetMethodID(cls, "toString", "()Ljava/lang/String;");
  if (toString != nullptr) {
    auto s = static_cast<jstring>(env->CallObjectMethod(t, toString));
    if (!env->ExceptionCheck() && s != nullptr) return JavaText(env, s);
  }
  // A failed lookup or a throwing toString() leaves an exception pending, and the calls below must
  // not run with one. When toString() merely returned null, this does nothing.
  env->ExceptionClear();
  jclass classClass = env->GetObjectClass(cls);
  jmethodID getName = env->GetMethodID(classClass, "getName", "()Ljava/lang/String;");
  if (getName != nullptr) {
    auto s = static_cast<jstring>(env->CallObjectMethod(cls, getName));
    if (!env->ExceptionCheck() && s != nullptr) {
      return JavaText(env, s) + " (whose description failed)";
    }
  }
  env->ExceptionClear();
  return "an undescribable Java exception";
}

struct TakenException {
  std::string text;
  bool ofKind = false;  // an instance of one of the kinds asked for
};

// Clears the pending Java exception and describes it.
TakenException TakeException(JNIEnv* env, std::initializer_list<const char*> kinds = {}) {
  TakenException taken;
  // The reference is taken before the clear, which would otherwise lose the exception, and the
  // clear comes before the lookups below, which must not run while one is pending.
  jthrowable t = env->ExceptionOccurred();
  env->ExceptionClear();
  if (t == nullptr) {
    taken.text = "failed without a Java exception";
    return taken;
  }
  {
    // Eight is enough for the callers here: at most two kind classes plus the four references
    // Describe creates.
    LocalFrame frame(env, 8);
    if (frame.pushed()) {
      for (const char* kind : kinds) {
        jclass k = env->FindClass(kind);
        if (k == nullptr) {
          // A kind that cannot be loaded counts as no match; its own lookup error must not hide
          // the exception being described.
          env->ExceptionClear();
        } else if (env->IsInstanceOf(t, k)) {
          taken.ofKind = true;
        }
      }
      taken.text = Describe(env, t);
    } else {
      env->ExceptionClear();
      taken.text = "a Java exception (no memory left to describe it)";
    }
  }
  // This reference was created before the frame was pushed, so the pop did not free it.
  env->DeleteLocalRef(t);
  return taken;
}

[[noreturn]] void ThrowPending(JNIEnv* env, const std::string& context) {
  throw Error(context + ": " + TakeException(env).text);
}

void Check(JNIEnv* env, const std::string& context) {
  if (env->ExceptionCheck()) ThrowPending(env, context);
}

// "run", "_a" and "access$0" pass; an empty name, "1st" and "<init>" do not.
bool IsIdentifier(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
  });
}

// A binary name with dots ("a.b.C", "a.b.C$Inner"); ASCII only, which the
// host's class names are, so that JNI never sees bytes it cannot take.
bool IsClassName(std::string_view s) {
  // Every part between dots must be an identifier. For "a..B" the second part, from index 2, is
  // empty and the name is refused; "a.b." fails likewise on the empty part after its last dot, and
  // "a/B" on the slash.
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    if (!IsIdentifier(s.substr(start, dot == std::string_view::npos ? dot : dot - start))) {
      return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

void DeleteGlobal(JavaVM* vm, jobject ref) noexcept {
  if (ref == nullptr) return;
  try {
    // Destructors may run on a thread the VM does not know yet, so this can attach it first. What
    // AttachedEnv throws is swallowed, because this function is noexcept.
    AttachedEnv(vm)->DeleteGlobalRef(ref);
  } catch (...) {
    // The VM is gone or refuses this thread; the reference dies with the VM.
  }
}

}  // namespace

// A JNIEnv is valid only on its own thread, so callers fetch it anew for each operation and do not
// store it.
JNIEnv* AttachedEnv(JavaVM* vm) {
  if (vm == nullptr) throw Error("no Java VM to call the host through");
  void* env = nullptr;
  jint rc = vm->GetEnv(&env, JNI_VERSION_1_6);
  if (rc == JNI_OK) return static_cast<JNIEnv*>(env);
  if (rc != JNI_EDETACHED)
    throw Error("the Java VM does not offer JNI 1.6 (error " + std::to_string(rc) + ")");
  // A writable array, because the JDK's header declares the name field as a plain char pointer.
  static char threadName[] = "velto-native";
  JavaVMAttachArgs args{JNI_VERSION_1_6, threadName, nullptr};
  JNIEnv* attached = nullptr;
#ifdef __ANDROID__
  // As a daemon the thread does not hold up the VM's shutdown. The two branches differ only in the
  // pointer type that the Android and JDK headers declare for the first parameter.
  rc = vm->AttachCurrentThreadAsDaemon(&attached, &args);
#else
  rc = vm->AttachCurrentThreadAsDaemon(reinterpret_cast<void**>(&attached), &args);
#endif
  if (rc != JNI_OK || attached == nullptr) {
    throw Error("cannot attach this thread to the Java VM (error " + std::to_string(rc) + ")");
  }
  // Set only after a successful attach, so that the destructor never detaches a thread somebody
  // else attached.
  attachedHere.vm = vm;
  return attached;
}

// Shared between the class table and the objects made from it, so an object keeps its class and
// method ids even after Add has replaced the table's entry.
struct JniHostClasses::Class {
  JavaVM* vm = nullptr;
  std::string name;
  // Also keeps the class from being unloaded, which would make the cached ids invalid.
  jclass ref = nullptr;  // global reference
  jmethodID constructor = nullptr;
  std::mutex mutex;
  // The signature keeps overloads apart: "done" gives the keys "done()V" and
  // "done(ILjava/lang/String;)V".
  std::unordered_map<std::string, jmethodID> methods;  // by name + signature

  Class() = default;
  Class(const Class&) = delete;
  Class& operator=(const Class&) = delete;
  ~Class() { DeleteGlobal(vm, ref); }

  // `shown` is the method as a reader writes it, for the message.
  jmethodID Method(JNIEnv* env, const std::string& method, const char* signature,
                   const std::string& shown) {
    // Runs before any JNI call, so that GetMethodID gets plain ASCII only and "<init>" cannot be
    // called as a method.
    if (!IsIdentifier(method)) throw Error("'" + method + "' is not a Java method name");
    const std::string key = method + signature;
    {
      std::lock_guard lock(mutex);
      if (auto it = methods.find(key); it != methods.end()) return it->second;
    }
    jmethodID id = env->GetMethodID(ref, method.c_str(), signature);
    if (id == nullptr || env->ExceptionCheck()) {
      TakenException e = TakeException(env, {"java/lang/NoSuchMethodError"});
      if (e.ofKind) throw Error("Java class '" + name + "' has no method " + shown);
      throw Error("looking up " + shown + " in Java class '" + name + "' failed: " + e.text);
    }
    // The lookup ran without the lock, so two threads may both get here with the same key. They
    // hold the same id, and emplace keeps the first entry.
    std::lock_guard lock(mutex);
    methods.emplace(key, id);
    return id;
  }
};

namespace {

// Owns one global reference, which, unlike a local one, may be used and released on another thread
// than the one that created it.
class JniHostObject final : public HostObject {
 public:
  JniHostObject(std::shared_ptr<JniHostClasses::Class> cls, jobject object)
      : cls_(std::move(cls)), object_(object) {}
  // Members are destroyed after this body, so cls_ and its vm are still usable here.
  ~JniHostObject() override { DeleteGlobal(cls_->vm, object_); }
  JniHostObject(const JniHostObject&) = delete;
  JniHostObject& operator=(const JniHostObject&) = delete;

  // The call returns nothing and creates no local reference, so no frame is needed; TakeException
  // pushes its own on failure.
  void Call(const std::string& method) override {
    JNIEnv* env = AttachedEnv(cls_->vm);
    const std::string shown = "void " + method + "()";
    jmethodID id = cls_->Method(env, method, "()V", shown);
    env->CallVoidMethod(object_, id);
    Check(env, "Java method " + cls_->name + "." + method + "() failed");
  }

  void Call(const std::string& method, int32_t status, const std::string& text) override {
    // Well-formed UTF-8 never has fewer bytes than UTF-16 units (two bytes make one unit, four
    // make two), so this limit on bytes also keeps the cast to jsize below from overflowing.
    if (text.size() > static_cast<size_t>(std::numeric_limits<jsize>::max())) {
      throw Error("a text of " + std::to_string(text.size()) +
                  " bytes is too long for a Java string");
    }
    JNIEnv* env = AttachedEnv(cls_->vm);
    jmethodID id =
        cls_->Method(env, method, "(ILjava/lang/String;)V", "void " + method + "(int, String)");
    const std::u16string units = Utf8ToUtf16(text);
    LocalFrame frame(env, 4);
    if (!frame.pushed()) ThrowPending(env, "reserving JNI local references failed");
    // Built from UTF-16 because NewStringUTF expects modified UTF-8, which encodes NUL and
    // characters beyond U+FFFF differently.
    jstring s = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                               static_cast<jsize>(units.size()));
    if (s == nullptr || env->ExceptionCheck()) {
      ThrowPending(
          env, "creating a Java string of " + std::to_string(units.size()) + " characters failed");
    }
    env->CallVoidMethod(object_, id, static_cast<jint>(status), s);
    Check(env, "Java method " + cls_->name + "." + method + "(int, String) failed");
  }

 private:
  std::shared_ptr<JniHostClasses::Class> cls_;
  jobject object_;  // global reference
};

}  // namespace

JniHostClasses::JniHostClasses(JavaVM* vm) : vm_(vm) {
  if (vm == nullptr) throw Error("no Java VM to call the host through");
}

JniHostClasses::JniHostClasses(JavaVM* vm, jobject classLoader) : JniHostClasses(vm) {
  if (classLoader == nullptr) throw Error("no Java class loader given");
  JNIEnv* env = AttachedEnv(vm);
  LocalFrame frame(env, 4);
  if (!frame.pushed()) ThrowPending(env, "reserving JNI local references failed");
  // Must succeed before the next check, since IsInstanceOf needs a real class to compare with.
  jclass loaderClass = env->FindClass("java/lang/ClassLoader");
  Check(env, "finding java.lang.ClassLoader failed");
  if (!env->IsInstanceOf(classLoader, loaderClass)) {
    throw Error("the object given as class loader is not a java.lang.ClassLoader");
  }
  // A method id is not a reference, so it stays usable after the frame is popped.
  loadClass_ = env->GetMethodID(loaderClass, "loadClass", "(Ljava/lang/String;)Ljava/lang/Class;");
  Check(env, "finding ClassLoader.loadClass failed");
  // The argument may be a local reference that ends with the caller's native call, while Find
  // needs the loader for as long as this object lives.
  loader_ = env->NewGlobalRef(classLoader);
  if (loader_ == nullptr) throw Error("out of JNI global references");
}

// Objects handed out by New may outlive this one: each shares its Class, which carries its own vm
// pointer and global reference.
JniHostClasses::~JniHostClasses() { DeleteGlobal(vm_, loader_); }

std::shared_ptr<JniHostClasses::Class> JniHostClasses::Resolve(JNIEnv* env,
                                                               const std::string& className,
                                                               jclass local) {
  // Looking up the constructor also initialises the class, so a failing
  // static initialiser shows up here.
  jmethodID constructor = env->GetMethodID(local, "<init>", "()V");
  if (constructor == nullptr || env->ExceptionCheck()) {
    TakenException e = TakeException(env, {"java/lang/NoSuchMethodError"});
    if (e.ofKind) throw Error("Java class '" + className + "' has no no-argument constructor");
    throw Error("initialising Java class '" + className + "' failed: " + e.text);
  }
  auto cls = std::make_shared<Class>();
  cls->vm = vm_;
  cls->name = className;
  cls->constructor = constructor;
  // The caller's reference may be a local one, so the entry takes a global one of its own. If that
  // fails, the throw destroys the entry, and DeleteGlobal ignores its null ref.
  cls->ref = static_cast<jclass>(env->NewGlobalRef(local));
  if (cls->ref == nullptr) throw Error("out of JNI global references");
  return cls;
}

std::shared_ptr<JniHostClasses::Class> JniHostClasses::Find(JNIEnv* env,
                                                            const std::string& className) {
  {
    std::lock_guard lock(mutex_);
    // A hit skips the name check, because both ways into the table check the name first.
    if (auto it = classes_.find(className); it != classes_.end()) return it->second;
  }
  if (!IsClassName(className)) throw Error("'" + className + "' is not a Java class name");
  // The lock is not held while the VM loads and initialises the class: a
  // static initialiser may call back into native code.
  LocalFrame frame(env, 8);
  if (!frame.pushed()) ThrowPending(env, "reserving JNI local references failed");
  jclass local = nullptr;
  // On a thread attached from native code FindClass searches only the system class loader, which
  // on Android does not see the application's classes; a given loader avoids that.
  if (loader_ != nullptr) {
    const std::u16string units = Utf8ToUtf16(className);
    jstring name = env->NewString(reinterpret_cast<const jchar*>(units.data()),
                                  static_cast<jsize>(units.size()));
    Check(env, "creating a Java string failed");
    local = static_cast<jclass>(env->CallObjectMethod(loader_, loadClass_, name));
  } else {
    // FindClass wants slashes where loadClass takes dots: "a.b.C$Inner" becomes "a/b/C$Inner".
    std::string path = className;
    std::replace(path.begin(), path.end(), '.', '/');
    local = env->FindClass(path.c_str());
  }
  if (local == nullptr || env->ExceptionCheck()) {
    // FindClass reports a missing class with the first kind and loadClass with the second; other
    // exceptions count as a failed load.
    TakenException e =
        TakeException(env, {"java/lang/NoClassDefFoundError", "java/lang/ClassNotFoundException"});
    if (e.ofKind) throw Error("Java class '" + className + "' not found (" + e.text + ")");
    throw Error("loading Java class '" + className + "' failed: " + e.text);
  }
  auto cls = Resolve(env, className, local);
  std::lock_guard lock(mutex_);
  // Another thread may have resolved it meanwhile; either is fine, keep one.
  return classes_.emplace(className, std::move(cls)).first->second;
}

// Replaces an entry of the same name, whereas Find keeps the one already there. Objects made
// earlier stay with their old class; later calls of New use this one.
void JniHostClasses::Add(const std::string& className, jclass cls) {
  if (!IsClassName(className)) throw Error("'" + className + "' is not a Java class name");
  if (cls == nullptr) throw Error("no Java class given for '" + className + "'");
  JNIEnv* env = AttachedEnv(vm_);
  // Resolved before locking for the same reason as in Find: the class's static initialiser may run
  // here and call back.
  auto resolved = Resolve(env, className, cls);
  std::lock_guard lock(mutex_);
  classes_[className] = std::move(resolved);
}

std::unique_ptr<HostObject> JniHostClasses::New(const std::string& className) {
  JNIEnv* env = AttachedEnv(vm_);
  std::shared_ptr<Class> cls = Find(env, className);
  // Frees the local reference to the new object on return and on every throw below.
  LocalFrame frame(env, 4);
  if (!frame.pushed()) ThrowPending(env, "reserving JNI local references failed");
  jobject local = env->NewObject(cls->ref, cls->constructor);
  if (local == nullptr || env->ExceptionCheck()) {
    ThrowPending(env, "constructing Java class '" + className + "' failed");
  }
  // The local reference ends with the frame, so the returned object needs a global one, which its
  // destructor releases.
  jobject global = env->NewGlobalRef(local);
  if (global == nullptr) throw Error("out of JNI global references");
  return std::make_unique<JniHostObject>(std::move(cls), global);
}

}  // namespace velto
