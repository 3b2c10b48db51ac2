/*
 * Keeps one slot per humanoid bone, holding a reference to its transform and the local pose
 * captured as its rest. The readers go through Find, so an out-of-range, unmapped or destroyed
 * bone gives the same null or default pose.
 */
#include "platform/anim/humanoid.h"

#include <string>

#include "platform/base/error.h"

namespace velto {

namespace {
bool InRange(HumanBone bone) {
  const int i = static_cast<int>(bone);
  return i >= 0 && i < kHumanBoneCount;
}
}  // namespace

const HumanoidSkeleton::Bone* HumanoidSkeleton::Find(HumanBone bone) const {
  if (!InRange(bone)) return nullptr;
  const Bone& b = bones_[static_cast<size_t>(bone)];
  return b.transform ? &b : nullptr;
}

Transform* HumanoidSkeleton::GetBoneTransform(HumanBone bone) const {
  const Bone* b = Find(bone);
  return b ? b->transform.get() : nullptr;
}

void HumanoidSkeleton::SetBone(HumanBone bone, Transform* transform) {
  if (!InRange(bone)) {
    throw Error("SetBone: " + std::to_string(static_cast<int>(bone)) + " is not a humanoid bone");
  }
  // The pose is captured at this moment, so the bone must already stand in its rest pose; moving
  // it later changes nothing here until Rebind or another SetBone.
  Bone& b = bones_[static_cast<size_t>(bone)];
  b.transform = transform;
  b.restPosition = transform ? transform->localPosition() : Vector3{};
  b.restRotation = transform ? transform->localRotation() : Quaternion{};
}

Quaternion HumanoidSkeleton::RestLocalRotation(HumanBone bone) const {
  const Bone* b = Find(bone);
  return b ? b->restRotation : Quaternion{};
}

Vector3 HumanoidSkeleton::RestLocalPosition(HumanBone bone) const {
  const Bone* b = Find(bone);
  return b ? b->restPosition : Vector3{};
}

void HumanoidSkeleton::Rebind() {
  for (Bone& b : bones_) {
    if (Transform* t = b.transform.get()) {
      b.restPosition = t->localPosition();
      b.restRotation = t->localRotation();
    } else {
      // Drops the stale pose along with the dead reference.
      b = Bone{};
    }
  }
}

}  // namespace velto
