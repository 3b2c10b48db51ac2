/*
 * Runs a vertex-only GL pass that captures morphed and skinned vertices into per-slot buffers, and
 * returns a vertex array that draws from them. Deform decides whether there is any work, picks one
 * of six programs, sets up morph and bone inputs, then captures all vertices. Morphs come from the
 * mesh's delta texture or are blended on the CPU first; bones travel in a uniform block when they
 * fit, else in a texture. Slot buffers and vertex arrays persist between frames and are rebuilt
 * when the capacity grows or the mesh serial changes. The staging vectors are shared by all slots,
 * so calls must not overlap.
 */
#include "render/mesh_deform.h"

#include <algorithm>
#include <cstring>

#include "render/shaders.h"

namespace velto {

namespace {

constexpr int kW = shaders::kDataTextureWidth;
constexpr GLint kBonesUnit = 0;
constexpr GLint kMorphsUnit = 1;
constexpr GLuint kBonesBlock = 0;

void BindDataTexture(GLint unit, GLuint texture) {
  glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
  glBindTexture(GL_TEXTURE_2D, texture);
  // A sampler object left on the unit by another draw would override the texture's own nearest
  // filters, and linear filtering makes a 32-bit float texture incomplete. The unit stays active
  // on return.
  glBindSampler(static_cast<GLuint>(unit), 0);
}

}  // namespace

MeshDeform::MeshDeform() {
  for (Skinning s : {kRigid, kBoneTexture, kBoneBlock}) {
    for (int tangents = 0; tangents < 2; ++tangents) {
      // kBoneBlock with tangents lands at 2 * 2 + 1 = 5, the last entry. Deform computes the same
      // index.
      programs_[s * 2 + tangents] = Build(s, tangents != 0);
    }
  }
  // Stands in for a missing morph or bone texture; never read.
  const float zero[4] = {0, 0, 0, 0};
  empty_ = PixelTexture(GL_RGBA32F, GL_FLOAT, zero);
  gl::Check("setting up the deform pass");
}

MeshDeform::Program MeshDeform::Build(Skinning skinning, bool tangents) {
  static const char* const kOutputs[] = {"o_position", "o_normal", "o_tangent"};
  std::string defines;
  if (skinning != kRigid) defines += "SKINNED ";
  if (skinning == kBoneBlock) defines += "BONES_BLOCK ";
  if (tangents) defines += "TANGENTS";
  Program p;
  // The order of the output names fixes the feedback buffer indices 0, 1 and 2 that Feedback
  // binds. Without tangents only the first two are captured.
  p.program = gl::Program(gl::BuildProgram(
      "deform", shaders::WithDefines(shaders::kDeformVertex, defines), shaders::kDeformFragment,
      std::span<const char* const>(kOutputs, tangents ? 3 : 2)));
  const GLuint id = p.program.get();
  auto u = [id](const char* name) { return glGetUniformLocation(id, name); };
  p.model = u("u_model");
  p.bones = u("u_bones");
  p.morphs = u("u_morphs");
  p.vertexCount = u("u_vertexCount");
  p.morphCount = u("u_morphCount");
  p.morphTargets = u("u_morphTargets");
  p.morphWeights = u("u_morphWeights");
  // glUniform1i writes to the program in use. A variant that lacks a uniform has location -1,
  // which GL ignores silently.
  glUseProgram(id);
  glUniform1i(p.bones, kBonesUnit);
  glUniform1i(p.morphs, kMorphsUnit);
  const GLuint block = glGetUniformBlockIndex(id, "Bones");
  if (block != GL_INVALID_INDEX) glUniformBlockBinding(id, block, kBonesBlock);
  return p;
}

// Buffers only grow, so a slot that moves to a smaller mesh keeps its storage. Tangents get room
// even when this mesh has none, since a later mesh in the slot may need them without triggering
// growth.
void MeshDeform::Reserve(Target& t, const MeshGpu& g) {
  if (t.capacity < g.vertexCount) {
    const size_t n = g.vertexCount;
    t.positions = ArrayBuffer(nullptr, n * 12, GL_DYNAMIC_COPY);
    t.normals = ArrayBuffer(nullptr, n * 12, GL_DYNAMIC_COPY);
    t.tangents = ArrayBuffer(nullptr, n * 16, GL_DYNAMIC_COPY);
    t.capacity = n;
    // The old vertex array refers to the replaced buffers; 0 matches no serial, so it is rebuilt
    // below.
    t.vaoMesh = 0;
  }
  if (t.vaoMesh != g.serial) {
    t.vao = gl::NewVertexArray();
    glBindVertexArray(t.vao.get());
    FloatAttribute(kPosition, t.positions, 3);
    FloatAttribute(kNormal, t.normals, 3);
    // Deforming leaves uvs and indices unchanged, so they are read from the mesh's own buffers.
    // That ties this vertex array to one mesh upload.
    FloatAttribute(kUv, g.uvs, 2);
    if (g.hasTangents) FloatAttribute(kTangent, t.tangents, 4);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indices.get());
    glBindVertexArray(0);
    t.vaoMesh = g.serial;
  }
}

