/*
 * Sorts humanoid bones into fourteen fixed groups, reads and writes single on/off bits of a mask,
 * and supplies a default rotation for a bone. The group tables are compile-time arrays that back
 * the public lists, and a number from 0 to 13 picks one of them. The mask itself lives in Settings
 * and no copy is kept here, so a bit written through this code is seen by the next read.
 */
#include "avatar/bone_settings.h"

#include <array>

#include "settings/settings.h"

namespace SDKVelto {

namespace {
using B = HumanBone;
// The eyes alone: the jaw belongs to the neck group, so it goes with the head.
constexpr std::array kFace{B::leftEye, B::rightEye};
constexpr std::array kNeck{B::neck, B::head, B::jaw};
constexpr std::array kLeftArm{B::leftShoulder, B::leftUpperArm, B::leftLowerArm};
constexpr std::array kLeftWrist{B::leftHand};
// Five fingers of three joints make 15 bones, each finger running from the palm outwards. The hand
// bone is not among them; it forms the wrist group.
constexpr std::array kLeftFingers{
    B::leftIndexProximal,  B::leftIndexIntermediate,  B::leftIndexDistal,
    B::leftMiddleProximal, B::leftMiddleIntermediate, B::leftMiddleDistal,
    B::leftRingProximal,   B::leftRingIntermediate,   B::leftRingDistal,
    B::leftLittleProximal, B::leftLittleIntermediate, B::leftLittleDistal,
    B::leftThumbProximal,  B::leftThumbIntermediate,  B::leftThumbDistal};
constexpr std::array kRightArm{B::rightShoulder, B::rightUpperArm, B::rightLowerArm};
constexpr std::array kRightWrist{B::rightHand};
constexpr std::array kRightFingers{
    B::rightIndexProximal,  B::rightIndexIntermediate,  B::rightIndexDistal,
    B::rightMiddleProximal, B::rightMiddleIntermediate, B::rightMiddleDistal,
    B::rightRingProximal,   B::rightRingIntermediate,   B::rightRingDistal,
    B::rightLittleProximal, B::rightLittleIntermediate, B::rightLittleDistal,
    B::rightThumbProximal,  B::rightThumbIntermediate,  B::rightThumbDistal};
// The order is not the skeleton's: chest comes before spine, its ancestor. Code that needs parents
// first cannot rely on it.
constexpr std::array kChest{B::chest, B::upperChest, B::spine};
constexpr std::array kHips{B::hips};
constexpr std::array kLeftLeg{B::leftUpperLeg, B::leftLowerLeg};
constexpr std::array kLeftAnkle{B::leftFoot, B::leftToes};
constexpr std::array kRightLeg{B::rightUpperLeg, B::rightLowerLeg};
constexpr std::array kRightAnkle{B::rightFoot, B::rightToes};
}  // namespace

const BoneSettings::BoneList BoneSettings::FACE_BONES{kFace};
const BoneSettings::BoneList BoneSettings::NECK_BONES{kNeck};
const BoneSettings::BoneList BoneSettings::LEFT_ARM_BONES{kLeftArm};
const BoneSettings::BoneList BoneSettings::LEFT_WRIST_BONES{kLeftWrist};
const BoneSettings::BoneList BoneSettings::LEFT_FINGERS_BONES{kLeftFingers};
const BoneSettings::BoneList BoneSettings::RIGHT_ARM_BONES{kRightArm};
const BoneSettings::BoneList BoneSettings::RIGHT_WRIST_BONES{kRightWrist};
const BoneSettings::BoneList BoneSettings::RIGHT_FINGERS_BONES{kRightFingers};
const BoneSettings::BoneList BoneSettings::CHEST_BONES{kChest};
const BoneSettings::BoneList BoneSettings::HIPS_BONES{kHips};
const BoneSettings::BoneList BoneSettings::LEFT_LEG_BONES{kLeftLeg};
const BoneSettings::BoneList BoneSettings::LEFT_ANKLE_BONES{kLeftAnkle};
const BoneSettings::BoneList BoneSettings::RIGHT_LEG_BONES{kRightLeg};
const BoneSettings::BoneList BoneSettings::RIGHT_ANKLE_BONES{kRightAnkle};
// Empty, so a loop over the result for an unknown group does nothing.
const BoneSettings::BoneList BoneSettings::NONE_BONES{};

// Dynamically initialised: read them only after main has started (no static
// initialiser elsewhere uses them).
const velto::Quaternion BoneSettings::DefaultLeftArm = velto::FromEuler(0, 0, 80);
// The left arm's angle with its sign turned, so the two sides mirror each other.
const velto::Quaternion BoneSettings::DefaultRightArm = velto::FromEuler(0, 0, -80);
const velto::Quaternion BoneSettings::DefaultRot = velto::Quaternion::Identity();

// Masking with 31 keeps the shift defined for any index by wrapping it: 32 tests bit 0 and -1
// tests bit 31.
bool BoneSettings::Get(int32_t index) {
  return (static_cast<uint32_t>(Settings::BoneMask()) >> (index & 31)) & 1u;
}

// Changes one bit and stores the whole mask again, leaving the other 31 as they were. From mask 5,
// setting index 1 gives 7, while clearing index 2 gives 1. Indices wrap as in Get.
void BoneSettings::Set(int32_t index, bool set) {
  uint32_t mask = static_cast<uint32_t>(Settings::BoneMask());
  // The unsigned 1 keeps the shift into bit 31 well defined.
  const uint32_t bit = 1u << (index & 31);
  mask = set ? (mask | bit) : (mask & ~bit);
  Settings::SetBoneMask(static_cast<int32_t>(mask));
}

// Unlike Get and Set, this does not wrap: 32 yields the empty list, though Get(32) tests bit 0.
// The case numbers are the groups' identities, so reordering them changes what callers receive.
BoneSettings::BoneList BoneSettings::GetBones(int32_t index) {
  switch (index) {
    case 0: return FACE_BONES;
    case 1: return NECK_BONES;
    case 2: return LEFT_ARM_BONES;
    case 3: return LEFT_WRIST_BONES;
    case 4: return LEFT_FINGERS_BONES;
    case 5: return RIGHT_ARM_BONES;
    case 6: return RIGHT_WRIST_BONES;
    case 7: return RIGHT_FINGERS_BONES;
    case 8: return CHEST_BONES;
    case 9: return HIPS_BONES;
    case 10: return LEFT_LEG_BONES;
    case 11: return LEFT_ANKLE_BONES;
    case 12: return RIGHT_LEG_BONES;
    case 13: return RIGHT_ANKLE_BONES;
    default: return NONE_BONES;
  }
}

// Only the upper arms and hands have a rotation of their own; shoulders, lower arms and fingers
// fall through to identity like the rest of the body.
velto::Quaternion BoneSettings::GetDefaultRotation(HumanBone bone) {
  switch (bone) {
    case HumanBone::leftUpperArm:
    case HumanBone::leftHand: return DefaultLeftArm;
    case HumanBone::rightUpperArm:
    case HumanBone::rightHand: return DefaultRightArm;
    default: return DefaultRot;
  }
}

}  // namespace SDKVelto
