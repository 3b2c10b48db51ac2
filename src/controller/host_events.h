// The two events the module sends to its host, and the channels they travel
// through: the Android channel (a Java class of the host, through JNI), the
// iOS channel (which sends nothing) and an event sink for hosts that are
// neither (the C API, the velto program).
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/host_class.h"

namespace SDKVelto {

// Receives the same two events as the Android host. Called on the loop thread.
class HostEventSink {
 public:
  virtual ~HostEventSink() = default;
  virtual void OnVeltoLoaded() = 0;
  virtual void OnVRMLoaded(int32_t status, const std::string& desc) = 0;
};

class AndroidEventSender {
 public:
  inline static const std::string androidClass = "com.quenrik.mobile.sdk.studio.virtual.VirtualHelper";
  inline static const std::string veltoLoaded = "onVeltoLoaded";
  inline static const std::string vrmLoaded = "onVRMLoaded";

  // hosts reaches the Java side; without one (no JVM in this process) the
  // channel is absent and both sends do nothing, as on iOS.
  explicit AndroidEventSender(velto::HostClasses* hosts = nullptr) : hosts_(hosts) {}

  // A new host instance per event. Throws velto::Error when the class or
  // method is missing or the host method throws.
  void SendVeltoLoaded();
  void SendVRMLoaded(int32_t status, const std::string& desc);

  bool HasHost() const { return hosts_ != nullptr; }

 private:
  velto::HostClasses* hosts_;
};

class iOSEventSender {
 public:
  void LoadedVelto() {}
  void OnVRMLoaded(int32_t /*status*/, const std::string& /*desc*/) {}
};

}  // namespace SDKVelto