// Starts from the mesh's arrays and adds weight * delta for each active target: position 1.0 with
// delta 2.0 at weight 0.5 becomes 2.0. The result replaces positions and normals as the pass's
// inputs; skinning still happens in the shader.
GLuint MeshDeform::CpuMorphInputs(Target& t, const MeshGpu& g, const Mesh& mesh,
                                  const std::vector<float>& w) {
  cpuP_ = mesh.positions;
  cpuN_ = mesh.normals;
  if (cpuN_.empty()) {
    cpuN_.assign(g.vertexCount * 3, 0.0f);
    // The same default normal that the mesh upload uses, so both morph paths start from equal
    // values.
    for (size_t v = 0; v < g.vertexCount; ++v) cpuN_[v * 3 + 2] = -1;
  }
  const size_t n = std::min(w.size(), mesh.morphTargets.size());
  for (size_t i = 0; i < n; ++i) {
    if (w[i] == 0.0f) continue;
    const MorphTarget& mt = mesh.morphTargets[i];
    if (!mt.positionDeltas.empty()) {
      for (size_t k = 0; k < cpuP_.size(); ++k) cpuP_[k] += w[i] * mt.positionDeltas[k];
    }
    if (!mt.normalDeltas.empty()) {
      for (size_t k = 0; k < cpuN_.size(); ++k) cpuN_[k] += w[i] * mt.normalDeltas[k];
    }
  }
  if (t.cpuVaoMesh != g.serial) {
    t.cpuPositions = ArrayBuffer(nullptr, cpuP_.size() * sizeof(float), GL_STREAM_DRAW);
    t.cpuNormals = ArrayBuffer(nullptr, cpuN_.size() * sizeof(float), GL_STREAM_DRAW);
    t.cpuVao = gl::NewVertexArray();
    glBindVertexArray(t.cpuVao.get());
    FloatAttribute(kPosition, t.cpuPositions, 3);
    FloatAttribute(kNormal, t.cpuNormals, 3);
    if (g.hasTangents) FloatAttribute(kTangent, g.tangents, 4);
    if (g.hasJoints) {
      glBindBuffer(GL_ARRAY_BUFFER, g.joints.get());
      glEnableVertexAttribArray(kJoints);
      glVertexAttribIPointer(kJoints, 4, GL_UNSIGNED_SHORT, 0, nullptr);
      FloatAttribute(kWeights, g.weights, 4);
    }
    glBindVertexArray(0);
    t.cpuVaoMesh = g.serial;
  }
  glBindBuffer(GL_ARRAY_BUFFER, t.cpuPositions.get());
  // Respecifying the store keeps the buffer name, so the vertex array stays right, and lets the
  // driver supply fresh memory rather than wait for draws still reading the old contents.
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(cpuP_.size() * sizeof(float)), cpuP_.data(),
               GL_STREAM_DRAW);
  glBindBuffer(GL_ARRAY_BUFFER, t.cpuNormals.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(cpuN_.size() * sizeof(float)), cpuN_.data(),
               GL_STREAM_DRAW);
  return t.cpuVao.get();
}

