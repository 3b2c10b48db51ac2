// The controller's handle on the avatar shown now: its root, the components
// the module puts on it, its skeleton and expression controllers, and a key
// per expression preset. Each avatar taken gets a VRMAnimator, which builds
// its rig before its first frame and reports it to the controller.
#pragma once

#include <array>
#include <memory>
#include <utility>

#include "avatar/rig_animator.h"
#include "platform/anim/expression_preset.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/scene/scene.h"
#include "platform/vrm/vrm_import.h"

namespace SDKVelto {

class MainController;

// On the avatar's root. Start (before the avatar's first frame) builds the
// rig, then reports the avatar to the controller.
class VRMAnimator : public velto::Component {
 public:
  velto::Ref<RigAnimator> rigger;
  velto::Ref<velto::HumanoidSkeleton> anim;
  velto::Ref<MainController> mainController;

  // The import this avatar came from: setAnimator shows this one, not
  // whichever load came last.
  std::shared_ptr<velto::LoadedVrm> loaded;
  // The host has heard how this avatar's load ended.
  bool reported = false;

 protected:
  void Start() override;
};

class SceneModel {
 public:
  using KeyMap = std::array<std::pair<velto::ExpressionPreset, velto::ExpressionKey>,
                            velto::kExpressionPresetCount>;

  // Creates the key map, keeps defaultController, then takes model (the
  // result is ignored: the scene model exists even when it is refused).
  SceneModel(velto::GameObject* model,
             std::shared_ptr<velto::AnimationController> defaultController);

  // Takes the avatar rooted at o as the current one; false, with nothing
  // changed, when o lacks a skeleton or an expression controller.
  bool SetVRMModel(velto::GameObject* o);
  void UpdateCaches();
  // Brings bone group index to its rest rotations in the rig.
  void OnBoneUpdate(int32_t index, bool set);
  // Brings the freshly rigged avatar to rest and switches the groups on.
  void ResetVRMAnimator();

  // One entry per preset, in ascending preset order.
  const KeyMap& BlendShapes() const { return blendShapeCache; }
  velto::ExpressionController* BlendShapeProxy() const { return m_blendShapeProxy.get(); }
  void SetBlendShapeProxy(velto::ExpressionController* p) { m_blendShapeProxy = p; }
  void SetVrmAnimator(VRMAnimator* a) { m_vrmAnimator = a; }
  SDKVelto::RigAnimator* RigAnimator() const { return m_rigAnimator.get(); }
  void SetRigAnimator(SDKVelto::RigAnimator* r) { m_rigAnimator = r; }
  velto::HumanoidSkeleton* Animator() const { return m_animator.get(); }
  void SetAnimator(velto::HumanoidSkeleton* a) { m_animator = a; }
  velto::GameObject* VrmModel() const { return m_vrmModel.get(); }
  void SetVrmModel(velto::GameObject* o) { m_vrmModel = o; }

 private:
  KeyMap blendShapeCache{};
  std::shared_ptr<velto::AnimationController> m_defaultController;
  velto::Ref<velto::ExpressionController> m_blendShapeProxy;
  velto::Ref<VRMAnimator> m_vrmAnimator;
  velto::Ref<SDKVelto::RigAnimator> m_rigAnimator;
  velto::Ref<velto::HumanoidSkeleton> m_animator;
  velto::Ref<velto::GameObject> m_vrmModel;
};

}  // namespace SDKVelto
