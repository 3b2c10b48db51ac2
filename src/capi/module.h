// What the C API's entry points share with velto's other entry points (the
// JNI natives): creating the module with a host-class implementation.
#pragma once

#include <memory>

#include "platform/base/host_class.h"
#include "velto/velto.h"

namespace velto::capi {

// velto_module_create with the Android event channel reaching `hosts`
// (null: no channel). The module owns `hosts` and drops it on destroy, on
// the destroying thread.
velto_result CreateModule(const velto_config* config, std::unique_ptr<HostClasses> hosts,
                          velto_module_id* out);

// Sets the calling thread's velto_last_error() message and returns `result`.
velto_result Fail(velto_result result, const std::string& message);

}  // namespace velto::capi
