// Loading an avatar file named by the host, and reporting the outcome.
#include <exception>
#include <memory>

#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "platform/anim/secondary_motion.h"
#include "platform/base/error.h"
#include "platform/base/files.h"
#include "platform/base/log.h"
#include "platform/scene/assets.h"
#include "platform/scene/render_data.h"
#include "platform/scene/runtime.h"
#include "platform/vrm/vrm_import.h"
#include "settings/settings.h"

namespace SDKVelto {

namespace {
VRMAnimator* AnimatorOf(velto::GameObject* root) {
  return root ? root->GetComponent<VRMAnimator>() : nullptr;
}
}  // namespace

void MainController::SendVRMLoadedEvent(int32_t status, const std::string& desc) {
  // A host that cannot take the event must not undo the load: its failure
  // is logged, and the other channels still hear it.
  try {
    AndEvent.SendVRMLoaded(status, desc);
  } catch (const std::exception& e) {
    velto::Log::Error(std::string("avatar-loaded event: ") + e.what());
  }
  iosEnvetSender.OnVRMLoaded(status, desc);
  if (env_.events) env_.events->OnVRMLoaded(status, desc);
}

void MainController::FreeMemory() { velto::UnloadUnusedAssets(); }

void MainController::Update() {
  if (freeAgainAtFrame_ != 0 && runtime()->FrameCount() >= freeAgainAtFrame_) {
    freeAgainAtFrame_ = 0;
    FreeMemory();
  }
}

void MainController::LoadVrm(const std::string& path) {
  if (!velto::FileExists(path)) {
    velto::Log::Info("Failed to load vrm model '" + path + "'");
    SendVRMLoadedEvent(-1, "failed, No file existing");
    return;
  }
  LoadVrmImpl(path);
}

void MainController::LoadVrmImpl(const std::string& path) {
  FreeMemory();
  std::shared_ptr<velto::LoadedVrm> previousInstance = vrmInstance;
  std::shared_ptr<velto::LoadedVrm> loaded;
  bool registered = false;
  try {
    velto::VrmLoadOptions options;
    velto::GltfData gltf = velto::ParseGltfFile(path, options);
    // The file's bytes stay until the load is done, so the pictures decode
    // where they lie in them.
    velto::VrmImporter importer(velto::BuildVrmDataInPlace(gltf, options), options);
    try {
      loaded = std::make_shared<velto::LoadedVrm>(importer.LoadSync(*scene(), gltf));
      vrmInstance = loaded;
      velto::GameObject* root = loaded->root();
      if (!root) throw velto::Error("the importer made no avatar");

      velto::GameObject* previousRoot = model ? model->VrmModel() : nullptr;
      VRMAnimator* previousAnimator = AnimatorOf(previousRoot);
      const bool previousUnreported = previousAnimator && !previousAnimator->reported;
      if (!model) {
        model = std::make_unique<SceneModel>(root, defaultController);
      } else {
        model->SetVRMModel(root);
      }
      if (model->VrmModel() != root) {
        // Refused (no skeleton or expressions): it goes, the previous stays.
        scene()->Destroy(root);
        vrmInstance = previousInstance;
        loaded.reset();
        throw velto::Error("not a humanoid avatar");
      }
      registered = true;
      AnimatorOf(root)->loaded = loaded;
      if (previousUnreported) {
        previousAnimator->reported = true;
        SendVRMLoadedEvent(0, "failed, replaced by a later load");
      }
      if (previousRoot) freeAgainAtFrame_ = runtime()->FrameCount() + 1;
      gltf.Dispose();
      iosEnvetSender.OnVRMLoaded(1, "success");
      importer.Dispose();
    } catch (...) {
      importer.Dispose();
      throw;
    }
  } catch (const std::exception& e) {
    if (registered) {
      // The avatar is in and will report success: a late failure is logged.
      velto::Log::Error(std::string("Failed to load VRM model: ") + e.what());
    } else {
      if (loaded && loaded->root()) scene()->Destroy(loaded->root());
      vrmInstance = previousInstance;
      velto::Log::Error(std::string("Failed to load VRM model: ") + e.what());
      SendVRMLoadedEvent(0, std::string("failed, ") + e.what());
    }
  }
  FreeMemory();
}

void MainController::setAnimator(velto::HumanoidSkeleton* animator, RigAnimator* rigAnimator) {
  anim = animator;
  rigger = rigAnimator;
  AdjustModelPosition();
  removeOutline();
  // Show and report the avatar that called, which may not be the latest load.
  VRMAnimator* va = rigAnimator ? rigAnimator->gameObject()->GetComponent<VRMAnimator>() : nullptr;
  std::shared_ptr<velto::LoadedVrm> own = va ? va->loaded : vrmInstance;
  if (!own) return;
  own->ShowMeshes();
  if (va) va->reported = true;
  SendVRMLoadedEvent(1, "success");
}

void MainController::AdjustModelPosition() {
  avatarLift = 0;
  if (!model || !model->VrmModel()) return;
  velto::GameObject* root = model->VrmModel();
  auto* skeleton = root->GetComponent<velto::HumanoidSkeleton>();
  if (!skeleton) {
    velto::Log::Error("Animator not found!");
    return;
  }
  velto::Transform* head = skeleton->GetBoneTransform(velto::HumanBone::head);
  if (!head) {
    velto::Log::Error("Head bone not found!");
    return;
  }
  const float headY = head->position().y;
  const float cameraY = Settings::CameraPosition().y;
  const velto::Vector3 p = root->transform()->position();
  avatarLift = cameraY - headY;
  root->transform()->SetPosition({p.x, avatarLift + p.y, p.z});
  // Its springs start at rest from the new placement, not swinging from the old.
  if (auto* motion = root->GetComponent<velto::SecondaryMotion>()) motion->Reset();
}

void MainController::removeOutline() {
  if (!model || !model->VrmModel()) return;
  for (velto::Renderer* r : model->VrmModel()->GetComponentsInChildren<velto::Renderer>()) {
    for (const auto& material : r->materials()) {
      if (material && material->HasProperty("_OutlineWidth"))
        material->SetFloat("_OutlineWidth", 0);
    }
  }
}

}  // namespace SDKVelto
