// Broken variants of the sample avatar, each refused with a message that
// names the problem, and never a crash (run these under the asan preset).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/base/error.h"
#include "platform/vrm/vrm_document.h"
#include "platform/vrm/vrm_import.h"
#include "vrm_test_util.h"

namespace velto {
namespace {

using Bytes = std::vector<uint8_t>;
using tinygltf::Value;

// Copies four bytes out with memcpy, so the offset need not be aligned. There is no bounds check:
// at + 4 must not exceed b.size(). The bytes are read in the host's order, which equals glTF's
// little-endian order only on a little-endian machine.
uint32_t U32(const Bytes& b, size_t at) {
  uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
// Overwrites in place and keeps the file's size, so a changed length field disagrees with the
// bytes that are really there.
void SetU32(Bytes& b, size_t at, uint32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Edits of the file's bytes.
Bytes Truncated(size_t keep) {
  Bytes b = test::SampleBytes();
  // The min keeps resize from growing the file with zero bytes when keep is larger than the
  // sample.
  b.resize(std::min(keep, b.size()));
  return b;
}
Bytes WithU32(size_t at, uint32_t v) {
  Bytes b = test::SampleBytes();
  // Only this one field changes. The other lengths and the data stay valid, so the refusal can
  // only come from the field at this offset.
  SetU32(b, at, v);
  return b;
}
// Offset of the binary chunk's length field; its type follows 4 bytes later. The file header takes
// 12 bytes and the JSON chunk's own header 8, with the JSON length at offset 12. A JSON chunk of
// 1000 bytes puts the binary chunk at 1020.
size_t BinChunkAt() { return 20 + U32(test::SampleBytes(), 12); }

// An edit of the JSON chunk's text, the chunks packed again.
Bytes WithJson(const std::function<void(std::string&)>& edit) {
  // Editing the text reaches files that a parsed model cannot express, such as an object holding
  // the same key twice.
  return test::WithEditedJson(test::SampleBytes(), edit);
}

// Edits of the glTF model, written back with tinygltf.
Bytes Edited(const std::function<void(tinygltf::Model&)>& edit) {
  // The model is loaded again for each call, so one case's edit cannot leak into the next.
  // WriteGlb builds the container anew, so an edit here breaks the content and not the chunk
  // lengths.
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  edit(m);
  return test::WriteGlb(m);
}

void EditVrm(tinygltf::Model& m, const std::function<void(Value::Object&)>& edit) {
  // This is a copy, so the edited object has to be stored back below. The same holds one level
  // down: an edit that changes a nested object or array must assign it back to its parent.
  Value::Object vrm = test::ObjectOf(m.extensions["VRM"]);
  edit(vrm);
  m.extensions["VRM"] = Value(vrm);
}

// Byte offset in the buffer of an accessor's first element.
size_t DataOffset(const tinygltf::Model& m, int accessor) {
  // The accessor needs a buffer view of its own. A bufferView of -1, as tinygltf gives for none,
  // would turn into a huge index on the next line.
  const tinygltf::Accessor& a = m.accessors[size_t(accessor)];
  return m.bufferViews[size_t(a.bufferView)].byteOffset + a.byteOffset;
}

// The buffer claims 8 bytes more than the binary chunk holds.
Bytes BufferLongerThanBinChunk() {
  // Growing the data first makes the writer put the larger byteLength into the JSON. The last 8
  // bytes are then cut from the finished file, which leaves the JSON claiming more than is there.
  Bytes b =
      Edited([](tinygltf::Model& m) { m.buffers[0].data.resize(m.buffers[0].data.size() + 8); });
  // Computed from this file and not with BinChunkAt, because the rewritten JSON may differ in
  // length from the sample's.
  const size_t bin = 20 + U32(b, 12);
  // The chunk's length and the whole file's length at offset 8 both drop by 8 to match the cut.
  // The container stays consistent, and only buffers[0].byteLength is left wrong.
  SetU32(b, bin, U32(b, bin) - 8);
  SetU32(b, 8, U32(b, 8) - 8);
  b.resize(b.size() - 8);
  return b;
}

// Sets a property of every node that a humanoid bone maps.
void EditBones(tinygltf::Model& m, const std::function<void(tinygltf::Node&)>& edit) {
  // Marks the nodes already edited, so a node that several bones map gets the edit once.
  std::vector<bool> done(m.nodes.size(), false);
  auto each = [&](const Value& bone) {
    const int node = bone.Get("node").GetNumberAsInt();
    if (!done[size_t(node)]) edit(m.nodes[size_t(node)]);
    done[size_t(node)] = true;
  };
  // The two formats store the map differently. VRM 1.0 has an object keyed by bone name, while VRM
  // 0.x has an array whose entries each carry a node.
  if (m.extensions.count("VRMC_vrm")) {
    const Value& bones = m.extensions["VRMC_vrm"].Get("humanoid").Get("humanBones");
    for (const std::string& key : bones.Keys()) each(bones.Get(key));
  } else {
    for (const Value& b : test::ArrayOf(m.extensions["VRM"].Get("humanoid").Get("humanBones"))) {
      each(b);
    }
  }
}

Bytes EditedVrm1(const std::function<void(tinygltf::Model&)>& edit) {
  // Generated at the first call and kept for later ones. Each call still parses its own model from
  // it, so edits do not add up.
  static const Bytes sample = testing::MakeSampleAvatarVrm1();
  tinygltf::Model m = test::LoadRaw(sample);
  edit(m);
  return test::WriteGlb(m);
}

// The reference points into m.nodes and is valid only until that vector grows.
tinygltf::Node& Hips(tinygltf::Model& m) { return m.nodes[size_t(test::NodeIndex(m, "Hips"))]; }
// A plain function pointer, so only lambdas without captures can be passed.
Bytes WithHips(void (*edit)(tinygltf::Node&)) {
  return Edited([&](tinygltf::Model& m) { edit(Hips(m)); });
}

// One broken file and the text its refusal must contain. The file is built by a function and not
// stored, so the sample is not generated while static objects are still being initialised, and
// each test builds the bytes for itself.
struct BrokenCase {
  // Becomes part of the test's name, so it must be unique in the table and hold only letters,
  // digits and underscores.
  const char* name;
  std::function<Bytes()> make;
  const char* message;  // a part of the expected failure message
};

// The cases go roughly from the outside in: the container's header and chunks, the JSON text,
// buffers and accessors, meshes and nodes, extensions, the VRM data, and last the transforms. A
// case has to pass the checks that come before its own, so each edit leaves the rest of the file
// intact.
const BrokenCase kCases[] = {
    {"Empty", [] { return Bytes{}; }, "not a glTF binary: the file is only 0 bytes"},
    {"NotGltf", [] { return Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}; },
     "bad magic"},
    {"GltfJsonText",
     [] {
       // This text lacks the binary magic just as NotGltf does, yet it must get a message of its
       // own.
       const std::string s = R"({"asset":{"version":"2.0"}})";
       return Bytes(s.begin(), s.end());
     },
     "glTF JSON (.gltf) file"},
    {"TruncatedInHeader", [] { return Truncated(10); }, "only 10 bytes"},
    {"TruncatedInJson", [] { return Truncated(200); }, "truncated file: the header gives a length"},
    {"TruncatedInBinHeader", [] { return Truncated(BinChunkAt() + 4); }, "truncated file"},
    {"TruncatedInBin", [] { return Truncated(test::SampleBytes().size() - 1000); },
     "truncated file"},
    {"FlippedMagic", [] { return WithU32(0, 0x46546C68); }, "bad magic"},
    {"WrongVersion", [] { return WithU32(4, 3); }, "version 3 is not supported"},
    {"HeaderLengthTooSmall", [] { return WithU32(8, 16); }, "no room for the JSON chunk"},
    {"JsonChunkLengthPastEnd", [] { return WithU32(12, 0x7FFFFFF0); },
     "JSON chunk's length of 2147483632 bytes runs past the end"},
    {"FirstChunkNotJson", [] { return WithU32(16, 0x004E4942); }, "first chunk"},
    {"BinChunkLengthPastEnd", [] { return WithU32(BinChunkAt(), 0x7FFFFFF0); },
     "binary chunk's length of 2147483632 bytes runs past the end"},
    {"BinChunkWrongType", [] { return WithU32(BinChunkAt() + 4, 0x12345678); },
     "second chunk of the glTF binary is not the binary"},
    {"JsonSyntax",
     [] {
       Bytes b = test::SampleBytes();
       // Offset 20 holds the opening brace of the JSON text. Replacing one byte keeps every length
       // right, so the chunks are still found and only the JSON parser can object.
       b[20] = '[';
       return b;
     },
     "not valid JSON"},
    {"DuplicateKey",
     [] {
       return WithJson([](std::string& json) {
         // Inserting directly before the first occurrence puts the second key in the same object,
         // giving "byteLength":1,"byteLength":N. The same key in different objects is normal and
         // would prove nothing.
         const size_t at = json.find("\"byteLength\"");
         json.insert(at, "\"byteLength\":1,");
       });
     },
     "the key \"byteLength\" twice in one object"},
    {"AccessorBufferViewOutOfRange",
     [] { return Edited([](tinygltf::Model& m) { m.accessors[3].bufferView = 9999; }); },
     "accessors[3].bufferView: index 9999 out of range"},
    {"AccessorPastItsView",
     [] { return Edited([](tinygltf::Model& m) { m.accessors[1].count += 1; }); },
     "run past the end of bufferViews"},
    {"HugeCount",
     [] { return Edited([](tinygltf::Model& m) { m.accessors[1].count = 4000000000u; }); },
     "accessors[1].count: 4000000000, over the limit"},
    {"BufferViewPastBuffer",
     [] { return Edited([](tinygltf::Model& m) { m.bufferViews[2].byteLength = 1u << 30; }); },
     "bufferViews[2]: bytes"},
    {"BufferLengthPastBinChunk", BufferLongerThanBinChunk, "buffers[0].byteLength: "},
    {"ExternalBufferUri",
     [] {
       return WithJson([](std::string& json) {
         // The searched text is 11 characters long, so this is the place just after the bracket.
         // The inserted entry becomes buffers[0], which the message names, and the sample's own
         // buffer moves to index 1.
         const size_t at = json.find("\"buffers\":[") + 11;
         json.insert(at, R"({"byteLength":16,"uri":"../../etc/passwd"},)");
       });
     },
     "buffers[0].uri: external URI \"../../etc/passwd\" refused: a .vrm file must be "
     "self-contained"},
    {"DataUriBuffer",
     [] {
       return Edited([](tinygltf::Model& m) {
         tinygltf::Buffer b;
         b.data.resize(16);
         m.buffers.push_back(b);  // tinygltf writes a second buffer as a data URI
       });
     },
     "buffers[1].uri: embedded data URIs are not supported"},
    {"ExternalImageUri",
     [] {
       return Edited([](tinygltf::Model& m) {
         // Without a buffer view the image is described by its uri alone.
         m.images[0].bufferView = -1;
         m.images[0].uri = "$(touch /tmp/pwned).png";
       });
     },
     "images[0].uri: external URI"},
    {"ImageBufferViewOutOfRange",
     [] { return Edited([](tinygltf::Model& m) { m.images[1].bufferView = 5000; }); },
     "images[1].bufferView: index 5000 out of range"},
    {"IndexPastVertexCount",
     [] {
       return Edited([](tinygltf::Model& m) {
         // Adding 4 bytes skips two 16-bit indices, so the third corner of the first triangle is
         // overwritten.
         const int idx = m.meshes[0].primitives[0].indices;
         const uint16_t bad = 65000;  // the sample's indices are 16-bit
         std::memcpy(m.buffers[0].data.data() + DataOffset(m, idx) + 4, &bad, 2);
       });
     },
     "meshes[0].primitives[0].indices: vertex index 65000 out of range"},
    {"JointPastSkin",
     [] {
       return Edited([](tinygltf::Model& m) {
         // The first byte of JOINTS_0 is the first joint of the first vertex. The skin has 68
         // joints, so 100 fits the byte but lies outside the skin.
         const int j = m.meshes[0].primitives[0].attributes.at("JOINTS_0");
         const uint8_t bad = 100;  // the sample's joints are bytes
         std::memcpy(m.buffers[0].data.data() + DataOffset(m, j), &bad, 1);
       });
     },
     "joint index 100 out of range for skins[0] (68 joints)"},
    {"SparseOutsideItsView",
     [] {
       return Edited([](tinygltf::Model& m) {
         tinygltf::Accessor& a = m.accessors[m.meshes[1].primitives[0].targets[2].at("POSITION")];
         a.sparse.isSparse = true;
         // The count is small and the component type valid, so the offset alone is at fault: 1 <<
         // 28 is the 268435456 in the message, far past the end of the view.
         a.sparse.count = 4;
         a.sparse.indices.bufferView = 0;
         a.sparse.indices.byteOffset = 1 << 28;
         a.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
         a.sparse.values.bufferView = 0;
         a.sparse.values.byteOffset = 0;
       });
     },
     ".sparse.indices: bytes 268435456"},
    {"MaterialTextureOutOfRange",
     [] {
       return Edited([](tinygltf::Model& m) {
         m.materials[0].pbrMetallicRoughness.baseColorTexture.index = 50;
       });
     },
     "materials[0].pbrMetallicRoughness.baseColorTexture.index: index 50 out of range"},
    {"PrimitiveMaterialOutOfRange",
     [] { return Edited([](tinygltf::Model& m) { m.meshes[2].primitives[0].material = 70; }); },
     "meshes[2].primitives[0].material: index 70 out of range (17 materials)"},
    {"NodeMeshOutOfRange",
     [] { return Edited([](tinygltf::Model& m) { m.nodes.back().mesh = 3; }); },
     ".mesh: index 3 out of range (3 meshes)"},
    {"NodeCycle",
     [] {
       return Edited([](tinygltf::Model& m) {
         // Node 0 is above Head in the tree, so this closes a loop. It has no parent until now,
         // which means that a check for two parents would not catch it.
         m.nodes[size_t(test::NodeIndex(m, "Head"))].children.push_back(0);
       });
     },
     "the node hierarchy has a cycle"},
    {"TwoParents",
     [] {
       return Edited([](tinygltf::Model& m) {
         // LeftEye already hangs under the head. Node 0 as another parent makes no loop, so this
         // is a separate check from NodeCycle.
         m.nodes[0].children.push_back(test::NodeIndex(m, "LeftEye"));
       });
     },
     "already has the parent"},
    {"DeepJson",
     [] {
       return Edited([](tinygltf::Model& m) {
         Value v(1);
         // Each pass wraps the value in one more array, giving 200 levels where 64 are allowed.
         // The extras hold no data the loader needs, so the depth is checked even there.
         for (int i = 0; i < 200; ++i) v = Value(Value::Array{v});
         m.nodes[0].extras = v;
       });
     },
     "nested deeper than 64 levels"},
    {"RequiredUnknownExtension",
     [] {
       return Edited([](tinygltf::Model& m) {
         m.extensionsRequired.push_back("KHR_draco_mesh_compression");
       });
     },
     "requires the glTF extension KHR_draco_mesh_compression"},
    {"RequiredUnknownExtensionAfterVrm",
     [] {
       return Edited([](tinygltf::Model& m) {
         // The first two entries must be passed over and the third still found, so the check may
         // not stop at the first name it knows.
         m.extensionsRequired = {"VRM", "KHR_texture_transform", "KHR_draco_mesh_compression"};
       });
     },
     "requires the glTF extension KHR_draco_mesh_compression, which velto does not support"},
    {"NoVrmExtension", [] { return Edited([](tinygltf::Model& m) { m.extensions.erase("VRM"); }); },
     "not a VRM avatar: this glTF file has no VRM extension"},
    {"VrmExtensionNotAnObject",
     [] { return Edited([](tinygltf::Model& m) { m.extensions["VRM"] = Value(5); }); },
     "extensions.VRM: not an object"},
    {"VrmcVrmExtensionNotAnObject",
     [] { return EditedVrm1([](tinygltf::Model& m) { m.extensions["VRMC_vrm"] = Value(true); }); },
     "extensions.VRMC_vrm: not an object"},
    {"MissingRequiredBone",
     [] {
       return Edited([](tinygltf::Model& m) {
         EditVrm(m, [](Value::Object& vrm) {
           Value::Object h = test::ObjectOf(vrm["humanoid"]);
           Value::Array out;
           for (const Value& b : test::ArrayOf(h["humanBones"])) {
             // Copies all entries but one, so the other required bones stay mapped and the message
             // has a single bone to name.
             if (b.Get("bone").Get<std::string>() != "leftUpperArm") out.push_back(b);
           }
           // The inner value goes back first and the outer one after it, since h is a copy of the
           // humanoid object.
           h["humanBones"] = Value(out);
           vrm["humanoid"] = Value(h);
         });
       });
     },
     "missing required humanoid bone \"leftUpperArm\""},
    {"NoHumanoid",
     [] {
       return Edited([](tinygltf::Model& m) {
         // With the whole object gone all required bones are missing at once. The expected text
         // shows the start of that list.
         EditVrm(m, [](Value::Object& vrm) { vrm.erase("humanoid"); });
       });
     },
     "missing required humanoid bones \"hips\", \"spine\""},
    {"HumanBoneNodeOutOfRange",
     [] {
       return Edited([](tinygltf::Model& m) {
         EditVrm(m, [](Value::Object& vrm) {
           Value::Object h = test::ObjectOf(vrm["humanoid"]);
           Value::Array bones = test::ArrayOf(h["humanBones"]);
           // Replaces the first entry whole, whatever bone it held, and leaves its place in the
           // array, which the message gives as humanBones[0].
           bones[0] =
               Value(Value::Object{{"bone", Value(std::string("hips"))}, {"node", Value(500)}});
           h["humanBones"] = Value(bones);
           vrm["humanoid"] = Value(h);
         });
       });
     },
     "VRM.humanoid.humanBones[0].node: index 500 out of range"},
    {"BlendShapeMorphOutOfRange",
     [] {
       return Edited([](tinygltf::Model& m) {
         EditVrm(m, [](Value::Object& vrm) {
           Value::Object master = test::ObjectOf(vrm["blendShapeMaster"]);
           Value::Array groups = test::ArrayOf(master["blendShapeGroups"]);
           Value::Object g = test::ObjectOf(groups[2]);
           // Mesh 1 is valid, so only the morph index can be refused: 99, where the mesh has 18
           // targets. The group's other binds are dropped.
           g["binds"] = Value(Value::Array{Value(
               Value::Object{{"mesh", Value(1)}, {"index", Value(99)}, {"weight", Value(100.0)}})});
           groups[2] = Value(g);
           master["blendShapeGroups"] = Value(groups);
           vrm["blendShapeMaster"] = Value(master);
         });
       });
     },
     "blendShapeGroups[2].binds[0].index: morph target 99 out of range (mesh \"Face\" has 18)"},
    {"MaterialPropertyTextureOutOfRange",
     [] {
       return Edited([](tinygltf::Model& m) {
         EditVrm(m, [](Value::Object& vrm) {
           Value::Array props = test::ArrayOf(vrm["materialProperties"]);
           Value::Object p = test::ObjectOf(props[0]);
           // Replaces all the texture properties, so _MainTex is the only index left to check.
           p["textureProperties"] = Value(Value::Object{{"_MainTex", Value(12)}});
           props[0] = Value(p);
           vrm["materialProperties"] = Value(props);
         });
       });
     },
     "VRM.materialProperties[0].textureProperties._MainTex: index 12 out of range"},
    {"TextureTransformOffsetNotAPair",
     [] {
       return Edited([](tinygltf::Model& m) {
         // An offset has a u and a v part; this array has one number.
         m.materials[0].pbrMetallicRoughness.baseColorTexture.extensions["KHR_texture_transform"] =
             Value(Value::Object{{"offset", Value(Value::Array{Value(0.5)})}});
       });
     },
     "materials[0].pbrMetallicRoughness.baseColorTexture.extensions.KHR_texture_transform.offset: "
     "two numbers expected"},
    {"EmissiveStrengthNotANumber",
     [] {
       return Edited([](tinygltf::Model& m) {
         m.materials[1].extensions["KHR_materials_emissive_strength"] =
             Value(Value::Object{{"emissiveStrength", Value(std::string("bright"))}});
       });
     },
     "materials[1].extensions.KHR_materials_emissive_strength.emissiveStrength: not a number"},
    // Transforms that floats cannot hold, or a skeleton that cannot be
    // inverted: these loaded, moving in NaN (or, for the rotation, with the
    // node's rotation silently dropped).
    {"HipsTranslationPastFloat",
     [] { return WithHips([](tinygltf::Node& n) {
            // JSON numbers arrive as doubles, which hold 1e39 easily. The largest float is about
            // 3.4e38, so the conversion would give infinity.
            n.translation = {0, 1e39, 0};
          }); },
     "nodes[1].translation: holds 1e+39, which is not a finite float"},
    {"HipsScalePastFloat",
     [] { return WithHips([](tinygltf::Node& n) {
            n.scale = {1e39, 1e39, 1e39};
          }); },
     "nodes[1].scale: holds 1e+39, which is not a finite float"},
    {"HipsRotationPastFloat",
     [] { return WithHips([](tinygltf::Node& n) {
            n.rotation = {1e39, 0, 0, 1};
          }); },
     "nodes[1].rotation: holds 1e+39, which is not a finite float"},
    {"RootMatrixPastFloat",
     [] {
       return Edited([](tinygltf::Model& m) {
         // Sixteen numbers, column by column; only the first is out of range.
         m.nodes[0].matrix = {1e39, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
       });
     },
     "nodes[0].matrix: holds 1e+39, which is not a finite float"},
    {"RootMatrixScalePastFloat",
     [] {
       return Edited([](tinygltf::Model& m) {
         // Each number fits a float, but the scale is the length of a column. For (3e38, 3e38, 0)
         // that is about 4.2e38, past the largest float, so checking the elements one by one is
         // not enough.
         m.nodes[0].matrix = {3e38, 3e38, 0, 0, -1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
       });
     },
     "nodes[0].matrix: its scale is not a finite float"},
    {"WorldPositionPastFloat",
     [] {
       return Edited([](tinygltf::Model& m) {
         // Each translation alone is a valid float. Hips lies under node 0, so its world height is
         // their sum, 6e38, which is not.
         m.nodes[0].translation = {0, 3e38, 0};
         Hips(m).translation = {0, 3e38, 0};
       });
     },
     "nodes[1] \"Hips\": its world transform is not finite"},
    {"WorldScalePastFloat",
     [] {
       return Edited([](tinygltf::Model& m) {
         // Scales multiply down the tree: 1e30 times 1e30 is 1e60.
         m.nodes[0].scale = {1e30, 1e30, 1e30};
         Hips(m).scale = {1e30, 1e30, 1e30};
       });
     },
     "nodes[1] \"Hips\": its world transform is not finite"},
    {"TinyScaleOnEveryBone",
     [] {
       return Edited([](tinygltf::Model& m) {
         // Hips still has a world scale of 1e-30. One bone further down it is 1e-60, below the
         // smallest float above zero, and rounds to 0. That is why the message names LeftUpperLeg
         // and not Hips.
         EditBones(m, [](tinygltf::Node& n) { n.scale = {1e-30, 1e-30, 1e-30}; });
       });
     },
     "nodes[2] \"LeftUpperLeg\": its world scale (0, 0, 0) cannot be inverted"},
    {"TinyScaleOnEveryBoneVrm1",
     [] {
       return EditedVrm1([](tinygltf::Model& m) {
         // The same numbers again, with the bones found through the VRM 1.0 map in EditBones.
         EditBones(m, [](tinygltf::Node& n) { n.scale = {1e-30, 1e-30, 1e-30}; });
       });
     },
     "nodes[2] \"LeftUpperLeg\": its world scale (0, 0, 0) cannot be inverted"},
};

// GoogleTest finds this overload by the argument's namespace. Without it a failing case would be
// shown as raw bytes.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

class BrokenFile : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenFile, IsRefusedWithItsMessage) {
  const BrokenCase& c = GetParam();
  // Built outside the try block, so an error while making the file fails the test and does not
  // count as the expected refusal.
  const Bytes bytes = c.make();
  try {
    (void)ParseVrm(bytes.data(), bytes.size());
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    // Only velto's Error is caught. An exception of another type leaves the test body and
    // GoogleTest reports it as a failure.
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// The loader's build that keeps the pictures in the file checks what the
// copying one checks, with the same message.
TEST_P(BrokenFile, IsRefusedInPlaceAsWhenCopied) {
  // Both builds below read this one const object, so a difference between their messages comes
  // from the builds.
  const GltfData data{GetParam().make()};
  auto refusal = [&](bool in_place) {
    try {
      (void)(in_place ? BuildVrmDataInPlace(data) : BuildVrmData(data));
    } catch (const Error& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  const std::string copied = refusal(false);
  // Without this check two builds that both accept the file would compare equal and the test would
  // pass.
  EXPECT_NE(copied, "accepted");
  EXPECT_EQ(refusal(true), copied);
}

// The last argument turns the case's name into the suffix of the test's name, so a single case can
// be picked with a filter.
INSTANTIATE_TEST_SUITE_P(Cases, BrokenFile, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every cut of the file and every flipped header or JSON byte either parses
// or fails with velto::Error; nothing else escapes and nothing crashes.
TEST(BrokenFileSweep, TruncationsAndByteFlipsNeverCrash) {
  const Bytes& good = test::SampleBytes();
  const size_t json_end = 20 + U32(good, 12);
  std::vector<size_t> cuts;
  // Each length below 64 is tried, which covers the file header, the JSON chunk's header and the
  // start of its text.
  for (size_t n = 0; n < 64; ++n) cuts.push_back(n);
  // At most about 97 further cuts, however large the sample is. For 500000 bytes the step is 5154
  // + 1 = 5155; the 1 also keeps the step above zero. The whole file is not among the cuts, so
  // each one must throw.
  for (size_t n = 64; n < good.size(); n += good.size() / 97 + 1) cuts.push_back(n);
  for (size_t n : cuts) {
    // A vector of its own and not a shorter size passed with the full data, so that asan can see a
    // read past the cut.
    Bytes b(good.begin(), good.begin() + std::ptrdiff_t(n));
    EXPECT_THROW((void)ParseVrm(b.data(), b.size()), Error) << "cut at " << n;
  }
  int refused = 0;
  // Each byte of the first 64, then every 37th up to the end of the JSON. The binary chunk is left
  // out.
  for (size_t at = 0; at < json_end; at += (at < 64 ? 1 : 37)) {
    Bytes b = good;
    // The mask is not zero, so the byte does change: 'g', 0x67, becomes 0x3D.
    b[at] ^= 0x5A;
    try {
      (void)ParseVrm(b.data(), b.size());
    } catch (const Error&) {
      ++refused;
    }
  }
  // Some flips only alter a name or a number and still parse, so no exact count is expected. At
  // least one must be refused, or the loop would show nothing.
  EXPECT_GT(refused, 0);
}

// What the transform checks let through: a skeleton small but invertible,
// and a part hidden by a zero scale outside the skeleton, as exporters do.
TEST(ExtremeTransforms, InvertibleSkeletonsAndHiddenPartsStillLoad) {
  // Only Hips is scaled. The bones below keep their own scales, so the factor 1e-30 enters once
  // and does not shrink to zero as in TinyScaleOnEveryBone.
  const Bytes small = Edited([](tinygltf::Model& m) { Hips(m).scale = {1e-30, 1e-30, 1e-30}; });
  EXPECT_NO_THROW((void)ParseVrm(small.data(), small.size()));
  // One file of each format. A zero scale cannot be inverted either, but neither node is a
  // humanoid bone, so the file must load.
  for (const Bytes& hidden : {Edited([](tinygltf::Model& m) {
                                m.nodes[size_t(test::NodeIndex(m, "HairBack0"))].scale = {0, 0, 0};
                              }),
                              EditedVrm1([](tinygltf::Model& m) {
                                m.nodes[size_t(test::NodeIndex(m, "ChestBadge"))].scale = {0, 0, 0};
                              })}) {
    EXPECT_NO_THROW((void)ParseVrm(hidden.data(), hidden.size()));
  }
}

TEST(BrokenFileLimits, CapsComeFromTheLimits) {
  VrmLimits limits;
  limits.max_file_bytes = 1000;
  EXPECT_THROW((void)ParseVrm(test::SampleBytes().data(), test::SampleBytes().size(), limits),
               Error);
  // Back to the defaults, so each part tests one cap and an earlier one cannot cause the refusal.
  limits = {};
  limits.max_array_length = 10;
  try {
    (void)ParseVrm(test::SampleBytes().data(), test::SampleBytes().size(), limits);
    ADD_FAILURE();
  } catch (const Error& e) {
    // The message must give the 10 set above, which shows that the caller's value is used and not
    // a built-in one.
    EXPECT_NE(std::string(e.what()).find("over the limit of 10"), std::string::npos) << e.what();
  }
  limits = {};
  limits.max_vertices = 100;
  EXPECT_THROW((void)ParseVrm(test::SampleBytes().data(), test::SampleBytes().size(), limits),
               Error);
}

}  // namespace
}  // namespace velto