GLuint MeshDeform::UploadBoneTexture(Target& t, const std::vector<Matrix4x4>& matrices) {
  // One matrix is 16 floats, or 4 RGBA texels. The minimum of 1 keeps at least one row when there
  // are no matrices.
  const size_t texels = std::max<size_t>(matrices.size() * 4, 1);
  const int rows = static_cast<int>((texels + kW - 1) / kW);
  // The upload covers whole rows, so the tail after the last matrix is filled with zeros.
  staging_.assign(static_cast<size_t>(rows) * kW * 4, 0.0f);
  for (size_t i = 0; i < matrices.size(); ++i) {
    std::memcpy(&staging_[i * 16], matrices[i].m.data(), 16 * sizeof(float));
  }
  if (!t.bones) t.bones = gl::NewTexture();
  glBindTexture(GL_TEXTURE_2D, t.bones.get());
  // Storage is replaced only when more rows are needed; otherwise the leading rows are overwritten
  // and any beyond them keep old data.
  if (rows > t.boneRows) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kW, rows, 0, GL_RGBA, GL_FLOAT, staging_.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    t.boneRows = rows;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, rows, GL_RGBA, GL_FLOAT, staging_.data());
  }
  return t.bones.get();
}

// Using first for both the draw and the buffer offsets puts vertex i at element i. For 10 vertices
// the second call has first 9 and count 1, so positions are written at byte 108, 12 bytes long.
void MeshDeform::Feedback(const Target& t, bool tangents, GLenum mode, size_t first, size_t count) {
  if (count == 0) return;
  const auto range = [first, count](GLuint index, const gl::Buffer& b, size_t stride) {
    glBindBufferRange(GL_TRANSFORM_FEEDBACK_BUFFER, index, b.get(),
                      static_cast<GLintptr>(first * stride),
                      static_cast<GLsizeiptr>(count * stride));
  };
  range(0, t.positions, 12);
  range(1, t.normals, 12);
  if (tangents) range(2, t.tangents, 16);
  glBeginTransformFeedback(mode);
  glDrawArrays(mode, static_cast<GLint>(first), static_cast<GLsizei>(count));
  glEndTransformFeedback();
  // The outputs become vertex inputs of later draws, so they must not remain bound for capture.
  for (GLuint i = 0; i < 3; ++i) glBindBufferBase(GL_TRANSFORM_FEEDBACK_BUFFER, i, 0);
}

