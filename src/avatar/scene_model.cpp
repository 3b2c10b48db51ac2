#include "avatar/scene_model.h"

#include "avatar/bone_settings.h"
#include "controller/main_controller.h"
#include "platform/anim/secondary_motion.h"

namespace SDKVelto {

SceneModel::SceneModel(velto::GameObject* model,
                       std::shared_ptr<velto::AnimationController> defaultController)
    : m_defaultController(std::move(defaultController)) {
  SetVRMModel(model);
}

bool SceneModel::SetVRMModel(velto::GameObject* o) {
  if (!o) return false;
  auto* expressions = o->GetComponent<velto::ExpressionController>();
  auto* skeleton = o->GetComponent<velto::HumanoidSkeleton>();
  if (!skeleton || !expressions) return false;
  if (velto::GameObject* previous = m_vrmModel.get(); previous && previous != o) {
    o->scene()->Destroy(previous);
  }
  m_vrmModel = o;
  m_vrmAnimator = o->AddComponent<VRMAnimator>();
  m_rigAnimator = o->AddComponent<SDKVelto::RigAnimator>();
  // The loader may have put it there already, with what the file describes.
  o->GetOrAddComponent<velto::SecondaryMotion>();
  m_blendShapeProxy = expressions;
  m_animator = skeleton;
  skeleton->SetAnimationController(m_defaultController);
  UpdateCaches();
  return true;
}

void SceneModel::UpdateCaches() {
  velto::ExpressionController* proxy = m_blendShapeProxy.get();
  for (int p = 0; p < velto::kExpressionPresetCount; ++p) {
    const auto preset = static_cast<velto::ExpressionPreset>(p);
    blendShapeCache[static_cast<size_t>(p)] = {
        preset, proxy ? proxy->GetKey(preset) : velto::ExpressionKey::ForPreset(preset)};
  }
}

void SceneModel::OnBoneUpdate(int32_t index, bool /*set: both values reset alike*/) {
  if (SDKVelto::RigAnimator* rig = m_rigAnimator.get()) {
    for (HumanBone bone : BoneSettings::GetBones(index)) {
      if (velto::OverrideTransform* c = rig->Transforms().Find(bone)) {
        c->rotation = velto::ToEuler(BoneSettings::GetDefaultRotation(bone));
      }
    }
  }
  if (index == 0) {
    if (velto::ExpressionController* proxy = m_blendShapeProxy.get()) {
      proxy->SetValue(proxy->GetKey(velto::ExpressionPreset::o), 0);
      proxy->SetValue(proxy->GetKey(velto::ExpressionPreset::blink_l), 0);
      proxy->SetValue(proxy->GetKey(velto::ExpressionPreset::blink_r), 0);
    }
  }
}

void SceneModel::ResetVRMAnimator() {
  if (velto::HumanoidSkeleton* skeleton = m_animator.get()) skeleton->Rebind();
  if (velto::ExpressionController* proxy = m_blendShapeProxy.get()) {
    for (const auto& entry : blendShapeCache) proxy->SetValue(entry.second, 0);
  }
  for (int32_t index = 0; index <= 12; ++index) {
    OnBoneUpdate(index, false);
    BoneSettings::Set(index, true);
  }
}

void VRMAnimator::Start() {
  anim = gameObject()->GetComponent<velto::HumanoidSkeleton>();
  rigger = gameObject()->GetComponent<SDKVelto::RigAnimator>();
  if (rigger) rigger->SetupRigging();
  // Its rest is the pose the avatar came in, before the rig's first step.
  if (auto* motion = gameObject()->GetComponent<velto::SecondaryMotion>()) {
    if (!motion->built()) motion->Build();
  }
  // The controller is found by its component, never by an object name an
  // avatar node could also carry.
  auto* controller = scene()->FindObjectOfType<MainController>();
  if (!controller) return;
  mainController = controller;
  // An avatar replaced before its first frame is no longer shown: nothing
  // to report for it here (the replacement reported it).
  if (!controller->model || controller->model->VrmModel() != gameObject()) return;
  controller->setAnimator(anim.get(), rigger.get());
}

}  // namespace SDKVelto
