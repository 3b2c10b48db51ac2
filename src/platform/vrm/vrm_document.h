// A VRM 0.x avatar read from a glTF binary (.vrm) into plain data: the node
// tree, meshes in flat GPU-ready arrays, skins, materials with their VRM
// shader properties, encoded images, the humanoid bone map and the
// expression (blend-shape) groups. Building scene objects from it is a
// separate step.
//
// Frame: everything here is in the module's frame (left-handed, +x right,
// +y up, +z forward). The file's glTF frame is mirrored in z on the way in:
//   position, normal, morph deltas (x, y, z)  -> (x, y, -z)
//   tangent (x, y, z, w)                      -> (x, y, -z, -w)
//   rotation (x, y, z, w)                     -> (-x, -y, z, w)
//   matrix M (inverse bind, node matrix)      -> S M S, S = diag(1, 1, -1, 1)
//   triangle (a, b, c)                        -> (a, c, b)
// so a VRM 0.x avatar, which faces -Z in glTF, faces +z here. The winding
// flip keeps the file's orientation rule in formula terms: for a triangle
// (a, b, c), Cross(b - a, c - a) (the usual cross formula) points out of
// the surface, along the vertex normals, here as in the file.
//
// Untrusted input: ParseVrm validates every length, offset, count and index
// of the file before it is used (overflow-checked), refuses external URIs
// and never touches the file system. Any problem throws velto::Error with a
// message naming the part of the file at fault, e.g.
// "accessors[3].bufferView: index 40 out of range (12 bufferViews)".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "math/quaternion.h"
#include "math/vector.h"
#include "platform/anim/expression_preset.h"
#include "platform/anim/human_bone.h"
#include "platform/base/image.h"

namespace velto {

// Caps on what a file may ask for. Checked before anything is allocated.
struct VrmLimits {
  size_t max_file_bytes = size_t{512} << 20;
  size_t max_json_bytes = size_t{64} << 20;
  int max_json_depth = 64;
  // Length cap of every top-level glTF array (nodes, accessors, ...).
  size_t max_array_length = 100000;
  // Per primitive, and for all primitives of the file together.
  size_t max_vertices = size_t{1} << 24;
  size_t max_total_vertices = size_t{1} << 26;
  size_t max_morph_targets = 1024;
  size_t max_images = 256;
};

struct VrmNode {
  std::string name;
  int parent = -1;            // node index, -1 for a root
  std::vector<int> children;  // node indices, file order
  // Local placement relative to the parent, module frame. A node written
  // with a matrix is decomposed into these.
  Vector3 translation;
  Quaternion rotation;
  Vector3 scale = Vector3::One();
  int mesh = -1;  // index into VrmDocument::meshes
  int skin = -1;  // index into VrmDocument::skins
};

// Per-vertex deltas of one morph target; each array is empty when the file
// has none for that attribute, else 3 floats per vertex (module frame).
struct VrmMorphTarget {
  std::vector<float> position_deltas;
  std::vector<float> normal_deltas;
  std::vector<float> tangent_deltas;
};

struct VrmPrimitive {
  // Vertex arrays, interleaving-free. Optional arrays are empty when absent.
  std::vector<float> positions;               // 3 per vertex, always present
  std::vector<float> normals;                 // 3 per vertex
  std::vector<float> tangents;                // 4 per vertex, w = bitangent sign
  std::vector<float> uvs;                     // 2 per vertex, TEXCOORD_0, glTF's v-down
  std::vector<uint16_t> joints;               // 4 per vertex, indices into the skin's joints
  std::vector<float> weights;                 // 4 per vertex, as written (not renormalised)
  std::vector<uint32_t> indices;              // triangle list, wound for the module frame
  std::vector<VrmMorphTarget> morph_targets;  // same count in every primitive of a mesh
  int material = -1;                          // index into VrmDocument::materials

