// VRM 1.0 avatars through LoadVrm: the sample in both versions, broken
// variants of the VRM 1.0 one, and the optional chest and neck.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "avatar/avatar_fixture.h"
#include "math/quaternion.h"
#include "platform/anim/rig.h"
#include "platform/scene/material.h"
#include "platform/scene/render_data.h"
#include "settings/settings.h"
#include "view/hair_color_changer.h"
#include "vrm/vrm_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;
using tinygltf::Value;
using velto::HumanBone;
using velto_test::AvatarTest;

// Built on the first call and kept for the whole run. Callers share these bytes, so each edit
// works on a model parsed from them or on a copy of the text.
const Bytes& Sample1() {
  static const Bytes bytes = velto::testing::MakeSampleAvatarVrm1();
  return bytes;
}

// The VRM 1.0 sample with an edit of its glTF model or of its VRMC_vrm.
Bytes Edited(const std::function<void(tinygltf::Model&)>& edit) {
  tinygltf::Model m = velto::test::LoadRaw(Sample1());
  edit(m);
  return velto::test::WriteGlb(m);
}
Bytes EditedVrm(const std::function<void(Value::Object&)>& edit) {
  return Edited([&](tinygltf::Model& m) {
    Value::Object vrm = velto::test::ObjectOf(m.extensions["VRMC_vrm"]);
    edit(vrm);
    // vrm is a copy of the extension's object, so the edit would be lost without storing it back.
    m.extensions["VRMC_vrm"] = Value(vrm);
  });
}
// One member of a nested object, edited in place.
void EditMember(Value::Object& o, const std::vector<std::string>& path,
                const std::function<void(Value::Object&)>& edit) {
  // The path is used up, so o itself is the object to edit.
  if (path.empty()) {
    edit(o);
    return;
  }
  // Each level is copied, edited and stored back as the recursion returns. For {"humanoid",
  // "humanBones"} the bones are edited first, then put back into humanoid, and humanoid last into
  // the outer object. Leaving out one store would drop all changes below it.
  Value::Object inner = velto::test::ObjectOf(o[path[0]]);
  EditMember(inner, {path.begin() + 1, path.end()}, edit);
  o[path[0]] = Value(inner);
}
// The edit gets the map from bone name to entry, so a case can replace, copy or erase a bone and
// leave the others alone.
void EditBones(Value::Object& vrm, const std::function<void(Value::Object&)>& edit) {
  EditMember(vrm, {"humanoid", "humanBones"}, edit);
}
void EditPreset(Value::Object& vrm, const std::string& name,
                const std::function<void(Value::Object&)>& edit) {
  EditMember(vrm, {"expressions", "preset", name}, edit);
}
// The shape of a humanBones entry: Node(500) gives {"node": 500}.
Value Node(int n) { return Value(Value::Object{{"node", Value(n)}}); }

// The JSON chunk's text edited, the chunks packed again.
Bytes WithJson(const std::function<void(std::string&)>& edit) {
  return velto::test::WithEditedJson(Sample1(), edit);
}

// One row of the case table. make runs inside the test, so no file is built while the table is
// initialised. name becomes both the file name and part of the test name, so it must be unique and
// made of letters, digits or underscores.
struct BrokenVrm1 {
  const char* name;
  std::function<Bytes()> make;
  bool loads;           // with a warning in the log; else refused with status 0
  const char* message;  // part of the refusal, or of the warning
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const BrokenVrm1& c, std::ostream* os) { *os << c.name; }

