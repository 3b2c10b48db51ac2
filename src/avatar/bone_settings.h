// The avatar's humanoid bones in fifteen numbered groups, one switch per
// group in the bit mask Settings::BoneMask, and the rest rotation of every
// bone. Static tables, built once.
#pragma once

#include <cstdint>
#include <span>

#include "math/quaternion.h"
#include "platform/anim/human_bone.h"

namespace SDKVelto {

using velto::HumanBone;

class BoneSettings {
 public:
  BoneSettings() = delete;

  using BoneList = std::span<const HumanBone>;

  static const BoneList FACE_BONES, NECK_BONES, LEFT_ARM_BONES, LEFT_WRIST_BONES,
      LEFT_FINGERS_BONES, RIGHT_ARM_BONES, RIGHT_WRIST_BONES, RIGHT_FINGERS_BONES, CHEST_BONES,
      HIPS_BONES, LEFT_LEG_BONES, LEFT_ANKLE_BONES, RIGHT_LEG_BONES, RIGHT_ANKLE_BONES, NONE_BONES;

  // Applied as local rotations to a T-pose, they lower each upper arm by 80
  // degrees toward the body; the hands get the same value.
  static const velto::Quaternion DefaultLeftArm;
  static const velto::Quaternion DefaultRightArm;

  // Bit (index & 31) of Settings::BoneMask.
  static bool Get(int32_t index);
  // Sets or clears bit (index & 31) and writes the whole mask back, also when
  // the bit already was as asked.
  static void Set(int32_t index, bool set);
  // The group's bones; an empty list for indices below 0 or above 13.
  static BoneList GetBones(int32_t index);
  static velto::Quaternion GetDefaultRotation(HumanBone bone);

 private:
  static const velto::Quaternion DefaultRot;
};

}  // namespace SDKVelto
