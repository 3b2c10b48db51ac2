// The VRM 1.0 files of the shared corpus, loaded by the module: each answers
// status 1 and has the bones and expressions its JSON declares; skipped
// where the corpus is absent.
#include <gtest/gtest.h>
#include <tiny_gltf.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "avatar/scene_model.h"
#include "controller/controller_fixture.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/scene/material.h"
#include "platform/scene/render_data.h"

namespace {

using velto::ExpressionKey;
using velto::ExpressionPreset;
using velto::HumanBone;

// Only builds the path, from the environment's directory if one is set and not empty. The tests
// check that the file exists before they load it.
std::filesystem::path CorpusFile(const std::string& name) {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  return std::filesystem::path(env && *env ? env : VELTO_CORPUS_DIR) / "vrm" / name;
}

// Only the JSON is wanted from this load, so images are stored undecoded and each is reported as
// read.
bool KeepBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
               const unsigned char* bytes, int size, void*) {
  image->image.assign(bytes, bytes + size);
  return true;
}

// The file's VRMC_vrm as tinygltf reads it: what the file declares.
tinygltf::Value Vrm1Json(const std::filesystem::path& path) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&KeepBytes, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  // ASSERT needs a function that returns void, so a failed load is recorded and the function goes
  // on.
  EXPECT_TRUE(loader.LoadBinaryFromFile(&model, &err, &warn, path.string())) << err;
  // If the extension is absent, the index operator adds a null value, whose Get and Keys give null
  // and nothing; the test then finds no declared bones.
  return model.extensions["VRMC_vrm"];
}

// The parameter serves the TEST_P below. The TEST_F on the same fixture has none, so SetUp and the
// helpers must not call GetParam.
class Vrm1Corpus : public velto_test::ControllerTest,
                   public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Build();
    Step();
    // Events from start-up are dropped, so a test can compare the whole list with the one event
    // its load should give.
    recorded.events.clear();
  }
  // The request goes in as a posted message, as a caller from outside would send it, and the
  // runtime is stepped twice before the tests look at the outcome.
  void Load(const std::string& path) {
    runtime->Post("MainController", "LoadVrm", path);
    Step();
    Step();
  }
  // Null while no model exists, so the tests ask for it only after they have asserted the success
  // event.
  velto::GameObject* Avatar() const {
    return controller->model ? controller->model->VrmModel() : nullptr;
  }
};

TEST_P(Vrm1Corpus, LoadsWithTheBonesAndExpressionsItsJsonDeclares) {
  const std::filesystem::path path = CorpusFile(GetParam());
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file " << path << " not found";
  Load(path.string());
  // The whole list is compared: a second event fails the test just as a wrong status does. It is
  // fatal because the lines below use the avatar.
  ASSERT_EQ(recorded.events, std::vector<std::string>{"vrm 1 success"});
  auto* skeleton = Avatar()->GetComponent<velto::HumanoidSkeleton>();
  auto* expressions = Avatar()->GetComponent<velto::ExpressionController>();
  ASSERT_TRUE(skeleton && expressions);

  // A second, independent reading of the file. It must stay alive through the test, since bones
  // and presets refer into it.
  const tinygltf::Value vrm = Vrm1Json(path);
  const tinygltf::Value& bones = vrm.Get("humanoid").Get("humanBones");
  size_t declared = 0;
  for (const std::string& name : bones.Keys()) {
    const auto bone = velto::ParseVrm1HumanBone(name);
    ASSERT_TRUE(bone) << name;
    EXPECT_TRUE(skeleton->HasBone(*bone)) << name;
    ++declared;
  }
  // The loop above shows that no declared bone is missing; the equal counts show that the skeleton
  // has no bone the file does not declare. HasBone adds 0 or 1.
  size_t mapped = 0;
  for (HumanBone b : velto::AllHumanBones()) mapped += skeleton->HasBone(b);
  EXPECT_EQ(mapped, declared);

  const tinygltf::Value& presets = vrm.Get("expressions").Get("preset");
  // Only the file's presets are counted, so a file that also brings custom expressions would not
  // fit this check.
  EXPECT_EQ(expressions->expressionCount(), presets.Keys().size());
  for (const std::string& name : presets.Keys()) {
    // Handled by name, ahead of the preset parser: the expression must answer both to the name in
    // the file and to kSurpriseName.
    if (name == velto::kVrm1Surprised) {
      // The facial pass's surprise reaches it by the VRM 0.x avatars' name.
      EXPECT_TRUE(expressions->Has(velto::kSurpriseName));
      EXPECT_TRUE(expressions->Has(name));
      continue;
    }
    // The name goes to a preset, the preset to a key, and the key must be known to the controller;
    // a name the parser rejects ends the test.
    const auto preset = velto::ParseVrm1ExpressionPreset(name);
    ASSERT_TRUE(preset) << name;
    EXPECT_TRUE(expressions->Has(expressions->GetKey(*preset))) << name;
  }
  // Facing the start-up camera: the left hand is on the avatar's left, -x.
  EXPECT_LT(skeleton->GetBoneTransform(HumanBone::leftHand)->position().x,
            skeleton->GetBoneTransform(HumanBone::rightHand)->position().x);
}

