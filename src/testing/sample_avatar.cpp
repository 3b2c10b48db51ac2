// The VRM 0.x writer of the sample avatar: the model of
// sample_avatar_model.h as a glTF binary with the VRM extension.
#include "testing/sample_avatar.h"

#include <spng.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "platform/base/error.h"
#include "testing/sample_avatar_model.h"

namespace velto::testing {

const char* const kSampleMorphNames[18] = {
    "Surprise", "Neutral",  "A",        "I",         "U",       "E",
    "O",        "Blink",    "Joy",      "Angry",     "Sorrow",  "Fun",
    "LookUp",   "LookDown", "LookLeft", "LookRight", "Blink_L", "Blink_R",
};

SampleAvatarOptions LargeSampleAvatarOptions() {
  SampleAvatarOptions o;
  o.ring_segments = 48;
  o.rings_per_bone = 24;
  o.head_segments = 192;
  o.texture_count = 4;
  o.texture_size = 1024;
  o.texture_grain = 40;
  o.title = "velto large sample avatar";
  return o;
}

namespace {

using sample::SampleAvatarModel;
using tinygltf::Value;

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgba, int size) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  if (!ctx) throw Error("sample avatar: cannot create a PNG encoder");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(size);
  ihdr.height = uint32_t(size);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  int err =
      spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (err != 0)
    throw Error(std::string("sample avatar: PNG encoding failed: ") + spng_strerror(err));
  size_t length = 0;
  void* png = spng_get_png_buffer(ctx.get(), &length, &err);
  if (png == nullptr || err != 0) throw Error("sample avatar: PNG encoding gave no data");
  std::vector<uint8_t> out(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + length);
  std::free(png);
  return out;
}

Value Str(const std::string& s) { return Value(s); }
Value Num(double d) { return Value(d); }
Value Int(int i) { return Value(i); }
Value Bool(bool b) { return Value(b); }
Value Obj(Value::Object o) { return Value(std::move(o)); }
Value Arr(Value::Array a) { return Value(std::move(a)); }
Value Vec4(float a, float b, float c, float d) { return Arr({Num(a), Num(b), Num(c), Num(d)}); }

class GltfWriter {
 public:
  tinygltf::Model model;

  GltfWriter() {
    model.asset.version = "2.0";
    model.asset.generator = "velto make-avatar";
    model.buffers.emplace_back();
  }

  int View(const void* data, size_t bytes, int target) {
    std::vector<unsigned char>& buf = model.buffers[0].data;
    while (buf.size() % 4 != 0) buf.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = buf.size();
    v.byteLength = bytes;
    v.target = target;
    const auto* p = static_cast<const unsigned char*>(data);
    buf.insert(buf.end(), p, p + bytes);
    model.bufferViews.push_back(v);
    return int(model.bufferViews.size() - 1);
  }

  template <typename T>
  static void MinMax(tinygltf::Accessor& a, const std::vector<T>& data, size_t components) {
    a.minValues.assign(components, 1e30);
    a.maxValues.assign(components, -1e30);
    for (size_t i = 0; i < data.size(); ++i) {
      const size_t c = i % components;
      a.minValues[c] = std::min(a.minValues[c], double(data[i]));
      a.maxValues[c] = std::max(a.maxValues[c], double(data[i]));
    }
  }

  template <typename T>
  int Accessor(const std::vector<T>& data, int component_type, int type, int components, int target,
               bool min_max) {
    tinygltf::Accessor a;
    a.bufferView = View(data.data(), data.size() * sizeof(T), target);
    a.componentType = component_type;
    a.type = type;
    a.count = data.size() / size_t(components);
    if (min_max) MinMax(a, data, size_t(components));
    model.accessors.push_back(a);
    return int(model.accessors.size() - 1);
  }

