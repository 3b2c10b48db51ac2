// The VRM 0.x writer of the sample avatar: the model of
// sample_avatar_model.h as a glTF binary with the VRM extension.
#include "testing/sample_avatar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "platform/base/error.h"
#include "testing/sample_avatar_model.h"
#include "testing/sample_gltf.h"

namespace velto::testing {

// Turns the format-free avatar model into a glTF node tree, skin, buffers and VRM extension
// object, then packs them as GLB bytes. MakeSampleAvatar has the model built and hands it to
// WriteVrm0, which fills a GltfWriter step by step; the helpers before it return JSON values for
// the extension. Nodes, joints, materials and meshes refer to each other by index, so the order in
// which they are appended matters. The names here are indexed by ExpressionPreset value, with 0
// used for the custom expression, and must stay in step with the Face morph targets.
const char* const kSampleMorphNames[18] = {
    "Surprise", "Neutral",  "A",        "I",         "U",       "E",
    "O",        "Blink",    "Joy",      "Angry",     "Sorrow",  "Fun",
    "LookUp",   "LookDown", "LookLeft", "LookRight", "Blink_L", "Blink_R",
};

// Grain matters as much as size here, since plain white PNGs would compress to very little. A
// grain of 40 spreads each colour channel over 175 to 255. Options not set here, such as
// bind_copies, keep their defaults.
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

using namespace sample;

// Builds one materialProperties entry. The outline width mode among the floats and the keyword in
// keywordMap have to agree, so change them together. The lit and shade slots share one texture,
// which leaves the colours to tell them apart.
Value MToon(const sample::Material& m) {
  // Unity's numbering applies: cull mode 0 draws both sides, as the hair asks for, and 2 drops
  // back faces; source blend 1 with destination blend 0 overwrites what is behind.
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
  // _MainTex is not a colour here but the texture's offset (0, 0) and scale (1, 1). Shade and
  // emission have three components in the model, so their alpha is filled in as 1.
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

// The eight numbers are two Unity keyframes of time, value, in-tangent and out-tangent; they join
// (0, 0) to (1, 1) with slope 1, a straight line. The ranges scale it: a gaze 45 degrees off turns
// the eye bone by 45 / 90 * 10 = 5 degrees.
Value LookAtCurve() {
  return Obj({{"curve", Arr({Num(0), Num(0), Num(0), Num(1), Num(1), Num(1), Num(1), Num(0)})},
              {"xRange", Num(90)},
              {"yRange", Num(10)}});
}

Value Xyz(sample::V3 v) { return Obj({{"x", Num(v.x)}, {"y", Num(v.y)}, {"z", Num(v.z)}}); }

// Collider offsets in the left-handed frame VRM 0.x writes them in (z
// mirrored from glTF's); the gravity direction as glTF has it.
Value SecondaryAnimation(const SampleAvatarModel& model,
                         const std::array<int, kHumanBoneCount>& node_of, int first_spring) {
  Value::Array colliders;
  for (const SpringSphere& c : model.head_spheres) {
    colliders.push_back(
        Obj({{"offset", Xyz({c.offset.x, c.offset.y, -c.offset.z})}, {"radius", Num(c.radius)}}));
  }
  // The head spheres all go into one group on the head node, so the spring groups below can refer
  // to it as index 0.
  Value::Array collider_groups = {
      Obj({{"node", Int(node_of[size_t(HumanBone::head)])}, {"colliders", Arr(colliders)}})};
  Value::Array groups;
  for (const SpringGroup& g : model.spring_groups) {
    Value::Array bones;
    // Roots are indices into model.spring_nodes; adding first_spring makes them glTF node indices.
    // Listing the roots is enough, because VRM 0.x springs carry on down to the children.
    for (int r : g.roots) bones.push_back(Int(first_spring + r));
    // The key "stiffiness" is spelled as in the VRM 0.x schema, and readers look for it in that
    // form. A center of -1 means no centre node.
    groups.push_back(Obj({{"comment", Str(g.name)},
                          {"stiffiness", Num(g.stiffness)},
                          {"gravityPower", Num(g.gravity_power)},
                          {"gravityDir", Xyz({0, -1, 0})},
                          {"dragForce", Num(g.drag)},
                          {"center", Int(-1)},
                          {"hitRadius", Num(g.hit_radius)},
                          {"bones", Arr(bones)},
                          {"colliderGroups", g.collides ? Arr({Int(0)}) : Arr({})}}));
  }
  return Obj({{"boneGroups", Arr(groups)}, {"colliderGroups", Arr(collider_groups)}});
}

// Relies on model.bones being in HumanBone order: parents are indices into that list yet are
// looked up in node_of, and the skin takes entry i's position for joint i.
std::vector<uint8_t> WriteVrm0(const SampleAvatarModel& model, int bind_copies) {
  GltfWriter w;
  tinygltf::Model& m = w.model;

  // Nodes: "Root", then one per bone in HumanBone order, then the meshes.
  std::array<int, kHumanBoneCount> node_of{};
  m.nodes.emplace_back();
  m.nodes[0].name = "Root";
  for (int i = 0; i < kHumanBoneCount; ++i) node_of[size_t(i)] = i + 1;
  // The bone nodes all exist before the loop fills them, so a child can be linked whether or not
  // its parent has been visited, and the reference n stays valid.
  m.nodes.resize(size_t(kHumanBoneCount) + 1);
  for (const sample::Bone& b : model.bones) {
    tinygltf::Node& n = m.nodes[size_t(node_of[size_t(b.bone)])];
    n.name = Capitalised(HumanBoneName(b.bone));
    const sample::V3 parent = b.parent < 0 ? sample::V3{} : model.bones[size_t(b.parent)].position;
    // Positions are in model space and the bind pose has no rotations, so a plain difference gives
    // the local translation: height 1.2 under a parent at 1.0 becomes 0.2.
    const sample::V3 local = b.position - parent;
    n.translation = {local.x, local.y, local.z};
    const int parent_node = b.parent < 0 ? 0 : node_of[size_t(b.parent)];
    m.nodes[size_t(parent_node)].children.push_back(node_of[size_t(b.bone)]);
  }

  // The spring nodes after the bones, below the bone or node they hang from.
  const int first_spring = kHumanBoneCount + 1;
  for (size_t k = 0; k < model.spring_nodes.size(); ++k) {
    const SpringNode& sn = model.spring_nodes[k];
    tinygltf::Node n;
    n.name = sn.name;
    const sample::V3 parent = sn.parent < 0 ? model.bones[size_t(sn.bone)].position
                                            : model.spring_nodes[size_t(sn.parent)].position;
    const sample::V3 local = sn.position - parent;
    n.translation = {local.x, local.y, local.z};
    const int parent_node = sn.parent < 0 ? node_of[size_t(sn.bone)] : first_spring + sn.parent;
    // The size before the push is the index this node is about to take. A parent spring must come
    // earlier in the list than its children, or its node would not exist yet.
    m.nodes[size_t(parent_node)].children.push_back(int(m.nodes.size()));
    m.nodes.push_back(n);
  }

  // One skin over every bone, then the spring nodes; joint j is HumanBone j.
  tinygltf::Skin skin;
  skin.name = "Skeleton";
  skin.skeleton = node_of[size_t(HumanBone::hips)];
  std::vector<float> ibm;
  for (int i = 0; i < kHumanBoneCount; ++i) {
    skin.joints.push_back(node_of[size_t(i)]);
    const sample::V3 p = model.bones[size_t(i)].position;
    // glTF matrices are column-major, so the last four numbers are the translation. Undoing an
    // unrotated bind transform is just a move by -p.
    const float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p.x, -p.y, -p.z, 1};
    ibm.insert(ibm.end(), mat, mat + 16);
  }
  for (size_t k = 0; k < model.spring_nodes.size(); ++k) {
    skin.joints.push_back(first_spring + int(k));
    const sample::V3 p = model.spring_nodes[k].position;
    const float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p.x, -p.y, -p.z, 1};
    ibm.insert(ibm.end(), mat, mat + 16);
  }
  skin.inverseBindMatrices =
      w.Accessor(ibm, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 16, 0, false);
  // The skin is copied here, so its joints and matrices must be complete, one matrix per joint in
  // the same order.
  m.skins.push_back(skin);

