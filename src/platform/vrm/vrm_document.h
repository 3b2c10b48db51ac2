// A VRM avatar read from a glTF binary (.vrm) into plain data: the node
// tree, meshes in flat GPU-ready arrays, skins, materials with their VRM
// shader properties, encoded images, the humanoid bone map and the
// expression (blend-shape) groups. VRM 0.x (extension "VRM") and VRM 1.0
// ("VRMC_vrm", read by vrm1_document.cpp) land on the same data, in VRM
// 0.x's terms: bone and preset names, 0..1 bind weights, MToon properties
// under their VRM 0.x names. Building scene objects from it is a separate
// step.
//
// Frame: everything here is in the module's frame (left-handed, +x right,
// +y up, +z forward), with the avatar facing +z. A VRM 0.x avatar faces -Z
// in glTF, a VRM 1.0 avatar +Z; so the file's frame is mirrored on the way
// in, in z for VRM 0.x and in x for VRM 1.0 (a turn half round y, then the
// mirror in z). With a the mirrored axis and S the diagonal matrix with -1
// at a:
//   position, normal, morph deltas            -> component a negated
//   tangent (x, y, z, w)                      -> component a and w negated
//   rotation (x, y, z, w)                     -> (-x, -y, z, w) for z,
//                                                (x, -y, -z, w) for x
//   matrix M (inverse bind, node matrix)      -> S M S
//   triangle (a, b, c)                        -> (a, c, b)
// so both face +z here, their left at -x. The winding flip keeps the
// file's orientation rule in formula terms: for a triangle (a, b, c),
// Cross(b - a, c - a) (the usual cross formula) points out of the surface,
// along the vertex normals, here as in the file.
//
// Rest pose of VRM 1.0: its bones may carry any rest rotation (VRM 0.x
// exporters write none), while the module's rotations assume bones aligned
// with the avatar's axes. So a VRM 1.0 avatar is normalised on the way in:
// every humanoid bone and every ancestor of one gets the world rotation
// identity at rest, keeping its world position and scale; the other nodes
// keep their world placement (their local placement is worked out anew);
// inverse bind matrices follow, and a mesh drawn rigidly at such a node has
// its vertices turned to match (copied first when other nodes share it).
// The avatar looks as the file has it, and each humanoid bone's local
// rotation means a turn about the avatar's axes, as on VRM 0.x.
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
#include <utility>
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
  // A document built over the file for one load (BuildVrmDataInPlace) keeps
  // no copy: encoded stays empty and this is where the bytes lie in the file.
  size_t file_offset = 0;
  size_t file_size = 0;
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

// VRMC_materials_mtoon, as the file gives it (defaults where it gives
// nothing). The glTF parts of the material (base colour, normal, emission,
// alpha) stay in VrmMaterial.
struct VrmMToon1 {
  bool transparent_with_z_write = false;
  int render_queue_offset = 0;
  std::array<float, 3> shade_color = {0, 0, 0};
  VrmTextureRef shade_multiply_texture;
  float shading_shift = 0;
  VrmTextureRef shading_shift_texture;
  float shading_shift_texture_scale = 1;
  float shading_toony = 0.9f;
  float gi_equalization = 0.9f;  // read, not drawn
  std::array<float, 3> matcap = {1, 1, 1};
  VrmTextureRef matcap_texture;
  std::array<float, 3> parametric_rim_color = {0, 0, 0};
  VrmTextureRef rim_multiply_texture;
  float rim_lighting_mix = 1;
  float parametric_rim_fresnel_power = 5;
  float parametric_rim_lift = 0;
  std::string outline_width_mode = "none";  // "none", "worldCoordinates", "screenCoordinates"
  float outline_width = 0;                  // metres, or a fraction of the screen height
  VrmTextureRef outline_width_multiply_texture;
  std::array<float, 3> outline_color = {0, 0, 0};
  float outline_lighting_mix = 1;
  VrmTextureRef uv_animation_mask_texture;
  float uv_animation_scroll_x = 0;  // uv units per second, glTF's uv space
  float uv_animation_scroll_y = 0;
  float uv_animation_rotation = 0;  // radians per second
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
  // VRM 1.0: the material's VRMC_materials_mtoon, when it has one.
  bool has_mtoon1 = false;
  VrmMToon1 mtoon1;
};

