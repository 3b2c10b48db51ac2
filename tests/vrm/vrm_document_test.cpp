/*
 * Checks what the parser makes of the generated sample avatar, against fixed expectations and
 * against the same bytes as tinygltf reads them. The tests of the shared fixture only read one
 * document and one raw model, parsed once for all of them. The others load a model of their own,
 * edit it, write it back to bytes and parse those. Image decoding and its plan of threads are
 * tested on the sample and on pictures made here. Last, avatars of several sizes are written to
 * disk for an external validator and parsed again.
 */
#include "platform/vrm/vrm_document.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>

#include "platform/base/color_space.h"
#include "platform/base/error.h"
#include "platform/base/image.h"
#include "support/output_folder.h"
#include "vrm_test_util.h"

namespace velto {
namespace {

// Both objects are shared by all tests of this fixture, so a test must not change them. They come
// from the same bytes, which lets a test use a node index from one in the other.
class SampleAvatar : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    doc_ = new VrmDocument(ParseVrm(test::SampleBytes().data(), test::SampleBytes().size()));
    raw_ = new tinygltf::Model(test::LoadRaw(test::SampleBytes()));
  }
  static void TearDownTestSuite() {
    delete doc_;
    delete raw_;
  }
  // Pointers, so that nothing is parsed before SetUpTestSuite runs. TearDownTestSuite deletes
  // both.
  static VrmDocument* doc_;
  static tinygltf::Model* raw_;
};
VrmDocument* SampleAvatar::doc_ = nullptr;
tinygltf::Model* SampleAvatar::raw_ = nullptr;

TEST_F(SampleAvatar, MapsAllFiftyFiveBonesToTheirNodes) {
  EXPECT_EQ(doc_->humanoid.count(), 55u);
  for (HumanBone b : AllHumanBones()) {
    const int node = doc_->humanoid.node(b);
    // An assertion and not an expectation: an unmapped bone gives a negative index, which the cast
    // below would turn into a huge one.
    ASSERT_GE(node, 0) << HumanBoneName(b);
    std::string expected(HumanBoneName(b));
    // The sample names each node after its bone with a capital first letter, so leftHand is
    // expected at a node called LeftHand.
    expected[0] = char(std::toupper(expected[0]));
    EXPECT_EQ(doc_->nodes[size_t(node)].name, expected);
  }
  // Fingers hang under the hands, the eyes and jaw under the head.
  const auto parent = [&](HumanBone b) {
    // Gives the parent as a node index, comparable with what humanoid.node returns.
    return doc_->nodes[size_t(doc_->humanoid.node(b))].parent;
  };
  EXPECT_EQ(parent(HumanBone::leftThumbProximal), doc_->humanoid.node(HumanBone::leftHand));
  EXPECT_EQ(parent(HumanBone::rightLittleDistal),
            doc_->humanoid.node(HumanBone::rightLittleIntermediate));
  EXPECT_EQ(parent(HumanBone::leftEye), doc_->humanoid.node(HumanBone::head));
  EXPECT_EQ(parent(HumanBone::jaw), doc_->humanoid.node(HumanBone::head));
  EXPECT_EQ(parent(HumanBone::neck), doc_->humanoid.node(HumanBone::upperChest));
}