// The rows that load are those with a fallback: drop the bind, read the option as none, or prefer
// VRM 1.0. The other rows must be refused, and their messages name the faulty place closely enough
// to tell one refusal from another.
const BrokenVrm1 kBroken[] = {
    {"HumanBoneNodeOutOfRange",
     [] {
       return EditedVrm(
           [](Value::Object& v) { EditBones(v, [](auto& b) { b["hips"] = Node(500); }); });
     },
     false, "VRMC_vrm.humanoid.humanBones.hips.node: index 500 out of range (74 nodes)"},
    // A key twice: JSON readers would each keep another of the two.
    {"BoneListedTwice",
     [] {
       // A parsed object holds each key once, so the second "hips" has to be spliced into the
       // text.
       return WithJson([](std::string& json) {
         // The searched text is 14 characters long, so at lands just after the opening brace and
         // the new entry comes before the existing ones. The search relies on JSON written without
         // spaces.
         const size_t at = json.find("\"humanBones\":{") + 14;
         json.insert(at, "\"hips\":{\"node\":3},");
       });
     },
     false, "the key \"hips\" twice in one object"},
    {"OneNodeForTwoBones",
     [] {
       // The spine gets a copy of the hips' entry, so both bones name the same node.
       return EditedVrm(
           [](Value::Object& v) { EditBones(v, [](auto& b) { b["spine"] = Value(b["hips"]); }); });
     },
     false, "is already the humanoid bone \"hips\""},
    {"RequiredBoneMissing",
     [] {
       return EditedVrm(
           [](Value::Object& v) { EditBones(v, [](auto& b) { b.erase("leftHand"); }); });
     },
     false, "missing required humanoid bone \"leftHand\""},
    {"BindNodeOutOfRange",
     [] {
       return EditedVrm([](Value::Object& v) {
         EditPreset(v, "happy", [](auto& e) {
           // The whole list is replaced by one bind, which is why the message names element 0.
           e["morphTargetBinds"] = Value(Value::Array{Value(
               Value::Object{{"node", Value(900)}, {"index", Value(0)}, {"weight", Value(1.0)}})});
         });
       });
     },
     false, "VRMC_vrm.expressions.preset.happy.morphTargetBinds[0].node: index 900 out of range"},
    {"BindToAMissingMorph",
     [] {
       return EditedVrm([](Value::Object& v) {
         EditPreset(v, "happy", [](auto& e) {
           // Only the morph index changes. The bind keeps its node, which has a mesh, so the check
           // gets as far as the morph targets: with 18 of them, 0 to 17 are valid and 99 is not.
           Value::Array binds = velto::test::ArrayOf(e["morphTargetBinds"]);
           Value::Object b = velto::test::ObjectOf(binds[0]);
           b["index"] = Value(99);
           binds[0] = Value(b);
           e["morphTargetBinds"] = Value(binds);
         });
       });
     },
     false, "morphTargetBinds[0].index: morph target 99 out of range (mesh \"Face\" has 18)"},
    // Other loaders skip a bind whose node lost its mesh.
    {"BindToANodeWithoutMesh",
     [] {
       return EditedVrm([](Value::Object& v) {
         EditPreset(v, "happy", [](auto& e) {
           // Node 1 is within the 74 nodes, so the bind passes the range check and fails only for
           // want of a mesh.
           e["morphTargetBinds"] = Value(Value::Array{Value(
               Value::Object{{"node", Value(1)}, {"index", Value(0)}, {"weight", Value(1.0)}})});
         });
       });
     },
     true, "happy.morphTargetBinds[0].node: node 1 \"Hips\" has no mesh; the bind is dropped"},
    // Other loaders read an option they do not know as its default.
    {"UnknownOverride",
     [] {
       return EditedVrm([](Value::Object& v) {
         EditPreset(v, "happy",
                    [](auto& e) { e["overrideBlink"] = Value(std::string("sometimes")); });
       });
     },
     true, "happy.overrideBlink: \"sometimes\" is not none, block or blend; read as none"},
    {"MToonTextureOutOfRange",
     [] {
       return Edited([](tinygltf::Model& m) {
         // The extension is copied, changed and stored back, so the material keeps its other MToon
         // values. With two textures the valid indices are 0 and 1.
         Value::Object x = velto::test::ObjectOf(m.materials[0].extensions["VRMC_materials_mtoon"]);
         x["shadeMultiplyTexture"] = Value(Value::Object{{"index", Value(40)}});
         m.materials[0].extensions["VRMC_materials_mtoon"] = Value(x);
       });
     },
     false,
     "materials[0].extensions.VRMC_materials_mtoon.shadeMultiplyTexture.index: index 40 out of "
     "range (2 textures)"},
    // Other loaders take the newer extension of the two.
    {"BothVrmExtensions",
     [] {
       tinygltf::Model old = velto::test::LoadRaw(velto::testing::MakeSampleAvatar());
       // Capturing old by reference is enough, because Edited runs the edit before it returns.
       return Edited([&old](tinygltf::Model& m) {
         m.extensions["VRM"] = old.extensions["VRM"];
         m.extensionsUsed.push_back("VRM");
       });
     },
     true, "the file has both VRM extensions: it is read as VRM 1.0 (VRMC_vrm)"},
};

