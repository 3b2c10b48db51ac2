// Host commands whose handlers are not part of this build yet. Each one that
// lands moves out of this file into its own.
#include "controller/main_controller.h"
#include "platform/error.h"

namespace SDKVelto {

namespace {
[[noreturn]] void NotYet(const char* command) {
  throw velto::Error(std::string("'") + command + "' is not available in this build of velto");
}
}  // namespace

void MainController::LoadVrm(const std::string&) { NotYet("LoadVrm"); }

}  // namespace SDKVelto
