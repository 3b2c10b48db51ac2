#include "platform/anim/secondary_motion.h"

#include <unordered_map>

#include "platform/anim/animation_stage.h"
#include "platform/anim/humanoid.h"
#include "platform/scene/runtime.h"

namespace velto {

namespace {

std::unordered_map<Scene*, std::vector<SecondaryMotion*>>& Registry() {
  static std::unordered_map<Scene*, std::vector<SecondaryMotion*>> r;
  return r;
}

}  // namespace

void SecondaryMotion::Awake() {
  if (const Runtime* rt = runtime()) enabled = rt->config().secondaryMotion;
  Registry()[scene()].push_back(this);
  registered_ = true;
  detail::HoldAnimationStage(scene());
}

SecondaryMotion::~SecondaryMotion() {
  if (!registered_) return;
  auto& reg = Registry();
  if (auto it = reg.find(scene()); it != reg.end()) {
    std::erase(it->second, this);
    if (it->second.empty()) reg.erase(it);
  }
  detail::ReleaseAnimationStage(scene());
}

void SecondaryMotion::Start() {
  if (!built_) Build();
}

void SecondaryMotion::Build() {
  std::vector<const Transform*> keep = excluded;
  if (const auto* skeleton = gameObject()->GetComponent<HumanoidSkeleton>()) {
    for (int b = 0; b < kHumanBoneCount; ++b) {
      if (const Transform* t = skeleton->GetBoneTransform(static_cast<HumanBone>(b))) {
        keep.push_back(t);
      }
    }
  }
  // Constraints first: the springs' rest is the pose before either moved.
  nodeConstraints_.Build(constraints, keep, constraintLimits);
  springBones_.Build(springs, keep, springLimits);
  built_ = true;
}

void SecondaryMotion::Reset() {
  if (built_) springBones_.Reset();
}

void SecondaryMotion::Evaluate(float deltaTime) {
  if (!built_ || !enabled) return;
  nodeConstraints_.Evaluate();
  springBones_.Step(deltaTime);
}

void EvaluateSecondaryMotion(Scene& scene, float deltaTime) {
  auto& reg = Registry();
  auto it = reg.find(&scene);
  if (it == reg.end()) return;
  for (size_t i = 0; i < it->second.size(); ++i) {
    SecondaryMotion* m = it->second[i];
    if (m->built() && m->gameObject()->activeInHierarchy() && !m->gameObject()->IsDestroying()) {
      m->Evaluate(deltaTime);
    }
  }
}

}  // namespace velto