  // The morph targets' position deltas. A target stores only the vertices
  // it moves (a sparse accessor over zeros), all targets of a primitive in
  // one pair of buffer views; targets that move nothing share one accessor
  // of zeros with no data at all.
  void Targets(tinygltf::Primitive& p, const std::vector<std::vector<float>>& morphs,
               size_t vertices) {
    const bool short_indices = vertices <= 65536;
    std::vector<uint8_t> index_bytes;
    std::vector<float> values;
    struct Pending {
      size_t target, accessor, index_offset, value_offset;
    };
    std::vector<Pending> pending;
    int still = -1;
    for (size_t t = 0; t < morphs.size(); ++t) {
      const std::vector<float>& delta = morphs[t];
      tinygltf::Accessor a;
      a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
      a.type = TINYGLTF_TYPE_VEC3;
      a.count = vertices;
      std::vector<float> moved_values;
      std::vector<uint32_t> moved;
      for (size_t v = 0; v < vertices && !delta.empty(); ++v) {
        const float* d = &delta[v * 3];
        if (d[0] == 0 && d[1] == 0 && d[2] == 0) continue;
        moved.push_back(uint32_t(v));
        moved_values.insert(moved_values.end(), d, d + 3);
      }
      if (moved.empty()) {
        if (still < 0) {
          a.minValues = a.maxValues = {0, 0, 0};
          model.accessors.push_back(a);
          still = int(model.accessors.size() - 1);
        }
        p.targets.push_back({{"POSITION", still}});
        continue;
      }
      std::vector<float> bounds = moved_values;
      if (moved.size() < vertices) bounds.insert(bounds.end(), {0, 0, 0});
      MinMax(a, bounds, 3);
      a.sparse.isSparse = true;
      a.sparse.count = int(moved.size());
      a.sparse.indices.componentType = short_indices ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                                     : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
      pending.push_back({t, model.accessors.size(), index_bytes.size(), values.size() * 4});
      for (uint32_t i : moved) {
        const size_t at = index_bytes.size();
        index_bytes.resize(at + (short_indices ? 2 : 4));
        if (short_indices) {
          const uint16_t small = uint16_t(i);
          std::memcpy(&index_bytes[at], &small, 2);
        } else {
          std::memcpy(&index_bytes[at], &i, 4);
        }
      }
      while (index_bytes.size() % 4 != 0) index_bytes.push_back(0);
      values.insert(values.end(), moved_values.begin(), moved_values.end());
      model.accessors.push_back(a);
      p.targets.push_back({{"POSITION", int(model.accessors.size() - 1)}});
    }
    if (pending.empty()) return;
    const int index_view = View(index_bytes.data(), index_bytes.size(), 0);
    const int value_view = View(values.data(), values.size() * 4, 0);
    for (const Pending& q : pending) {
      tinygltf::Accessor& a = model.accessors[q.accessor];
      a.sparse.indices.bufferView = index_view;
      a.sparse.indices.byteOffset = int(q.index_offset);
      a.sparse.values.bufferView = value_view;
      a.sparse.values.byteOffset = int(q.value_offset);
    }
  }