  size_t vertex_count() const { return positions.size() / 3; }
};

struct VrmMesh {
  std::string name;
  std::vector<VrmPrimitive> primitives;
  // One name per morph target (extras.targetNames of the mesh or its first
  // primitive); "morph" + index where the file names none.
  std::vector<std::string> morph_names;
  std::vector<float> default_weights;  // one per morph target
};

struct VrmSkin {
  std::string name;
  std::vector<int> joints;  // node indices; a vertex's joint j means joints[j]
  // 16 floats per joint, column-major, module frame; identity when the file
  // gives none.
  std::vector<float> inverse_bind_matrices;
  int skeleton = -1;  // node index or -1
};

struct VrmTexture {
  std::string name;
  int image = -1;  // index into VrmDocument::images, -1 when the file has none
  // Sampler, as glTF numbers them (-1: unspecified, 10497: repeat).
  int mag_filter = -1;
  int min_filter = -1;
  int wrap_s = 10497;
  int wrap_t = 10497;
};

struct VrmImage {
  std::string name;
  std::string mime_type;         // "image/png", "image/jpeg", as the file says
  std::vector<uint8_t> encoded;  // the file's bytes, not decoded
  // Filled by DecodeVrmImages: RGBA8, rows top to bottom.
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
};

// A material's use of a texture (a glTF textureInfo).
struct VrmTextureRef {
  int texture = -1;  // index into VrmDocument::textures, -1: none
  int tex_coord = 0;
  // KHR_texture_transform, in glTF's uv space; identity when absent. Its
  // texCoord, when given, is in tex_coord.
  std::array<float, 2> offset = {0, 0};
  float rotation = 0;  // radians
  std::array<float, 2> scale = {1, 1};
};

struct VrmMaterial {
  std::string name;
  // glTF PBR
  std::array<float, 4> base_color_factor = {1, 1, 1, 1};
  VrmTextureRef base_color_texture;
  float metallic_factor = 1;
  float roughness_factor = 1;
  VrmTextureRef metallic_roughness_texture;
  VrmTextureRef normal_texture;
  float normal_scale = 1;
  VrmTextureRef occlusion_texture;
  float occlusion_strength = 1;
  VrmTextureRef emissive_texture;
  // emissiveFactor times KHR_materials_emissive_strength.
  std::array<float, 3> emissive_factor = {0, 0, 0};
  bool unlit = false;  // KHR_materials_unlit
  std::string alpha_mode = "OPAQUE";
  float alpha_cutoff = 0.5f;
  bool double_sided = false;
  // VRM materialProperties; has_vrm_properties is false when the file has no
  // entry for this material (then shader is empty).
  bool has_vrm_properties = false;
  std::string shader;  // e.g. "VRM/MToon", "VRM_USE_GLTFSHADER"
  int render_queue = -1;
  std::map<std::string, float> float_properties;  // e.g. "_OutlineWidth"
  // e.g. "_Color"; shorter vectors in the file are padded with 0.
  std::map<std::string, std::array<float, 4>> vector_properties;
  std::map<std::string, int> texture_properties;  // property -> texture index
  std::map<std::string, bool> keywords;
  std::map<std::string, std::string> tags;
};

// One morph target driven by an expression.
struct VrmMorphBind {
  int mesh = -1;         // index into VrmDocument::meshes
  int morph_index = -1;  // index into that mesh's morph targets
  float weight = 1;      // the file's 0..100 divided by 100
};

// A material property driven by an expression: at full expression value the
// property takes target_value (first value_count components meaningful).
struct VrmMaterialBind {
  std::string material_name;
  int material = -1;  // index into VrmDocument::materials, -1 if no material has that name
  std::string property_name;
  std::array<float, 4> target_value = {0, 0, 0, 0};
  int value_count = 0;
};

struct VrmExpression {
  std::string name;         // the group's name as written ("Joy", "Surprised")
  ExpressionPreset preset;  // `unknown` for custom groups and unrecognised preset names
  std::string preset_name;  // as written, e.g. "Blink_L"
  bool is_binary = false;
  std::vector<VrmMorphBind> binds;
  std::vector<VrmMaterialBind> material_values;
};

struct VrmMeta {
  std::string title;
  std::string version;
  std::string author;
  std::string contact_information;
  std::string reference;
  std::string allowed_user_name;
  std::string violent_usage;
  std::string sexual_usage;
  std::string commercial_usage;
  std::string license_name;
  std::string other_license_url;
  std::string other_permission_url;
  int thumbnail_texture = -1;
};

struct VrmHumanoid {
  // Node index per HumanBone value, -1 where the file maps no node.
  std::array<int, kHumanBoneCount> bone_nodes;
  VrmHumanoid() { bone_nodes.fill(-1); }

  int node(HumanBone bone) const;
  bool has(HumanBone bone) const { return node(bone) >= 0; }
  size_t count() const;
};

struct VrmDocument {
  VrmMeta meta;
  std::string exporter_version;  // VRM.exporterVersion
  std::string spec_version;      // VRM.specVersion, "0.0" for VRM 0.x
  std::string generator;         // asset.generator

  std::vector<VrmNode> nodes;
  std::vector<int> scene_roots;  // roots of the default scene (every root if none)
  std::vector<VrmMesh> meshes;
  std::vector<VrmSkin> skins;
  std::vector<VrmMaterial> materials;
  std::vector<VrmTexture> textures;
  std::vector<VrmImage> images;

  VrmHumanoid humanoid;
  std::vector<VrmExpression> expressions;  // file order

  // The first group with that preset; nullptr when there is none. Custom
  // groups (preset `unknown`) are found by name only.
  const VrmExpression* FindExpression(ExpressionPreset preset) const;
  // By group name, case-sensitive exact match first, then ignoring case.
  const VrmExpression* FindExpression(std::string_view name) const;
  // Node index by name, -1 when none.
  int FindNode(std::string_view name) const;
};

// Parses and validates a .vrm file held in memory. Throws velto::Error.
VrmDocument ParseVrm(const uint8_t* data, size_t size, const VrmLimits& limits = {});

// Decodes every image of the document into RGBA8 on up to `threads` worker
// threads (1 or less, or under 256 KiB of pictures in all: on the calling
// thread); dimensions are checked against
// `limits` before pixels are allocated. Throws velto::Error naming the first
// image that does not decode; the others keep their pixels.
void DecodeVrmImages(VrmDocument& document, int threads, const ImageLimits& limits = {});

}  // namespace velto