// One morph target driven by an expression.
struct VrmMorphBind {
  int mesh = -1;         // index into VrmDocument::meshes
  int morph_index = -1;  // index into that mesh's morph targets
  float weight = 1;      // 0..1: VRM 0.x's 0..100 divided by 100, VRM 1.0's as is
  // VRM 1.0 binds a node's mesh: only that node's renderer is driven. -1
  // (VRM 0.x): every renderer of the mesh.
  int node = -1;
};

// A material property driven by an expression: at full expression value the
// property takes target_value (first value_count components meaningful).
// VRM 1.0's material colour binds come as the VRM 0.x names of their
// targets ("_Color", "_ShadeColor", "_EmissionColor", "_RimColor",
// "_OutlineColor", "_MatcapColor"), its texture transform binds as
// "_TextureTransform" (offset x, y, scale x, y in glTF's uv space; see
// material.h).
struct VrmMaterialBind {
  std::string material_name;
  int material = -1;  // index into VrmDocument::materials, -1 if no material has that name
  std::string property_name;
  std::array<float, 4> target_value = {0, 0, 0, 0};
  int value_count = 0;
};

enum class VrmOverride : uint8_t { kNone, kBlock, kBlend };

struct VrmExpression {
  // The group's name as written ("Joy", "Surprised"); for VRM 1.0 the
  // preset's or the custom expression's key ("happy", "surprised").
  std::string name;
  ExpressionPreset preset;  // `unknown` for custom groups and unrecognised preset names
  std::string preset_name;  // as written, e.g. "Blink_L"; VRM 1.0: the preset key, or empty
  bool is_binary = false;
  std::vector<VrmMorphBind> binds;
  std::vector<VrmMaterialBind> material_values;
  // VRM 1.0: more names it answers to ("Surprise" for "surprised"), and
  // its overrides of the blink, gaze and mouth presets (expressions.h).
  std::vector<std::string> aliases;
  VrmOverride override_blink = VrmOverride::kNone;
  VrmOverride override_look_at = VrmOverride::kNone;
  VrmOverride override_mouth = VrmOverride::kNone;
};

// VRMC_vrm.lookAt. type kNone: the file has none.
struct VrmLookAt {
  enum class Type { kNone, kBone, kExpression };
  Type type = Type::kNone;
  // In the head bone's rest frame, module frame; read, not used.
  std::array<float, 3> offset_from_head_bone = {0, 0.06f, 0};
  struct RangeMap {
    float input_max_value = 90;
    float output_scale = 10;
  };
  RangeMap horizontal_inner, horizontal_outer, vertical_down, vertical_up;
};

// VRM 0.x's meta; VRM 1.0's lands in the same fields where they mean the
// same (name in title, authors joined in author, references in reference,
// commercialUsage, licenseUrl in license_name) and in the vrm1 fields.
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
  // VRM 1.0 only, in the order the format lists them: (key, value as
  // text), e.g. ("avatarPermission", "onlyAuthor"), ("allowRedistribution",
  // "false").
  std::vector<std::pair<std::string, std::string>> vrm1;
  int thumbnail_image = -1;  // VRM 1.0: index into images
};

struct VrmHumanoid {
  // Node index per HumanBone value, -1 where the file maps no node.
  std::array<int, kHumanBoneCount> bone_nodes;
  VrmHumanoid() { bone_nodes.fill(-1); }

  int node(HumanBone bone) const;
  bool has(HumanBone bone) const { return node(bone) >= 0; }
  size_t count() const;
};

