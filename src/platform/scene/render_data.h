// What a renderer draws: meshes, textures and materials (assets, see
// assets.h; materials in material.h), and the renderer components that put
// them on scene objects.
// The drawing itself lives in render/, which reads these; nothing here needs
// a GPU.
//
// Arrays are flat and GPU-ready: one attribute per array, no interleaving,
// float32 unless said otherwise, in the module's frame (left-handed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "math/matrix.h"
#include "math/vector.h"
#include "platform/base/image.h"
#include "platform/scene/assets.h"
#include "platform/scene/material.h"
#include "platform/scene/scene.h"

namespace velto {

// ---- Mesh ----

// A range of Mesh::indices drawn with one material (the renderer's material
// of the same index).
struct SubMesh {
  uint32_t indexStart = 0;
  uint32_t indexCount = 0;  // a multiple of 3: triangle list
};

// Per-vertex deltas added at full weight; each array is empty when the
// target leaves that attribute alone, else 3 floats per vertex.
struct MorphTarget {
  std::string name;
  std::vector<float> positionDeltas;
  std::vector<float> normalDeltas;
  std::vector<float> tangentDeltas;
};

struct Bounds {
  Vector3 min;
  Vector3 max;
  Vector3 center() const { return (min + max) * 0.5f; }
  Vector3 size() const { return max - min; }
};

class Mesh : public Asset {
 public:
  Mesh() : Asset(AssetKind::kMesh) {}

  std::string name;
  std::vector<float> positions;   // 3 per vertex; defines the vertex count
  std::vector<float> normals;     // 3 per vertex or empty
  std::vector<float> tangents;    // 4 per vertex (w = bitangent sign) or empty
  std::vector<float> uvs;         // 2 per vertex or empty; v runs downward (glTF)
  std::vector<uint16_t> joints;   // 4 per vertex or empty: indices into the renderer's bones
  std::vector<float> weights;     // 4 per vertex, with joints
  std::vector<uint32_t> indices;  // triangle list
  std::vector<SubMesh> submeshes;
  std::vector<MorphTarget> morphTargets;
  Bounds bounds;  // of the rest positions; see RecalculateBounds

  size_t vertexCount() const { return positions.size() / 3; }
  // Bounds of positions (zero box when empty).
  void RecalculateBounds();
  // Morph target index by name, -1 when none.
  int FindMorphTarget(std::string_view name) const;
  // Throws velto::Error naming the first inconsistency: array sizes that do
  // not match the vertex count, an index past the vertices, a sub-mesh past
  // the indices, a joint >= jointCount, weights without joints.
  void Validate(size_t jointCount = std::numeric_limits<size_t>::max()) const;
};

// ---- Texture ----

// RGBA8 pixels. Pixel coordinates count as the module does: column x from
// the left, row y from the BOTTOM (row 0 is the bottom row); blocks are read
// and written in that row order. The stored Image keeps the file order (top
// row first), which is how the renderer uploads it.
//
// version() grows with every change to size or pixels (and with Apply), so
// the renderer re-uploads when it differs from what it uploaded last.
// Destroy() frees the pixels; a destroyed texture has size 0 and refuses
// pixel access with velto::Error.
class Texture : public Asset {
 public:
  Texture() : Asset(AssetKind::kTexture) {}
  // Transparent black pixels. Throws velto::Error unless 0 <= width, height
  // and the size is within ImageLimits.
  Texture(int width, int height, const ImageLimits& limits = {});
  explicit Texture(Image image);

  std::string name;
  // Sampler, numbered as glTF does (-1: unspecified, 10497: repeat).
  int magFilter = -1;
  int minFilter = -1;
  int wrapS = 10497;
  int wrapT = 10497;

  int width() const { return image_.width; }
  int height() const { return image_.height; }
  const Image& image() const { return image_; }
  uint64_t version() const { return version_; }
  bool destroyed() const { return destroyed_; }

  // Decodes a PNG or JPEG and takes its size and pixels. On failure returns
  // false, leaves the texture as it was and logs nothing (the caller knows
  // what the bytes were).
  bool LoadImage(const uint8_t* data, size_t size, const ImageLimits& limits = {});
  void SetImage(Image image);

