/*
 * Checks and edits what renderers draw: mesh arrays, texture pixels, material instances, morph
 * weights and skin matrices. Mesh arrays are public and filled freely, so Validate is where their
 * sizes and indices are checked against each other. Texture and morph weight changes bump a
 * version counter, which tells the uploading side that its copy is stale. A renderer draws with
 * the shared materials until materials() makes private copies, which last until SetSharedMaterials
 * drops them.
 */
#include "platform/scene/render_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/base/error.h"

namespace velto {

namespace {

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

// An optional array may be absent, but a present one must fit exactly: normals for 4 vertices need
// 12 values.
void CheckSize(const char* what, size_t have, size_t per, size_t vertices, bool optional) {
  if (optional && have == 0) return;
  if (have != per * vertices) {
    throw Error(std::string("mesh ") + what + ": " + std::to_string(have) + " values for " +
                std::to_string(vertices) + " vertices (" + std::to_string(per) + " each)");
  }
}

}  // namespace

// ---- Mesh ----

void Mesh::RecalculateBounds() {
  // Reset first, so a mesh emptied since the last call does not keep its old box.
  bounds = {};
  const size_t n = vertexCount();
  if (n == 0) return;
  // Starts from the first vertex rather than from zero, which would stretch the box of a mesh far
  // from the origin to include it.
  Vector3 lo{positions[0], positions[1], positions[2]}, hi = lo;
  for (size_t v = 1; v < n; ++v) {
    const float* p = &positions[v * 3];
    lo = {std::min(lo.x, p[0]), std::min(lo.y, p[1]), std::min(lo.z, p[2])};
    hi = {std::max(hi.x, p[0]), std::max(hi.y, p[1]), std::max(hi.z, p[2])};
  }
  bounds = {lo, hi};
}

// When names repeat, the first target wins.
int Mesh::FindMorphTarget(std::string_view target) const {
  for (size_t i = 0; i < morphTargets.size(); ++i)
    if (morphTargets[i].name == target) return static_cast<int>(i);
  return -1;
}

void Mesh::Validate(size_t jointCount) const {
  // Must come first: vertexCount() rounds down, so 10 floats would otherwise pass as 3 vertices.
  if (positions.size() % 3 != 0) throw Error("mesh positions: not 3 floats per vertex");
  const size_t n = vertexCount();
  CheckSize("normals", normals.size(), 3, n, true);
  CheckSize("tangents", tangents.size(), 4, n, true);
  CheckSize("uvs", uvs.size(), 2, n, true);
  CheckSize("joints", joints.size(), 4, n, true);
  CheckSize("weights", weights.size(), 4, n, true);
  // Sizes are already checked, so if both are present they hold 4 entries per vertex and pair up
  // one to one.
  if (joints.empty() != weights.empty()) throw Error("mesh: joints and weights come together");
  if (indices.size() % 3 != 0) throw Error("mesh indices: not a triangle list");
  for (size_t i = 0; i < indices.size(); ++i) {
    if (indices[i] >= n) {
      throw Error("mesh indices[" + std::to_string(i) + "]: vertex " + std::to_string(indices[i]) +
                  " out of range (" + std::to_string(n) + " vertices)");
    }
  }
  for (size_t s = 0; s < submeshes.size(); ++s) {
    const SubMesh& sm = submeshes[s];
    // The sum is taken in 64 bits: a start of 4294967295 plus a count of 3 would wrap to 2 in 32
    // bits and seem to fit.
    if (uint64_t{sm.indexStart} + sm.indexCount > indices.size() || sm.indexCount % 3 != 0) {
      throw Error("mesh submeshes[" + std::to_string(s) + "]: past the indices");
    }
  }
  for (size_t i = 0; i < joints.size(); ++i) {
    // With the default jointCount no 16-bit joint can reach the limit, so pass the real bone count
    // to have this tested.
    if (joints[i] >= jointCount) {
      throw Error("mesh joints[" + std::to_string(i) + "]: joint " + std::to_string(joints[i]) +
                  " out of range (" + std::to_string(jointCount) + " joints)");
    }
  }
  for (const MorphTarget& t : morphTargets) {
    const std::string what = "morph target '" + t.name + "'";
    CheckSize((what + " positions").c_str(), t.positionDeltas.size(), 3, n, true);
    CheckSize((what + " normals").c_str(), t.normalDeltas.size(), 3, n, true);
    // Three floats here, against four in the mesh's tangents: the bitangent sign is not morphed.
    CheckSize((what + " tangents").c_str(), t.tangentDeltas.size(), 3, n, true);
  }
}

// ---- Texture ----

Texture::Texture(int width, int height, const ImageLimits& limits) : Texture() {
  // Negative sizes are refused before the casts to unsigned, and the product is 64-bit: 65536 x
  // 65536 would wrap to 0 in 32 bits.
  if (width < 0 || height < 0 || width > limits.maxWidth || height > limits.maxHeight ||
      uint64_t(width) * uint64_t(height) > limits.maxPixels) {
    throw Error("texture size " + std::to_string(width) + " x " + std::to_string(height) +
                " is out of range");
  }
  image_.width = width;
  image_.height = height;
  image_.rgba.assign(size_t(width) * size_t(height) * 4, 0);
}

Texture::Texture(Image image) : Texture() { SetImage(std::move(image)); }

void Texture::SetImage(Image image) {
  if (image.width < 0 || image.height < 0 ||
      image.rgba.size() != size_t(image.width) * size_t(image.height) * 4) {
    throw Error("texture image: buffer size does not match " + std::to_string(image.width) + " x " +
                std::to_string(image.height));
  }
  image_ = std::move(image);
  // New pixels revive a destroyed texture, so CheckBlock accepts it again.
  destroyed_ = false;
  ++version_;
}

bool Texture::LoadImage(const uint8_t* data, size_t size, const ImageLimits& limits) {
  // Decoding into a local image is what leaves the texture and its version untouched on failure.
  // Only Error is turned into false; other exception types reach the caller.
  Image decoded;
  try {
    DecodeImage(data, size, decoded, limits);
  } catch (const Error&) {
    return false;
  }
  SetImage(std::move(decoded));
  return true;
}

void Texture::CheckBlock(int x, int y, int w, int h) const {
  if (destroyed_) throw Error("texture '" + name + "' was destroyed");
  // The sums are 64-bit because x + w could overflow an int. An empty block is allowed even at the
  // far edge, where x equals the width.
  if (x < 0 || y < 0 || w < 0 || h < 0 || int64_t{x} + w > image_.width ||
      int64_t{y} + h > image_.height) {
    throw Error("pixel block (" + std::to_string(x) + ", " + std::to_string(y) + ", " +
                std::to_string(w) + " x " + std::to_string(h) + ") leaves the " +
                std::to_string(image_.width) + " x " + std::to_string(image_.height) + " texture");
  }
}

std::vector<uint8_t> Texture::GetPixels(int x, int y, int w, int h) const {
  CheckBlock(x, y, w, h);
  std::vector<uint8_t> out(size_t(w) * size_t(h) * 4);
  // Rows are copied one at a time because their order is reversed: at height 4, a block with y = 1
  // and h = 2 takes stored row 2, then row 1.
  for (int r = 0; r < h; ++r) {
    // Row y + r from the bottom is stored at height - 1 - (y + r) from the top.
    const size_t src = (size_t(image_.height - 1 - (y + r)) * image_.width + x) * 4;
    std::memcpy(out.data() + size_t(r) * w * 4, image_.rgba.data() + src, size_t(w) * 4);
  }
  return out;
}

void Texture::SetPixels(int x, int y, int w, int h, const uint8_t* rgba, size_t size) {
  CheckBlock(x, y, w, h);
  // The size must match exactly, so a larger buffer is refused too. Both checks precede the first
  // write, so a refused call changes neither pixels nor version.
  if (size != size_t(w) * size_t(h) * 4) {
    throw Error("pixel block of " + std::to_string(w) + " x " + std::to_string(h) + " needs " +
                std::to_string(size_t(w) * size_t(h) * 4) + " bytes, got " + std::to_string(size));
  }
  for (int r = 0; r < h; ++r) {
    // The same flip as in GetPixels, so a block read there can be written back unchanged.
    const size_t dst = (size_t(image_.height - 1 - (y + r)) * image_.width + x) * 4;
    std::memcpy(image_.rgba.data() + dst, rgba + size_t(r) * w * 4, size_t(w) * 4);
  }
  ++version_;
}

void Texture::Destroy() {
  image_ = {};
  destroyed_ = true;
  ++version_;
}

// ---- Renderers ----

void Renderer::SetSharedMaterials(std::vector<std::shared_ptr<Material>> materials) {
  shared_ = std::move(materials);
  // Edits made to the instances are lost; the next materials() call copies the new shared set.
  instances_.clear();
}

const std::vector<std::shared_ptr<Material>>& Renderer::materials() {
  // Copies are made once, so later edits to a shared material do not reach them. With no shared
  // materials the result stays empty.
  if (instances_.empty() && !shared_.empty()) {
    instances_.reserve(shared_.size());
    for (const auto& m : shared_) {
      // A null slot gets a default material instead of being skipped, which keeps each index
      // matched to its sub-mesh.
      instances_.push_back(m ? std::make_shared<Material>(*m) : std::make_shared<Material>());
    }
  }
  return instances_;
}

void SkinnedMeshRenderer::SetMesh(std::shared_ptr<Mesh> mesh) {
  mesh_ = std::move(mesh);
  // Weights are sized only here, so targets added to the mesh afterwards have none until SetMesh
  // runs again. A null mesh leaves no valid index.
  weights_.assign(mesh_ ? mesh_->morphTargets.size() : 0, 0.0f);
  ++morphVersion_;
}

float SkinnedMeshRenderer::GetMorphWeight(size_t index) const {
  if (index >= weights_.size()) {
    throw Error("renderer '" + name() + "': morph target " + std::to_string(index) +
                " out of range (" + std::to_string(weights_.size()) + ")");
  }
  return weights_[index];
}

void SkinnedMeshRenderer::SetMorphWeight(size_t index, float weight) {
  if (index >= weights_.size()) {
    throw Error("renderer '" + name() + "': morph target " + std::to_string(index) +
                " out of range (" + std::to_string(weights_.size()) + ")");
  }
  // Finite values are not clamped: 1.5 or -0.2 is stored as given.
  weights_[index] = Finite(weight);
  ++morphVersion_;
}

// The result has one matrix per bone, in bone order, as the mesh's joints index them; with no
// bones it is empty.
void SkinnedMeshRenderer::ComputeSkinMatrices(std::vector<Matrix4x4>& out) const {
  out.resize(bones.size());
  const Matrix4x4 self = transform()->localToWorldMatrix();
  for (size_t i = 0; i < bones.size(); ++i) {
    const Transform* b = bones[i].get();
    if (!b) {
      // The renderer's own matrix alone equals a bone at its placement with an identity bind pose,
      // so the slot stays filled and later joints keep their index.
      out[i] = self;
      continue;
    }
    // A bone beyond the end of bindposes is also treated as having an identity bind pose, so a
    // short array is never read past its end.
    out[i] =
        i < bindposes.size() ? b->localToWorldMatrix() * bindposes[i] : b->localToWorldMatrix();
  }
}

}  // namespace velto
