#include "platform/vrm/vrm_inspect.h"

#include <gtest/gtest.h>

#include "vrm_test_util.h"

namespace velto {
namespace {

TEST(VrmInspect, SampleAvatarLoadsWithEverything) {
  const VrmInspection r = InspectVrm(test::SampleBytes());
  EXPECT_TRUE(r.loads) << r.error;
  EXPECT_EQ(r.format, "VRM 0.x");
  EXPECT_EQ(r.bones_found.size(), 55u);
  EXPECT_TRUE(r.bones_missing.empty());
  EXPECT_EQ(r.presets_found.size(), 17u);
  EXPECT_EQ(r.custom_expressions, std::vector<std::string>{"Surprise"});
  ASSERT_EQ(r.materials.size(), 17u);
  EXPECT_EQ(r.materials[0].shader, "VRM/MToon");
  const std::string text = FormatVrmInspection(r);
  EXPECT_NE(text.find("humanoid bones: 55 of 55"), std::string::npos) << text;
  EXPECT_NE(text.find("loads: yes"), std::string::npos) << text;
  // Its springs as VRM 0.x gives them: groups of roots, each node a joint.
  for (const char* line :
       {"spring groups: 2, 13 joints",
        "0 \"Hair\": 9 joints from roots \"HairLeft0\", \"HairBack0\", \"HairRight0\"; "
        "collider groups 0; center world",
        "\"HairBack2\" -> virtual tail: stiffness 1.2, drag 0.4, gravity 0.2 (0, -1, 0), hit "
        "radius 0.015",
        "spring colliders: 2 in 1 groups", "sphere on \"Head\", radius 0.085, offset (0, 0.1, 0)",
        "node constraints: 0"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(VrmInspect, TheVrm1SampleShowsItsVersionMetaBothBoneNamesOverridesAndKinds) {
  tinygltf::Model m = test::LoadRaw(testing::MakeSampleAvatarVrm1());
  // An override and a material of another kind, to be shown.
  tinygltf::Value::Object vrm = test::ObjectOf(m.extensions["VRMC_vrm"]);
  tinygltf::Value::Object ex = test::ObjectOf(vrm["expressions"]);
  tinygltf::Value::Object presets = test::ObjectOf(ex["preset"]);
  tinygltf::Value::Object happy = test::ObjectOf(presets["happy"]);
  happy["overrideBlink"] = tinygltf::Value(std::string("blend"));
  presets["happy"] = tinygltf::Value(happy);
  ex["preset"] = tinygltf::Value(presets);
  vrm["expressions"] = tinygltf::Value(ex);
  m.extensions["VRMC_vrm"] = tinygltf::Value(vrm);
  m.materials[1].extensions.clear();
  const VrmInspection r = InspectVrm(test::WriteGlb(m));
  ASSERT_TRUE(r.loads) << r.error;
  EXPECT_EQ(r.format, "VRM 1.0");
  EXPECT_EQ(r.vrm_major, 1);
  EXPECT_EQ(r.bones_found.size(), 55u);
  EXPECT_EQ(r.presets_found.size(), 17u);
  EXPECT_TRUE(r.custom_expressions.empty());  // "surprised" is a preset of VRM 1.0
  EXPECT_EQ(r.materials[0].kind, "MToon");
  EXPECT_EQ(r.materials[0].shader, "VRMC_materials_mtoon");
  EXPECT_TRUE(r.materials[0].has_outline);
  EXPECT_EQ(r.materials[1].kind, "metallic-roughness");
  const std::string text = FormatVrmInspection(r);
  for (const char* line :
       {"format: VRM 1.0 (specVersion 1.0)", "meta avatarPermission: everyone",
        "meta licenseUrl: https://vrm.dev/licenses/1.0/",
        "leftThumbProximal (1.0: leftThumbMetacarpal)",
        "happy (joy): 1 morph, 1 material binds; overrides blink blend, lookAt "
        "none, mouth none",
        "surprised (also \"Surprise\")", "lookAt: bone, horizontal inner 180",
        "Skin: MToon, VRMC_materials_mtoon, outline", "Clothes: metallic-roughness",
        // A spring per chain, each node a joint but the last.
        "spring groups: 4, 9 joints", "\"HairBack1\" -> \"HairBack2\": stiffness 1.2",
        "group 0 \"Head\":", "node constraints: 2",
        "roll \"LeftLowerArmTwist\" from \"LeftHand\", axis X, weight 0.5",
        "aim \"ChestBadge\" from \"Head\", axis PositiveY, weight 1"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST(VrmInspect, NamesMissingRequiredBonesAndSaysItWouldNotLoad) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  tinygltf::Value::Object vrm = test::ObjectOf(m.extensions["VRM"]);
  tinygltf::Value::Object h = test::ObjectOf(vrm["humanoid"]);
  tinygltf::Value::Array kept;
  for (const auto& b : test::ArrayOf(h["humanBones"])) {
    const std::string bone = b.Get("bone").Get<std::string>();
    if (bone != "rightHand" && bone != "jaw") kept.push_back(b);
  }
  h["humanBones"] = tinygltf::Value(kept);
  vrm["humanoid"] = tinygltf::Value(h);
  m.extensions["VRM"] = tinygltf::Value(vrm);
  const VrmInspection r = InspectVrm(test::WriteGlb(m));
  EXPECT_FALSE(r.loads);
  EXPECT_TRUE(r.has_details);
  EXPECT_EQ(r.bones_found.size(), 53u);
  EXPECT_EQ(r.required_missing, std::vector<HumanBone>{HumanBone::rightHand});
  EXPECT_NE(r.error.find("\"rightHand\""), std::string::npos) << r.error;
  EXPECT_NE(FormatVrmInspection(r).find("reason: missing required humanoid bone"),
            std::string::npos);
}

TEST(VrmInspect, AFileThatRequiresTheExtensionsVeltoReadsLoads) {
  for (const std::vector<std::string>& required :
       {std::vector<std::string>{"VRM"},
        {"KHR_materials_unlit", "VRM"},
        {"VRMC_vrm", "VRMC_springBone", "VRMC_node_constraint"}}) {
    tinygltf::Model m = test::LoadRaw(
        required.front() == "VRMC_vrm" ? testing::MakeSampleAvatarVrm1() : test::SampleBytes());
    m.extensionsRequired = required;
    const std::vector<uint8_t> bytes = test::WriteGlb(m);
    const VrmInspection r = InspectVrm(bytes);
    EXPECT_TRUE(r.loads) << required.front() << ": " << r.error;
    EXPECT_NO_THROW(ParseVrm(bytes.data(), bytes.size())) << required.front();
  }
}

TEST(VrmInspect, NotGltfAtAll) {
  const std::vector<uint8_t> junk = {1, 2, 3};
  const VrmInspection r = InspectVrm(junk);
  EXPECT_FALSE(r.loads);
  EXPECT_FALSE(r.has_details);
  EXPECT_EQ(r.format, "not a glTF binary");
  EXPECT_NE(r.error.find("only 3 bytes"), std::string::npos) << r.error;
}

TEST(VrmInspect, ImageThatDoesNotDecodeMeansNoLoad) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  // Cut the second PNG's view to its first 40 bytes: a truncated picture.
  m.bufferViews[size_t(m.images[1].bufferView)].byteLength = 40;
  const VrmInspection r = InspectVrm(test::WriteGlb(m));
  EXPECT_FALSE(r.loads);
  EXPECT_TRUE(r.has_details);
  EXPECT_NE(r.error.find("images[1]"), std::string::npos) << r.error;
}

// A transform the load refuses is reported as the reason, not printed as
// NaN bone positions.
TEST(VrmInspect, ATransformPastFloatIsTheReasonItWouldNotLoad) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  m.nodes[size_t(test::NodeIndex(m, "Hips"))].scale = {1e39, 1e39, 1e39};
  const VrmInspection r = InspectVrm(test::WriteGlb(m));
  EXPECT_FALSE(r.loads);
  const std::string text = FormatVrmInspection(r);
  EXPECT_NE(text.find("nodes[1].scale: holds 1e+39, which is not a finite float"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

}  // namespace
}  // namespace velto