TEST_F(SampleAvatar, HasAGroupForEveryPresetBoundToItsMorph) {
  // The 17 presets of VRM 0.x and the custom Surprise. The Face mesh has one morph target for
  // each.
  ASSERT_EQ(doc_->expressions.size(), 18u);
  const int face = doc_->FindNode("Face");
  ASSERT_GE(face, 0);
  const VrmMesh& mesh = doc_->meshes[size_t(doc_->nodes[size_t(face)].mesh)];
  ASSERT_EQ(mesh.morph_names.size(), 18u);
  for (ExpressionPreset p : AllExpressionPresets()) {
    // This value marks a group without a preset, so there is no group to look up for it.
    if (p == ExpressionPreset::unknown) continue;
    const VrmExpression* e = doc_->FindExpression(p);
    ASSERT_NE(e, nullptr) << ExpressionPresetName(p);
    ASSERT_EQ(e->binds.size(), 1u);
    // A bind refers to a mesh and not to the node that shows it, hence the step from the Face node
    // to its mesh.
    EXPECT_EQ(e->binds[0].mesh, doc_->nodes[size_t(face)].mesh);
    // The index must lead to the morph target with the group's own name. A list shifted by one
    // would still have the right size.
    EXPECT_EQ(mesh.morph_names[size_t(e->binds[0].morph_index)], e->name);
    EXPECT_FLOAT_EQ(e->binds[0].weight, 1.0f);  // the file's 100
  }
  const VrmExpression* custom = doc_->FindExpression("Surprise");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->preset, ExpressionPreset::unknown);
  EXPECT_TRUE(custom->is_binary);
  // Surprise has this preset, yet searching by it finds nothing. A custom expression is reached
  // only by its name.
  EXPECT_EQ(doc_->FindExpression(ExpressionPreset::unknown), nullptr);
  // Names are matched without regard to case, and both spellings lead to the same object.
  EXPECT_EQ(doc_->FindExpression("surprise"), custom);

  const VrmExpression* angry = doc_->FindExpression(ExpressionPreset::angry);
  ASSERT_EQ(angry->material_values.size(), 2u);  // the face and its cheeks
  const VrmMaterialBind& mv = angry->material_values[0];
  EXPECT_EQ(mv.property_name, "_Color");
  // A material bind names its material in the file; here it must have been resolved to an index,
  // which a negative value would deny.
  ASSERT_GE(mv.material, 0);
  EXPECT_EQ(doc_->materials[size_t(mv.material)].name, "Face");
  // Four values for a colour with alpha, so target_value[1] is the green part.
  EXPECT_EQ(mv.value_count, 4);
  EXPECT_FLOAT_EQ(mv.target_value[1], 0.60f);
}

TEST_F(SampleAvatar, MaterialsCarryTheirMToonProperties) {
  ASSERT_EQ(doc_->materials.size(), 17u);
  for (const VrmMaterial& m : doc_->materials) {
    EXPECT_TRUE(m.has_vrm_properties) << m.name;
    EXPECT_EQ(m.shader, "VRM/MToon");
    EXPECT_EQ(m.float_properties.count("_OutlineWidth"), 1u) << m.name;
    // Stops here if the property is missing, because at() below would throw and hide which
    // material it was.
    ASSERT_EQ(m.vector_properties.count("_Color"), 1u) << m.name;
    // The glTF factor is the same colour, linear.
    EXPECT_NEAR(SrgbToLinear(m.vector_properties.at("_Color")[0]), m.base_color_factor[0], 1e-6f);
    // Alpha is compared as it stands, since the sRGB curve applies to the three colour parts only.
    EXPECT_EQ(m.vector_properties.at("_Color")[3], m.base_color_factor[3]);
    ASSERT_EQ(m.texture_properties.count("_MainTex"), 1u);
    // The cast also catches a negative index, which becomes larger than any texture count.
    EXPECT_LT(size_t(m.texture_properties.at("_MainTex")), doc_->textures.size());
    EXPECT_EQ(m.tags.at("RenderType"), "Opaque");
  }
  EXPECT_FLOAT_EQ(doc_->materials[1].float_properties.at("_OutlineWidth"), 0.12f);
}

TEST_F(SampleAvatar, MetaMeshesSkinsAndImages) {
  EXPECT_EQ(doc_->meta.title, "velto sample avatar");
  EXPECT_EQ(doc_->spec_version, "0.0");
  EXPECT_FALSE(doc_->exporter_version.empty());
  const int hair = doc_->FindNode("Hair");
  ASSERT_GE(hair, 0);
  EXPECT_EQ(doc_->meshes[size_t(doc_->nodes[size_t(hair)].mesh)].name, "Hair");
  EXPECT_GE(doc_->nodes[size_t(hair)].skin, 0);
  ASSERT_EQ(doc_->skins.size(), 1u);
  // The humanoid's 55 bones, then the 13 nodes of the hair's and the
  // ribbon's springs.
  EXPECT_EQ(doc_->skins[0].joints.size(), 68u);
  // One 4 by 4 matrix of 16 floats for each joint, stored end to end.
  EXPECT_EQ(doc_->skins[0].inverse_bind_matrices.size(), 68u * 16);
  for (const VrmMesh& mesh : doc_->meshes) {
    for (const VrmPrimitive& p : mesh.primitives) {
      const size_t n = p.vertex_count();
      // An empty primitive would satisfy all the size checks below, since 0 equals 0 times
      // anything.
      ASSERT_GT(n, 0u);
      // The arrays are flat: 3 floats a vertex for normals, 2 for texture coordinates, and 4 each
      // for joints and weights.
      EXPECT_EQ(p.normals.size(), n * 3);
      EXPECT_EQ(p.uvs.size(), n * 2);
      EXPECT_EQ(p.joints.size(), n * 4);
      EXPECT_EQ(p.weights.size(), n * 4);
      EXPECT_EQ(p.indices.size() % 3, 0u);
      // Joints are places in the skin's list of 68 and not node indices.
      for (uint16_t j : p.joints) EXPECT_LT(j, 68);
      // The deltas cover all vertices even when the file stores a sparse target.
      for (const VrmMorphTarget& t : p.morph_targets) EXPECT_EQ(t.position_deltas.size(), n * 3);
    }
  }
  ASSERT_EQ(doc_->images.size(), 2u);
  for (const VrmImage& img : doc_->images) {
    EXPECT_EQ(img.mime_type, "image/png");
    // Makes sure that index 1 below exists. A PNG signature is 8 bytes long and has 'P' as its
    // second byte.
    ASSERT_GT(img.encoded.size(), 8u);
    EXPECT_EQ(img.encoded[1], 'P');
    EXPECT_TRUE(img.rgba.empty());  // decoding is a separate step
  }
  EXPECT_EQ(doc_->scene_roots.size(), 4u);
}

