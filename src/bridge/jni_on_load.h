// Work a shared library of velto's does when the Java VM loads it, such as
// registering its native methods. JNI_OnLoad itself lives in jni_on_load.cpp.
#pragma once

#include <jni.h>

namespace velto {

// Returns false when loading must fail (the VM then throws
// UnsatisfiedLinkError in the loading Java code); must leave no Java
// exception pending.
using JniOnLoadHook = bool (*)(JavaVM* vm, JNIEnv* env);

// Runs `hook` in JNI_OnLoad, after the VM is recorded. Call it before the
// library is loaded, i.e. from a static initialiser inside the library.
void AddJniOnLoadHook(JniOnLoadHook hook);

}  // namespace velto
