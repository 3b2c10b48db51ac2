#include "settings/settings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fake_store.h"
#include "platform/base/error.h"
#include "settings/settings_types.h"

using SDKVelto::Settings;
using SDKVelto::SettingsTypes::Field;
using SDKVelto::SettingsTypes::IField;
using velto::Vector3;
using velto_test::Write;

namespace {

enum class Kind { Int, Bool, Float, Vector3D };

struct Expected {
  Kind kind;
  const char* key;
  double def;  // Vector3D: all three components
};

// The table of the module's settings, in construction order.
const Expected kTable[] = {
    {Kind::Int, "bone.mask", 17407},
    {Kind::Bool, "bone.use.legs", 0},
    {Kind::Float, "tracking.threshold.hand", 0},
    {Kind::Float, "tracking.interpolation", 0.15},
    {Kind::Float, "pose.sensitivity", 0.8},
    {Kind::Float, "camera.fov", 11.5},
    {Kind::Vector3D, "camera.position", 0},
};

bool Matches(const IField* f, const Expected& e) {
  switch (e.kind) {
    case Kind::Int: {
      auto* t = dynamic_cast<const SDKVelto::SettingsTypes::Int*>(f);
      return t && t->Key() == e.key && t->Default() == static_cast<int32_t>(e.def);
    }
    case Kind::Bool: {
      auto* t = dynamic_cast<const SDKVelto::SettingsTypes::Bool*>(f);
      return t && t->Key() == e.key && t->Default() == (e.def != 0);
    }
    case Kind::Float: {
      auto* t = dynamic_cast<const SDKVelto::SettingsTypes::Float*>(f);
      return t && t->Key() == e.key && t->Default() == static_cast<float>(e.def);
    }
    case Kind::Vector3D: {
      auto* t = dynamic_cast<const SDKVelto::SettingsTypes::Vector3D*>(f);
      float d = static_cast<float>(e.def);
      return t && t->Key() == e.key && t->Default() == Vector3(d, d, d);
    }
  }
  return false;
}

// Start positions of runs of seven entries that match the table in order.
std::vector<size_t> SettingsRuns(const std::vector<IField*>& list) {
  std::vector<size_t> runs;
  const size_t n = std::size(kTable);
  for (size_t start = 0; start + n <= list.size(); ++start) {
    bool all = true;
    for (size_t k = 0; k < n && all; ++k) all = Matches(list[start + k], kTable[k]);
    if (all) runs.push_back(start);
  }
  return runs;
}

class SettingsTest : public velto_test::StoreFixture {};

TEST(SettingsFields, DefinedSettingsHoldsTheSevenInTableOrder) {
  const std::vector<IField*>& list = IField::DefinedSettings();
  const bool fresh = list.empty();  // true when ctest runs this test on its own
  (void)Settings::HandTrackingThreshold();
  if (fresh) {
    ASSERT_EQ(list.size(), 7u);
    EXPECT_EQ(Settings::BoneMask(), 0);  // zero value, not the 17407 default
    EXPECT_EQ(Settings::TrackingInterpolation(), 0.0f);
    EXPECT_EQ(Settings::CameraPosition(), Vector3(0, 0, 0));
  }
  // Other tests in the same process may have made fields of their own; the
  // seven are still one contiguous run in table order, and only one.
  std::vector<size_t> runs = SettingsRuns(list);
  ASSERT_EQ(runs.size(), 1u) << "the seven settings, contiguous, in order, once";
  if (fresh) {
    EXPECT_EQ(runs[0], 0u);
  }
  // Using the settings again creates nothing more.
  const size_t size = list.size();
  (void)Settings::BoneMask();
  (void)Settings::CameraFov();
  EXPECT_EQ(list.size(), size);
}

TEST_F(SettingsTest, PropertiesWriteTheirKeys) {
  Settings::SetBoneMask(0x43FF);
  Settings::SetTrackingInterpolation(0.45f);
  Settings::SetPoseSensitivityControl(0.15f);
  Settings::SetCameraFov(30.0f);
  Settings::SetCameraPosition({0.5f, 1.4f, -2.0f});
  const std::vector<Write> expected = {
      {"bone.mask", int32_t{17407}}, {"tracking.interpolation", 0.45f}, {"pose.sensitivity", 0.15f},
      {"camera.fov", 30.0f},         {"camera.position_x", 0.5f},       {"camera.position_y", 1.4f},
      {"camera.position_z", -2.0f},
  };
  EXPECT_EQ(store.writes, expected);
  EXPECT_EQ(Settings::BoneMask(), 17407);
  EXPECT_EQ(Settings::TrackingInterpolation(), 0.45f);
  EXPECT_EQ(Settings::PoseSensitivityControl(), 0.15f);
  EXPECT_EQ(Settings::CameraFov(), 30.0f);
  EXPECT_EQ(Settings::CameraPosition(), Vector3(0.5f, 1.4f, -2.0f));
}

// The rig set-up turns bits on one Set at a time: every Set is one write.
TEST_F(SettingsTest, EveryBoneMaskSetIsAWrite) {
  Settings::SetBoneMask(0);
  store.writes.clear();
  for (int bit = 0; bit <= 12; ++bit) Settings::SetBoneMask(Settings::BoneMask() | (1 << bit));
  ASSERT_EQ(store.writes.size(), 13u);
  EXPECT_EQ(store.writes.back(), (Write{"bone.mask", int32_t{0x1FFF}}));
  Settings::SetBoneMask(0x1FFF);  // unchanged, still written
  EXPECT_EQ(store.writes.size(), 14u);
}

TEST_F(SettingsTest, HandTrackingThresholdReadsZero) {
  Settings::SetTrackingInterpolation(0.45f);
  Settings::SetPoseSensitivityControl(0.15f);
  Settings::SetCameraFov(11.5f);
  EXPECT_EQ(Settings::HandTrackingThreshold(), 0.0f);
  for (const Write& w : store.writes) EXPECT_NE(w.key, "tracking.threshold.hand");
}

TEST(SettingsNoStore, WriteWithoutStoreThrows) {
  velto::SetPreferenceStore(nullptr);
  const float before = Settings::CameraFov();
  EXPECT_THROW(Settings::SetCameraFov(before + 1), velto::Error);
  EXPECT_EQ(Settings::CameraFov(), before);
}

}  // namespace
