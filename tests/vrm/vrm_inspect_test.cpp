/*
 * Checks that InspectVrm reads the bytes of a VRM avatar into a VrmInspection and that
 * FormatVrmInspection turns that result into the expected text, for both VRM 0.x and VRM 1.0. A
 * test that needs an altered avatar loads a sample into a tinygltf::Model, changes it in memory,
 * and writes it back with test::WriteGlb, so the inspection sees a complete binary file. The
 * extension data is nested tinygltf values that are edited as copies, so each change has to be
 * stored back level by level before the file is written. Expectations cover the result's fields as
 * well as substrings of the text, and a failed check prints the reason or the whole text. Avatars
 * that would not load are inspected too, since the result must then give the reason.
 */
#include "platform/vrm/vrm_inspect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/log.h"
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
  // Stops the test on a wrong count, because the next check indexes the first material.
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
  // Each of these objects is a copy, so changing "happy" alone would leave the model as it was.
  // The copies are stored back from the innermost outwards: happy into presets, presets into
  // expressions, expressions into the extension, and that into the model.
  tinygltf::Value::Object ex = test::ObjectOf(vrm["expressions"]);
  tinygltf::Value::Object presets = test::ObjectOf(ex["preset"]);
  tinygltf::Value::Object happy = test::ObjectOf(presets["happy"]);
  happy["overrideBlink"] = tinygltf::Value(std::string("blend"));
  presets["happy"] = tinygltf::Value(happy);
  ex["preset"] = tinygltf::Value(presets);
  vrm["expressions"] = tinygltf::Value(ex);
  m.extensions["VRMC_vrm"] = tinygltf::Value(vrm);
  // Without its extensions the material has nothing left but the core glTF description, which is
  // why its kind is expected as metallic-roughness below while material 0 stays MToon.
  m.materials[1].extensions.clear();
  const VrmInspection r = InspectVrm(test::WriteGlb(m));
  ASSERT_TRUE(r.loads) << r.error;
  EXPECT_EQ(r.format, "VRM 1.0");
  EXPECT_EQ(r.vrm_major, 1);
  EXPECT_EQ(r.bones_found.size(), 55u);
  // One more than the 17 of the VRM 0.x sample: the expression that is custom there counts as a
  // preset here, so the custom list is empty.
  EXPECT_EQ(r.presets_found.size(), 18u);
  EXPECT_TRUE(r.custom_expressions.empty());  // "surprised" is a preset of VRM 1.0
  // The kind is the plain name, while the shader keeps what the file itself says:
  // "VRMC_materials_mtoon" here, "VRM/MToon" in the VRM 0.x sample.
  EXPECT_EQ(r.materials[0].kind, "MToon");
  EXPECT_EQ(r.materials[0].shader, "VRMC_materials_mtoon");
  EXPECT_TRUE(r.materials[0].has_outline);
  EXPECT_EQ(r.materials[1].kind, "metallic-roughness");
  // The joint counts of the two samples differ by how a chain ends. In VRM 0.x the last node
  // swings too, towards a virtual tail, giving 13 joints; in VRM 1.0 the last node is only the
  // tail of the one before, so 4 springs give 13 - 4 = 9.
  const std::string text = FormatVrmInspection(r);
  for (const char* line :
       {"format: VRM 1.0 (specVersion 1.0)", "meta avatarPermission: everyone",
        "meta licenseUrl: https://vrm.dev/licenses/1.0/",
        "leftThumbMetacarpal, leftThumbProximal, leftThumbDistal",
        "\n  happy: 1 morph, 1 material binds; overrides blink blend, lookAt "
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
    // One required and one optional bone are dropped, so that the two can be told apart: both
    // lower the count, from 55 to 53, but only rightHand may appear among the required ones.
    if (bone != "rightHand" && bone != "jaw") kept.push_back(b);
  }
  h["humanBones"] = tinygltf::Value(kept);
  vrm["humanoid"] = tinygltf::Value(h);
  m.extensions["VRM"] = tinygltf::Value(vrm);
  const VrmInspection r = InspectVrm(test::WriteGlb(m));
  EXPECT_FALSE(r.loads);
  // A file that would not load still has its contents listed, as long as they could be read.
  EXPECT_TRUE(r.has_details);
  EXPECT_EQ(r.bones_found.size(), 53u);
  EXPECT_EQ(r.required_missing, std::vector<HumanBone>{HumanBone::rightHand});
  EXPECT_NE(r.error.find("\"rightHand\""), std::string::npos) << r.error;
  EXPECT_NE(FormatVrmInspection(r).find("reason: missing required humanoid bone"),
            std::string::npos);
}