MeshDeform::Result MeshDeform::Deform(size_t slot, const SkinnedMeshRenderer& r, const MeshGpu& g,
                                      const Matrix4x4& model) {
  Result out;
  const Mesh& mesh = *r.mesh();
  const std::vector<float>& w = r.morphWeights();
  const size_t n = std::min(w.size(), mesh.morphTargets.size());
  for (size_t i = 0; i < n; ++i) out.activeMorphs += w[i] != 0.0f;
  // A mesh with joint limit 18 on a renderer with 17 bones counts as not skinned, which keeps the
  // shader from reading past the bone data.
  const bool skinned = g.hasJoints && g.jointLimit <= r.bones.size();
  if (!skinned && out.activeMorphs == 0) return out;
  const Skinning skinning = !skinned ? kRigid
                            : r.bones.size() <= static_cast<size_t>(shaders::kMaxBlockBones)
                                ? kBoneBlock
                                : kBoneTexture;

  if (targets_.size() <= slot) targets_.resize(slot + 1);
  // Taken after the resize, which may move the slots.
  Target& t = targets_[slot];
  Reserve(t, g);
  const Program& p = programs_[skinning * 2 + (g.hasTangents ? 1 : 0)];
  glUseProgram(p.program.get());
  glUniformMatrix4fv(p.model, 1, GL_FALSE, model.m.data());
  glUniform1i(p.vertexCount, static_cast<GLint>(g.vertexCount));

  GLuint inputs = g.vao.get();
  GLint morphCount = 0;
  // On the CPU path morphCount stays 0, so the shader does not add the deltas a second time.
  out.cpuMorphs = out.activeMorphs > 0 &&
                  (out.activeMorphs > static_cast<size_t>(shaders::kMaxGpuMorphs) || !g.morphs);
  if (out.cpuMorphs) {
    inputs = CpuMorphInputs(t, g, mesh, w);
  } else if (out.activeMorphs > 0) {
    // Padded to whole vec4s; the shader reads only morphCount entries.
    GLint targets[shaders::kMaxGpuMorphs] = {};
    float weights[shaders::kMaxGpuMorphs] = {};
    // Packs the active targets together: weights {0, 0.5, 0, 1} become targets {1, 3} and weights
    // {0.5, 1} with morphCount 2, sent as one vec4. Five active targets would need two.
    for (size_t i = 0; i < n; ++i) {
      if (w[i] == 0.0f) continue;
      targets[morphCount] = static_cast<GLint>(i);
      weights[morphCount] = w[i];
      ++morphCount;
    }
    const GLsizei vec4s = (morphCount + 3) / 4;
    glUniform4iv(p.morphTargets, vec4s, targets);
    glUniform4fv(p.morphWeights, vec4s, weights);
  }
  // Programs keep their uniforms between draws, so the count is written even when it is 0.
  glUniform1i(p.morphCount, morphCount);
  GLuint bones = empty_.get();
  if (skinned) r.ComputeSkinMatrices(skin_);
  if (skinning == kBoneTexture) {
    bones = UploadBoneTexture(t, skin_);  // binds on the active unit: before the units are set
  } else if (skinning == kBoneBlock) {
    if (!t.boneBlock) {
      t.boneBlock = gl::NewBuffer();
      glBindBuffer(GL_UNIFORM_BUFFER, t.boneBlock.get());
      // Allocated once for the largest bone count that selects this path, so later updates fit
      // whatever the renderer has.
      glBufferData(GL_UNIFORM_BUFFER, shaders::kMaxBlockBones * sizeof(Matrix4x4), nullptr,
                   GL_DYNAMIC_DRAW);
    }
    glBindBuffer(GL_UNIFORM_BUFFER, t.boneBlock.get());
    glBufferSubData(GL_UNIFORM_BUFFER, 0, static_cast<GLsizeiptr>(skin_.size() * sizeof(Matrix4x4)),
                    skin_.data());
    glBindBufferBase(GL_UNIFORM_BUFFER, kBonesBlock, t.boneBlock.get());
  }
  BindDataTexture(kBonesUnit, bones);
  BindDataTexture(kMorphsUnit, morphCount > 0 ? g.morphs.get() : empty_.get());

  glBindVertexArray(inputs);
  // Only the captured vertices are wanted; nothing reaches the framebuffer.
  glEnable(GL_RASTERIZER_DISCARD);
  // The vertices in order, as triangles (drivers that feed back in software
  // pay per primitive), the last one or two as points.
  const size_t whole = g.vertexCount / 3 * 3;
  Feedback(t, g.hasTangents, GL_TRIANGLES, 0, whole);
  Feedback(t, g.hasTangents, GL_POINTS, whole, g.vertexCount - whole);
  glDisable(GL_RASTERIZER_DISCARD);
  glBindVertexArray(0);
  out.vao = t.vao.get();
  return out;
}

}  // namespace velto