// Spring bones and node constraints, as the file gives them in the module's
// frame (VRM 0.x collider offsets as stored, its gravity direction and
// every VRM 1.0 vector mirrored like the rest of the file). Node, collider
// and collider-group indices are checked when read: what is out of range is
// left out with a warning. Settings are kept as written (a number too large
// for a float is infinite); the simulation clamps them (spring_bones.h).
struct VrmSpringJoint {
  int node = -1;
  int tail = -1;  // a node below node; -1: a virtual tail
  float stiffness = 1;
  float drag_force = 0.5f;
  float gravity_power = 0;
  Vector3 gravity_dir{0, -1, 0};  // world space
  float hit_radius = 0;
};

struct VrmSpringChain {
  std::string name;        // VRM 0.x: the group's comment
  std::vector<int> roots;  // VRM 0.x: the bones the group lists, expanded into joints
  std::vector<VrmSpringJoint> joints;
  std::vector<int> collider_groups;  // indices into VrmSpringBones::collider_groups
  int center = -1;                   // node index, -1: world space
};

struct VrmSpringCollider {
  int node = -1;
  bool capsule = false;
  Vector3 offset;  // node's local space: the sphere's centre, the capsule's start
  Vector3 tail;    // node's local space: the capsule's end
  float radius = 0;
};

struct VrmSpringColliderGroup {
  std::string name;
  std::vector<int> colliders;  // indices into VrmSpringBones::colliders
};

struct VrmSpringBones {
  std::vector<VrmSpringCollider> colliders;
  std::vector<VrmSpringColliderGroup> collider_groups;
  std::vector<VrmSpringChain> chains;  // VRM 0.x: one per bone group
  size_t joint_count() const;
};

// VRMC_node_constraint on a node (VRM 1.0).
struct VrmNodeConstraint {
  enum class Kind : uint8_t { kRotation, kRoll, kAim };
  Kind kind = Kind::kRotation;
  int node = -1;    // the destination
  int source = -1;  // node index
  // Roll and aim: the axis in the node's local space, module frame, and its
  // name as written ("X", "PositiveZ").
  Vector3 axis{1, 0, 0};
  std::string axis_name;
  float weight = 1;
  // Rotation: the source's local axes as the file has them, in the module's
  // (not identity where the VRM 1.0 rest pose normalisation turned them).
  Quaternion source_axes;
};

struct VrmDocument {
  // 0 for VRM 0.x, 1 for VRM 1.0.
  int vrm_major = 0;
  VrmMeta meta;
  std::string exporter_version;  // VRM.exporterVersion (VRM 0.x)
  std::string spec_version;      // VRM.specVersion "0.0", VRMC_vrm.specVersion "1.0"
  std::string generator;         // asset.generator

  std::vector<VrmNode> nodes;
  std::vector<int> scene_roots;  // roots of the default scene (every root if none)
  std::vector<VrmMesh> meshes;
  std::vector<VrmSkin> skins;
  std::vector<VrmMaterial> materials;
  std::vector<VrmTexture> textures;
  std::vector<VrmImage> images;
  // The size of the file the images' bytes lie in; 0: they are copies.
  size_t images_in_file = 0;

  VrmHumanoid humanoid;
  std::vector<VrmExpression> expressions;      // file order (VRM 1.0: presets, then custom)
  VrmLookAt look_at;                           // VRM 1.0
  VrmSpringBones springs;                      // VRM 0.x secondaryAnimation, VRMC_springBone
  std::vector<VrmNodeConstraint> constraints;  // file order of their nodes

  // What the file got wrong that velto reads past, one line each; the
  // loader logs them.
  std::vector<std::string> warnings;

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
// threads, as many as the pictures' pixel counts (read from their headers)
// make worth starting, largest picture first; few pixels in all: on the
// calling thread. Dimensions are checked against `limits` before pixels are
// allocated. Throws velto::Error naming the first image that does not
// decode; the others keep their pixels.
void DecodeVrmImages(VrmDocument& document, int threads, const ImageLimits& limits = {});

// The number of threads DecodeVrmImages uses for this document; `order`,
// when given, gets the images in the order they are taken (most pixels
// first).
size_t PlanVrmImageDecode(const VrmDocument& document, int threads, const ImageLimits& limits = {},
                          std::vector<size_t>* order = nullptr);

}  // namespace velto