  // Meshes first, so that the body's vertex data opens the buffer.
  sample::AddMeshes(w, model);

  sample::AddTextures(w, model);

  Value::Array material_props;
  // Both lists grow together because VRM 0.x matches materialProperties to glTF materials by
  // index.
  for (const sample::Material& mat : model.materials) {
    tinygltf::Material gm = PbrMaterial(mat);
    m.materials.push_back(gm);
    material_props.push_back(MToon(mat));
  }

  AddMeshNodesAndScene(w, model);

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
    // Zero or negative counts still write one copy. Weights run to 100 in VRM 0.x and add up over
    // the copies: a weight of 1 in 4 copies is written as 25 each time.
    const int copies = std::max(bind_copies, 1);
    for (int k = 0; k < copies; ++k) {
      for (const auto& b : e.binds) {
        binds.push_back(Obj({{"mesh", Int(b.mesh)},
                             {"index", Int(b.morph)},
                             {"weight", Num(b.weight * 100 / float(copies))}}));
      }
      for (const auto& v : e.material_values) {
        // Not divided by copies, since targetValue is the colour to reach and not a share of it.
        values.push_back(
            Obj({{"materialName", Str(v.material)},
                 {"propertyName", Str(v.property)},
                 {"targetValue", Vec4(v.value[0], v.value[1], v.value[2], v.value[3])}}));
      }
    }
    groups.push_back(Obj({{"name", Str(e.name)},
                          {"presetName", Str(std::string(ExpressionPresetName(e.preset)))},
                          {"binds", Arr(binds)},
                          {"materialValues", Arr(values)},
                          {"isBinary", Bool(e.is_binary)}}));
  }
  Value::Array annotations;
  // Mesh 0 is the body, which stays visible in first person; face and hair are hidden there so
  // they do not block the view.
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
      {"secondaryAnimation", SecondaryAnimation(model, node_of, first_spring)},
      {"materialProperties", Arr(material_props)},
  });
  // glTF requires each extension a file uses to be listed here.
  m.extensionsUsed.push_back("VRM");
  m.extensions["VRM"] = vrm;

  return sample::WriteGlb(w);
}

}  // namespace

// The model holds each bind once; bind_copies is passed separately because the repetition happens
// only while writing.
std::vector<uint8_t> MakeSampleAvatar(const SampleAvatarOptions& options) {
  return WriteVrm0(sample::BuildSampleAvatarModel(options), options.bind_copies);
}

}  // namespace velto::testing
