/*
 * Fixed tables, indexed by bone number and built at compile time, answer questions about humanoid
 * bones: names in VRM 0.x and 1.0 spelling, parents and required sets. A number becomes a name by
 * indexing after a range check, and a name becomes a number by scanning the same table, so both
 * directions agree. The VRM 1.0 functions look in a small thumb table first and share the 0.x
 * names for other bones. Nothing here changes at run time, so calls may come in any order.
 */
#include "platform/anim/human_bone.h"

#include <cctype>

namespace velto {
namespace {

// An entry's position is its bone number, so the order must match HumanBone; upperChest therefore
// comes last, at 54. A missing entry would still compile and leave an empty name at the end.
constexpr std::array<std::string_view, kHumanBoneCount> kNames = {
    "hips",
    "leftUpperLeg",
    "rightUpperLeg",
    "leftLowerLeg",
    "rightLowerLeg",
    "leftFoot",
    "rightFoot",
    "spine",
    "chest",
    "neck",
    "head",
    "leftShoulder",
    "rightShoulder",
    "leftUpperArm",
    "rightUpperArm",
    "leftLowerArm",
    "rightLowerArm",
    "leftHand",
    "rightHand",
    "leftToes",
    "rightToes",
    "leftEye",
    "rightEye",
    "jaw",
    "leftThumbProximal",
    "leftThumbIntermediate",
    "leftThumbDistal",
    "leftIndexProximal",
    "leftIndexIntermediate",
    "leftIndexDistal",
    "leftMiddleProximal",
    "leftMiddleIntermediate",
    "leftMiddleDistal",
    "leftRingProximal",
    "leftRingIntermediate",
    "leftRingDistal",
    "leftLittleProximal",
    "leftLittleIntermediate",
    "leftLittleDistal",
    "rightThumbProximal",
    "rightThumbIntermediate",
    "rightThumbDistal",
    "rightIndexProximal",
    "rightIndexIntermediate",
    "rightIndexDistal",
    "rightMiddleProximal",
    "rightMiddleIntermediate",
    "rightMiddleDistal",
    "rightRingProximal",
    "rightRingIntermediate",
    "rightRingDistal",
    "rightLittleProximal",
    "rightLittleIntermediate",
    "rightLittleDistal",
    "upperChest",
};

// The size is written out: removing a bone without lowering it leaves a zero entry, which reads as
// a second hips.
constexpr std::array<HumanBone, 17> kRequired = {
    HumanBone::hips,          HumanBone::spine,        HumanBone::chest,
    HumanBone::neck,          HumanBone::head,         HumanBone::leftUpperLeg,
    HumanBone::rightUpperLeg, HumanBone::leftLowerLeg, HumanBone::rightLowerLeg,
    HumanBone::leftFoot,      HumanBone::rightFoot,    HumanBone::leftUpperArm,
    HumanBone::rightUpperArm, HumanBone::leftLowerArm, HumanBone::rightLowerArm,
    HumanBone::leftHand,      HumanBone::rightHand,
};

constexpr std::array<HumanBone, 15> kRequiredVrm1 = {
    HumanBone::hips,          HumanBone::spine,         HumanBone::head,
    HumanBone::leftUpperLeg,  HumanBone::rightUpperLeg, HumanBone::leftLowerLeg,
    HumanBone::rightLowerLeg, HumanBone::leftFoot,      HumanBone::rightFoot,
    HumanBone::leftUpperArm,  HumanBone::rightUpperArm, HumanBone::leftLowerArm,
    HumanBone::rightLowerArm, HumanBone::leftHand,      HumanBone::rightHand,
};

// Each bone's parent in the humanoid's own hierarchy, by bone number; the
// hips' is none (its own number).
constexpr std::array<HumanBone, kHumanBoneCount> MakeParents() {
  using B = HumanBone;
  // Zero is hips, so a bone without a set call below would silently become a child of the hips.
  std::array<HumanBone, kHumanBoneCount> p{};
  auto set = [&p](B bone, B parent) { p[static_cast<size_t>(bone)] = parent; };
  set(B::hips, B::hips);
  set(B::spine, B::hips);
  set(B::chest, B::spine);
  set(B::upperChest, B::chest);
  set(B::neck, B::upperChest);
  set(B::head, B::neck);
  set(B::leftEye, B::head);
  set(B::rightEye, B::head);
  set(B::jaw, B::head);
  set(B::leftUpperLeg, B::hips);
  set(B::rightUpperLeg, B::hips);
  set(B::leftLowerLeg, B::leftUpperLeg);
  set(B::rightLowerLeg, B::rightUpperLeg);
  set(B::leftFoot, B::leftLowerLeg);
  set(B::rightFoot, B::rightLowerLeg);
  set(B::leftToes, B::leftFoot);
  set(B::rightToes, B::rightFoot);
  set(B::leftShoulder, B::upperChest);
  set(B::rightShoulder, B::upperChest);
  set(B::leftUpperArm, B::leftShoulder);
  set(B::rightUpperArm, B::rightShoulder);
  set(B::leftLowerArm, B::leftUpperArm);
  set(B::rightLowerArm, B::rightUpperArm);
  set(B::leftHand, B::leftLowerArm);
  set(B::rightHand, B::rightLowerArm);
  // Each finger's three joints hang from the hand in a chain.
  for (int side = 0; side < 2; ++side) {
    const B hand = side == 0 ? B::leftHand : B::rightHand;
    const int first = side == 0 ? int(B::leftThumbProximal) : int(B::rightThumbProximal);
    for (int finger = 0; finger < 5; ++finger) {
      for (int joint = 0; joint < 3; ++joint) {
        // Relies on each hand's 15 finger numbers being consecutive, thumb to little finger, and
        // proximal to distal within a finger. Right index distal is 39 + 1 * 3 + 2 = 44 and hangs
        // from 43; joint 0 of that finger, 42, hangs from the hand.
        const int bone = first + finger * 3 + joint;
        set(static_cast<B>(bone), joint == 0 ? hand : static_cast<B>(bone - 1));
      }
    }
  }
  return p;
}
constexpr std::array<HumanBone, kHumanBoneCount> kParents = MakeParents();

// The thumbs, the only bones VRM 1.0 renames.
struct Renamed {
  HumanBone bone;
  std::string_view vrm1;
};
// The same text can mean different joints: "leftThumbProximal" is bone 24 in VRM 0.x but bone 25
// here. The distal joints keep their names and are listed all the same, because IsThumb takes its
// set from this table.
constexpr Renamed kVrm1Thumbs[] = {
    {HumanBone::leftThumbProximal, "leftThumbMetacarpal"},
    {HumanBone::leftThumbIntermediate, "leftThumbProximal"},
    {HumanBone::leftThumbDistal, "leftThumbDistal"},
    {HumanBone::rightThumbProximal, "rightThumbMetacarpal"},
    {HumanBone::rightThumbIntermediate, "rightThumbProximal"},
    {HumanBone::rightThumbDistal, "rightThumbDistal"},
};

bool IsThumb(HumanBone bone) {
  for (const Renamed& r : kVrm1Thumbs) {
    if (r.bone == bone) return true;
  }
  return false;
}

constexpr std::array<HumanBone, kHumanBoneCount> MakeAll() {
  std::array<HumanBone, kHumanBoneCount> all{};
  for (int i = 0; i < kHumanBoneCount; ++i) all[static_cast<size_t>(i)] = static_cast<HumanBone>(i);
  return all;
}
constexpr std::array<HumanBone, kHumanBoneCount> kAll = MakeAll();

// Equal lengths are established first, so the loop can index both views by one counter. The
// unsigned char casts are needed because std::tolower is undefined for negative char values other
// than EOF.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::span<const HumanBone, kHumanBoneCount> AllHumanBones() { return kAll; }

std::string_view HumanBoneName(HumanBone bone) {
  const int i = static_cast<int>(bone);
  // Checked before the cast to size_t, which would turn a negative number into a huge index.
  if (i < 0 || i >= kHumanBoneCount) return {};
  return kNames[static_cast<size_t>(i)];
}

std::optional<HumanBone> ParseHumanBone(std::string_view name) {
  for (int i = 0; i < kHumanBoneCount; ++i) {
    if (kNames[static_cast<size_t>(i)] == name) return static_cast<HumanBone>(i);
  }
  // Runs only when no exact name matched. No two names in the table differ only in case, so at
  // most one bone can match.
  for (int i = 0; i < kHumanBoneCount; ++i) {
    if (EqualsIgnoreCase(kNames[static_cast<size_t>(i)], name)) return static_cast<HumanBone>(i);
  }
  return std::nullopt;
}

std::span<const HumanBone> RequiredHumanBones() { return kRequired; }

std::optional<HumanBone> HumanoidParent(HumanBone bone) {
  const int i = static_cast<int>(bone);
  // Zero is refused along with negatives, so the hips' entry pointing at itself never gets out and
  // a climb from parent to parent ends: leftHand, leftLowerArm, leftUpperArm, leftShoulder,
  // upperChest, chest, spine, hips, nullopt.
  if (i <= 0 || i >= kHumanBoneCount) return std::nullopt;
  return kParents[static_cast<size_t>(i)];
}

bool IsRequiredHumanBone(HumanBone bone) {
  for (HumanBone b : kRequired) {
    if (b == bone) return true;
  }
  return false;
}

std::string_view Vrm1HumanBoneName(HumanBone bone) {
  for (const Renamed& r : kVrm1Thumbs) {
    if (r.bone == bone) return r.vrm1;
  }
  return HumanBoneName(bone);
}

std::optional<HumanBone> ParseVrm1HumanBone(std::string_view name) {
  for (const Renamed& r : kVrm1Thumbs) {
    if (r.vrm1 == name) return r.bone;
  }
  for (int i = 0; i < kHumanBoneCount; ++i) {
    const auto bone = static_cast<HumanBone>(i);
    // Thumbs are skipped because their 0.x names are wrong here: without the test,
    // "leftThumbIntermediate", which VRM 1.0 lacks, would be accepted as bone 25.
    if (!IsThumb(bone) && kNames[static_cast<size_t>(i)] == name) return bone;
  }
  return std::nullopt;
}

std::span<const HumanBone> RequiredVrm1HumanBones() { return kRequiredVrm1; }

}  // namespace velto
