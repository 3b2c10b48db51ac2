/*
 * Both events go out as one call on a freshly made Java object, or nowhere when hosts_ is null.
 */
#include "controller/host_events.h"

namespace SDKVelto {

void AndroidEventSender::SendVeltoLoaded() {
  if (!hosts_) return;
  hosts_->New(androidClass)->Call(veltoLoaded);
}

void AndroidEventSender::SendVRMLoaded(int32_t status, const std::string& desc) {
  if (!hosts_) return;
  hosts_->New(androidClass)->Call(vrmLoaded, status, desc);
}

}  // namespace SDKVelto
