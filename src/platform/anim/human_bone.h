// The humanoid bones of a VRM 0.x avatar. The numbering is fixed: code that
// walks every bone walks it in this order, and tables indexed by bone rely on
// it.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string_view>

namespace velto {

enum class HumanBone : int {
  hips = 0,
  leftUpperLeg = 1,
  rightUpperLeg = 2,
  leftLowerLeg = 3,
  rightLowerLeg = 4,
  leftFoot = 5,
  rightFoot = 6,
  spine = 7,
  chest = 8,
  neck = 9,
  head = 10,
  leftShoulder = 11,
  rightShoulder = 12,
  leftUpperArm = 13,
  rightUpperArm = 14,
  leftLowerArm = 15,
  rightLowerArm = 16,
  leftHand = 17,
  rightHand = 18,
  leftToes = 19,
  rightToes = 20,
  leftEye = 21,
  rightEye = 22,
  jaw = 23,
  leftThumbProximal = 24,
  leftThumbIntermediate = 25,
  leftThumbDistal = 26,
  leftIndexProximal = 27,
  leftIndexIntermediate = 28,
  leftIndexDistal = 29,
  leftMiddleProximal = 30,
  leftMiddleIntermediate = 31,
  leftMiddleDistal = 32,
  leftRingProximal = 33,
  leftRingIntermediate = 34,
  leftRingDistal = 35,
  leftLittleProximal = 36,
  leftLittleIntermediate = 37,
  leftLittleDistal = 38,
  rightThumbProximal = 39,
  rightThumbIntermediate = 40,
  rightThumbDistal = 41,
  rightIndexProximal = 42,
  rightIndexIntermediate = 43,
  rightIndexDistal = 44,
  rightMiddleProximal = 45,
  rightMiddleIntermediate = 46,
  rightMiddleDistal = 47,
  rightRingProximal = 48,
  rightRingIntermediate = 49,
  rightRingDistal = 50,
  rightLittleProximal = 51,
  rightLittleIntermediate = 52,
  rightLittleDistal = 53,
  upperChest = 54,
};

inline constexpr int kHumanBoneCount = 55;

// All bones in numeric order.
std::span<const HumanBone, kHumanBoneCount> AllHumanBones();

// The bone's name as VRM 0.x files write it ("leftUpperArm"). Out-of-range
// values give an empty view.
std::string_view HumanBoneName(HumanBone bone);

// The bone a VRM 0.x name stands for. Exact names first; a name that only
// differs in case ("LeftUpperArm") is accepted too, as some exporters write
// it so. Anything else gives nullopt.
std::optional<HumanBone> ParseHumanBone(std::string_view name);

// The 17 bones a VRM 0.x humanoid must map: hips, spine, chest, neck, head
// and the upper/lower limbs with hands and feet. Everything else is optional.
std::span<const HumanBone> RequiredHumanBones();
bool IsRequiredHumanBone(HumanBone bone);

// The bone's parent in the humanoid's hierarchy (hips, spine, chest,
// upperChest, neck, head; shoulders under upperChest; limbs and fingers in
// their chains), which a skeleton follows with any nodes between; nullopt for
// the hips. An optional parent the avatar lacks stands for its own parent.
std::optional<HumanBone> HumanoidParent(HumanBone bone);

// VRM 1.0 names the same bones so, but for the thumbs: its thumbMetacarpal,
// thumbProximal and thumbDistal are VRM 0.x's thumbProximal,
// thumbIntermediate and thumbDistal (the same three joints, counted from
// the wrist). Out-of-range values give an empty view.
std::string_view Vrm1HumanBoneName(HumanBone bone);
// Exact names only: VRM 1.0 keys are case-sensitive.
std::optional<HumanBone> ParseVrm1HumanBone(std::string_view name);
// The 15 bones a VRM 1.0 humanoid must map: VRM 0.x's without chest and neck.
std::span<const HumanBone> RequiredVrm1HumanBones();

}  // namespace velto
