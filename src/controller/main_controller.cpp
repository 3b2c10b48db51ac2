/*
 * Connects the host and the scene to the tracked body state: it routes host commands to controller
 * methods and runs the work of each fixed step. Awake registers a handler with the runtime, and
 * from then on Dispatch looks each command up by name and calls the bound method. Landmark
 * commands write the tracked state between steps; FixedUpdate then smooths it in UpdateModel and
 * hands over to AnimateModel. Both sides take their time from TimeNow, which counts from the
 * StartTicks set in the constructor.
 */
#include "controller/main_controller.h"

#include <atomic>
#include <unordered_map>

#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "controller/landmark_intake.h"
#include "controller/motion_quality.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/log.h"
#include "platform/scene/runtime.h"
#include "settings/settings.h"

namespace SDKVelto {

namespace {

std::atomic<bool> g_controllerAlive{false};

using Handler = void (*)(MainController&, std::string_view);

// The method is a template argument, so each command gets a plain function pointer with no
// captured state. The view is passed on uncopied and is valid only during the call.
template <void (MainController::*Command)(std::string_view)>
void Viewed(MainController& c, std::string_view text) {
  (c.*Command)(text);
}

// The other commands are rare and keep or parse their text as a string.
template <void (MainController::*Command)(const std::string&)>
void Owned(MainController& c, std::string_view text) {
  (c.*Command)(std::string(text));
}

// The twelve commands the host may send. A fixed table bound to the
// controller instance: no name look-up reaches the controller's other
// operations.
const std::unordered_map<std::string_view, Handler>& CommandTable() {
  // Built on the first call and kept for the process. The keys are views of string literals, so
  // they never dangle.
  static const std::unordered_map<std::string_view, Handler> table = {
      {"ReceiveFaceLandmark", &Viewed<&MainController::ReceiveFaceLandmark>},
      {"ReceivePoseLandmark", &Viewed<&MainController::ReceivePoseLandmark>},
      {"ReceiveLeftHandLandmark", &Viewed<&MainController::ReceiveLeftHandLandmark>},
      {"ReceiveRightHandLandmark", &Viewed<&MainController::ReceiveRightHandLandmark>},
      {"LoadVrm", &Owned<&MainController::LoadVrm>},
      {"SetBackground", &Owned<&MainController::SetBackground>},
      {"AddImage", &Owned<&MainController::AddImage>},
      {"SetHairColor", &Owned<&MainController::SetHairColor>},
      {"SetOrientation", &Owned<&MainController::SetOrientation>},
      {"ViewControlMode", &Owned<&MainController::ViewControlMode>},
      {"ResetCameraPosition", &Owned<&MainController::ResetCameraPosition>},
      {"ResetVrmPosition", &Owned<&MainController::ResetVrmPosition>},
  };
  return table;
}

}  // namespace

MainController::MainController(ControllerEnvironment environment)
    : AndEvent(environment.hostClasses), env_(environment) {
  // exchange sets the flag and returns its earlier value in one atomic step, so of two concurrent
  // constructions only one passes. The refused object's destructor does not run, which leaves the
  // flag set for the living controller.
  if (g_controllerAlive.exchange(true)) {
    throw velto::Error(
        "a MainController already exists in this process: velto runs one module per process");
  }
  // Construction order: tracked state, clock origin, hands, flags, channels.
  intake_ = std::make_unique<LandmarkIntake>(env_.intake);
  clock_ = env_.trackerClock ? env_.trackerClock : &runtime()->clock();
  StartTicks = clock_->NowTicks();
  // motion_ stays null when no option is wanted; the commands and UpdateModel test the pointer,
  // not the configuration.
  if (const velto::Runtime* rt = runtime();
      rt && MotionQuality::Wanted(rt->config().motionQuality)) {
    motion_ = std::make_unique<MotionQuality>(rt->config().motionQuality);
  }
  isFirstLoad = true;
  blendShapeNeutralValue = 1.0f;
}

MainController::~MainController() { g_controllerAlive.store(false); }

void MainController::Awake() {
  if (velto::Runtime* rt = runtime()) {
    rt->SetCommandHandler(
        std::string(kObjectName),
        [this](std::string_view command, std::string_view text) { Dispatch(command, text); });
  }
}

void MainController::OnDestroy() {
  // The registered lambda captures a raw this, so it has to be removed before the controller goes
  // away.
  if (velto::Runtime* rt = runtime()) rt->SetCommandHandler(std::string(kObjectName), nullptr);
}

void MainController::Start() {
  velto::Runtime* rt = runtime();
  if (!rt) throw velto::Error("MainController needs a runtime");
  rt->screen().SetTargetFrameRate(30);
  Settings::SetTrackingInterpolation(0.45f);
  Settings::SetPoseSensitivityControl(0.15f);
  velto::Camera* camera = rt->mainCamera();
  if (!camera) throw velto::Error("MainController: the scene has no main camera");
  Settings::SetCameraPosition(camera->position());
  Settings::SetCameraFov(camera->fieldOfView());
}

float MainController::TimeNow() const {
  const int64_t elapsed = clock_->NowTicks() - StartTicks;
  // The division is done in double and narrowed last: 15,000,000 ticks give 1.5 seconds.
  return static_cast<float>(static_cast<double>(elapsed) / 1e7);
}

void MainController::FixedUpdate() {
  // Runs ahead of the model check, so the loaded event goes out even when no avatar is present.
  isFirstLoaded();
  if (!HasModel()) return;
  UpdateModel();
  AnimateModel();
  TouchEvent();
}

void MainController::isFirstLoaded() {
  if (!isFirstLoad) return;
  SendVeltoLoadedOnce();
}

void MainController::SendVeltoLoadedOnce() {
  // A failing Android send is retried on the next step, but it ends neither
  // the step nor the animation, and only its first failure is logged.
  bool androidSent = true;
  try {
    AndEvent.SendVeltoLoaded();
  } catch (const std::exception& e) {
    androidSent = false;
    if (!loggedSendFailure_) {
      loggedSendFailure_ = true;
      velto::Log::Error(std::string("module-loaded event: ") + e.what() +
                        " (retried on every step)");
    }
  }
  if (!sinkToldLoaded_) {
    // The iOS channel and the sink hear the event once, even while the
    // Android channel is retried.
    sinkToldLoaded_ = true;
    iosEnvetSender.LoadedVelto();
    if (env_.events) env_.events->OnVeltoLoaded();
  }
  // If Android fails on steps 1 and 2 and succeeds on step 3, it is tried three times, while the
  // sink hears the event on step 1 only.
  if (androidSent) isFirstLoad = false;
}

bool MainController::HasModel() const { return model && model->VrmModel(); }

void MainController::UpdateModel() {
  // Read once, so both hands and the pose are advanced to the same instant.
  const float t = TimeNow();
  const float step = runtime()->FixedDeltaTime();
  if (motion_) motion_->BeforeUpdate(*this);
  RightHand.Update(t, step);
  LeftHand.Update(t, step);
  Pose.Update(t, step);
  if (motion_) motion_->AfterUpdate(*this, t, step);
}

void MainController::Dispatch(std::string_view command, std::string_view text) {
  const auto& table = CommandTable();
  auto it = table.find(command);
  if (it == table.end()) {
    throw velto::Error("unknown host command '" + std::string(command) + "'");
  }
  // An exception from the command is not caught here; it reaches whoever called the handler.
  it->second(*this, text);
}

}  // namespace SDKVelto
