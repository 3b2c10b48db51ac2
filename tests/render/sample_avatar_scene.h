// The sample avatar imported into a scene, with a camera on its upper body
// the way the start-up camera sees it (from +z, rotation FromEuler(0, 180, 0)).
#pragma once

#include <memory>

#include "math/quaternion.h"
#include "platform/anim/humanoid.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene.h"
#include "platform/vrm/vrm_import.h"
#include "testing/sample_avatar.h"

namespace velto::test {

struct SampleAvatarScene {
  Scene scene;
  LoadedVrm avatar;
  Camera* camera = nullptr;

  explicit SampleAvatarScene(const testing::SampleAvatarOptions& options = {}) {
    GltfData data{testing::MakeSampleAvatar(options)};
    VrmImportOptions import;
    import.showMeshes = true;
    avatar = ImportVrm(BuildVrmData(data), scene, import);
    const auto* skeleton = avatar.root()->GetComponent<HumanoidSkeleton>();
    const Transform* head = skeleton ? skeleton->GetBoneTransform(HumanBone::head) : nullptr;
    const Vector3 target = head ? head->position() + Vector3{0, -0.25f, 0} : Vector3{0, 1.2f, 0};
    GameObject* cam = scene.CreateObject("Main Camera");
    camera = cam->AddComponent<Camera>();
    camera->SetRotation(FromEuler(0, 180, 0));
    camera->SetPosition(target + Vector3{0, 0, 2.2f});
    camera->SetFieldOfView(30);
  }
};

}  // namespace velto::test
