// A frame pair that shows an avatar's springs: the head turned at once and
// a few fixed steps later, drawn with the secondary motion running and with
// it switched off. Shared by the render tests of the samples and of the
// corpus.
#pragma once

#include <utility>

#include "math/quaternion.h"
#include "platform/anim/humanoid.h"
#include "platform/anim/secondary_motion.h"
#include "platform/base/image.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene.h"
#include "platform/vrm/vrm_import.h"
#include "render/offscreen_renderer.h"

namespace velto::test {

// The frame after `steps` steps of 0.02 s since the head turned, looking
// at the head from the front; the springs settled for a second first.
inline Image SpringFrame(OffscreenRenderer& renderer, const GltfData& data, bool springs,
                         int steps) {
  Scene scene;
  VrmImportOptions import;
  import.showMeshes = true;
  LoadedVrm avatar = ImportVrm(BuildVrmData(data), scene, import);
  auto* motion = avatar.root()->GetComponent<SecondaryMotion>();
  if (motion) {
    motion->Build();
    motion->enabled = springs;
  }
  auto step = [&](int n) {
    for (int i = 0; i < n && motion; ++i) motion->Evaluate(0.02f);
  };
  Transform* head =
      avatar.root()->GetComponent<HumanoidSkeleton>()->GetBoneTransform(HumanBone::head);
  GameObject* cam = scene.CreateObject("Main Camera");
  auto* camera = cam->AddComponent<Camera>();
  camera->SetRotation(FromEuler(0, 180, 0));
  camera->SetPosition(head->position() + Vector3{0, 0.05f, 1.0f});
  camera->SetFieldOfView(30);
  step(50);
  head->SetLocalRotation(FromEuler(0, 40, 15));
  step(steps);
  return renderer.RenderScene(scene, *camera);
}

// (with springs, without), after the same steps.
inline std::pair<Image, Image> SpringFramePair(OffscreenRenderer& renderer, const GltfData& data,
                                               int steps = 6) {
  Image on = SpringFrame(renderer, data, true, steps);
  Image off = SpringFrame(renderer, data, false, steps);
  return {std::move(on), std::move(off)};
}

}  // namespace velto::test