// The module frame is glTF's mirrored in z: compare with what tinygltf reads.
TEST_F(SampleAvatar, ConvertsToTheModuleFrame) {
  // The index is found in the raw model and used in the document as well, so the parser must keep
  // the file's node order.
  const int eye = test::NodeIndex(*raw_, "LeftEye");
  const auto& raw_t = raw_->nodes[size_t(eye)].translation;
  const VrmNode& node = doc_->nodes[size_t(eye)];
  ASSERT_EQ(raw_t.size(), 3u);
  // If z were 0 in the sample, the mirrored value would equal the raw one and the checks below
  // could not tell them apart.
  ASSERT_LT(raw_t[2], 0.0);  // in front of the head in glTF: VRM 0.x faces -Z
  EXPECT_FLOAT_EQ(node.translation.x, float(raw_t[0]));
  EXPECT_FLOAT_EQ(node.translation.y, float(raw_t[1]));
  EXPECT_FLOAT_EQ(node.translation.z, -float(raw_t[2]));
  EXPECT_GT(node.translation.z, 0.0f);  // faces +z in the module
  EXPECT_LT(node.translation.x, 0.0f);  // the avatar's left stays at -x

  // Geometry of the first body primitive: z mirrored, winding flipped.
  const tinygltf::Primitive& rp = raw_->meshes[0].primitives[0];
  const std::vector<double> raw_pos = test::RawElements(*raw_, rp.attributes.at("POSITION"));
  const std::vector<double> raw_idx = test::RawElements(*raw_, rp.indices);
  const VrmPrimitive& p = doc_->meshes[0].primitives[0];
  ASSERT_EQ(p.vertex_count() * 3, raw_pos.size());
  // The first vertex, one near the start and the last one. Changing a sign is exact in floats, so
  // the comparisons need no tolerance.
  for (size_t v : {size_t(0), size_t(7), p.vertex_count() - 1}) {
    EXPECT_EQ(p.positions[v * 3], float(raw_pos[v * 3]));
    EXPECT_EQ(p.positions[v * 3 + 2], -float(raw_pos[v * 3 + 2]));
  }
  ASSERT_EQ(p.indices.size(), raw_idx.size());
  // The second and third corners swap places: a raw triangle 0, 1, 2 is expected as 0, 2, 1.
  // Mirroring one axis turns triangles inside out, and the swap turns them back.
  for (size_t t : {size_t(0), raw_idx.size() / 3 - 1}) {
    EXPECT_EQ(p.indices[t * 3], raw_idx[t * 3]);
    EXPECT_EQ(p.indices[t * 3 + 1], raw_idx[t * 3 + 2]);
    EXPECT_EQ(p.indices[t * 3 + 2], raw_idx[t * 3 + 1]);
  }
  // With the mirror and the flip together, Cross(b - a, c - a) still points
  // along the vertex normals (outwards), as it does in the file.
  auto at = [&](uint32_t i) {
    return Vector3(p.positions[i * 3], p.positions[i * 3 + 1], p.positions[i * 3 + 2]);
  };
  int agree = 0, total = 0;
  for (size_t t = 0; t < p.indices.size(); t += 3) {
    const Vector3 a = at(p.indices[t]), b = at(p.indices[t + 1]), c = at(p.indices[t + 2]);
    const Vector3 e1 = b - a, e2 = c - a;
    // The cross product written out. Its length does not matter, since only the sign of the dot
    // product below is used.
    const Vector3 n(e1.y * e2.z - e1.z * e2.y, e1.z * e2.x - e1.x * e2.z,
                    e1.x * e2.y - e1.y * e2.x);
    // The normal of the triangle's first corner stands for the whole face.
    const uint32_t i = p.indices[t];
    const float d =
        n.x * p.normals[i * 3] + n.y * p.normals[i * 3 + 1] + n.z * p.normals[i * 3 + 2];
    // Counts only a dot product above zero. A triangle without area gives 0 and so counts against
    // the total.
    agree += d > 0;
    ++total;
  }
  EXPECT_EQ(agree, total);

  // Inverse bind matrix of the left eye: the translation's z is mirrored.
  const VrmSkin& skin = doc_->skins[0];
  // The matrices are ordered like the skin's joints and not like the nodes, so the eye's place in
  // that list is needed first.
  const auto it = std::find(skin.joints.begin(), skin.joints.end(), eye);
  ASSERT_NE(it, skin.joints.end());
  const size_t j = size_t(it - skin.joints.begin());
  const tinygltf::Accessor& ibm = raw_->accessors[size_t(raw_->skins[0].inverseBindMatrices)];
  const tinygltf::BufferView& bv = raw_->bufferViews[size_t(ibm.bufferView)];
  // Reads the floats straight from the buffer, with the joint's 16 numbers directly after those of
  // the joint before it. This holds for tightly packed matrices.
  const float* raw_m = reinterpret_cast<const float*>(raw_->buffers[0].data.data() + bv.byteOffset +
                                                      ibm.byteOffset) +
                       j * 16;
  // Matrices are stored by columns, so elements 12 to 14 are the translation. The mirror leaves x
  // alone and changes the sign of z.
  EXPECT_EQ(skin.inverse_bind_matrices[j * 16 + 12], raw_m[12]);
  EXPECT_EQ(skin.inverse_bind_matrices[j * 16 + 14], -raw_m[14]);
  // Element 10 is where the z row meets the z column. The mirror negates both, so the sign comes
  // back and the value stays as it was.
  EXPECT_EQ(skin.inverse_bind_matrices[j * 16 + 10], raw_m[10]);
}

