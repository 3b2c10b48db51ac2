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


void MainController::SetBackground(const std::string&) { NotYet("SetBackground"); }

void MainController::AddImage(const std::string&) { NotYet("AddImage"); }

void MainController::SetHairColor(const std::string&) { NotYet("SetHairColor"); }

void MainController::SetOrientation(const std::string&) { NotYet("SetOrientation"); }

void MainController::ViewControlMode(const std::string&) { NotYet("ViewControlMode"); }

void MainController::ResetCameraPosition(const std::string&) { NotYet("ResetCameraPosition"); }

void MainController::ResetVrmPosition(const std::string&) { NotYet("ResetVrmPosition"); }

}  // namespace SDKVelto
