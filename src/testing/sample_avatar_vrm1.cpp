// The VRM 1.0 writer of the sample avatar: the model of
// sample_avatar_model.h as a glTF binary with VRMC_vrm and
// VRMC_materials_mtoon.
//
// What differs from the VRM 0.x file, as VRM 1.0 asks or allows:
// - the avatar faces +Z, its left at +X (the model turned half round y);
// - every bone node, and the root above them, carries a rest rotation of its
//   own (as exporters of VRM 1.0 write them), its children and the inverse
//   bind matrices placed to match, so the mesh is where the VRM 0.x file has
//   it; an importer has to undo the rotations to animate the same bones;
// - bind weights 0..1; the custom "Surprise" is the preset "surprised";
// - MToon 1.0 materials, whose ramp covers the same band of N.L as the
//   VRM 0.x one, and whose outline widths are in metres;
// - every colour linear (the model's are sRGB, as VRM 0.x keeps them);
// - a lookAt of the bone kind whose range maps give the eye bones the
//   rotation they are given, up to 180 degrees, as VRM 0.x avatars show it.
#include <cmath>

#include "math/matrix.h"
#include "math/quaternion.h"
#include "testing/sample_avatar.h"
#include "testing/sample_avatar_model.h"
#include "testing/sample_gltf.h"

