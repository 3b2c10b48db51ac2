/*
 * Places the main camera, attaches the controller to its own object, then builds the background
 * canvas with its picture and the empty avatar object, storing each in the controller's fields.
 * The camera check comes before any object is created, so a runtime without a camera fails with
 * its scene unchanged. The controller comes next because the later steps fill its references.
 */
#include "controller/default_scene.h"

#include "math/quaternion.h"
#include "platform/base/error.h"
#include "platform/ui/ui.h"
#include "view/background.h"
#include "view/button_icons.h"

namespace SDKVelto {

MainController* BuildDefaultScene(velto::Runtime& runtime, ControllerEnvironment environment) {
  velto::Camera* camera = runtime.mainCamera();
  if (!camera) throw velto::Error("the runtime has no main camera");
  camera->SetPosition(kCameraStartPosition);
  camera->SetRotation(velto::FromEuler(0, 180, 0));
  camera->SetFieldOfView(kCameraStartFov);

  velto::GameObject* object =
      runtime.scene().CreateObject(std::string(MainController::kObjectName));
  MainController* controller = nullptr;
  try {
    controller = object->AddComponent<MainController>(environment);
    // The default animation controller holds each avatar at its rest pose;
    // the rig moves it.
    controller->defaultController = std::make_shared<velto::IdleAnimation>();
  } catch (...) {
    // AddComponent throws when a controller already exists. Destroying the new object keeps the
    // failed call from leaving a second object under the name the host addresses.
    runtime.scene().Destroy(object);
    throw;
  }

  velto::Scene& scene = runtime.scene();
  velto::GameObject* backgroundObject = scene.CreateObject("Background");
  auto* canvas = backgroundObject->AddComponent<velto::ui::Canvas>();
  canvas->renderMode = velto::ui::RenderMode::ScreenSpaceCamera;
  canvas->worldCamera = camera;
  canvas->planeDistance = kBackgroundPlaneDistance;
  canvas->sortingOrder = -1;
  auto* background = backgroundObject->AddComponent<Background>();
  velto::GameObject* imageObject = scene.CreateObject("BackgroundImage");
  imageObject->SetParent(backgroundObject, false);
  imageObject->AddComponent<velto::ui::RectTransform>()->Fill();
  auto* image = imageObject->AddComponent<velto::ui::RawImage>();
  // Zero alpha and the inactive object each hide the picture, so showing it takes both a visible
  // colour and activation.
  image->color = {0, 0, 0, 0};
  image->raycastTarget = false;
  imageObject->SetActive(false);
  background->backgroundImage = image;
  controller->backgroundCanvas = background;

  controller->defaultVrmModel = scene.CreateObject("DefaultVrmModel");
  controller->closeButtonSprite = MakeCloseButtonIcon();
  controller->scaleButtonSprite = MakeScaleButtonIcon();
  return controller;
}

}  // namespace SDKVelto
