/*
 * Pins the numbers, names and parsing of the humanoid bones and the expression presets. Tables
 * hold chosen values, and loops over AllHumanBones and AllExpressionPresets check that each name
 * parses back to its own value. The numbers matter beyond these tests, since a bone's number also
 * serves as an index into per-bone arrays such as a rig's overrides.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/anim/expression_preset.h"
#include "platform/anim/human_bone.h"

namespace velto {
namespace {

TEST(HumanBone, NumberingFollowsTheFixedOrder) {
  // The cases sit mostly at the ends of runs, where an inserted or dropped bone would show. Each
  // hand has 5 fingers of 3 joints, 15 numbers: 24 to 38 on the left, 39 to 53 on the right. The
  // right ring finger is the fourth, so its middle joint is 39 + 3 * 3 + 1 = 49.
  const struct {
    HumanBone bone;
    int number;
    const char* name;
  } cases[] = {
      {HumanBone::hips, 0, "hips"},
      {HumanBone::rightFoot, 6, "rightFoot"},
      {HumanBone::head, 10, "head"},
      {HumanBone::rightHand, 18, "rightHand"},
      {HumanBone::jaw, 23, "jaw"},
      {HumanBone::leftThumbProximal, 24, "leftThumbProximal"},
      {HumanBone::leftLittleDistal, 38, "leftLittleDistal"},
      {HumanBone::rightThumbProximal, 39, "rightThumbProximal"},
      {HumanBone::rightRingIntermediate, 49, "rightRingIntermediate"},
      {HumanBone::rightLittleDistal, 53, "rightLittleDistal"},
      {HumanBone::upperChest, 54, "upperChest"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<int>(c.bone), c.number) << c.name;
    EXPECT_EQ(HumanBoneName(c.bone), c.name);
  }
  EXPECT_EQ(kHumanBoneCount, 55);
}

TEST(HumanBone, EveryNameParsesBackAndNamesAreUnique) {
  std::set<std::string> names;
  for (HumanBone b : AllHumanBones()) {
    const std::string name(HumanBoneName(b));
    ASSERT_FALSE(name.empty());
    // insert() gives false in `second` when the name is already in the set, which catches two
    // bones sharing one.
    EXPECT_TRUE(names.insert(name).second) << name;
    EXPECT_EQ(ParseHumanBone(name), b);
  }
  EXPECT_EQ(names.size(), 55u);
}

TEST(HumanBone, ParseAcceptsOtherCaseButNotOtherNames) {
  EXPECT_EQ(ParseHumanBone("LeftUpperArm"), HumanBone::leftUpperArm);
  EXPECT_EQ(ParseHumanBone("UPPERCHEST"), HumanBone::upperChest);
  // The whole text has to match; a bone's name with something after it is no match.
  EXPECT_EQ(ParseHumanBone("leftUpperArmX"), std::nullopt);
  EXPECT_EQ(ParseHumanBone(""), std::nullopt);
  // 55 is one past upperChest and -1 one before hips, so the lookup has to check both ends of the
  // range.
  EXPECT_EQ(HumanBoneName(static_cast<HumanBone>(55)), "");
  EXPECT_EQ(HumanBoneName(static_cast<HumanBone>(-1)), "");
}

TEST(HumanBone, SeventeenRequiredBones) {
  const std::set<std::string> expected = {
      "hips",          "spine",        "chest",         "neck",     "head",      "leftUpperLeg",
      "rightUpperLeg", "leftLowerLeg", "rightLowerLeg", "leftFoot", "rightFoot", "leftUpperArm",
      "rightUpperArm", "leftLowerArm", "rightLowerArm", "leftHand", "rightHand"};
  std::set<std::string> actual;
  for (HumanBone b : RequiredHumanBones()) actual.insert(std::string(HumanBoneName(b)));
  // Sets are compared, so the order in which the required bones are listed does not matter.
  EXPECT_EQ(actual, expected);
  EXPECT_FALSE(IsRequiredHumanBone(HumanBone::upperChest));
  EXPECT_FALSE(IsRequiredHumanBone(HumanBone::leftShoulder));
  EXPECT_TRUE(IsRequiredHumanBone(HumanBone::chest));
}

// Every bone's humanoid parents lead to the hips; the fingers hang from
// their hand, each joint from the one before.
TEST(HumanBone, HumanoidParentsLeadToTheHips) {
  EXPECT_FALSE(HumanoidParent(HumanBone::hips));
  for (HumanBone b : AllHumanBones()) {
    int steps = 0;
    std::optional<HumanBone> p = b;
    // The walk starts at the bone itself, so hips passes in no steps. The limit of 12 keeps a loop
    // among the parents from hanging the test: `p` is then some other bone, or empty if a chain
    // ends early, and the check below fails.
    while (p && *p != HumanBone::hips && steps < 12) {
      p = HumanoidParent(*p);
      ++steps;
    }
    EXPECT_EQ(p, HumanBone::hips) << HumanBoneName(b);
  }
  EXPECT_EQ(HumanoidParent(HumanBone::rightThumbProximal), HumanBone::rightHand);
  EXPECT_EQ(HumanoidParent(HumanBone::leftLittleDistal), HumanBone::leftLittleIntermediate);
  EXPECT_EQ(HumanoidParent(HumanBone::leftShoulder), HumanBone::upperChest);
  EXPECT_EQ(HumanoidParent(HumanBone::head), HumanBone::neck);
}

TEST(ExpressionPreset, NumberingAndCaseInsensitiveParse) {
  const struct {
    const char* text;
    std::optional<ExpressionPreset> preset;
  } cases[] = {
      {"unknown", ExpressionPreset::unknown},
      {"neutral", ExpressionPreset::neutral},
      {"a", ExpressionPreset::a},
      {"O", ExpressionPreset::o},
      {"Blink", ExpressionPreset::blink},
      {"JOY", ExpressionPreset::joy},
      {"lookUp", ExpressionPreset::lookup},
      {"LookRight", ExpressionPreset::lookright},
      {"Blink_L", ExpressionPreset::blink_l},
      {"blink_l", ExpressionPreset::blink_l},
      {"BLINK_R", ExpressionPreset::blink_r},
      {"blinkl", std::nullopt},
      {"smile", std::nullopt},
      {"", std::nullopt},
  };
  // Only case is forgiven: "Blink_L" parses, but "blinkl" without its underscore does not.
  // "unknown" is a preset of its own, distinct from the nullopt that marks a failed parse.
  for (const auto& c : cases) EXPECT_EQ(ParseExpressionPreset(c.text), c.preset) << c.text;
  EXPECT_EQ(static_cast<int>(ExpressionPreset::blink), 7);
  EXPECT_EQ(static_cast<int>(ExpressionPreset::lookleft), 14);
  EXPECT_EQ(static_cast<int>(ExpressionPreset::blink_r), 17);
  int n = 0;
  for (ExpressionPreset p : AllExpressionPresets()) {
    // The list must run in number order from 0 without gaps; the last, blink_r, is 17, which
    // leaves `n` at 18.
    EXPECT_EQ(static_cast<int>(p), n++);
    EXPECT_EQ(ParseExpressionPreset(ExpressionPresetName(p)), p);
  }
  EXPECT_EQ(n, 18);
}

}  // namespace
}  // namespace velto
