/*
 * Runs one avatar's node constraints and spring bones from a single component. Build hands both
 * the same list of nodes to leave alone, and Evaluate resolves the constraints before stepping the
 * springs, which therefore hang from the constrained pose. Joining the stage in Awake is undone in
 * the destructor.
 */
#include "platform/anim/secondary_motion.h"

#include "platform/anim/animation_stage.h"
#include "platform/anim/humanoid.h"
#include "platform/scene/runtime.h"

namespace velto {

void SecondaryMotion::Awake() {
  if (const Runtime* rt = runtime()) enabled = rt->config().secondaryMotion;
  detail::StageMembers<SecondaryMotion>::Join(this);
  registered_ = true;
}

SecondaryMotion::~SecondaryMotion() {
  if (registered_) detail::StageMembers<SecondaryMotion>::Leave(this);
}

void SecondaryMotion::Start() {
  if (!built_) Build();
}

void SecondaryMotion::Build() {
  // A copy, so the mapped bones do not pile up in excluded with repeated builds.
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
  // While disabled the springs keep their stored tails and do not step.
  if (!built_ || !enabled) return;
  nodeConstraints_.Evaluate();
  springBones_.Step(deltaTime);
}

void EvaluateSecondaryMotion(Scene& scene, float deltaTime) {
  detail::StageMembers<SecondaryMotion>::EvaluateAll(scene, deltaTime);
}

}  // namespace velto
