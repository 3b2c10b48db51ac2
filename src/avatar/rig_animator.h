// The constraint rig through which the module moves the avatar, built once on
// the avatar's root when its VRMAnimator starts. Three layers, evaluated in
// this order after every fixed step:
//   1. offsets: one override-transform constraint per humanoid bone (tracks,
//      the bone-group reset and the eye gaze write their rotations);
//   2. hands: one two-bone IK constraint per arm (the body pass moves their
//      target and hint objects);
//   3. head: the chest, upper chest and neck follow a share of the head.
// Every object the set-up makes is named "brisvane:object:" + its name and
// hangs under the avatar root, so it goes with the avatar.
#pragma once

#include <array>
#include <string>

#include "platform/anim/human_bone.h"
#include "platform/anim/humanoid.h"
#include "platform/anim/rig.h"
#include "platform/scene/scene.h"

namespace SDKVelto {

using velto::HumanBone;

// Bone -> its override-transform constraint. Complete from set-up on (one
// entry per HumanBone, also for bones the avatar lacks); look-ups never
// insert.
class BoneConstraints {
 public:
  // nullptr for a bone without an entry (before set-up, or out of range).
  velto::OverrideTransform* Find(HumanBone bone) const;
  bool Contains(HumanBone bone) const { return Find(bone) != nullptr; }
  size_t size() const;
  void Clear();
  void Add(HumanBone bone, velto::OverrideTransform* constraint);

 private:
  std::array<velto::Ref<velto::OverrideTransform>, velto::kHumanBoneCount> entries_{};
  std::array<bool, velto::kHumanBoneCount> present_{};
};

class RigAnimator : public velto::Component {
 public:
  inline static const std::string kObjectPrefix = "brisvane:object:";

  velto::Ref<velto::HumanoidSkeleton> anim;
  velto::Ref<velto::Transform> leftHandTarget;
  velto::Ref<velto::Transform> leftHandHint;
  velto::Ref<velto::Transform> rightHandTarget;
  velto::Ref<velto::Transform> rightHandHint;
  // The enable value of the latest UseHandIK, for either arm.
  bool isUseHandIk = false;
  // [0] the arm's two-bone IK, [1] the upper arm's override, [2] the lower
  // arm's, [3] the shoulder's.
  std::array<velto::Ref<velto::RigConstraint>, 4> leftHandConstraints{};
  std::array<velto::Ref<velto::RigConstraint>, 4> rightHandConstraints{};

  // Builds the whole rig; once, from the avatar's VRMAnimator.
  void SetupRigging();
  // Switches one arm (the left when leftHand) between IK and its overrides.
  void UseHandIK(bool leftHand, bool enable);
  const BoneConstraints& Transforms() const { return _transforms; }

  // A new top-level object named kObjectPrefix + name.
  velto::GameObject* NewObject(const std::string& name);
  velto::OverrideTransform* CreateBone(velto::GameObject* parent, HumanBone bone, bool local);
  void SetupHead(velto::Rig* rig);
  void SetupOffsets(velto::Rig* rig);
  void SetupHands(velto::Rig* rig);

 private:
  velto::Transform* Bone(HumanBone bone) const;

  BoneConstraints _transforms;
};

}  // namespace SDKVelto
