// The program's --vmc where velto was built without liblo (a cross build
// whose target lacks it).
#include "platform/base/error.h"
#include "vmc_sender.h"

namespace velto::cli {

LoopOutputs OpenVmcOutput(const std::string&, VmcPace, std::string*) {
  throw Error("this velto was built without VMC output (liblo-dev was not found)");
}

}  // namespace velto::cli
