// The sample avatar as plain data, before any file format: skeleton, meshes
// with their morph targets, materials, textures and expressions. The VRM 0.x
// writer (sample_avatar.cpp) turns it into a .vrm file; a writer of another
// format takes the same model.
//
// Frame: glTF as a VRM 0.x file has it, the avatar facing -Z with its left at
// -X, metres; bind pose a T-pose with identity rotations.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/anim/expression_preset.h"
#include "platform/anim/human_bone.h"
#include "testing/sample_avatar.h"
#include "testing/sample_geometry.h"

namespace velto::testing::sample {

struct Bone {
  HumanBone bone;
  int parent;   // HumanBone value, -1 for the root of the skeleton
  V3 position;  // world, bind pose
};

struct Texture {
  std::string name;
  int size = 0;               // square
  std::vector<uint8_t> rgba;  // size * size * 4, top row first
};

// An MToon material of VRM 0.x, in the few values the avatar varies.
struct Material {
  std::string name;
  std::array<float, 4> color;  // lit colour
  std::array<float, 3> shade;  // shade colour
  std::array<float, 3> emission{};
  float outline = 0;  // outline width, world mode (centimetres)
  int texture = 0;    // index into SampleAvatarModel::textures
  bool double_sided = false;
  float shade_shift = 0;
  float shade_toony = 0.9f;
};

struct Primitive {
  Geometry geometry;
  int material = 0;
  // One entry per morph target of the mesh: 3 position deltas per vertex,
  // or empty where the target leaves this primitive alone.
  std::vector<std::vector<float>> morphs;
};

struct Mesh {
  std::string name;
  std::vector<Primitive> primitives;
  std::vector<std::string> morph_names;  // the same targets in every primitive
};

struct Expression {
  std::string name;
  ExpressionPreset preset = ExpressionPreset::unknown;
  bool is_binary = false;
  struct Bind {
    int mesh;
    int morph;
    float weight;  // 0..1
  };
  std::vector<Bind> binds;
  struct MaterialValue {
    std::string material;
    std::string property;
    std::array<float, 4> value;
  };
  std::vector<MaterialValue> material_values;
};

// A node below the humanoid that springs swing (hair locks, a ribbon); its
// skin joint is kHumanBoneCount + its index in spring_nodes.
struct SpringNode {
  std::string name;
  HumanBone bone = HumanBone::head;  // what it hangs from, when parent is -1
  int parent = -1;                   // index into spring_nodes
  V3 position;                       // world, bind pose
};

// A spring group: chains from each root down its (single) child nodes.
struct SpringGroup {
  std::string name;
  std::vector<int> roots;  // indices into spring_nodes
  float stiffness = 1, drag = 0.4f, gravity_power = 0, hit_radius = 0.02f;
  bool collides = true;  // with the head's spheres
};

// A sphere on a bone the springs keep out of; offset from the bone, in
// the model's frame.
struct SpringSphere {
  HumanBone bone;
  V3 offset;
  float radius;
};

struct SampleAvatarModel {
  std::string title;
  std::vector<Bone> bones;  // every HumanBone, in HumanBone order
  std::vector<Texture> textures;
  std::vector<Material> materials;
  std::vector<Mesh> meshes;  // "Body", "Face", "Hair"
  std::vector<Expression> expressions;
  std::vector<SpringNode> spring_nodes;  // parents before children
  std::vector<SpringGroup> spring_groups;
  std::vector<SpringSphere> head_spheres;
};

SampleAvatarModel BuildSampleAvatarModel(const SampleAvatarOptions& options);

// The parts, for the model builder.
std::vector<Bone> SampleSkeleton();
// Materials are looked up by name; the builders add what they use.
struct MaterialTable {
  std::vector<Material>* materials;
  int Find(const std::string& name) const;
};
Mesh BuildBody(const std::vector<Bone>& bones, const SampleAvatarOptions& options,
               const MaterialTable& materials);
// The Face mesh, with one morph target per entry of kSampleMorphNames.
Mesh BuildFace(const std::vector<Bone>& bones, const SampleAvatarOptions& options,
               const MaterialTable& materials);
// The hair's spring nodes and groups (three locks at the back, a ribbon
// tied below them) and the head's spheres; then the Hair mesh, its locks
// and ribbon skinned to those nodes.
void AddHairSprings(SampleAvatarModel& model);
Mesh BuildHair(const SampleAvatarModel& model, const SampleAvatarOptions& options,
               const MaterialTable& materials);

}  // namespace velto::testing::sample
