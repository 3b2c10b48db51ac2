// Entry points the VM calls when it loads or unloads the bridge as a shared
// library. The Java host's native methods are registered here once they exist.
#include <jni.h>

#include <atomic>

#include "bridge/jni_host_classes.h"

namespace velto {

namespace {
std::atomic<JavaVM*> loadedVm{nullptr};
}

JavaVM* LoadedJavaVM() { return loadedVm.load(); }

}  // namespace velto

extern "C" JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  velto::loadedVm.store(vm);
  return JNI_VERSION_1_6;
}

extern "C" JNIEXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  velto::loadedVm.store(nullptr);
}
