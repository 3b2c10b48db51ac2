#include "controller/default_scene.h"

#include "math/quaternion.h"
#include "platform/error.h"

namespace SDKVelto {

MainController* BuildDefaultScene(velto::Runtime& runtime, ControllerEnvironment environment) {
  velto::Camera* camera = runtime.mainCamera();
  if (!camera) throw velto::Error("the runtime has no main camera");
  camera->SetPosition(kCameraStartPosition);
  camera->SetRotation(velto::FromEuler(0, 180, 0));
  camera->SetFieldOfView(kCameraStartFov);

  velto::GameObject* object = runtime.scene().CreateObject(std::string(MainController::kObjectName));
  try {
    auto* controller = object->AddComponent<MainController>(environment);
    // The default animation controller holds each avatar at its rest pose;
    // the rig moves it.
    controller->defaultController = std::make_shared<velto::IdleAnimation>();
    return controller;
  } catch (...) {
    runtime.scene().Destroy(object);
    throw;
  }
}

}  // namespace SDKVelto
