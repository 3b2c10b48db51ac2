/*
 * Tests how a scene model takes on an avatar and what it does without a controller. The first two
 * tests go through the fixture's controller: a refused avatar must leave the current one in use,
 * and a second load must not add to the key map. The last builds its own runtime, file and model,
 * and lets one frame start the rig.
 */
#include "avatar/scene_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "avatar/avatar_fixture.h"
#include "support/output_folder.h"

namespace {

using velto_test::AvatarTest;

TEST_F(AvatarTest, AnAvatarWithoutExpressionsIsRefusedAndNothingChanges) {
  Load(SamplePath());
  SDKVelto::SceneModel* model = controller->model.get();
  velto::GameObject* current = model->VrmModel();
  velto::GameObject* bare = runtime->scene().CreateObject("Bare");
  // With a skeleton in place, a missing skeleton cannot be the reason for the refusal.
  bare->AddComponent<velto::HumanoidSkeleton>();
  EXPECT_FALSE(model->SetVRMModel(bare));
  EXPECT_EQ(model->VrmModel(), current);
  // A frame passes first, so that a destruction or a component left over from the refused call
  // would show.
  Step();
  EXPECT_FALSE(bare->IsDestroying());
  EXPECT_FALSE(bare->GetComponent<SDKVelto::VRMAnimator>());
}

TEST_F(AvatarTest, TheKeyMapHoldsOneEntryPerPresetAfterEachTake) {
  Load(SamplePath());
  Load(SamplePath());
  const auto& keys = controller->model->BlendShapes();
  // Two loads that appended instead of rebuilding would leave 36 entries.
  ASSERT_EQ(keys.size(), 18u);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Position and enum value agree, which also rules out gaps and duplicates.
    EXPECT_EQ(static_cast<size_t>(keys[i].first), i);
    EXPECT_EQ(keys[i].second, velto::ExpressionKey::ForPreset(keys[i].first));
  }
}

TEST(SceneModelAlone, AnAvatarStartingWithoutAControllerGetsItsRigButNoReport) {
  velto::Runtime runtime;
  const std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
  const velto_test::TempFolder folder;
  const std::string path = folder.P("alone.vrm");
  {
    // The inner scope closes and so flushes the stream before the loader opens the path.
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  }
  velto::LoadedVrm loaded = velto::LoadVrmFile(path, runtime.scene());
  SDKVelto::SceneModel model(loaded.root(), std::make_shared<velto::IdleAnimation>());
  ASSERT_EQ(model.VrmModel(), loaded.root());
  velto::CapturedLog log;
  runtime.Frame(0.02);
  ASSERT_TRUE(model.RigAnimator());
  EXPECT_EQ(model.RigAnimator()->Transforms().size(), static_cast<size_t>(velto::kHumanBoneCount));
  // Not brought to rest: the arm overrides still hold (0, 0, 0).
  EXPECT_EQ(model.RigAnimator()->Transforms().Find(velto::HumanBone::leftUpperArm)->rotation,
            velto::Vector3::Zero());
  EXPECT_TRUE(log.errors().empty());
}

}  // namespace
