// The GPU copies of meshes and textures, and the sampler objects, for the
// scene renderer.
//
// A mesh is uploaded on its first use (its arrays must not change
// afterwards: a changed mesh is a new Mesh); a texture on its first use and
// again whenever Texture::version() differs from the one uploaded; a
// destroyed, empty or oversized texture samples as white. Copies are keyed by
// the asset and hold it weakly: Sweep frees the copies of assets nobody holds
// any more.
//
// Vertex attribute locations, shared by every program:
//   0 position, 1 normal, 2 uv, 3 joints, 4 weights, 5 tangent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/scene/material.h"
#include "platform/scene/render_data.h"
#include "render/gl.h"

namespace velto {

enum AttributeLocation : GLuint {
  kPosition = 0,
  kNormal = 1,
  kUv = 2,
  kJoints = 3,
  kWeights = 4,
  kTangent = 5,
};

struct MeshGpu {
  std::weak_ptr<const Mesh> owner;
  bool valid = false;
  uint64_t serial = 0;  // new for every upload
  size_t vertexCount = 0;
  bool hasJoints = false;
  bool hasTangents = false;
  size_t jointLimit = 0;  // max joint + 1
  std::vector<SubMesh> ranges;
  // Missing normals upload as (0, 0, -1), missing uvs as (0, 0).
  gl::Buffer positions, normals, uvs, tangents, joints, weights, indices;
  // Every attribute of the mesh; draws rigid meshes and feeds the deform pass.
  gl::VertexArray vao;
  gl::Texture morphs;  // empty: no targets, or too many texels for a texture
};

class GpuAssets {
 public:
  GpuAssets();

  // nullptr for a missing, empty or invalid mesh (logged once).
  MeshGpu* GetMesh(const std::shared_ptr<Mesh>& mesh);
  GLuint GetTexture(const std::shared_ptr<const Texture>& texture);
  // Whether every pixel of the texture as last uploaded by GetTexture (white
  // when it is not) has alpha 1.
  bool IsOpaque(const Texture* texture) const;
  // The sampler of a slot: its own, else the texture's fields; clamp forces
  // clamp-to-edge (screen pictures).
  GLuint GetSampler(const Texture* texture, const std::optional<TextureSampler>& sampler,
                    bool clamp);
  GLuint white() const { return white_.get(); }

  void Sweep();
  size_t meshCount() const { return meshes_.size(); }
  size_t textureCount() const { return textures_.size(); }
  uint64_t uploads() const { return uploads_; }

 private:
  struct TextureGpu {
    std::weak_ptr<const Texture> owner;
    gl::Texture tex;
    uint64_t version = 0;
    int width = 0;
    int height = 0;
    bool opaque = false;
  };

  void Upload(MeshGpu& g, const Mesh& mesh);

  std::unordered_map<const Mesh*, MeshGpu> meshes_;
  std::unordered_map<const Texture*, TextureGpu> textures_;
  std::unordered_map<uint64_t, gl::Sampler> samplers_;
  gl::Texture white_;
  GLint maxTextureSize_ = 2048;
  uint64_t uploads_ = 0;
  uint64_t serials_ = 0;
};

// A 1x1 texture holding `pixel` (internal format and its type), sampled
// nearest.
gl::Texture PixelTexture(GLint internalFormat, GLenum type, const void* pixel);
// A float array buffer (usage GL_STATIC_DRAW unless given).
gl::Buffer ArrayBuffer(const void* data, size_t bytes, GLenum usage = GL_STATIC_DRAW);
// Binds a float buffer to an attribute of the bound VAO.
void FloatAttribute(GLuint location, const gl::Buffer& buffer, int size);

}  // namespace velto
