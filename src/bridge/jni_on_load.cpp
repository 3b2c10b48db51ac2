// Entry points the VM calls when it loads or unloads the bridge as a shared
// library: the VM is recorded, then the library's own hooks (its native
// methods) run.
#include "bridge/jni_on_load.h"

#include <jni.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "bridge/jni_host_classes.h"

namespace velto {

namespace {
std::atomic<JavaVM*> loadedVm{nullptr};

std::mutex& HooksMutex() {
  static std::mutex m;
  return m;
}
// Function-local: hooks are added by static initialisers of other files.
std::vector<JniOnLoadHook>& Hooks() {
  static std::vector<JniOnLoadHook> hooks;
  return hooks;
}
}  // namespace

JavaVM* LoadedJavaVM() { return loadedVm.load(); }

void AddJniOnLoadHook(JniOnLoadHook hook) {
  std::lock_guard lock(HooksMutex());
  Hooks().push_back(hook);
}

}  // namespace velto

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  velto::loadedVm.store(vm);
  void* env = nullptr;
  if (vm->GetEnv(&env, JNI_VERSION_1_6) != JNI_OK) return JNI_ERR;
  try {
    std::vector<velto::JniOnLoadHook> hooks;
    {
      std::lock_guard lock(velto::HooksMutex());
      hooks = velto::Hooks();
    }
    for (velto::JniOnLoadHook hook : hooks) {
      if (!hook(vm, static_cast<JNIEnv*>(env))) return JNI_ERR;
    }
  } catch (...) {
    return JNI_ERR;  // nothing may unwind into the VM
  }
  return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  velto::loadedVm.store(nullptr);
}
