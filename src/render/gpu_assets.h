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
// Colour textures (base, shade, emission, rim, matcap) are sampled decoded
// from sRGB: the texture unit decodes an sRGB copy (GL_SRGB8_ALPHA8),
// filtering linear values. Where the GL cannot give that format (or
// GpuAssetOptions asks), the one plain copy serves both uses and the surface
// programs decode after sampling (srgbTextures() false; logged once). Data
// textures (normals, metallic-roughness, occlusion, masks) and screen
// pictures use the plain copy.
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

struct GpuAssetOptions {
  // Decode colour textures in the shader even where sRGB textures exist:
  // the fallback's own path, for tests.
  bool shaderSrgbDecode = false;
};

class GpuAssets {
 public:
  explicit GpuAssets(const GpuAssetOptions& options = {});

  // nullptr for a missing, empty or invalid mesh (logged once).
  MeshGpu* GetMesh(const std::shared_ptr<Mesh>& mesh);
  // srgb: the texture holds colours, to be sampled decoded (see above).
  GLuint GetTexture(const std::shared_ptr<const Texture>& texture, bool srgb = false);
  // Whether GetTexture(t, true) gives textures the unit decodes; false: the
  // program decodes colour texels itself.
  bool srgbTextures() const { return srgbTextures_; }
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
  // One GPU copy of a texture's pixels, in one internal format.
  struct TextureCopy {
    gl::Texture tex;
    uint64_t version = 0;
    int width = 0;
    int height = 0;
  };
  struct TextureGpu {
    std::weak_ptr<const Texture> owner;
    TextureCopy plain, srgb;
    bool opaque = false;  // of the last upload of either copy
  };

  void Upload(TextureCopy& copy, const Texture& texture, GLint internalFormat, TextureGpu& g);

  void Upload(MeshGpu& g, const Mesh& mesh);

  std::unordered_map<const Mesh*, MeshGpu> meshes_;
  std::unordered_map<const Texture*, TextureGpu> textures_;
  std::unordered_map<uint64_t, gl::Sampler> samplers_;
  gl::Texture white_;
  GLint maxTextureSize_ = 2048;
  bool srgbTextures_ = true;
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