// Rotation and morph deltas on a variant with a rotated node.
TEST(VrmFrame, RotationsAndMorphDeltasMirror) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  const int hips = test::NodeIndex(m, "Hips");
  // The squares of the first three parts are 0.01, 0.04 and 0.09, together 0.14, so this w gives a
  // unit quaternion. A mirror in z negates x and y and keeps z and w.
  m.nodes[size_t(hips)].rotation = {0.1, 0.2, 0.3, std::sqrt(1 - 0.14)};
  // A node written as a matrix: a translation of (1, 2, 3) and a 90 degree
  // turn about y.
  const int eye = test::NodeIndex(m, "RightEye");
  // glTF allows a node either a matrix or separate transform values, not both.
  m.nodes[size_t(eye)].translation.clear();
  // Written by columns: the x axis goes to (0, 0, -1), y stays, z goes to (1, 0, 0), and the last
  // column is the translation.
  m.nodes[size_t(eye)].matrix = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1, 2, 3, 1};
  const std::vector<uint8_t> bytes = test::WriteGlb(m);
  const VrmDocument doc = ParseVrm(bytes.data(), bytes.size());
  const Quaternion r = doc.nodes[size_t(hips)].rotation;
  EXPECT_FLOAT_EQ(r.x, -0.1f);
  EXPECT_FLOAT_EQ(r.y, -0.2f);
  EXPECT_FLOAT_EQ(r.z, 0.3f);
  const VrmNode& e = doc.nodes[size_t(eye)];
  EXPECT_FLOAT_EQ(e.translation.z, -3.0f);
  const float h = std::sqrt(0.5f);  // glTF (0, h, 0, h) mirrors to (0, -h, 0, h)
  // A quaternion and its negative are the same turn. Checking the sign of both y and w demands the
  // form with a positive w.
  EXPECT_NEAR(e.rotation.y, -h, 1e-6);
  EXPECT_NEAR(e.rotation.w, h, 1e-6);
  EXPECT_NEAR(e.scale.x, 1.0f, 1e-6);

  // Morph "U" pushes the lips forward: -Z in glTF, +z here. The lips'
  // targets are sparse: only the vertices that move are in the file.
  const int face = doc.FindNode("Face");
  const VrmMesh& mesh = doc.meshes[size_t(doc.nodes[size_t(face)].mesh)];
  // The raw mesh comes from the edited model that was written out, so it describes the same bytes
  // as the parsed one.
  const tinygltf::Mesh& raw_mesh = m.meshes[size_t(m.nodes[size_t(face)].mesh)];
  bool any = false;
  for (size_t i = 0; i < mesh.primitives.size(); ++i) {
    const int u = raw_mesh.primitives[i].targets[4].at("POSITION");
    // Gives the target's values for comparison. The size check below requires as many numbers as
    // the parsed target has, sparse or not.
    const std::vector<double> raw = test::RawElements(m, u);
    const VrmMorphTarget& target = mesh.primitives[i].morph_targets[4];
    ASSERT_EQ(target.position_deltas.size(), raw.size());
    for (size_t k = 0; k < raw.size(); k += 3) {
      EXPECT_EQ(target.position_deltas[k], float(raw[k]));
      EXPECT_EQ(target.position_deltas[k + 2], -float(raw[k + 2]));
      const bool lips = doc.materials[size_t(mesh.primitives[i].material)].name == "Lips";
      // Remembers whether a lip vertex moves forward in the raw data. Without this, targets full
      // of zeros would pass each comparison above.
      any = any || (lips && raw[k + 2] < 0);
    }
  }
  EXPECT_TRUE(any);
}