class BrokenVrm1File : public AvatarTest, public ::testing::WithParamInterface<BrokenVrm1> {};

TEST_P(BrokenVrm1File, IsRefusedOrLoadsWithAWarning) {
  const BrokenVrm1& c = GetParam();
  // A good avatar comes first, so that a refusal can be seen to keep it and a success to replace
  // it.
  Load(SamplePath());
  velto::GameObject* previous = Avatar();
  ASSERT_TRUE(previous);
  // The first load's own event and log lines must not count towards the case.
  recorded.events.clear();
  log.Clear();
  Load(WriteFile(std::string(c.name) + ".vrm", c.make()));
  // Each load reports exactly once, whether it succeeds or fails.
  ASSERT_EQ(recorded.events.size(), 1u);
  if (c.loads) {
    EXPECT_EQ(recorded.events[0], "vrm 1 success");
    EXPECT_NE(Avatar(), previous);
    const auto lines = log.infos();
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&c](const std::string& l) {
      // rfind with position 0 matches only at the start, so this is a prefix test; the message may
      // stand anywhere after it.
      return l.rfind("VRM warning: ", 0) == 0 && l.find(c.message) != std::string::npos;
    })) << c.message;
    EXPECT_TRUE(log.errors().empty());
  } else {
    EXPECT_EQ(recorded.events[0].rfind("vrm 0 failed, ", 0), 0u) << recorded.events[0];
    EXPECT_NE(recorded.events[0].find(c.message), std::string::npos) << recorded.events[0];
    EXPECT_EQ(Avatar(), previous);
    // Keeping the pointer is not enough: the previous avatar must also still be shown.
    EXPECT_TRUE(Avatar()->activeInHierarchy());
  }
}

// The generator names each test after its row, such as
// Cases/BrokenVrm1File.IsRefusedOrLoadsWithAWarning/BoneListedTwice, so one case can be picked
// with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenVrm1File, ::testing::ValuesIn(kBroken),
                         [](const auto& info) { return std::string(info.param.name); });

// The VRM 1.0 sample, loaded: hair colour, outlines and the head's height
// work as on the VRM 0.x one.
TEST_F(AvatarTest, TheVrm1SampleTakesTheHairColourAndLosesItsOutlines) {
  Load(WriteFile("sample1.vrm", Sample1()));
  ASSERT_EQ(recorded.events, std::vector<std::string>{"vrm 1 success"});
  auto* head = controller->anim->GetBoneTransform(HumanBone::head);
  // The avatar is placed so that its head is level with the camera.
  EXPECT_NEAR(head->position().y, SDKVelto::Settings::CameraPosition().y, 1e-4f);
  size_t outlined = 0, hair = 0;
  for (auto* r : Avatar()->GetComponentsInChildren<velto::Renderer>()) {
    for (const auto& m : r->materials()) {
      EXPECT_TRUE(velto::IsMToonShader(m->shader())) << m->name;
      outlined += m->HasProperty("_OutlineWidth");
      EXPECT_FALSE(m->params.HasOutline()) << r->name() << " " << m->name;
    }
  }
  // Without a material that has an outline width, the outline check above would prove nothing.
  EXPECT_GT(outlined, 0u);
  // Drawn as the sRGB colour the host means, as on a VRM 0.x avatar.
  HairColorChanger::setColor(Avatar(), {0.5f, 0, 1, 1});
  for (auto* r : Avatar()->GetComponentsInChildren<velto::SkinnedMeshRenderer>()) {
    for (const auto& m : r->materials()) {
      const bool is_hair = r->name().find("Hair") != std::string::npos;
      hair += is_hair;
      const velto::Vector4 c = m->params.baseColor;
      // 0.5 in sRGB is ((0.5 + 0.055) / 1.055)^2.4, about 0.21404, in linear light. 0 and 1 map to
      // themselves, so they are compared exactly.
      const bool tinted = std::abs(c.x - 0.21404f) < 1e-5f && c.y == 0 && c.z == 1;
      // Checks both directions: hair is tinted, and nothing else is.
      EXPECT_EQ(tinted, is_hair) << r->name();
      if (is_hair) {
        // The property keeps the sRGB value as given; only baseColor holds the linear one.
        EXPECT_EQ(m->GetColor("_Color"), velto::Vector4(0.5f, 0, 1, 1));
      }
    }
  }
  EXPECT_GT(hair, 0u);
}

