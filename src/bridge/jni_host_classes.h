// velto::HostClasses over JNI: how the Android event channel reaches the
// host app's Java class.
//
// Every JNI call is followed by an exception check; a pending Java exception
// is cleared and rethrown as velto::Error carrying its toString() (class and
// message), so no exception is ever left pending for the caller. Local
// references live in a local frame per operation. Text goes to Java as UTF-16
// (see bridge/utf16.h), never through NewStringUTF.
#pragma once

#include <jni.h>

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/base/host_class.h"

namespace velto {

// The JavaVM that loaded the bridge library (recorded by its JNI_OnLoad), or
// null when nothing loaded it (the bridge was linked into a native program).
JavaVM* LoadedJavaVM();

// The calling thread's JNIEnv. A thread the VM does not know yet is attached
// (as a daemon named "velto-native", so that it never keeps the host's VM
// alive) and detached when the thread ends; a thread attached by anyone else
// stays as it is. Throws velto::Error when `vm` is null or refuses.
JNIEnv* AttachedEnv(JavaVM* vm);

class JniHostClasses final : public HostClasses {
 public:
  // Classes are found with FindClass on the calling thread. On a thread that
  // native code attached, FindClass sees only the system class loader, so an
  // app's classes need the other constructor or Add().
  explicit JniHostClasses(JavaVM* vm);
  // Classes are found with `classLoader.loadClass(name)`; `classLoader` is a
  // java.lang.ClassLoader (e.g. the host's, taken when it creates the module)
  // of which a global reference is kept. Call on a thread attached to `vm`.
  JniHostClasses(JavaVM* vm, jobject classLoader);
  // Deletes the global references; run it before the VM goes away.
  ~JniHostClasses() override;
  JniHostClasses(const JniHostClasses&) = delete;
  JniHostClasses& operator=(const JniHostClasses&) = delete;

  // Uses `cls`, already resolved by the host, for `className` from now on;
  // a global reference is kept. Throws velto::Error when the class has no
  // no-argument constructor.
  void Add(const std::string& className, jclass cls);

  // Thread-safe. The class is looked up once per name and kept; a failed
  // look-up is not remembered, so a later call tries again.
  std::unique_ptr<HostObject> New(const std::string& className) override;

  struct Class;

 private:
  std::shared_ptr<Class> Find(JNIEnv* env, const std::string& className);
  std::shared_ptr<Class> Resolve(JNIEnv* env, const std::string& className, jclass local);

  JavaVM* vm_;
  jobject loader_ = nullptr;  // global reference, or null for FindClass
  jmethodID loadClass_ = nullptr;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<Class>> classes_;
};

}  // namespace velto
