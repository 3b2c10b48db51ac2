// The humanoid skeleton controller: a component on an avatar's root that maps
// each HumanBone to the Transform of that bone, keeps the bones' rest pose,
// and carries the avatar's animation controller.
//
// Rest pose: the local position and rotation of every mapped bone as they
// were at SetBone or at the last Rebind().
//
// Animation controller: runs after each fixed step, inside the rig
// evaluation (rig.h), right after the rig has put its bones back to their
// base pose and before the first layer. It may move any bone; the rig then
// overrides rotations only, so positions it sets (a hips motion) still show.
// The default controller, IdleAnimation, holds the rest pose: it moves
// nothing.
#pragma once

#include <array>
#include <memory>
#include <utility>

#include "math/quaternion.h"
#include "math/vector.h"
#include "platform/anim/human_bone.h"
#include "platform/scene/scene.h"

namespace velto {

class HumanoidSkeleton;

class AnimationController {
 public:
  virtual ~AnimationController() = default;
  // deltaTime: the fixed step just run, in seconds.
  virtual void Animate(HumanoidSkeleton& skeleton, float deltaTime) = 0;
};

// Holds the rest pose (the rig restores it before every evaluation).
class IdleAnimation : public AnimationController {
 public:
  void Animate(HumanoidSkeleton&, float) override {}
};

class HumanoidSkeleton : public Component {
 public:
  // The bone's transform; nullptr for a bone the avatar does not map, for a
  // value outside the 55 bones, and once the bone's object is destroyed.
  Transform* GetBoneTransform(HumanBone bone) const;
  bool HasBone(HumanBone bone) const { return GetBoneTransform(bone) != nullptr; }
  // Maps bone to transform (nullptr unmaps it) and records its rest pose.
  // Throws velto::Error for a value outside the 55 bones.
  void SetBone(HumanBone bone, Transform* transform);

  // Rest pose of a bone, in its parent's frame; identity / zero when unmapped.
  Quaternion RestLocalRotation(HumanBone bone) const;
  Vector3 RestLocalPosition(HumanBone bone) const;

  // Re-captures the rest pose from the bones' current local pose and forgets
  // bones whose objects were destroyed.
  void Rebind();

  const std::shared_ptr<AnimationController>& animationController() const { return controller_; }
  void SetAnimationController(std::shared_ptr<AnimationController> controller) {
    controller_ = std::move(controller);
  }

 private:
  struct Bone {
    Ref<Transform> transform;
    Vector3 restPosition;
    Quaternion restRotation;
  };
  const Bone* Find(HumanBone bone) const;

  std::array<Bone, kHumanBoneCount> bones_{};
  std::shared_ptr<AnimationController> controller_;
};

}  // namespace velto