// Returns the first constraint whose object's name contains name, or null when there is none, so
// callers assert the result before using it.
velto::MultiRotation* HeadConstraint(velto::GameObject* avatar, const std::string& name) {
  for (auto* c : avatar->GetComponentsInChildren<velto::MultiRotation>()) {
    if (c->gameObject()->name().find(name) != std::string::npos) return c;
  }
  return nullptr;
}

// VRM 1.0 makes chest and neck optional: without a chest the spine takes
// its share of the head's turn; without a neck the head turns alone.
TEST_F(AvatarTest, WithoutChestTheSpineFollowsTheHeadAndWithoutNeckNothingDoes) {
  const Bytes no_chest = EditedVrm([](Value::Object& v) {
    // Both chest bones go, leaving the spine to stand in for them.
    EditBones(v, [](auto& b) {
      b.erase("chest");
      b.erase("upperChest");
    });
  });
  Load(WriteFile("no_chest.vrm", no_chest));
  ASSERT_EQ(recorded.events, std::vector<std::string>{"vrm 1 success"});
  velto::Transform* spine = controller->anim->GetBoneTransform(HumanBone::spine);
  EXPECT_FALSE(controller->anim->HasBone(HumanBone::chest));
  velto::MultiRotation* chest = HeadConstraint(Avatar(), "Chest Constraint");
  ASSERT_TRUE(chest);
  EXPECT_EQ(chest->constrainedObject.get(), spine);
  // A head turn of 40 degrees about y turns the spine by a quarter of it.
  Rig()->Transforms().Find(HumanBone::head)->rotation = {0, 40, 0};
  // Evaluates the rigs directly instead of running a whole frame, so they read the head rotation
  // just set.
  velto::EvaluateRigs(runtime->scene(), runtime->FixedDeltaTime());
  EXPECT_NEAR(velto::ToEuler(spine->localRotation()).y, 10, 0.5f);

  // Otherwise the first load's event would still be in the list compared below.
  recorded.events.clear();
  const Bytes no_neck =
      EditedVrm([](Value::Object& v) { EditBones(v, [](auto& b) { b.erase("neck"); }); });
  Load(WriteFile("no_neck.vrm", no_neck));
  ASSERT_EQ(recorded.events, std::vector<std::string>{"vrm 1 success"});
  velto::MultiRotation* neck = HeadConstraint(Avatar(), "Neck Constraint");
  ASSERT_TRUE(neck);
  // The constraint is still created but has no bone to turn.
  EXPECT_EQ(neck->constrainedObject.get(), nullptr);
  Rig()->Transforms().Find(HumanBone::head)->rotation = {0, 40, 0};
  velto::EvaluateRigs(runtime->scene(), runtime->FixedDeltaTime());
  velto::Transform* head = controller->anim->GetBoneTransform(HumanBone::head);
  // With no neck to take a share, the head's local rotation holds the full 40 degrees.
  EXPECT_NEAR(velto::ToEuler(head->localRotation()).y, 40, 0.01f);
}

}  // namespace
