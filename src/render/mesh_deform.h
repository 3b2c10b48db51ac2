// Skinning and morph targets, once per renderer and frame: a transform
// feedback pass writes the renderer's vertices in world space (positions,
// normals, tangents) into buffers of its own, and its surface and outline
// draws read them as they are. Each vertex is deformed once, however many
// sub-meshes and outlines draw it.
//
// Skinning: see SkinnedMeshRenderer; a mesh whose joints reach past the
// renderer's bones is not skinned (its morph targets still apply, at the
// renderer's placement). Morph targets: only non-zero weights are blended, up
// to shaders::kMaxGpuMorphs on the GPU; more than that (or deltas too big for
// a texture) blend on the CPU, same sums.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "math/matrix.h"
#include "platform/scene/render_data.h"
#include "render/gl.h"
#include "render/gpu_assets.h"

namespace velto {

class MeshDeform {
 public:
  // Compiles the programs; throws velto::Error with the compiler's log.
  MeshDeform();

  struct Result {
    // The vertex array to draw with, in world space; 0 when the renderer
    // needs no deforming (no usable skin, no active morph target): draw the
    // mesh's own at the renderer's placement.
    GLuint vao = 0;
    size_t activeMorphs = 0;
    bool cpuMorphs = false;
  };

  // Deforms r's mesh g (uploaded) into the buffers of `slot`; a slot serves
  // one renderer per frame. model: r's placement, for a mesh not skinned.
  Result Deform(size_t slot, const SkinnedMeshRenderer& r, const MeshGpu& g,
                const Matrix4x4& model);
  // Frees the buffers of the slots from `used` on (after a frame that needed
  // fewer), so they keep no vertices of meshes that went.
  void Trim(size_t used) {
    if (targets_.size() > used) targets_.resize(used);
  }

 private:
  struct Program {
    gl::Program program;
    GLint model, bones, morphs, vertexCount, morphCount, morphTargets, morphWeights;
  };
  // One renderer's buffers for a frame, kept from frame to frame.
  struct Target {
    size_t capacity = 0;  // vertices
    gl::Buffer positions, normals, tangents;
    gl::VertexArray vao;   // the outputs, with the mesh's uvs and indices
    uint64_t vaoMesh = 0;  // MeshGpu::serial the vao is made for
    // CPU morph path: blended positions and normals, and the inputs' VAO.
    gl::Buffer cpuPositions, cpuNormals;
    gl::VertexArray cpuVao;
    uint64_t cpuVaoMesh = 0;
    gl::Texture bones;
    int boneRows = 0;
    gl::Buffer boneBlock;
  };

  enum Skinning { kRigid, kBoneTexture, kBoneBlock };
  Program Build(Skinning skinning, bool tangents);
  void Reserve(Target& t, const MeshGpu& g);
  GLuint CpuMorphInputs(Target& t, const MeshGpu& g, const Mesh& mesh,
                        const std::vector<float>& weights);
  // Runs the bound program over vertices [first, first + count) into the same
  // range of t's buffers.
  static void Feedback(const Target& t, bool tangents, GLenum mode, size_t first, size_t count);
  GLuint UploadBoneTexture(Target& t, const std::vector<Matrix4x4>& matrices);

  Program programs_[6];  // by skinning * 2 + tangents
  std::vector<Target> targets_;
  std::vector<Matrix4x4> skin_;
  std::vector<float> staging_;
  std::vector<float> cpuP_, cpuN_;
  gl::Texture empty_;
};

}  // namespace velto