INSTANTIATE_TEST_SUITE_P(Files, Vrm1Corpus,
                         ::testing::Values("vrm1_look_at_preview_enabled.vrm",
                                           "vrm1_mtoon1_2_20_61.vrm",
                                           "vrm1_isBinary_Overrides.vrm"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // gtest allows only letters, digits and underscores in a test name, so
                           // the extension is cut at the first dot and other characters become
                           // underscores. "vrm1_mtoon1_2_20_61.vrm" gives "vrm1_mtoon1_2_20_61".
                           name = name.substr(0, name.find('.'));
                           for (char& c : name) {
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           }
                           return name;
                         });

// happy is binary and blends blink away: at 0.6 it shows 1 and blink shows
// nothing; below 0.5 it shows 0 and leaves blink whole. Its texture
// transform binds move the validation window's texture.
TEST_F(Vrm1Corpus, TheIsBinaryFileShowsItsOverrideRule) {
  const std::filesystem::path path = CorpusFile("vrm1_isBinary_Overrides.vrm");
  if (!std::filesystem::exists(path)) GTEST_SKIP() << "corpus file " << path << " not found";
  Load(path.string());
  ASSERT_EQ(recorded.events, std::vector<std::string>{"vrm 1 success"});
  auto* x = Avatar()->GetComponent<velto::ExpressionController>();
  const ExpressionKey happy = x->GetKey(ExpressionPreset::joy);
  const ExpressionKey blink = x->GetKey(ExpressionPreset::blink);
  x->SetValue(blink, 1);
  x->SetValue(happy, 0.6f);
  EXPECT_EQ(x->GetShownValue(happy), 1.0f);
  EXPECT_EQ(x->GetShownValue(blink), 0.0f);
  // The override acts on the shown value only. The stored 1 stays, which is why blink comes back
  // below without being set again.
  EXPECT_EQ(x->GetValue(blink), 1.0f);
  velto::Material* window = nullptr;
  for (auto* r : Avatar()->GetComponentsInChildren<velto::Renderer>()) {
    for (const auto& m : r->materials()) {
      // Materials are found by name over all renderers; if several share it, the last one found is
      // used.
      if (m->name == "Validation Window") window = m.get();
    }
  }
  ASSERT_TRUE(window);
  // A reference into the live material and not a copy, so the last check reads what the second
  // SetValue left there.
  const velto::TextureTransform& t = window->params.slot(velto::TextureSlotId::kBase).transform;
  // With the usual u * scale + offset, 0 to 1 lands on 0.875 to 1, the last eighth of the texture.
  // No Step runs in between, so SetValue must apply the binds at once.
  EXPECT_FLOAT_EQ(t.offset.x, 0.875f);
  EXPECT_FLOAT_EQ(t.scale.x, 0.125f);
  x->SetValue(happy, 0.4f);
  EXPECT_EQ(x->GetShownValue(happy), 0.0f);
  // blink is whole again because happy's shown value is 0; the 0.4 stored for happy blends nothing
  // away.
  EXPECT_EQ(x->GetShownValue(blink), 1.0f);
  // blink's own binds take the window now.
  EXPECT_FLOAT_EQ(t.offset.y, 0.875f);
}

}  // namespace
