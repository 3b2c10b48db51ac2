/*
 * Checks the table of bone groups, the bit mask that switches them and the rest rotations of the
 * arms. Group g is bit g of one 32-bit mask, held in the settings and saved under "bone.mask". The
 * mask and the preference store are shared by the whole process, so the fixture gives each test a
 * memory store and a mask of 0.
 */
#include "avatar/bone_settings.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/store/preferences.h"
#include "settings/settings.h"

namespace SDKVelto {
namespace {

class BoneSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = velto::NewMemoryPreferences();
    // The store goes in before the mask is touched, so that nothing is saved to another store.
    velto::SetPreferenceStore(store_.get());
    Settings::SetBoneMask(0);
  }
  // The store dies with the fixture, so the global pointer to it must be cleared first.
  void TearDown() override { velto::SetPreferenceStore(nullptr); }
  int32_t Stored() const { return store_->GetInt("bone.mask").value_or(-1); }

  std::unique_ptr<velto::PreferenceStore> store_;
};

TEST_F(BoneSettingsTest, GroupsHoldTheirBonesAndOutOfRangeIsEmpty) {
  EXPECT_EQ(BoneSettings::GetBones(0).size(), 2u);
  EXPECT_EQ(BoneSettings::GetBones(1)[2], HumanBone::jaw);
  EXPECT_EQ(BoneSettings::GetBones(4).size(), 15u);
  EXPECT_EQ(BoneSettings::GetBones(4).back(), HumanBone::leftThumbDistal);
  EXPECT_EQ(BoneSettings::GetBones(8)[1], HumanBone::upperChest);
  EXPECT_EQ(BoneSettings::GetBones(13)[1], HumanBone::rightToes);
  // 14 is the first index past the last group.
  for (int index : {14, -1, 100}) EXPECT_TRUE(BoneSettings::GetBones(index).empty()) << index;
  // Each bone belongs to at most one group.
  int seen[velto::kHumanBoneCount] = {};
  for (int g = 0; g < 14; ++g) {
    for (HumanBone b : BoneSettings::GetBones(g)) ++seen[static_cast<int>(b)];
  }
  // A count of 0 is allowed: a bone may be in no group.
  for (int count : seen) EXPECT_LE(count, 1);
}

TEST_F(BoneSettingsTest, SetWritesTheWholeMaskEveryTime) {
  struct Case {
    int32_t before;
    int32_t index;
    bool set;
    int32_t after;
  };
  // Bit 13 is 8192, so 8191 becomes 16383; clearing bit 3 takes 8 away, giving 8183. Index 32
  // wraps to bit 0, and bit 31 is the sign bit, hence INT32_MIN.
  const Case cases[] = {
      {8191, 13, true, 16383}, {8191, 3, false, 8183}, {0, 32, true, 1},
      {1, 0, true, 1},  // already set: written again unchanged
      {0, 31, true, INT32_MIN},
  };
  for (const Case& c : cases) {
    Settings::SetBoneMask(c.before);
    // No case ends at this value, so finding the expected mask in the store proves that Set wrote
    // it, even where the mask did not change.
    store_->SetInt("bone.mask", -12345);
    BoneSettings::Set(c.index, c.set);
    EXPECT_EQ(Settings::BoneMask(), c.after) << c.index;
    EXPECT_EQ(Stored(), c.after) << c.index;
  }
}

TEST_F(BoneSettingsTest, GetReadsTheIndexModulo32) {
  // 8 is bit 3 alone, and 35 modulo 32 is 3 again.
  Settings::SetBoneMask(8);
  EXPECT_TRUE(BoneSettings::Get(3));
  EXPECT_TRUE(BoneSettings::Get(35));
  EXPECT_FALSE(BoneSettings::Get(4));
  EXPECT_FALSE(BoneSettings::Get(13));
}

TEST_F(BoneSettingsTest, RestRotationsLowerTheArms) {
  EXPECT_EQ(BoneSettings::GetDefaultRotation(HumanBone::leftShoulder), velto::Quaternion::Identity());
  EXPECT_EQ(BoneSettings::GetDefaultRotation(HumanBone::leftLowerArm), velto::Quaternion::Identity());
  EXPECT_EQ(BoneSettings::GetDefaultRotation(HumanBone::leftUpperArm), BoneSettings::DefaultLeftArm);
  EXPECT_EQ(BoneSettings::GetDefaultRotation(HumanBone::leftHand), BoneSettings::DefaultLeftArm);
  EXPECT_EQ(BoneSettings::GetDefaultRotation(HumanBone::rightHand), BoneSettings::DefaultRightArm);
  // A T-pose left arm along -x turns down toward the body.
  velto::Vector3 down = BoneSettings::DefaultLeftArm * velto::Vector3(-1, 0, 0);
  // A turn of 80 degrees gives y = -sin 80, about -0.985, just past the bound.
  EXPECT_LT(down.y, -0.98f);
  velto::Vector3 downRight = BoneSettings::DefaultRightArm * velto::Vector3(1, 0, 0);
  EXPECT_LT(downRight.y, -0.98f);
}

}  // namespace
}  // namespace SDKVelto