using Object = tinygltf::Value::Object;
using Array = tinygltf::Value::Array;

// Edits the object at `path` in place: an extension of the model, then
// members below it.
void Edit(tinygltf::Model& m, const std::vector<std::string>& path,
          const std::function<void(Object&)>& edit) {
  // Holds a copy of the object at each level of the path, the extension first and the object to
  // edit last. For {"VRM", "humanoid"} these are chain[0], the extension, and chain[1], its
  // humanoid member. The path needs at least one element, and a misspelled name is not reported:
  // indexing the map adds an empty entry instead.
  std::vector<Object> chain = {test::ObjectOf(m.extensions[path[0]])};
  for (size_t i = 1; i < path.size(); ++i) chain.push_back(test::ObjectOf(chain.back()[path[i]]));
  edit(chain.back());
  // Stores the copies back from the deepest up, since a parent must hold its changed child before
  // it is itself copied into its own parent. The loop stops at 1 because chain[0] has no parent
  // object and goes into the model's extensions; for a path of one name it does not run at all.
  for (size_t i = path.size() - 1; i > 0; --i) chain[i - 1][path[i]] = tinygltf::Value(chain[i]);
  m.extensions[path[0]] = tinygltf::Value(chain[0]);
}

// Drops the elements of the array `key` whose member `name` is one of
// `names`.
void DropNamed(Object& o, const std::string& key, const std::string& name,
               const std::vector<std::string>& names) {
  // The array is rebuilt rather than erased from, so the elements that stay keep their order.
  // Names are compared exactly, case included, and a name that matches nothing drops nothing.
  Array kept;
  for (const tinygltf::Value& e : test::ArrayOf(o[key])) {
    const std::string n = e.Get(name).Get<std::string>();
    if (std::find(names.begin(), names.end(), n) == names.end()) kept.push_back(e);
  }
  o[key] = tinygltf::Value(kept);
}

// The avatar with the named humanoid bones taken out of its map.
std::vector<uint8_t> WithoutBones(bool vrm1, const std::vector<std::string>& bones) {
  // The two versions store the bones differently: VRM 1.0 as an object keyed by bone name, VRM 0.x
  // as an array whose entries carry the name in "bone". The names passed in must therefore be
  // those of the chosen version, such as leftThumbMetacarpal for VRM 1.0.
  tinygltf::Model m = test::LoadRaw(vrm1 ? testing::MakeSampleAvatarVrm1() : test::SampleBytes());
  if (vrm1) {
    Edit(m, {"VRMC_vrm", "humanoid", "humanBones"}, [&](Object& map) {
      for (const std::string& b : bones) map.erase(b);
    });
  } else {
    Edit(m, {"VRM", "humanoid"}, [&](Object& h) { DropNamed(h, "humanBones", "bone", bones); });
  }
  return test::WriteGlb(m);
}