TEST(VrmParse, PresetNamesMatchWithoutRegardToCase) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  tinygltf::Value::Object vrm = test::ObjectOf(m.extensions["VRM"]);
  tinygltf::Value::Object master = test::ObjectOf(vrm["blendShapeMaster"]);
  tinygltf::Value::Array groups = test::ArrayOf(master["blendShapeGroups"]);
  // The groups are changed through a reference, but each object inside is a copy that must be
  // stored back into g.
  for (auto& g : groups) {
    tinygltf::Value::Object o = test::ObjectOf(g);
    const std::string name = o["name"].Get<std::string>();
    // Only the spelling in the file changes. The groups are picked by their names, which stay the
    // same.
    if (name == "Blink_L") o["presetName"] = tinygltf::Value(std::string("Blink_L"));
    if (name == "Joy") o["presetName"] = tinygltf::Value(std::string("JOY"));
    g = tinygltf::Value(o);
  }
  // Put back from the inside out: the groups into the master, that into the extension, and that
  // into the model. Leaving out one step would lose the edit without an error.
  master["blendShapeGroups"] = tinygltf::Value(groups);
  vrm["blendShapeMaster"] = tinygltf::Value(master);
  m.extensions["VRM"] = tinygltf::Value(vrm);
  const std::vector<uint8_t> bytes = test::WriteGlb(m);
  const VrmDocument doc = ParseVrm(bytes.data(), bytes.size());
  ASSERT_NE(doc.FindExpression(ExpressionPreset::blink_l), nullptr);
  // The search ignores case, while preset_name keeps the spelling that the file uses.
  EXPECT_EQ(doc.FindExpression(ExpressionPreset::blink_l)->preset_name, "Blink_L");
  ASSERT_NE(doc.FindExpression(ExpressionPreset::joy), nullptr);
  EXPECT_EQ(doc.FindExpression(ExpressionPreset::joy)->name, "Joy");
}

TEST(VrmDecode, DecodesEveryImageOnWorkerThreads) {
  VrmDocument doc = ParseVrm(test::SampleBytes().data(), test::SampleBytes().size());
  // Four threads are allowed for the sample's two images, so more threads than work must be fine.
  DecodeVrmImages(doc, 4);
  for (const VrmImage& img : doc.images) {
    EXPECT_EQ(img.width, 64);
    EXPECT_EQ(img.height, 64);
    EXPECT_EQ(img.rgba.size(), 64u * 64 * 4);
  }
  // A corrupt image is named in the failure.
  doc.images[1].encoded.resize(20);
  try {
    DecodeVrmImages(doc, 2);
    ADD_FAILURE() << "no failure";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("images[1]"), std::string::npos) << e.what();
  }
}