namespace velto::testing {
namespace {

using namespace sample;

V3 Turned(V3 p) { return {-p.x, p.y, -p.z}; }

void Turn(std::vector<float>& v) {
  for (size_t i = 0; i + 2 < v.size(); i += 3) {
    v[i] = -v[i];
    v[i + 2] = -v[i + 2];
  }
}

// The model as VRM 1.0 has it: turned half round y. A turn keeps the
// triangles' winding.
SampleAvatarModel TurnedHalfRound(SampleAvatarModel m) {
  for (Bone& b : m.bones) b.position = Turned(b.position);
  for (SpringNode& n : m.spring_nodes) n.position = Turned(n.position);
  for (SpringSphere& c : m.head_spheres) c.offset = Turned(c.offset);
  for (Mesh& mesh : m.meshes) {
    for (Primitive& p : mesh.primitives) {
      Turn(p.geometry.positions);
      Turn(p.geometry.normals);
      for (std::vector<float>& d : p.morphs) Turn(d);
    }
  }
  return m;
}

Vector3 Vec(V3 p) { return {p.x, p.y, p.z}; }

// A rest rotation per node that differs from bone to bone, none of them
// small: -1 is the root above the hips.
Quaternion RestRotation(int bone) {
  const float i = float(bone + 2);
  const Vector3 axis{std::sin(i * 1.7f), 1.0f, std::cos(i * 1.3f)};
  return Normalize(AngleAxis(15.0f + float((bone + 2) * 23 % 70), axis));
}

std::vector<double> Doubles(Quaternion q) { return {q.x, q.y, q.z, q.w}; }
std::vector<double> Doubles(Vector3 v) { return {v.x, v.y, v.z}; }

Value TextureInfo(int index) { return Obj({{"index", Int(index)}}); }

Value MToon1(const Material& m) {
  // The VRM 0.x ramp's band, [shift, shift + (1 - toony) (1 - shift)].
  const float toony = 1 - (1 - m.shade_toony) * (1 - m.shade_shift) / 2;
  const float shift = toony - 1 - m.shade_shift;
  return Obj({
      {"specVersion", Str("1.0")},
      {"transparentWithZWrite", Bool(false)},
      {"renderQueueOffsetNumber", Int(0)},
      {"shadeColorFactor", LinearVec3(m.shade[0], m.shade[1], m.shade[2])},
      {"shadeMultiplyTexture", TextureInfo(m.texture)},
      {"shadingShiftFactor", Num(shift)},
      {"shadingToonyFactor", Num(toony)},
      {"giEqualizationFactor", Num(0.9)},
      {"matcapFactor", Vec3(1, 1, 1)},
      {"parametricRimColorFactor", Vec3(0, 0, 0)},
      {"parametricRimFresnelPowerFactor", Num(1)},
      {"parametricRimLiftFactor", Num(0)},
      {"rimLightingMixFactor", Num(0)},
      {"outlineWidthMode", Str("worldCoordinates")},
      {"outlineWidthFactor", Num(m.outline / 100)},
      {"outlineColorFactor", LinearVec3(0.1f, 0.05f, 0.05f)},
      {"outlineLightingMixFactor", Num(0)},
      {"uvAnimationScrollXSpeedFactor", Num(0)},
      {"uvAnimationScrollYSpeedFactor", Num(0)},
      {"uvAnimationRotationSpeedFactor", Num(0)},
  });
}

Value RangeMap() { return Obj({{"inputMaxValue", Num(180)}, {"outputScale", Num(180)}}); }

// Offsets in the head's rest frame; a spring per chain, its last node a
// tail only.
Value SpringBone(const SampleAvatarModel& model, const std::array<int, kHumanBoneCount>& node_of,
                 const std::array<Quaternion, kHumanBoneCount>& rest, int first_spring) {
  Value::Array colliders, group;
  for (const SpringSphere& c : model.head_spheres) {
    const Vector3 offset = Inverse(rest[size_t(c.bone)]) * Vec(c.offset);
    group.push_back(Int(int(colliders.size())));
    colliders.push_back(
        Obj({{"node", Int(node_of[size_t(c.bone)])},
             {"shape", Obj({{"sphere", Obj({{"offset", Vec3(offset.x, offset.y, offset.z)},
                                            {"radius", Num(c.radius)}})}})}}));
  }
  Value::Array springs;
  for (const SpringGroup& g : model.spring_groups) {
    for (int root : g.roots) {
      Value::Array joints;
      for (int k = root; k >= 0;) {
        joints.push_back(Obj({{"node", Int(first_spring + k)},
                              {"hitRadius", Num(g.hit_radius)},
                              {"stiffness", Num(g.stiffness)},
                              {"gravityPower", Num(g.gravity_power)},
                              {"gravityDir", Vec3(0, -1, 0)},
                              {"dragForce", Num(g.drag)}}));
        const int parent = k;
        k = -1;
        for (size_t c = 0; c < model.spring_nodes.size(); ++c) {
          if (model.spring_nodes[c].parent == parent) k = int(c);
        }
      }
      Value::Object spring = {{"name", Str(g.name)}, {"joints", Arr(joints)}};
      if (g.collides) spring["colliderGroups"] = Arr({Int(0)});
      springs.push_back(Obj(spring));
    }
  }
  return Obj({{"specVersion", Str("1.0")},
              {"colliders", Arr(colliders)},
              {"colliderGroups", Arr({Obj({{"name", Str("Head")}, {"colliders", Arr(group)}})})},
              {"springs", Arr(springs)}});
}

std::vector<uint8_t> WriteVrm1(const SampleAvatarModel& model) {
  GltfWriter w;
  tinygltf::Model& m = w.model;

  // Nodes: "Root", then one per bone in HumanBone order, then the meshes;
  // each placed in its parent's rotated frame.
  std::array<int, kHumanBoneCount> node_of{};
  for (int i = 0; i < kHumanBoneCount; ++i) node_of[size_t(i)] = i + 1;
  m.nodes.resize(size_t(kHumanBoneCount) + 1);
  m.nodes[0].name = "Root";
  const Quaternion root_rest = RestRotation(-1);
  m.nodes[0].rotation = Doubles(root_rest);
  std::array<Quaternion, kHumanBoneCount> rest{};
  for (const Bone& b : model.bones) rest[size_t(b.bone)] = RestRotation(int(b.bone));
  for (const Bone& b : model.bones) {
    tinygltf::Node& n = m.nodes[size_t(node_of[size_t(b.bone)])];
    n.name = Capitalised(HumanBoneName(b.bone));
    const V3 parent = b.parent < 0 ? V3{} : model.bones[size_t(b.parent)].position;
    const Quaternion parent_rest = b.parent < 0 ? root_rest : rest[size_t(b.parent)];
    const Quaternion inv = Inverse(parent_rest);
    n.translation = Doubles(inv * Vec(b.position - parent));
    n.rotation = Doubles(Normalize(inv * rest[size_t(b.bone)]));
    const int parent_node = b.parent < 0 ? 0 : node_of[size_t(b.parent)];
    m.nodes[size_t(parent_node)].children.push_back(node_of[size_t(b.bone)]);
  }

  // The spring nodes, each with a rest rotation of its own too, then the
  // nodes the constraints turn, at rest aligned with the avatar's axes.
  const int first_spring = int(m.nodes.size());
  std::vector<Quaternion> spring_rest;
  for (size_t k = 0; k < model.spring_nodes.size(); ++k) {
    const SpringNode& sn = model.spring_nodes[k];
    spring_rest.push_back(RestRotation(kHumanBoneCount + int(k)));
    const bool below_bone = sn.parent < 0;
    const V3 parent = below_bone ? model.bones[size_t(sn.bone)].position
                                 : model.spring_nodes[size_t(sn.parent)].position;
    const Quaternion inv =
        Inverse(below_bone ? rest[size_t(sn.bone)] : spring_rest[size_t(sn.parent)]);
    tinygltf::Node n;
    n.name = sn.name;
    n.translation = Doubles(inv * Vec(sn.position - parent));
    n.rotation = Doubles(Normalize(inv * spring_rest.back()));
    const int parent_node = below_bone ? node_of[size_t(sn.bone)] : first_spring + sn.parent;
    m.nodes[size_t(parent_node)].children.push_back(int(m.nodes.size()));
    m.nodes.push_back(n);
  }
  auto constrained = [&](const char* name, HumanBone bone, V3 at) {
    tinygltf::Node n;
    n.name = name;
    const Quaternion inv = Inverse(rest[size_t(bone)]);
    n.translation = Doubles(inv * Vec(at - model.bones[size_t(bone)].position));
    n.rotation = Doubles(inv);
    m.nodes[size_t(node_of[size_t(bone)])].children.push_back(int(m.nodes.size()));
    m.nodes.push_back(n);
    return int(m.nodes.size() - 1);
  };
  const V3 elbow = model.bones[size_t(HumanBone::leftLowerArm)].position;
  const V3 wrist = model.bones[size_t(HumanBone::leftHand)].position;
  const int twist =
      constrained("LeftLowerArmTwist", HumanBone::leftLowerArm, (elbow + wrist) * 0.5f);
  m.nodes[size_t(twist)].extensions["VRMC_node_constraint"] =
      Obj({{"specVersion", Str("1.0")},
           {"constraint", Obj({{"roll", Obj({{"source", Int(node_of[size_t(HumanBone::leftHand)])},
                                             {"rollAxis", Str("X")},
                                             {"weight", Num(0.5)}})}})}});
  const int badge =
      constrained("ChestBadge", HumanBone::upperChest,
                  model.bones[size_t(HumanBone::upperChest)].position + V3{0.06f, 0.04f, 0.1f});
  m.nodes[size_t(badge)].extensions["VRMC_node_constraint"] =
      Obj({{"specVersion", Str("1.0")},
           {"constraint", Obj({{"aim", Obj({{"source", Int(node_of[size_t(HumanBone::head)])},
                                            {"aimAxis", Str("PositiveY")},
                                            {"weight", Num(1)}})}})}});

  // One skin over every bone, then the spring nodes; joint j is HumanBone
  // j, each bound where it rests.
  tinygltf::Skin skin;
  skin.name = "Skeleton";
  skin.skeleton = node_of[size_t(HumanBone::hips)];
  std::vector<float> ibm;
  for (int i = 0; i < kHumanBoneCount; ++i) {
    skin.joints.push_back(node_of[size_t(i)]);
    const Quaternion inv = Inverse(rest[size_t(i)]);
    const Matrix4x4 bind =
        Matrix4x4::TRS(inv * (Vec(model.bones[size_t(i)].position) * -1.0f), inv, Vector3::One());
    ibm.insert(ibm.end(), bind.m.begin(), bind.m.end());
  }
  for (size_t k = 0; k < model.spring_nodes.size(); ++k) {
    skin.joints.push_back(first_spring + int(k));
    const Quaternion inv = Inverse(spring_rest[k]);
    const Matrix4x4 bind =
        Matrix4x4::TRS(inv * (Vec(model.spring_nodes[k].position) * -1.0f), inv, Vector3::One());
    ibm.insert(ibm.end(), bind.m.begin(), bind.m.end());
  }
  skin.inverseBindMatrices =
      w.Accessor(ibm, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 16, 0, false);
  m.skins.push_back(skin);

  AddMeshes(w, model);
  AddTextures(w, model);

  for (const Material& mat : model.materials) {
    tinygltf::Material gm = PbrMaterial(mat);
    gm.extensions["VRMC_materials_mtoon"] = MToon1(mat);
    m.materials.push_back(gm);
  }

  const std::vector<int> mesh_nodes = AddMeshNodesAndScene(w, model);

  Value::Object human_bones;
  for (int i = 0; i < kHumanBoneCount; ++i) {
    human_bones[std::string(Vrm1HumanBoneName(HumanBone(i)))] =
        Obj({{"node", Int(node_of[size_t(i)])}});
  }
  Value::Object presets, custom;
  for (const Expression& e : model.expressions) {
    Value::Array morphs, colours;
    for (const auto& b : e.binds) {
      morphs.push_back(Obj({{"node", Int(mesh_nodes[size_t(b.mesh)])},
                            {"index", Int(b.morph)},
                            {"weight", Num(b.weight)}}));
    }
    for (const auto& v : e.material_values) {
      if (v.property != "_Color") continue;  // the only colour the model binds
      int material = 0;
      while (model.materials[size_t(material)].name != v.material) ++material;
      colours.push_back(
          Obj({{"material", Int(material)},
               {"type", Str("color")},
               {"targetValue", LinearVec4(v.value[0], v.value[1], v.value[2], v.value[3])}}));
    }
    Value::Object ex = {{"isBinary", Bool(e.is_binary)},
                        {"overrideBlink", Str("none")},
                        {"overrideLookAt", Str("none")},
                        {"overrideMouth", Str("none")}};
    if (!morphs.empty()) ex["morphTargetBinds"] = Arr(morphs);
    if (!colours.empty()) ex["materialColorBinds"] = Arr(colours);
    if (e.preset != ExpressionPreset::unknown) {
      presets[std::string(Vrm1ExpressionPresetName(e.preset))] = Obj(ex);
    } else if (e.name == kSurpriseName) {
      presets[std::string(kVrm1Surprised)] = Obj(ex);
    } else {
      custom[e.name] = Obj(ex);
    }
  }
  Value::Array annotations;
  for (size_t i = 0; i < mesh_nodes.size(); ++i) {
    annotations.push_back(
        Obj({{"node", Int(mesh_nodes[i])}, {"type", Str(i == 0 ? "auto" : "thirdPersonOnly")}}));
  }
  Value::Object expressions = {{"preset", Obj(presets)}};
  if (!custom.empty()) expressions["custom"] = Obj(custom);
  Value vrm = Obj({
      {"specVersion", Str("1.0")},
      {"meta", Obj({{"name", Str(model.title)},
                    {"version", Str("1.0")},
                    {"authors", Arr({Str("velto")})},
                    {"licenseUrl", Str("https://vrm.dev/licenses/1.0/")},
                    {"thumbnailImage", Int(0)},
                    {"avatarPermission", Str("everyone")},
                    {"allowExcessivelyViolentUsage", Bool(false)},
                    {"allowExcessivelySexualUsage", Bool(false)},
                    {"commercialUsage", Str("corporation")},
                    {"allowPoliticalOrReligiousUsage", Bool(false)},
                    {"allowAntisocialOrHateUsage", Bool(false)},
                    {"creditNotation", Str("unnecessary")},
                    {"allowRedistribution", Bool(true)},
                    {"modification", Str("allowModificationRedistribution")}})},
      {"humanoid", Obj({{"humanBones", Obj(human_bones)}})},
      {"firstPerson", Obj({{"meshAnnotations", Arr(annotations)}})},
      {"lookAt", Obj({{"offsetFromHeadBone", Vec3(0, 0.06f, 0)},
                      {"type", Str("bone")},
                      {"rangeMapHorizontalInner", RangeMap()},
                      {"rangeMapHorizontalOuter", RangeMap()},
                      {"rangeMapVerticalDown", RangeMap()},
                      {"rangeMapVerticalUp", RangeMap()}})},
      {"expressions", Obj(expressions)},
  });
  m.extensionsUsed = {"VRMC_materials_mtoon", "VRMC_node_constraint", "VRMC_springBone",
                      "VRMC_vrm"};
  m.extensions["VRMC_vrm"] = vrm;
  m.extensions["VRMC_springBone"] = SpringBone(model, node_of, rest, first_spring);
  return WriteGlb(w);
}

}  // namespace

std::vector<uint8_t> MakeSampleAvatarVrm1(const SampleAvatarOptions& options) {
  return WriteVrm1(TurnedHalfRound(sample::BuildSampleAvatarModel(options)));
}

}  // namespace velto::testing