// Each version's own required bones and names: VRM 1.0 needs neither chest
// nor neck and calls the first thumb bone the metacarpal.
TEST(VrmInspect, RequiredBonesAndNamesAreTheFilesVersions) {
  const struct {
    const char* name;
    bool vrm1;
    std::vector<std::string> dropped;
    bool loads;
    std::vector<HumanBone> required_missing;
    // The line break at the end makes the check cover the whole list, so a bone reported in
    // addition would fail it.
    const char* missing_line;
  } cases[] = {
      {"Vrm1WithoutChestAndNeck", true, {"chest", "neck"}, true, {}, "  missing: chest, neck\n"},
      {"Vrm1WithoutHeadAndAThumb",
       true,
       {"head", "leftThumbMetacarpal"},
       false,
       {HumanBone::head},
       "  missing: head, leftThumbMetacarpal\n"},
      {"Vrm0WithoutChestAndAThumb",
       false,
       {"chest", "leftThumbProximal"},
       false,
       {HumanBone::chest},
       "  missing: chest, leftThumbProximal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const VrmInspection r = InspectVrm(WithoutBones(c.vrm1, c.dropped));
    EXPECT_EQ(r.loads, c.loads) << r.error;
    EXPECT_EQ(r.required_missing, c.required_missing);
    const std::string text = FormatVrmInspection(r);
    EXPECT_NE(text.find(c.missing_line), std::string::npos) << text;
    // The colon keeps this apart from the "  missing: " line, which lists optional bones as well
    // and may be there when no required bone is missing.
    const size_t required = text.find("missing required:");
    if (c.required_missing.empty()) {
      EXPECT_EQ(required, std::string::npos) << text;
    } else {
      // The enum value is shared by both versions, but the text uses the name of the file's own
      // version. Looking at the first element is enough, as no case expects more than one.
      const std::string name(c.vrm1 ? Vrm1HumanBoneName(c.required_missing[0])
                                    : HumanBoneName(c.required_missing[0]));
      EXPECT_NE(text.find("  missing required: " + name + "\n"), std::string::npos) << text;
    }
  }
}

// Presets by the names of the file's version: VRM 1.0 has 18, "surprised"
// among them.
TEST(VrmInspect, PresetsAreNamedAsTheFilesVersionNamesThem) {
  const struct {
    const char* name;
    bool vrm1;
    std::vector<std::string> dropped;  // group names (VRM 0.x) or preset keys (VRM 1.0)
    const char* line;
    // Expected in the order and spelling of the report, not of the dropped names: "Blink_L" and
    // "Joy" are taken out of the file, "joy" and "blink_l" are reported.
    std::vector<std::string> missing;
  } cases[] = {
      {"Vrm0",
       false,
       {"Blink_L", "Joy"},
       "expression presets: 15 of 17: neutral, a, i, u, e, o, blink, angry",
       {"joy", "blink_l"}},
      {"Vrm1",
       true,
       {"blinkLeft", "surprised"},
       "expression presets: 16 of 18: neutral, aa, ih, ou, ee, oh, blink, happy, angry, sad, "
       "relaxed, lookUp, lookDown, lookLeft, lookRight, blinkRight\n",
       {"blinkLeft", "surprised"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tinygltf::Model m =
        test::LoadRaw(c.vrm1 ? testing::MakeSampleAvatarVrm1() : test::SampleBytes());
    if (c.vrm1) {
      // Presets are keyed by name in VRM 1.0 and can be erased directly; the VRM 0.x branch has to
      // search an array of groups by their "name".
      Edit(m, {"VRMC_vrm", "expressions", "preset"}, [&](Object& presets) {
        for (const std::string& k : c.dropped) presets.erase(k);
      });
    } else {
      Edit(m, {"VRM", "blendShapeMaster"},
           [&](Object& o) { DropNamed(o, "blendShapeGroups", "name", c.dropped); });
    }
    const VrmInspection r = InspectVrm(test::WriteGlb(m));
    // Missing expression presets, unlike missing required bones, do not keep a file from loading.
    ASSERT_TRUE(r.loads) << r.error;
    EXPECT_EQ(r.presets_missing, c.missing);
    const std::string text = FormatVrmInspection(r);
    EXPECT_NE(text.find(c.line), std::string::npos) << text;
    if (c.vrm1) {
      for (const char* old_name : {"joy", "sorrow", "blink_r", "lookup"}) {
        // The space before and the comma after limit the match to a whole entry of a list. Case
        // matters as well: the old "lookup" must not appear, while "lookUp" is right.
        EXPECT_EQ(text.find(std::string(" ") + old_name + ","), std::string::npos)
            << old_name << "\n"
            << text;
      }
    }
  }
}

// What the secondary motion's set-up leaves out is listed, as the set-up
// itself words it, for a load to come; the samples lose nothing.
TEST(VrmInspect, ListsWhatSettingUpTheSecondaryMotionSkips) {
  using tinygltf::Value;
  const auto constraint = [](tinygltf::Model& m, const std::string& node,
                             const std::string& source) {
    // Replaces whatever constraint the node had, here the sample's roll or aim, with a rotation
    // constraint. glTF refers to nodes by index, so both names are looked up in the model first.
    m.nodes[size_t(test::NodeIndex(m, node))].extensions["VRMC_node_constraint"] =
        Value(Value::Object{
            {"specVersion", Value(std::string("1.0"))},
            {"constraint",
             Value(Value::Object{{"rotation", Value(Value::Object{
                                                  {"source", Value(test::NodeIndex(m, source))},
                                              })}})}});
  };
  const struct {
    const char* name;
    bool vrm1;
    std::function<void(tinygltf::Model&)> edit;
    std::vector<std::string> notes;
  } cases[] = {
      {"Vrm1Sample", true, [](tinygltf::Model&) {}, {}},
      {"Vrm0Sample", false, [](tinygltf::Model&) {}, {}},
      {"ConstraintsInACircle",
       true,
       [&](tinygltf::Model& m) {
         // Two nodes that each take their rotation from the other are the smallest circle between
         // different nodes; neither can be worked out first.
         constraint(m, "LeftLowerArmTwist", "ChestBadge");
         constraint(m, "ChestBadge", "LeftLowerArmTwist");
       },
       {"Node constraints: refused for a circular dependency, the avatar runs without them "
        "(2): 'LeftLowerArmTwist', 'ChestBadge'"}},
      // A chain listed from its tip up: each joint's tail is its parent.
      {"JointsListedTipFirst",
       true,
       [](tinygltf::Model& m) {
         Edit(m, {"VRMC_springBone"}, [](Object& o) {
           Array springs = test::ArrayOf(o["springs"]);
           Object chain = test::ObjectOf(springs[1]);  // HairBack0 to HairBack2
           Array joints = test::ArrayOf(chain["joints"]);
           // The order becomes HairBack2, HairBack1, HairBack0. HairBack2 now has its parent
           // HairBack1 as tail, and HairBack1 has HairBack0, which makes the two skipped joints;
           // HairBack0 comes last and has no tail to be checked.
           std::reverse(joints.begin(), joints.end());
           chain["joints"] = Value(joints);
           springs[1] = Value(chain);
           o["springs"] = Value(springs);
         });
       },
       {"Spring bones: joints skipped whose tail is not below them (2): 'HairBack2', "
        "'HairBack1'"}},
      // VRM 0.x: a bone group rooted at a humanoid bone would swing it.
      {"SpringOnAHumanoidBone",
       false,
       [](tinygltf::Model& m) {
         // Looked up here because the inner edit is handed only the extension's object, without
         // the model's nodes.
         const int eye = test::NodeIndex(m, "LeftEye");
         Edit(m, {"VRM", "secondaryAnimation"}, [eye](Object& o) {
           Array groups = test::ArrayOf(o["boneGroups"]);
           Object group = test::ObjectOf(groups[0]);
           Array bones = test::ArrayOf(group["bones"]);
           bones.push_back(Value(eye));
           group["bones"] = Value(bones);
           groups[0] = Value(group);
           o["boneGroups"] = Value(groups);
         });
       },
       {"Spring bones: joints skipped on humanoid bones or above one (1): 'LeftEye'"}},
  };
  const CapturedLog log;  // the set-up logs as it would at a load
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tinygltf::Model m =
        test::LoadRaw(c.vrm1 ? testing::MakeSampleAvatarVrm1() : test::SampleBytes());
    c.edit(m);
    const VrmInspection r = InspectVrm(test::WriteGlb(m));
    ASSERT_TRUE(r.loads) << r.error;
    // The sizes must agree before the loop below indexes both lists.
    ASSERT_EQ(r.setup_notes.size(), c.notes.size()) << FormatVrmInspection(r);
    const std::string text = FormatVrmInspection(r);
    if (c.notes.empty()) {
      EXPECT_NE(text.find("\nset-up skips: none\n"), std::string::npos) << text;
    }
    for (size_t i = 0; i < c.notes.size(); ++i) {
      // A search that starts backwards from position 0 can match only there, so this tests that
      // the note begins with the expected words and leaves open what follows them.
      EXPECT_EQ(r.setup_notes[i].rfind(c.notes[i], 0), 0u) << r.setup_notes[i];
      // Expects the note directly below the heading, which holds for the first note only. A case
      // with more than one would need another check for the rest.
      EXPECT_NE(text.find("set-up skips:\n  " + c.notes[i]), std::string::npos) << text;
    }
  }
}

TEST(VrmInspect, AFileThatRequiresTheExtensionsVeltoReadsLoads) {
  for (const std::vector<std::string>& required :
       {std::vector<std::string>{"VRM"},
        {"KHR_materials_unlit", "VRM"},
        {"VRMC_vrm", "VRMC_springBone", "VRMC_node_constraint"}}) {
    // The first name decides which sample is used, so a VRM 1.0 list has to begin with "VRMC_vrm".
    tinygltf::Model m = test::LoadRaw(
        required.front() == "VRMC_vrm" ? testing::MakeSampleAvatarVrm1() : test::SampleBytes());
    // glTF asks a loader to refuse a file that requires an extension it does not support, so each
    // name listed here must be known to the loading code.
    m.extensionsRequired = required;
    const std::vector<uint8_t> bytes = test::WriteGlb(m);
    const VrmInspection r = InspectVrm(bytes);
    EXPECT_TRUE(r.loads) << required.front() << ": " << r.error;
    // The inspection gives a failure in its result whereas ParseVrm throws, so both are run on the
    // same bytes to see that they agree.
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

// A glTF binary cut short says so, once: it is still a glTF binary.
TEST(VrmInspect, ACutFileGivesTheCutAsItsOneReason) {
  // The lengths sit on the borders of the format. 12 bytes are just the file header, 19 are one
  // short of that header and the first chunk's 8-byte header, and the last length lacks a single
  // byte, which shows only against the total length given in the header.
  const std::vector<uint8_t>& whole = test::SampleBytes();
  for (const size_t keep :
       {size_t(12), size_t(19), size_t(200), whole.size() / 2, whole.size() - 1}) {
    SCOPED_TRACE(keep);
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(keep));
    const VrmInspection r = InspectVrm(cut);
    EXPECT_FALSE(r.loads);
    EXPECT_EQ(r.format, "glTF binary");
    const std::string text = FormatVrmInspection(r);
    EXPECT_NE(text.find("reason: truncated"), std::string::npos) << text;
    EXPECT_EQ(text.find("not a glTF binary"), std::string::npos) << text;
  }
  // Short of a whole header it is none.
  const std::vector<uint8_t> magic(whole.begin(), whole.begin() + 8);
  // Eight bytes hold the magic and the version but not the total length, so there is nothing yet
  // to measure a cut against.
  EXPECT_EQ(InspectVrm(magic).format, "not a glTF binary");
}

TEST(VrmInspect, ImageThatDoesNotDecodeMeansNoLoad) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  // Cut the second PNG's view to its first 40 bytes: a truncated picture.
  m.bufferViews[size_t(m.images[1].bufferView)].byteLength = 40;
  const VrmInspection r = InspectVrm(test::WriteGlb(m));
  EXPECT_FALSE(r.loads);
  // Only the picture is broken, so the rest of the file can still be described.
  EXPECT_TRUE(r.has_details);
  EXPECT_NE(r.error.find("images[1]"), std::string::npos) << r.error;
}

// A transform the load refuses is reported as the reason, not printed as
// NaN bone positions.
TEST(VrmInspect, ATransformPastFloatIsTheReasonItWouldNotLoad) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  // 1e39 fits the double that tinygltf keeps, so it survives the writing and reading of the file,
  // but it is past the largest float, about 3.4e38, and would become infinite once narrowed.
  m.nodes[size_t(test::NodeIndex(m, "Hips"))].scale = {1e39, 1e39, 1e39};
  const VrmInspection r = InspectVrm(test::WriteGlb(m));
  EXPECT_FALSE(r.loads);
  const std::string text = FormatVrmInspection(r);
  EXPECT_NE(text.find("nodes[1].scale: holds 1e+39, which is not a finite float"),
            std::string::npos)
      << text;
  // These search the whole text, so a node, bone or material name containing "nan" or "inf" would
  // fail them too.
  EXPECT_EQ(text.find("nan"), std::string::npos) << text;
  EXPECT_EQ(text.find("inf"), std::string::npos) << text;
}

}  // namespace
}  // namespace velto