// Each component type, packed or interleaved with padding, converts to the
// same numbers glTF's rules give; a non-finite float anywhere is refused.
TEST(VrmAccessors, EveryComponentTypeAndStrideConverts) {
  // One way to store texture coordinates. The function expected repeats the conversion from the
  // same raw integer that is written to the file.
  struct Case {
    const char* name;
    int type;
    bool normalized;
    int stride;  // 0: packed
    double (*expected)(int raw);
  };
  // The masks and casts keep the low bytes, as the copy into the buffer does. A raw -128 is 128 as
  // an unsigned byte and gives 128 / 255. As a signed byte it gives -128 / 127, which is held at
  // -1.
  const Case cases[] = {
      {"float, padded", TINYGLTF_COMPONENT_TYPE_FLOAT, false, 12,
       [](int raw) { return double(float(raw) * 0.25f); }},
      {"unsigned byte, padded", TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, true, 4,
       [](int raw) { return double(float(raw & 0xFF) / 255.0f); }},
      {"byte, packed", TINYGLTF_COMPONENT_TYPE_BYTE, true, 0,
       [](int raw) { return double(std::max(float(int8_t(raw)) / 127.0f, -1.0f)); }},
      {"unsigned short, packed", TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, true, 0,
       [](int raw) { return double(float(raw & 0xFFFF) / 65535.0f); }},
      {"short, padded", TINYGLTF_COMPONENT_TYPE_SHORT, true, 8,
       [](int raw) { return double(std::max(float(int16_t(raw)) / 32767.0f, -1.0f)); }},
  };
  // Spreads the values over positive and negative numbers. Element 0 starts at -128, which reaches
  // the lower clamp of signed bytes; element 1, component 1 gives 37 + 101 - 128 = 10.
  auto raw_of = [](size_t k, int c) { return int(k * 37 + size_t(c) * 101) - 128; };
  for (const Case& c : cases) {
    tinygltf::Model m = test::LoadRaw(test::SampleBytes());
    // Stays valid while buffer views and accessors are added below, since the mesh vectors do not
    // grow.
    tinygltf::Primitive& prim = m.meshes[0].primitives[0];
    const size_t n = m.accessors[size_t(prim.attributes.at("POSITION"))].count;
    const size_t size = size_t(tinygltf::GetComponentSizeInBytes(uint32_t(c.type)));
    // Two components side by side when packed. A padded float pair takes 8 of its 12 bytes, and
    // the other 4 are filler.
    const size_t stride = c.stride != 0 ? size_t(c.stride) : 2 * size;
    std::vector<unsigned char>& data = m.buffers[0].data;
    while (data.size() % 4 != 0) data.push_back(0);
    // Taken after the padding to a multiple of 4, since glTF wants the data aligned to its
    // component size.
    const size_t offset = data.size();
    // The filler is not zero, so a reader that ignored the stride would pick up wrong numbers and
    // not harmless zeros.
    data.resize(offset + stride * n, 0xEE);
    for (size_t k = 0; k < n; ++k) {
      for (int comp = 0; comp < 2; ++comp) {
        unsigned char* at = data.data() + offset + k * stride + size_t(comp) * size;
        const int raw = raw_of(k, comp);
        if (c.type == TINYGLTF_COMPONENT_TYPE_FLOAT) {
          const float f = float(raw) * 0.25f;
          std::memcpy(at, &f, 4);
        } else {
          std::memcpy(at, &raw, size);  // little-endian: the low bytes
        }
      }
    }
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = offset;
    view.byteLength = stride * n;
    // Zero means tightly packed in tinygltf, so the packed cases go through the path without a
    // stride.
    view.byteStride = size_t(c.stride);
    m.bufferViews.push_back(view);
    tinygltf::Accessor a;
    a.bufferView = int(m.bufferViews.size() - 1);
    a.componentType = c.type;
    a.normalized = c.normalized;
    a.count = n;
    a.type = TINYGLTF_TYPE_VEC2;
    m.accessors.push_back(a);
    // Points the primitive at the new accessor. The old one stays in the file, and the count
    // matches the positions because n was taken from them.
    prim.attributes["TEXCOORD_0"] = int(m.accessors.size() - 1);
    // Rounds the size up to a multiple of 4, as a binary chunk needs: 1234 bytes become 1236. The
    // view was set up before this and does not include the extra bytes.
    m.buffers[0].data.resize((m.buffers[0].data.size() + 3) / 4 * 4);
    const std::vector<uint8_t> bytes = test::WriteGlb(m);
    const VrmDocument doc = ParseVrm(bytes.data(), bytes.size());
    const std::vector<float>& uvs = doc.meshes[0].primitives[0].uvs;
    ASSERT_EQ(uvs.size(), n * 2) << c.name;
    for (size_t k = 0; k < n; ++k) {
      for (int comp = 0; comp < 2; ++comp) {
        // Exact equality works because the expected value is computed in floats and only then
        // widened to double.
        ASSERT_EQ(double(uvs[k * 2 + size_t(comp)]), c.expected(raw_of(k, comp)))
            << c.name << " element " << k;
      }
    }
    // Integer components cannot hold a NaN, so the rest applies to the float case alone.
    if (c.type != TINYGLTF_COMPONENT_TYPE_FLOAT) continue;
    // One NaN in the last element's second component.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<uint8_t> bad = bytes;
    // Start of the binary data: 20 bytes of headers, the JSON text and the binary chunk's own 8
    // byte header. The JSON length is read from this file, as the new accessor made it longer.
    const size_t bin = 20 + 8 + [&] {
      uint32_t v;
      std::memcpy(&v, bad.data() + 12, 4);
      return size_t(v);
    }();
    // The last element is the farthest from the start, so a check of only the first values would
    // miss it. The 4 skips its first component.
    std::memcpy(bad.data() + bin + offset + (n - 1) * stride + 4, &nan, 4);
    try {
      (void)ParseVrm(bad.data(), bad.size());
      ADD_FAILURE() << "a NaN was accepted";
    } catch (const Error& e) {
      // The message has to name both the attribute and the accessor, which is the last one in the
      // list.
      const std::string want = "TEXCOORD_0 (accessors[" + std::to_string(m.accessors.size() - 1) +
                               "]): holds a value that is not a finite number";
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
  }
}

// Threads follow the pixels the headers give, not the encoded bytes: a
// large flat picture packs into few bytes, a small noisy one into many.
TEST(VrmDecode, PlansByPixelsLargestFirst) {
  auto picture = [](int width, int height, bool noisy) {
    Image image;
    image.width = width;
    image.height = height;
    image.rgba.assign(size_t(width) * size_t(height) * 4, 200);
    uint32_t x = 12345;
    for (uint8_t& b : image.rgba) {
      // A generator with a fixed start, so the picture is the same in each run. Unsigned
      // arithmetic wraps around at 32 bits by definition.
      x = x * 1103515245u + 12345u;
      // Takes the top byte, because the low bits of such a generator repeat after a short while
      // and would compress well.
      if (noisy) b = uint8_t(x >> 24);
    }
    VrmImage img;
    img.encoded = EncodePng(image);
    return img;
  };
  VrmDocument few_pixels;  // over 100 KiB encoded, 28 Ki pixels in all
  for (int i = 0; i < 7; ++i) few_pixels.images.push_back(picture(64, 64, true));
  size_t encoded = 0;
  for (const VrmImage& img : few_pixels.images) encoded += img.encoded.size();
  // Confirms the premise: these pictures are large in bytes though small in pixels. A plan based
  // on bytes would have a reason to use more threads.
  ASSERT_GT(encoded, size_t{100} << 10);
  // Four threads are allowed, but 7 times 4096 pixels are too few to need a second one.
  EXPECT_EQ(PlanVrmImageDecode(few_pixels, 4), 1u);

  VrmDocument many_pixels;  // a few KiB encoded, 2 Mi pixels in the first
  many_pixels.images.push_back(picture(64, 64, false));
  many_pixels.images.push_back(picture(1024, 2048, false));
  many_pixels.images.push_back(picture(512, 512, false));
  many_pixels.images.push_back(picture(16, 16, true));
  // The opposite premise: the picture with the most pixels takes few encoded bytes.
  ASSERT_LT(many_pixels.images[1].encoded.size(), size_t{64} << 10);
  std::vector<size_t> order;
  EXPECT_EQ(PlanVrmImageDecode(many_pixels, 3, {}, &order), 3u);
  // The pixel counts are 4096, 2097152, 262144 and 256 in the order of the list, so the largest
  // first gives 1, 2, 0, 3.
  EXPECT_EQ(order, (std::vector<size_t>{1, 2, 0, 3}));
  EXPECT_EQ(PlanVrmImageDecode(many_pixels, 8), 4u);  // no more threads than pictures
  EXPECT_EQ(PlanVrmImageDecode(many_pixels, 1), 1u);
  DecodeVrmImages(many_pixels, 3);
  // Work is done in the planned order, but each result must land in the image it belongs to.
  EXPECT_EQ(many_pixels.images[1].width, 1024);
  EXPECT_EQ(many_pixels.images[1].rgba.size(), 1024u * 2048 * 4);
  EXPECT_EQ(many_pixels.images[3].rgba.size(), 16u * 16 * 4);
}

// gltf-validator checks the glTF side; velto's own tests check the VRM side.
// The generator's default, its large variant and its coarsest settings, as
// VRM 0.x and as VRM 1.0.
struct SampleSize {
  // Serves as the test's name and as the file's name in the temporary folder, so it must suit
  // both.
  const char* name;
  testing::SampleAvatarOptions options;
  // False unless given, so entries without a third value are VRM 0.x.
  bool vrm1 = false;
};

void PrintTo(const SampleSize& s, std::ostream* os) { *os << s.name; }

// Settings that are not named here keep the generator's defaults.
testing::SampleAvatarOptions Coarsest() {
  testing::SampleAvatarOptions o;
  o.ring_segments = 3;
  o.rings_per_bone = 1;
  o.head_segments = 6;
  o.texture_count = 1;
  o.texture_size = 4;
  return o;
}

class Validator : public ::testing::TestWithParam<SampleSize> {};

TEST_P(Validator, SampleAvatarHasNoErrors) {
  const std::string script = std::string(VELTO_SOURCE_DIR) + "/tools/gltf/validate.js";
  const std::string package =
      std::string(VELTO_SOURCE_DIR) + "/tools/gltf/node_modules/gltf-validator";
  // The shell returns a nonzero code when node cannot be run. The test is then skipped and not
  // failed, so the suite also works on machines without it.
  if (std::system("node --version > /dev/null 2>&1") != 0) {
    GTEST_SKIP() << "node is not installed (scripts/install-deps.sh installs it)";
  }
  if (!std::filesystem::exists(package)) {
    GTEST_SKIP() << "gltf-validator is not installed (run scripts/install-deps.sh)";
  }
  const SampleSize& size = GetParam();
  const std::vector<uint8_t> bytes = size.vrm1 ? testing::MakeSampleAvatarVrm1(size.options)
                                               : testing::MakeSampleAvatar(size.options);
  // Must outlive the validator's run, since both the avatar and its report are kept in this
  // folder.
  const velto_test::TempFolder folder;
  const std::string file = folder.P(std::string(size.name) + ".vrm");
  {
    // The inner block closes the stream, and so writes out its buffer, before the validator opens
    // the file.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  }
  const std::string report = file + ".json";
  // Paths are put in single quotes so that spaces do not split them. The report goes to a file
  // because system returns only an exit code.
  const int rc = std::system(("node '" + script + "' '" + file + "' > '" + report + "'").c_str());
  std::ifstream in(report);
  // The extra parentheses around the first argument keep the compiler from reading this line as a
  // function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The report is already in memory, so both files can go before the checks, which print the text
  // on failure.
  std::remove(file.c_str());
  std::remove(report.c_str());
  EXPECT_EQ(rc, 0) << text;
  // The exit code alone is not relied on: the report itself must state zero errors, in exactly
  // this spelling.
  EXPECT_NE(text.find("\"errors\": 0"), std::string::npos) << text;
  // And velto reads what it wrote.
  EXPECT_NO_THROW(ParseVrm(bytes.data(), bytes.size()));
}

// An empty pair of braces stands for the generator's default options. The large variant runs as
// VRM 0.x only.
INSTANTIATE_TEST_SUITE_P(Sizes, Validator,
                         ::testing::Values(SampleSize{"Small", {}},
                                           SampleSize{"Large", testing::LargeSampleAvatarOptions()},
                                           SampleSize{"Coarsest", Coarsest()},
                                           SampleSize{"Vrm1Small", {}, true},
                                           SampleSize{"Vrm1Coarsest", Coarsest(), true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The default avatar stays small.
TEST(SampleAvatarSize, IsWellUnderAMegabyte) {
  // The bound is 700 times 1024, or 716800 bytes. Many tests parse this sample again and again, so
  // its size adds to their running time.
  EXPECT_LT(test::SampleBytes().size(), size_t{700} << 10);
}

}  // namespace
}  // namespace velto