  tinygltf::Primitive Primitive(const sample::Primitive& prim) {
    const sample::Geometry& g = prim.geometry;
    const size_t n = g.count();
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    p.material = prim.material;
    p.attributes["POSITION"] = Accessor(g.positions, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                        TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
    p.attributes["NORMAL"] = Accessor(g.normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                      3, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.attributes["TEXCOORD_0"] = Accessor(g.uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2,
                                          2, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    // Joints and weights in bytes: 55 joints fit, and weights in 255ths
    // summing to exactly 255 are as normalised as glTF asks.
    std::vector<uint8_t> joints(g.joints.begin(), g.joints.end());
    std::vector<uint8_t> weights(n * 4, 0);
    for (size_t v = 0; v < n; ++v) {
      int left = 255;
      for (size_t k = 1; k < 4; ++k) {
        const int w = int(std::lround(g.weights[v * 4 + k] * 255));
        weights[v * 4 + k] = uint8_t(w);
        left -= w;
      }
      weights[v * 4] = uint8_t(left);
    }
    p.attributes["JOINTS_0"] = Accessor(joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                        TINYGLTF_TYPE_VEC4, 4, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.attributes["WEIGHTS_0"] =
        Accessor(weights, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4, 4,
                 TINYGLTF_TARGET_ARRAY_BUFFER, false);
    model.accessors[size_t(p.attributes["WEIGHTS_0"])].normalized = true;
    if (n <= 65536) {
      const std::vector<uint16_t> small(g.indices.begin(), g.indices.end());
      p.indices = Accessor(small, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, 1,
                           TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, false);
    } else {
      p.indices = Accessor(g.indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, 1,
                           TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, false);
    }
    Targets(p, prim.morphs, n);
    return p;
  }
};

std::string Capitalised(std::string_view name) {
  std::string s(name);
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

Value MToon(const sample::Material& m) {
  Value::Object floats = {
      {"_Cutoff", Num(0.5)},
      {"_BumpScale", Num(1)},
      {"_ReceiveShadowRate", Num(1)},
      {"_ShadeShift", Num(m.shade_shift)},
      {"_ShadeToony", Num(m.shade_toony)},
      {"_LightColorAttenuation", Num(0)},
      {"_IndirectLightIntensity", Num(0.1)},
      {"_RimLightingMix", Num(0)},
      {"_RimFresnelPower", Num(1)},
      {"_RimLift", Num(0)},
      {"_OutlineWidth", Num(m.outline)},
      {"_OutlineScaledMaxDistance", Num(1)},
      {"_OutlineLightingMix", Num(1)},
      {"_DebugMode", Num(0)},
      {"_BlendMode", Num(0)},
      {"_OutlineWidthMode", Num(1)},
      {"_OutlineColorMode", Num(0)},
      {"_CullMode", Num(m.double_sided ? 0 : 2)},
      {"_OutlineCullMode", Num(1)},
      {"_SrcBlend", Num(1)},
      {"_DstBlend", Num(0)},
      {"_ZWrite", Num(1)},
  };
  Value::Object vectors = {
      {"_Color", Vec4(m.color[0], m.color[1], m.color[2], m.color[3])},
      {"_ShadeColor", Vec4(m.shade[0], m.shade[1], m.shade[2], 1)},
      {"_MainTex", Vec4(0, 0, 1, 1)},
      {"_EmissionColor", Vec4(m.emission[0], m.emission[1], m.emission[2], 1)},
      {"_OutlineColor", Vec4(0.1f, 0.05f, 0.05f, 1)},
      {"_RimColor", Vec4(0, 0, 0, 1)},
  };
  return Obj({
      {"name", Str(m.name)},
      {"shader", Str("VRM/MToon")},
      {"renderQueue", Int(2000)},
      {"floatProperties", Obj(floats)},
      {"vectorProperties", Obj(vectors)},
      {"textureProperties", Obj({{"_MainTex", Int(m.texture)}, {"_ShadeTexture", Int(m.texture)}})},
      {"keywordMap", Obj({{"MTOON_OUTLINE_WIDTH_WORLD", Bool(true)}})},
      {"tagMap", Obj({{"RenderType", Str("Opaque")}})},
  });
}

Value LookAtCurve() {
  return Obj({{"curve", Arr({Num(0), Num(0), Num(0), Num(1), Num(1), Num(1), Num(1), Num(0)})},
              {"xRange", Num(90)},
              {"yRange", Num(10)}});
}

std::vector<uint8_t> WriteVrm0(const SampleAvatarModel& model) {
  GltfWriter w;
  tinygltf::Model& m = w.model;

  // Nodes: "Root", then one per bone in HumanBone order, then the meshes.
  std::array<int, kHumanBoneCount> node_of{};
  m.nodes.emplace_back();
  m.nodes[0].name = "Root";
  for (int i = 0; i < kHumanBoneCount; ++i) node_of[size_t(i)] = i + 1;
  m.nodes.resize(size_t(kHumanBoneCount) + 1);
  for (const sample::Bone& b : model.bones) {
    tinygltf::Node& n = m.nodes[size_t(node_of[size_t(b.bone)])];
    n.name = Capitalised(HumanBoneName(b.bone));
    const sample::V3 parent = b.parent < 0 ? sample::V3{} : model.bones[size_t(b.parent)].position;
    const sample::V3 local = b.position - parent;
    n.translation = {local.x, local.y, local.z};
    const int parent_node = b.parent < 0 ? 0 : node_of[size_t(b.parent)];
    m.nodes[size_t(parent_node)].children.push_back(node_of[size_t(b.bone)]);
  }

  // One skin over every bone; joint j is HumanBone j.
  tinygltf::Skin skin;
  skin.name = "Skeleton";
  skin.skeleton = node_of[size_t(HumanBone::hips)];
  std::vector<float> ibm;
  for (int i = 0; i < kHumanBoneCount; ++i) {
    skin.joints.push_back(node_of[size_t(i)]);
    const sample::V3 p = model.bones[size_t(i)].position;
    const float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p.x, -p.y, -p.z, 1};
    ibm.insert(ibm.end(), mat, mat + 16);
  }
  skin.inverseBindMatrices =
      w.Accessor(ibm, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 16, 0, false);
  m.skins.push_back(skin);

  // Meshes first, so that the body's vertex data opens the buffer.
  for (const sample::Mesh& mesh : model.meshes) {
    tinygltf::Mesh out;
    out.name = mesh.name;
    for (const sample::Primitive& p : mesh.primitives) out.primitives.push_back(w.Primitive(p));
    if (!mesh.morph_names.empty()) {
      Value::Array names;
      for (const std::string& n : mesh.morph_names) names.push_back(Str(n));
      out.weights.assign(mesh.morph_names.size(), 0);
      out.extras = Obj({{"targetNames", Arr(names)}});
      out.primitives[0].extras = Obj({{"targetNames", Arr(names)}});
    }
    m.meshes.push_back(out);
  }

  for (size_t t = 0; t < model.textures.size(); ++t) {
    const sample::Texture& tex = model.textures[t];
    const std::vector<uint8_t> png = EncodePng(tex.rgba, tex.size);
    tinygltf::Image img;
    img.name = tex.name;
    img.mimeType = "image/png";
    img.bufferView = w.View(png.data(), png.size(), 0);
    m.images.push_back(img);
    tinygltf::Texture gt;
    gt.source = int(t);
    gt.sampler = 0;
    m.textures.push_back(gt);
  }
  tinygltf::Sampler sampler;
  sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
  sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
  m.samplers.push_back(sampler);

  Value::Array material_props;
  for (const sample::Material& mat : model.materials) {
    tinygltf::Material gm;
    gm.name = mat.name;
    gm.pbrMetallicRoughness.baseColorFactor = {mat.color[0], mat.color[1], mat.color[2],
                                               mat.color[3]};
    gm.pbrMetallicRoughness.metallicFactor = 0;
    gm.pbrMetallicRoughness.roughnessFactor = 0.9;
    gm.pbrMetallicRoughness.baseColorTexture.index = mat.texture;
    gm.doubleSided = mat.double_sided;
    if (mat.emission[0] > 0 || mat.emission[1] > 0 || mat.emission[2] > 0) {
      gm.emissiveFactor = {mat.emission[0], mat.emission[1], mat.emission[2]};
    }
    m.materials.push_back(gm);
    material_props.push_back(MToon(mat));
  }

  std::vector<int> roots = {0};
  for (size_t i = 0; i < model.meshes.size(); ++i) {
    tinygltf::Node n;
    n.name = model.meshes[i].name;
    n.mesh = int(i);
    n.skin = 0;
    m.nodes.push_back(n);
    roots.push_back(int(m.nodes.size() - 1));
  }
  tinygltf::Scene scene;
  scene.name = "Scene";
  scene.nodes = roots;
  m.scenes.push_back(scene);
  m.defaultScene = 0;

  // The VRM 0.x extension.
  Value::Array human_bones;
  for (int i = 0; i < kHumanBoneCount; ++i) {
    human_bones.push_back(Obj({{"bone", Str(std::string(HumanBoneName(HumanBone(i))))},
                               {"node", Int(node_of[size_t(i)])},
                               {"useDefaultValues", Bool(true)}}));
  }
  Value::Array groups;
  for (const sample::Expression& e : model.expressions) {
    Value::Array binds, values;
    for (const auto& b : e.binds) {
      binds.push_back(
          Obj({{"mesh", Int(b.mesh)}, {"index", Int(b.morph)}, {"weight", Num(b.weight * 100)}}));
    }
    for (const auto& v : e.material_values) {
      values.push_back(
          Obj({{"materialName", Str(v.material)},
               {"propertyName", Str(v.property)},
               {"targetValue", Vec4(v.value[0], v.value[1], v.value[2], v.value[3])}}));
    }
    groups.push_back(Obj({{"name", Str(e.name)},
                          {"presetName", Str(std::string(ExpressionPresetName(e.preset)))},
                          {"binds", Arr(binds)},
                          {"materialValues", Arr(values)},
                          {"isBinary", Bool(e.is_binary)}}));
  }
  Value::Array annotations;
  for (size_t i = 0; i < model.meshes.size(); ++i) {
    annotations.push_back(Obj(
        {{"mesh", Int(int(i))}, {"firstPersonFlag", Str(i == 0 ? "Auto" : "ThirdPersonOnly")}}));
  }
  Value vrm = Obj({
      {"exporterVersion", Str("velto-make-avatar-0.2")},
      {"specVersion", Str("0.0")},
      {"meta", Obj({{"title", Str(model.title)},
                    {"version", Str("1.0")},
                    {"author", Str("velto")},
                    {"contactInformation", Str("")},
                    {"reference", Str("")},
                    {"texture", Int(0)},
                    {"allowedUserName", Str("Everyone")},
                    {"violentUssageName", Str("Disallow")},
                    {"sexualUssageName", Str("Disallow")},
                    {"commercialUssageName", Str("Allow")},
                    {"otherPermissionUrl", Str("")},
                    {"licenseName", Str("CC0")},
                    {"otherLicenseUrl", Str("")}})},
      {"humanoid", Obj({{"humanBones", Arr(human_bones)},
                        {"armStretch", Num(0.05)},
                        {"legStretch", Num(0.05)},
                        {"upperArmTwist", Num(0.5)},
                        {"lowerArmTwist", Num(0.5)},
                        {"upperLegTwist", Num(0.5)},
                        {"lowerLegTwist", Num(0.5)},
                        {"feetSpacing", Num(0)},
                        {"hasTranslationDoF", Bool(false)}})},
      {"firstPerson",
       Obj({{"firstPersonBone", Int(node_of[size_t(HumanBone::head)])},
            {"firstPersonBoneOffset", Obj({{"x", Num(0)}, {"y", Num(0.06)}, {"z", Num(0)}})},
            {"meshAnnotations", Arr(annotations)},
            {"lookAtTypeName", Str("Bone")},
            {"lookAtHorizontalInner", LookAtCurve()},
            {"lookAtHorizontalOuter", LookAtCurve()},
            {"lookAtVerticalDown", LookAtCurve()},
            {"lookAtVerticalUp", LookAtCurve()}})},
      {"blendShapeMaster", Obj({{"blendShapeGroups", Arr(groups)}})},
      {"secondaryAnimation", Obj({{"boneGroups", Arr({})}, {"colliderGroups", Arr({})}})},
      {"materialProperties", Arr(material_props)},
  });
  m.extensionsUsed.push_back("VRM");
  m.extensions["VRM"] = vrm;

  m.buffers[0].data.resize((m.buffers[0].data.size() + 3) / 4 * 4, 0);
  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  if (!writer.WriteGltfSceneToStream(&m, out, false, true)) {
    throw Error("sample avatar: the glTF writer failed");
  }
  const std::string bytes = out.str();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace

std::vector<uint8_t> MakeSampleAvatar(const SampleAvatarOptions& options) {
  return WriteVrm0(sample::BuildSampleAvatarModel(options));
}

}  // namespace velto::testing
