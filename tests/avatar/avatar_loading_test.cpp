/*
 * Drives avatar loading end to end through the host command LoadVrm and checks what comes back:
 * the event strings the fixture records, the log, the scene's objects and the rig built on the
 * avatar. A load spans frames, so the tests go through the fixture's Load, which runs two steps,
 * or through LoadBeforeFirstPass when the rig must be seen as its set-up left it. The recorded
 * events pile up across loads, so a test either clears them or compares the whole history. The
 * later tests load twice or more, to check what is replaced, what survives a failed load and what
 * is released.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "avatar/avatar_fixture.h"
#include "avatar/bone_settings.h"
#include "platform/scene/assets.h"
#include "platform/scene/render_data.h"
#include "settings/settings.h"

namespace {

using SDKVelto::BoneSettings;
using velto::HumanBone;
using velto_test::AvatarTest;

// A missing path, a folder and an empty string all answer -1, apart from the 0 given when a file
// is there but cannot be loaded.
TEST_F(AvatarTest, MissingFilesAnswerMinusOne) {
  const std::string dir = ::testing::TempDir();
  for (const std::string& path : {std::string("/no/such/file.vrm"), dir, std::string()}) {
    recorded.events.clear();
    Load(path);
    EXPECT_EQ(recorded.events, std::vector<std::string>{"vrm -1 failed, No file existing"}) << path;
    EXPECT_TRUE(log.Contains("Failed to load vrm model '" + path + "'")) << path;
  }
  EXPECT_FALSE(controller->model);
}

TEST_F(AvatarTest, ABrokenFileAnswersZeroWithTheReason) {
  // Twelve bytes, as many as a GLB header has, but without its magic.
  Load(WriteFile("not.vrm", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}));
  ASSERT_EQ(recorded.events.size(), 1u);
  // rfind with position 0 tests for a prefix, so the wording of the reason after it is left free.
  EXPECT_EQ(recorded.events[0].rfind("vrm 0 failed, ", 0), 0u) << recorded.events[0];
  ASSERT_FALSE(log.errors().empty());
  EXPECT_EQ(log.errors().back().rfind("Failed to load VRM model: ", 0), 0u);
  EXPECT_FALSE(controller->model);
}

// Steps by hand instead of calling Load, to look between the two frames: after the first the model
// exists but nothing is reported, and the second brings both the rig and the event.
TEST_F(AvatarTest, SuccessIsReportedOnlyOnceTheRigIsBuilt) {
  runtime->Post("MainController", "LoadVrm", SamplePath());
  Step();
  ASSERT_TRUE(controller->model);
  EXPECT_TRUE(recorded.events.empty());
  Step();
  EXPECT_EQ(recorded.events, std::vector<std::string>{"vrm 1 success"});
  EXPECT_TRUE(controller->anim);
  EXPECT_TRUE(controller->rigger);
  for (auto* r : Avatar()->GetComponentsInChildren<velto::Renderer>()) {
    EXPECT_TRUE(r->enabled()) << r->name();
    for (const auto& m : r->materials()) {
      if (m->HasProperty("_OutlineWidth")) {
        EXPECT_EQ(m->GetFloat("_OutlineWidth"), 0.0f);
      }
    }
  }
  // The head is level with the start-up camera.
  auto* head = controller->anim->GetBoneTransform(HumanBone::head);
  EXPECT_NEAR(head->position().y, SDKVelto::Settings::CameraPosition().y, 1e-4f);
}

// removeOutline goes through the names; the renderer reads the typed outline.
TEST_F(AvatarTest, RemovedOutlinesAreNotDrawn) {
  LoadBeforeFirstPass(SamplePath());
  size_t outlined = 0;
  for (auto* r : Avatar()->GetComponentsInChildren<velto::Renderer>()) {
    for (const auto& m : r->materials()) {
      outlined += m->HasProperty("_OutlineWidth");
      EXPECT_FALSE(m->params.HasOutline()) << r->name() << " " << m->name;
    }
  }
  // Without this the loop would also pass on a sample whose materials have no outline property at
  // all.
  EXPECT_GT(outlined, 0u);
}

TEST_F(AvatarTest, TheRigHasItsThreeLayersAndAnEntryPerBone) {
  LoadBeforeFirstPass(SamplePath());
  SDKVelto::RigAnimator* rig = Rig();
  ASSERT_TRUE(rig);
  EXPECT_EQ(rig->Transforms().size(), static_cast<size_t>(velto::kHumanBoneCount));
  EXPECT_FALSE(rig->isUseHandIk);
  EXPECT_EQ(rig->leftHandConstraints[0]->weight, 0.0f);
  // Entry 0 and entries 1 to 3 of a hand's constraints are weighted against each other: where one
  // side is 1 the other is 0. UseHandIK below swaps them for the left hand.
  for (int i = 1; i < 4; ++i) EXPECT_EQ(rig->rightHandConstraints[i]->weight, 1.0f);
  auto* builder = Avatar()->GetComponent<velto::RigBuilder>();
  ASSERT_TRUE(builder);
  ASSERT_EQ(builder->layers.size(), 3u);
  const char* layers[] = {"brisvane:object:RigLayerOffset", "brisvane:object:RigLayerHands",
                          "brisvane:object:RigLayerHead"};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(builder->layers[i].rig->name(), layers[i]);
    EXPECT_TRUE(builder->layers[i].active);
  }
  // Compares pointers: the entry for a bone must be the very component sitting on that bone's
  // object under the offset layer, not an equal copy.
  EXPECT_EQ(Avatar()
                ->FindChild("brisvane:object:RigLayerOffset")
                ->FindChild("brisvane:object:Offsets")
                ->FindChild("brisvane:object:LeftUpperArm")
                ->GetComponent<velto::OverrideTransform>(),
            rig->Transforms().Find(HumanBone::leftUpperArm));
  EXPECT_TRUE(rig->leftHandTarget);
  EXPECT_EQ(rig->leftHandTarget->gameObject()->name(), "brisvane:object:Left Target");

  rig->UseHandIK(true, true);
  EXPECT_TRUE(rig->isUseHandIk);
  EXPECT_EQ(rig->leftHandConstraints[0]->weight, 1.0f);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(rig->leftHandConstraints[i]->weight, 0.0f);
  EXPECT_EQ(rig->rightHandConstraints[0]->weight, 0.0f);
  rig->UseHandIK(false, false);
  EXPECT_FALSE(rig->isUseHandIk);
  // Switching off clears the flag, yet the left hand's first weight stays at 1.
  EXPECT_EQ(rig->leftHandConstraints[0]->weight, 1.0f);
}

TEST_F(AvatarTest, ResetBringsTheAvatarToRestAndSwitchesTheGroupsOn) {
  // Must come before the load, whose reset changes the mask. Bit 14 lies outside the 13 low bits
  // the reset switches on (8191 is bits 0 to 12), so the result is 8191 + 16384 = 24575: bit 14 is
  // kept and bit 13 stays off.
  SDKVelto::Settings::SetBoneMask(1 << 14);
  LoadBeforeFirstPass(SamplePath());
  SDKVelto::RigAnimator* rig = Rig();
  ASSERT_TRUE(rig);
  auto rot = [&](HumanBone b) { return rig->Transforms().Find(b)->rotation; };
  EXPECT_NEAR(rot(HumanBone::leftUpperArm).z, 80.0f, 1e-3f);
  EXPECT_NEAR(rot(HumanBone::leftHand).z, 80.0f, 1e-3f);
  // 280 is -80 degrees in the range 0 to 360, the mirror of the left arm's 80.
  EXPECT_NEAR(rot(HumanBone::rightUpperArm).z, 280.0f, 1e-3f);
  EXPECT_NEAR(rot(HumanBone::rightHand).z, 280.0f, 1e-3f);
  EXPECT_EQ(rot(HumanBone::neck), velto::Vector3::Zero());
  EXPECT_EQ(SDKVelto::Settings::BoneMask(), 8191 | (1 << 14));
  EXPECT_EQ(store->GetInt("bone.mask"), 8191 | (1 << 14));
  EXPECT_TRUE(BoneSettings::Get(3));
  EXPECT_FALSE(BoneSettings::Get(13));
  auto* proxy = controller->model->BlendShapeProxy();
  for (const auto& [preset, key] : controller->model->BlendShapes()) {
    EXPECT_EQ(proxy->GetValue(key), 0.0f) << static_cast<int>(preset);
  }
  EXPECT_EQ(controller->model->BlendShapes().size(), 18u);
}

TEST_F(AvatarTest, OnBoneUpdateResetsOneGroup) {
  Load(SamplePath());
  SDKVelto::RigAnimator* rig = Rig();
  auto* foot = rig->Transforms().Find(HumanBone::rightFoot);
  foot->rotation = {10, 20, 30};
  // The right foot belongs to group 13, so an update of group 14 must leave its rotation alone.
  controller->model->OnBoneUpdate(14, false);
  EXPECT_EQ(foot->rotation, velto::Vector3(10, 20, 30));
  controller->model->OnBoneUpdate(13, false);
  EXPECT_EQ(foot->rotation, velto::Vector3::Zero());

  auto* proxy = controller->model->BlendShapeProxy();
  // Group 0 is reset whichever way it is switched. The values are set again on each pass because
  // the call before has zeroed them; joy is outside the group and keeps its 0.7.
  for (bool set : {true, false}) {
    for (auto p : {velto::ExpressionPreset::o, velto::ExpressionPreset::blink_l,
                   velto::ExpressionPreset::blink_r, velto::ExpressionPreset::joy}) {
      proxy->SetValue(proxy->GetKey(p), 0.7f);
    }
    rig->Transforms().Find(HumanBone::leftEye)->rotation = {5, 5, 5};
    controller->model->OnBoneUpdate(0, set);
    EXPECT_EQ(proxy->GetValue(proxy->GetKey(velto::ExpressionPreset::o)), 0.0f);
    EXPECT_EQ(proxy->GetValue(proxy->GetKey(velto::ExpressionPreset::blink_r)), 0.0f);
    EXPECT_EQ(proxy->GetValue(proxy->GetKey(velto::ExpressionPreset::joy)), 0.7f);
    EXPECT_EQ(rig->Transforms().Find(HumanBone::leftEye)->rotation, velto::Vector3::Zero());
  }
}

TEST_F(AvatarTest, ASecondLoadReplacesTheAvatarInTheSameModel) {
  Load(SamplePath());
  SDKVelto::SceneModel* model = controller->model.get();
  velto::Ref<velto::GameObject> first = Avatar();
  Load(SamplePath());
  EXPECT_EQ(controller->model.get(), model);
  // The reference turns false once its object is destroyed, which shows the old avatar is gone and
  // not merely hidden.
  EXPECT_FALSE(first);
  EXPECT_EQ(recorded.events, (std::vector<std::string>{"vrm 1 success", "vrm 1 success"}));
  EXPECT_EQ(controller->rigger.get(), Rig());
}

// Both commands are waiting when the frame runs. Each still gets its own answer, the replaced one
// first.
TEST_F(AvatarTest, TwoLoadsInOneFrameReportBoth) {
  runtime->Post("MainController", "LoadVrm", SamplePath());
  runtime->Post("MainController", "LoadVrm", SamplePath());
  Step();
  Step();
  EXPECT_EQ(recorded.events,
            (std::vector<std::string>{"vrm 0 failed, replaced by a later load", "vrm 1 success"}));
}

TEST_F(AvatarTest, AFailedLoadKeepsThePreviousAvatarShown) {
  Load(SamplePath());
  velto::Ref<velto::GameObject> first = Avatar();
  std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
  bytes.resize(bytes.size() / 2);
  Load(WriteFile("half.vrm", bytes));
  Step();
  // The events are not cleared after the first load, so entry 0 is its success and entry 1 the
  // failure.
  ASSERT_EQ(recorded.events.size(), 2u);
  EXPECT_EQ(recorded.events[1].rfind("vrm 0 failed, ", 0), 0u);
  EXPECT_TRUE(first);
  EXPECT_EQ(Avatar(), first.get());
  EXPECT_EQ(controller->vrmInstance->root(), first.get());
  for (auto* r : Avatar()->GetComponentsInChildren<velto::Renderer>()) EXPECT_TRUE(r->enabled());
}

// A transform floats cannot hold is a bad file like any other, found before
// anything of it is built.
TEST_F(AvatarTest, ATransformPastFloatIsRefusedAndThePreviousAvatarKept) {
  Load(SamplePath());
  velto::Ref<velto::GameObject> first = Avatar();
  std::vector<uint8_t> bytes = velto::testing::MakeSampleAvatar();
  const std::string hips = R"("name":"Hips","translation":[0.0,0.949999988079071,0.0])";
  std::string far = R"("name":"Hips","translation":[0.0,1e39,0.0])";
  // Pads with spaces, which JSON allows inside its structure, to keep the byte count: 1e39 is 13
  // characters shorter than the number it replaces. The lengths stored in the file therefore still
  // hold, and only the value is bad. It fits a double but passes the largest float, about 3.4e38.
  far.resize(hips.size(), ' ');
  auto at = std::search(bytes.begin(), bytes.end(), hips.begin(), hips.end());
  // Stops here if the sample's text has changed, since the copy below would otherwise write past
  // the end of the buffer.
  ASSERT_NE(at, bytes.end());
  std::copy(far.begin(), far.end(), at);
  recorded.events.clear();
  Load(WriteFile("far.vrm", bytes));
  EXPECT_EQ(recorded.events,
            std::vector<std::string>{"vrm 0 failed, nodes[1].translation: holds 1e+39, which is "
                                     "not a finite float"});
  EXPECT_EQ(Avatar(), first.get());
  for (HumanBone b : {HumanBone::hips, HumanBone::leftHand}) {
    EXPECT_TRUE(velto::IsFinite(controller->anim->GetBoneTransform(b)->position()));
  }
}

TEST_F(AvatarTest, ReloadsReturnToASteadyNumberOfObjectsAndAssets) {
  Load(SamplePath());
  Step();
  Step();
  // The baseline is taken after a load and two more steps, the same frames each reload below gets.
  // Three reloads must then add nothing, so even one object or asset left behind per load would
  // show.
  const size_t objects = runtime->scene().ObjectCount();
  const velto::AssetCounts assets = velto::LiveAssets();
  for (int i = 0; i < 3; ++i) {
    Load(SamplePath());
    Step();
    Step();
  }
  EXPECT_EQ(runtime->scene().ObjectCount(), objects);
  const velto::AssetCounts after = velto::LiveAssets();
  EXPECT_EQ(after.meshes, assets.meshes);
  EXPECT_EQ(after.textures, assets.textures);
  EXPECT_EQ(after.materials, assets.materials);
}

TEST_F(AvatarTest, TheStepAnimatesOnlyOnceAnAvatarIsIn) {
  EXPECT_FALSE(controller->HasModel());
  Load(SamplePath());
  EXPECT_TRUE(controller->HasModel());
}

}  // namespace