  // The block of w x h pixels from (x, y), rows bottom to top, 4 bytes a
  // pixel. Throws velto::Error when the block leaves the texture.
  std::vector<uint8_t> GetPixels(int x, int y, int w, int h) const;
  // Writes such a block; rgba must hold w * h * 4 bytes.
  void SetPixels(int x, int y, int w, int h, const uint8_t* rgba, size_t size);
  // Marks the pixels for upload.
  void Apply() { ++version_; }
  void Destroy();

 private:
  void CheckBlock(int x, int y, int w, int h) const;

  Image image_;
  uint64_t version_ = 1;
  bool destroyed_ = false;
};

// ---- Renderers ----

// Base of the renderer components. A renderer's name is its object's name.
// It is drawn when enabled() and its object is active in the hierarchy.
//
// Materials: sharedMaterials() are the assets as given. materials() are the
// renderer's own instances: copies of the shared ones made on its first call
// (one per slot), owned by the renderer alone and destroyed with it; changing
// them changes this renderer only. The renderer draws with the instances once
// they exist.
class Renderer : public Component {
 public:
  bool enabled() const { return enabled_; }
  void SetEnabled(bool enabled) { enabled_ = enabled; }
  bool visible() const { return enabled_ && gameObject()->activeInHierarchy(); }

  const std::vector<std::shared_ptr<Material>>& sharedMaterials() const { return shared_; }
  // Replaces the shared materials and drops any instances.
  void SetSharedMaterials(std::vector<std::shared_ptr<Material>> materials);
  const std::vector<std::shared_ptr<Material>>& materials();
  // The instances when made, else the shared materials.
  const std::vector<std::shared_ptr<Material>>& drawMaterials() const {
    return instances_.empty() ? shared_ : instances_;
  }

 private:
  bool enabled_ = true;
  std::vector<std::shared_ptr<Material>> shared_;
  std::vector<std::shared_ptr<Material>> instances_;
};

// Draws a mesh at its object's placement.
class MeshRenderer : public Renderer {
 public:
  std::shared_ptr<Mesh> mesh;
};

// Draws a mesh deformed by bones and morph targets.
//
// Skinning: vertex v goes to sum_j weight_j * (bones[joint_j].localToWorld *
// bindposes[joint_j]) * v, bindposes being the inverse bind matrices (module
// frame). A bone whose object is gone counts as the renderer's own transform
// with an identity bind pose, so a half-destroyed rig draws, never crashes.
//
// With no bones the mesh is drawn rigidly at the renderer's own placement
// (the importer uses this renderer for every mesh with morph targets).
//
// Morph weights: one per morph target of the mesh, nominally 0..1 (1 adds
// the full deltas), sized by SetMesh.
class SkinnedMeshRenderer : public Renderer {
 public:
  const std::shared_ptr<Mesh>& mesh() const { return mesh_; }
  // Takes the mesh and resets the morph weights to 0, one per target.
  void SetMesh(std::shared_ptr<Mesh> mesh);

  std::vector<Ref<Transform>> bones;
  std::vector<Matrix4x4> bindposes;  // one per bone
  Ref<Transform> rootBone;

  size_t morphCount() const { return weights_.size(); }
  // Throws velto::Error for an index out of range. Non-finite weights count
  // as 0.
  float GetMorphWeight(size_t index) const;
  void SetMorphWeight(size_t index, float weight);
  const std::vector<float>& morphWeights() const { return weights_; }
  // Grows with every weight change, for the renderer's upload.
  uint64_t morphVersion() const { return morphVersion_; }

  // bones[i].localToWorld * bindposes[i] for every bone, into out (resized;
  // no allocation once out has the capacity).
  void ComputeSkinMatrices(std::vector<Matrix4x4>& out) const;

 private:
  std::shared_ptr<Mesh> mesh_;
  std::vector<float> weights_;
  uint64_t morphVersion_ = 1;
};

}  // namespace velto
