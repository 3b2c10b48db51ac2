// The C API's command queue: the module's intake queue over the commands a
// host sends (controller/intake_queue.h has the policy).
#pragma once

#include <cstddef>
#include <string>

#include "controller/intake_queue.h"

namespace velto::capi {

struct QueuedCommand {
  std::string object, command, text;
  // 0: a command the policy keeps; 1..4: one of the landmark commands.
  int landmark = 0;
  size_t Bytes() const { return text.size(); }
};

using SDKVelto::LandmarkKind;
using IntakeQueue = SDKVelto::IntakeQueue<QueuedCommand>;

}  // namespace velto::capi
