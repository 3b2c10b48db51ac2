#include "render/scene_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "math/matrix.h"
#include "platform/base/error.h"
#include "platform/base/log.h"
#include "render/gl.h"
#include "render/shaders.h"

namespace velto {
namespace {

constexpr int kW = shaders::kDataTextureWidth;

// Texture units, fixed per program.
enum Unit : GLint { kMainTex = 0, kShadeTex, kEmissionTex, kOutlineTex, kBones, kMorphs };

GLenum FilterOr(int gltf, GLenum fallback, bool minifying) {
  switch (gltf) {
    case GL_NEAREST:
    case GL_LINEAR:
      return static_cast<GLenum>(gltf);
    case GL_NEAREST_MIPMAP_NEAREST:
    case GL_LINEAR_MIPMAP_NEAREST:
    case GL_NEAREST_MIPMAP_LINEAR:
    case GL_LINEAR_MIPMAP_LINEAR:
      return minifying ? static_cast<GLenum>(gltf) : fallback;
    default:
      return fallback;
  }
}
GLenum WrapOr(int gltf) {
  switch (gltf) {
    case GL_REPEAT:
    case GL_CLAMP_TO_EDGE:
    case GL_MIRRORED_REPEAT:
      return static_cast<GLenum>(gltf);
    default:
      return GL_REPEAT;
  }
}

Vector3 SafeNormalize(Vector3 v, Vector3 fallback) {
  const float len = v.Magnitude();
  return std::isfinite(len) && len > 1e-12f ? v / len : fallback;
}

struct MeshGpu {
  std::weak_ptr<const Mesh> owner;
  bool valid = false;
  size_t vertexCount = 0;
  bool hasJoints = false;
  size_t jointLimit = 0;  // max joint + 1
  std::vector<SubMesh> ranges;
  gl::VertexArray vao;
  gl::Buffer positions, normals, uvs, joints, weights, indices;
  gl::Texture morphs;  // empty: no targets, or too many texels for a texture
  // The CPU morph path: blended positions and normals, and a VAO reading them.
  gl::VertexArray cpuVao;
  gl::Buffer cpuPositions, cpuNormals;
  std::vector<float> cpuP, cpuN;
};

struct TextureGpu {
  std::weak_ptr<const Texture> owner;
  gl::Texture tex;
  uint64_t version = 0;
  int width = 0;
  int height = 0;
};

struct ProgramMesh {
  gl::Program program;
  GLint viewProj, model, skinned, bones, morphs, vertexCount, morphCount, morphTargets,
      morphWeights, outlineMode, outlineWidth, outlineWidthTex, aspect;
  GLint color, mainTex, shadeColor, shadeTex, emission, emissionTex, shadeShift, shadeToony,
      toLight, lightColor, ambient, shading, alphaMode, cutoff, outline, outlineColor, outlineMix;
};

struct ProgramFlat {
  gl::Program program;
  GLint viewProj, model, color;
};

struct ProgramQuad {
  gl::Program program;
  GLint rect, uvRect, viewport, tex, color;
};

// What one renderer needs for all its draws this frame.
struct RendererFrame {
  const Renderer* renderer = nullptr;
  MeshGpu* mesh = nullptr;
  Matrix4x4 model;
  bool skinned = false;
  GLuint boneTex = 0;
  bool cpuMorphs = false;
  int morphCount = 0;
  GLint morphTargets[shaders::kMaxGpuMorphs] = {};
  float morphWeights[shaders::kMaxGpuMorphs] = {};
  float depth = 0;  // along the camera's forward
};

struct DrawItem {
  size_t frame;  // index into the frame list
  const Material* material;
  SubMesh range;
  int queue;
  size_t order;
};

}  // namespace

struct SceneRenderer::Impl {
  ProgramMesh mesh;
  ProgramFlat flat;
  ProgramQuad quad;
  gl::Texture white;
  gl::VertexArray quadVao;
  gl::Buffer quadCorners;
  GLint maxTextureSize = 2048;

  std::unordered_map<const Mesh*, MeshGpu> meshes;
  std::unordered_map<const Texture*, TextureGpu> textures;
  std::unordered_map<uint64_t, gl::Sampler> samplers;
  uint64_t uploads = 0;

  struct BoneTexture {
    gl::Texture tex;
    int rows = 0;
  };
  std::vector<BoneTexture> bonePool;
  std::vector<Matrix4x4> skin;
  std::vector<float> staging;
  std::vector<RendererFrame> frames;
  std::vector<DrawItem> items;
  Material defaultMaterial{"VRM/MToon"};

  Impl();
  MeshGpu* GetMesh(const std::shared_ptr<velto::Mesh>& m);
  GLuint Tex(const std::shared_ptr<const Texture>& t);
  GLuint SamplerFor(const Texture* t, bool clamp);
  GLuint UploadBones(size_t slot, const std::vector<Matrix4x4>& matrices);
  void PrepareMorphs(RendererFrame& f, const SkinnedMeshRenderer& r, RenderStats& stats);
  void DrawQuads(const std::vector<ScreenQuad>& quads, int width, int height, RenderStats& stats);
  void Sweep();
};

SceneRenderer::Impl::Impl() {
  mesh.program =
      gl::Program(gl::BuildProgram("mesh", shaders::kMeshVertex, shaders::kMeshFragment));
  const GLuint p = mesh.program.get();
  auto u = [p](const char* name) { return glGetUniformLocation(p, name); };
  mesh.viewProj = u("u_viewProj");
  mesh.model = u("u_model");
  mesh.skinned = u("u_skinned");
  mesh.bones = u("u_bones");
  mesh.morphs = u("u_morphs");
  mesh.vertexCount = u("u_vertexCount");
  mesh.morphCount = u("u_morphCount");
  mesh.morphTargets = u("u_morphTargets");
  mesh.morphWeights = u("u_morphWeights");
  mesh.outlineMode = u("u_outlineMode");
  mesh.outlineWidth = u("u_outlineWidth");
  mesh.outlineWidthTex = u("u_outlineWidthTex");
  mesh.aspect = u("u_aspect");
  mesh.color = u("u_color");
  mesh.mainTex = u("u_mainTex");
  mesh.shadeColor = u("u_shadeColor");
  mesh.shadeTex = u("u_shadeTex");
  mesh.emission = u("u_emission");
  mesh.emissionTex = u("u_emissionTex");
  mesh.shadeShift = u("u_shadeShift");
  mesh.shadeToony = u("u_shadeToony");
  mesh.toLight = u("u_toLight");
  mesh.lightColor = u("u_lightColor");
  mesh.ambient = u("u_ambient");
  mesh.shading = u("u_shading");
  mesh.alphaMode = u("u_alphaMode");
  mesh.cutoff = u("u_cutoff");
  mesh.outline = u("u_outline");
  mesh.outlineColor = u("u_outlineColor");
  mesh.outlineMix = u("u_outlineMix");
  glUseProgram(p);
  glUniform1i(mesh.mainTex, kMainTex);
  glUniform1i(mesh.shadeTex, kShadeTex);
  glUniform1i(mesh.emissionTex, kEmissionTex);
  glUniform1i(mesh.outlineWidthTex, kOutlineTex);
  glUniform1i(mesh.bones, kBones);
  glUniform1i(mesh.morphs, kMorphs);

  flat.program =
      gl::Program(gl::BuildProgram("flat", shaders::kFlatVertex, shaders::kFlatFragment));
  flat.viewProj = glGetUniformLocation(flat.program.get(), "u_viewProj");
  flat.model = glGetUniformLocation(flat.program.get(), "u_model");
  flat.color = glGetUniformLocation(flat.program.get(), "u_color");

  quad.program =
      gl::Program(gl::BuildProgram("quad", shaders::kQuadVertex, shaders::kQuadFragment));
  const GLuint q = quad.program.get();
  quad.rect = glGetUniformLocation(q, "u_rect");
  quad.uvRect = glGetUniformLocation(q, "u_uvRect");
  quad.viewport = glGetUniformLocation(q, "u_viewport");
  quad.tex = glGetUniformLocation(q, "u_tex");
  quad.color = glGetUniformLocation(q, "u_color");
  glUseProgram(q);
  glUniform1i(quad.tex, 0);

  white = gl::NewTexture();
  const uint8_t px[4] = {255, 255, 255, 255};
  glBindTexture(GL_TEXTURE_2D, white.get());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, px);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);

  quadVao = gl::NewVertexArray();
  quadCorners = gl::NewBuffer();
  glBindVertexArray(quadVao.get());
  const float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  glBindBuffer(GL_ARRAY_BUFFER, quadCorners.get());
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glBindVertexArray(0);

  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize);
  gl::Check("setting up the renderer");
}

namespace {

gl::Buffer ArrayBuffer(const void* data, size_t bytes, GLenum usage = GL_STATIC_DRAW) {
  gl::Buffer b = gl::NewBuffer();
  glBindBuffer(GL_ARRAY_BUFFER, b.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, usage);
  return b;
}

void Attribute(GLuint index, const gl::Buffer& b, int size) {
  glBindBuffer(GL_ARRAY_BUFFER, b.get());
  glEnableVertexAttribArray(index);
  glVertexAttribPointer(index, size, GL_FLOAT, GL_FALSE, 0, nullptr);
}

// Binds what both VAOs of a mesh share: uvs, joints, weights, indices.
void SharedAttributes(const MeshGpu& g) {
  if (g.uvs) {
    Attribute(2, g.uvs, 2);
  } else {
    glVertexAttrib4f(2, 0, 0, 0, 1);
  }
  if (g.hasJoints) {
    glBindBuffer(GL_ARRAY_BUFFER, g.joints.get());
    glEnableVertexAttribArray(3);
    glVertexAttribIPointer(3, 4, GL_UNSIGNED_SHORT, 0, nullptr);
    Attribute(4, g.weights, 4);
  }
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indices.get());
}

}  // namespace

MeshGpu* SceneRenderer::Impl::GetMesh(const std::shared_ptr<velto::Mesh>& m) {
  if (!m) return nullptr;
  auto it = meshes.find(m.get());
  if (it != meshes.end() && it->second.owner.lock().get() == m.get()) {
    return it->second.valid ? &it->second : nullptr;
  }
  // New, or a new mesh at the address of one that went.
  MeshGpu& g = meshes[m.get()];
  g = MeshGpu{};
  g.owner = m;
  const velto::Mesh& mesh = *m;
  try {
    mesh.Validate();
  } catch (const std::exception& e) {
    Log::Error("Renderer: mesh '" + mesh.name + "' is skipped: " + e.what());
    return nullptr;
  }
  g.vertexCount = mesh.vertexCount();
  if (g.vertexCount == 0 || mesh.indices.empty()) return nullptr;
  g.ranges = mesh.submeshes;
  if (g.ranges.empty()) g.ranges.push_back({0, static_cast<uint32_t>(mesh.indices.size())});

  g.vao = gl::NewVertexArray();
  glBindVertexArray(g.vao.get());
  g.positions = ArrayBuffer(mesh.positions.data(), mesh.positions.size() * sizeof(float));
  Attribute(0, g.positions, 3);
  if (!mesh.normals.empty()) {
    g.normals = ArrayBuffer(mesh.normals.data(), mesh.normals.size() * sizeof(float));
    Attribute(1, g.normals, 3);
  } else {
    glVertexAttrib3f(1, 0, 0, -1);
  }
  if (!mesh.uvs.empty()) g.uvs = ArrayBuffer(mesh.uvs.data(), mesh.uvs.size() * sizeof(float));
  g.hasJoints = !mesh.joints.empty();
  if (g.hasJoints) {
    g.joints = ArrayBuffer(mesh.joints.data(), mesh.joints.size() * sizeof(uint16_t));
    g.weights = ArrayBuffer(mesh.weights.data(), mesh.weights.size() * sizeof(float));
    g.jointLimit = size_t{*std::max_element(mesh.joints.begin(), mesh.joints.end())} + 1;
  }
  g.indices = gl::NewBuffer();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indices.get());
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices.size() * 4),
               mesh.indices.data(), GL_STATIC_DRAW);
  SharedAttributes(g);
  glBindVertexArray(0);

  // Morph deltas: 2 texels per (target, vertex).
  const size_t targets = mesh.morphTargets.size();
  const size_t texels = targets * g.vertexCount * 2;
  const size_t rows = (texels + kW - 1) / kW;
  if (targets > 0 && rows <= static_cast<size_t>(maxTextureSize)) {
    std::vector<float> data(rows * kW * 4, 0.0f);
    for (size_t t = 0; t < targets; ++t) {
      const MorphTarget& mt = mesh.morphTargets[t];
      for (size_t v = 0; v < g.vertexCount; ++v) {
        float* d = &data[(t * g.vertexCount + v) * 8];
        if (!mt.positionDeltas.empty()) std::memcpy(d, &mt.positionDeltas[v * 3], 12);
        if (!mt.normalDeltas.empty()) std::memcpy(d + 4, &mt.normalDeltas[v * 3], 12);
      }
    }
    g.morphs = gl::NewTexture();
    glBindTexture(GL_TEXTURE_2D, g.morphs.get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kW, static_cast<GLsizei>(rows), 0, GL_RGBA, GL_FLOAT,
                 data.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
  gl::Check("uploading mesh '" + mesh.name + "'");
  g.valid = true;
  return &g;
}

GLuint SceneRenderer::Impl::Tex(const std::shared_ptr<const Texture>& t) {
  if (!t || t->destroyed() || t->width() <= 0 || t->height() <= 0) return white.get();
  const Image& img = t->image();
  if (img.rgba.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4 ||
      img.width > maxTextureSize || img.height > maxTextureSize) {
    return white.get();
  }
  auto it = textures.find(t.get());
  if (it == textures.end() || it->second.owner.lock().get() != t.get()) {
    TextureGpu& g = textures[t.get()];
    g = TextureGpu{};
    g.owner = t;
    g.tex = gl::NewTexture();
    it = textures.find(t.get());
  }
  TextureGpu& g = it->second;
  if (g.version != t->version()) {
    glBindTexture(GL_TEXTURE_2D, g.tex.get());
    if (g.width == img.width && g.height == img.height) {
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE,
                      img.rgba.data());
    } else {
      glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, img.width, img.height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                   img.rgba.data());
    }
    glGenerateMipmap(GL_TEXTURE_2D);
    g.width = img.width;
    g.height = img.height;
    g.version = t->version();
    ++uploads;
  }
  return g.tex.get();
}

GLuint SceneRenderer::Impl::SamplerFor(const Texture* t, bool clamp) {
  const GLenum minF =
      t ? FilterOr(t->minFilter, GL_LINEAR_MIPMAP_LINEAR, true) : GL_LINEAR_MIPMAP_LINEAR;
  const GLenum magF = t ? FilterOr(t->magFilter, GL_LINEAR, false) : GL_LINEAR;
  const GLenum ws = clamp ? GL_CLAMP_TO_EDGE : WrapOr(t ? t->wrapS : GL_REPEAT);
  const GLenum wt = clamp ? GL_CLAMP_TO_EDGE : WrapOr(t ? t->wrapT : GL_REPEAT);
  const uint64_t key = (uint64_t{minF} << 48) | (uint64_t{magF} << 32) | (uint64_t{ws} << 16) | wt;
  gl::Sampler& s = samplers[key];
  if (!s) {
    s = gl::NewSampler();
    glSamplerParameteri(s.get(), GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minF));
    glSamplerParameteri(s.get(), GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magF));
    glSamplerParameteri(s.get(), GL_TEXTURE_WRAP_S, static_cast<GLint>(ws));
    glSamplerParameteri(s.get(), GL_TEXTURE_WRAP_T, static_cast<GLint>(wt));
  }
  return s.get();
}

GLuint SceneRenderer::Impl::UploadBones(size_t slot, const std::vector<Matrix4x4>& matrices) {
  if (bonePool.size() <= slot) bonePool.resize(slot + 1);
  BoneTexture& b = bonePool[slot];
  const size_t texels = std::max<size_t>(matrices.size() * 4, 1);
  const int rows = static_cast<int>((texels + kW - 1) / kW);
  staging.assign(static_cast<size_t>(rows) * kW * 4, 0.0f);
  for (size_t i = 0; i < matrices.size(); ++i) {
    std::memcpy(&staging[i * 16], matrices[i].m.data(), 16 * sizeof(float));
  }
  if (!b.tex) b.tex = gl::NewTexture();
  glBindTexture(GL_TEXTURE_2D, b.tex.get());
  if (rows > b.rows) {
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kW, rows, 0, GL_RGBA, GL_FLOAT, staging.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    b.rows = rows;
  } else {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, rows, GL_RGBA, GL_FLOAT, staging.data());
  }
  return b.tex.get();
}

void SceneRenderer::Impl::PrepareMorphs(RendererFrame& f, const SkinnedMeshRenderer& r,
                                        RenderStats& stats) {
  const velto::Mesh& mesh = *r.mesh();
  const std::vector<float>& w = r.morphWeights();
  const size_t n = std::min(w.size(), mesh.morphTargets.size());
  size_t active = 0;
  for (size_t i = 0; i < n; ++i) active += w[i] != 0.0f;
  stats.activeMorphs += active;
  if (active == 0) return;
  MeshGpu& g = *f.mesh;
  if (active <= static_cast<size_t>(shaders::kMaxGpuMorphs) && g.morphs) {
    for (size_t i = 0; i < n; ++i) {
      if (w[i] == 0.0f) continue;
      f.morphTargets[f.morphCount] = static_cast<GLint>(i);
      f.morphWeights[f.morphCount] = w[i];
      ++f.morphCount;
    }
    return;
  }
  // Too many at once for the vertex shader (or deltas too big for a
  // texture): blend here, same sums, once for all of this renderer's draws.
  f.cpuMorphs = true;
  ++stats.cpuMorphDraws;
  g.cpuP = mesh.positions;
  g.cpuN = mesh.normals;
  for (size_t i = 0; i < n; ++i) {
    if (w[i] == 0.0f) continue;
    const MorphTarget& t = mesh.morphTargets[i];
    if (!t.positionDeltas.empty()) {
      for (size_t k = 0; k < g.cpuP.size(); ++k) g.cpuP[k] += w[i] * t.positionDeltas[k];
    }
    if (!t.normalDeltas.empty() && !g.cpuN.empty()) {
      for (size_t k = 0; k < g.cpuN.size(); ++k) g.cpuN[k] += w[i] * t.normalDeltas[k];
    }
  }
  if (!g.cpuVao) {
    g.cpuVao = gl::NewVertexArray();
    glBindVertexArray(g.cpuVao.get());
    g.cpuPositions = ArrayBuffer(nullptr, g.cpuP.size() * sizeof(float), GL_STREAM_DRAW);
    Attribute(0, g.cpuPositions, 3);
    if (!g.cpuN.empty()) {
      g.cpuNormals = ArrayBuffer(nullptr, g.cpuN.size() * sizeof(float), GL_STREAM_DRAW);
      Attribute(1, g.cpuNormals, 3);
    } else {
      glVertexAttrib3f(1, 0, 0, -1);
    }
    SharedAttributes(g);
    glBindVertexArray(0);
  }
  glBindBuffer(GL_ARRAY_BUFFER, g.cpuPositions.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(g.cpuP.size() * sizeof(float)),
               g.cpuP.data(), GL_STREAM_DRAW);
  if (g.cpuNormals) {
    glBindBuffer(GL_ARRAY_BUFFER, g.cpuNormals.get());
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(g.cpuN.size() * sizeof(float)),
                 g.cpuN.data(), GL_STREAM_DRAW);
  }
}

void SceneRenderer::Impl::DrawQuads(const std::vector<ScreenQuad>& quads, int width, int height,
                                    RenderStats& stats) {
  if (quads.empty()) return;
  glDisable(GL_DEPTH_TEST);
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(quad.program.get());
  glUniform2f(quad.viewport, static_cast<float>(width), static_cast<float>(height));
  glBindVertexArray(quadVao.get());
  glActiveTexture(GL_TEXTURE0);
  for (const ScreenQuad& q : quads) {
    if (!(q.size.x > 0) || !(q.size.y > 0)) continue;
    glBindTexture(GL_TEXTURE_2D, Tex(q.texture));
    glBindSampler(0, SamplerFor(q.texture.get(), true));
    glUniform4f(quad.rect, q.position.x, q.position.y, q.size.x, q.size.y);
    glUniform4f(quad.uvRect, q.uvRect.x, q.uvRect.y, q.uvRect.z, q.uvRect.w);
    glUniform4f(quad.color, q.color.x, q.color.y, q.color.z, q.color.w);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ++stats.quads;
  }
  glBindSampler(0, 0);
  glBindVertexArray(0);
}

void SceneRenderer::Impl::Sweep() {
  for (auto it = meshes.begin(); it != meshes.end();) {
    it = it->second.owner.expired() ? meshes.erase(it) : std::next(it);
  }
  for (auto it = textures.begin(); it != textures.end();) {
    const auto t = it->second.owner.lock();
    it = !t || t->destroyed() ? textures.erase(it) : std::next(it);
  }
}

SceneRenderer::SceneRenderer() : impl_(std::make_unique<Impl>()) {}
SceneRenderer::~SceneRenderer() = default;

void SceneRenderer::ReleaseUnused() { impl_->Sweep(); }

GpuResourceCounts SceneRenderer::resourceCounts() const {
  return {impl_->meshes.size(), impl_->textures.size()};
}

uint64_t SceneRenderer::textureUploads() const { return impl_->uploads; }

void SceneRenderer::Render(const Scene& scene, const Camera& camera, int width, int height,
                           const Overlays& overlays) {
  if (width < 1 || height < 1) {
    throw Error("Render target size " + std::to_string(width) + "x" + std::to_string(height) +
                " is not at least 1x1");
  }
  Impl& I = *impl_;
  stats_ = {};
  I.Sweep();

  const float aspect = static_cast<float>(width) / static_cast<float>(height);
  Matrix4x4 proj = camera.ProjectionMatrix();
  proj(0, 0) = proj(1, 1) / aspect;
  const Matrix4x4 viewProj = proj * camera.ViewMatrix();
  const Vector3 camPos = camera.position();
  const Vector3 camFwd = camera.forward();

  glViewport(0, 0, width, height);
  glDepthMask(GL_TRUE);
  glClearColor(settings_.clearColor.x, settings_.clearColor.y, settings_.clearColor.z,
               settings_.clearColor.w);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  if (!settings_.flatUnlit) I.DrawQuads(overlays.behind, width, height, stats_);

  // Gather this frame's renderers and their draws.
  I.frames.clear();
  I.items.clear();
  size_t skinSlot = 0;
  for (const GameObject* root : scene.roots()) {
    for (const Renderer* r : root->GetComponentsInChildren<Renderer>()) {
      if (!r->enabled()) continue;
      RendererFrame f;
      f.renderer = r;
      const auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(r);
      const auto* plain = dynamic_cast<const MeshRenderer*>(r);
      const std::shared_ptr<velto::Mesh>* mesh = skinned ? &skinned->mesh()
                                                 : plain ? &plain->mesh
                                                         : nullptr;
      if (!mesh || !(f.mesh = I.GetMesh(*mesh))) continue;
      f.model = r->transform()->localToWorldMatrix();
      f.depth = Dot(r->transform()->position() - camPos, camFwd);
      if (skinned && !settings_.flatUnlit) {
        if (f.mesh->hasJoints && f.mesh->jointLimit <= skinned->bones.size()) {
          skinned->ComputeSkinMatrices(I.skin);
          f.boneTex = I.UploadBones(skinSlot++, I.skin);
          f.skinned = true;
        }
        I.PrepareMorphs(f, *skinned, stats_);
      }
      const size_t index = I.frames.size();
      I.frames.push_back(f);
      const auto& mats = r->drawMaterials();
      const auto& ranges = I.frames.back().mesh->ranges;
      for (size_t s = 0; s < ranges.size() && s < mats.size(); ++s) {
        const Material* m = mats[s] ? mats[s].get() : &I.defaultMaterial;
        I.items.push_back({index, m, ranges[s], m->params.Queue(), I.items.size()});
      }
    }
  }
  std::stable_sort(I.items.begin(), I.items.end(), [&I](const DrawItem& a, const DrawItem& b) {
    if (a.queue != b.queue) return a.queue < b.queue;
    if (a.queue > 2500) return I.frames[a.frame].depth > I.frames[b.frame].depth;
    return false;
  });

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glFrontFace(GL_CW);

  if (settings_.flatUnlit) {
    glDisable(GL_BLEND);
    glDepthMask(GL_TRUE);
    glEnable(GL_CULL_FACE);
    glCullFace(GL_BACK);
    glUseProgram(I.flat.program.get());
    glUniformMatrix4fv(I.flat.viewProj, 1, GL_FALSE, viewProj.m.data());
    glUniform4f(I.flat.color, 0.5f, 0.5f, 0.5f, 1.0f);
    for (const DrawItem& it : I.items) {
      const RendererFrame& f = I.frames[it.frame];
      glUniformMatrix4fv(I.flat.model, 1, GL_FALSE, f.model.m.data());
      glBindVertexArray(f.mesh->vao.get());
      glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(it.range.indexCount), GL_UNSIGNED_INT,
                     reinterpret_cast<const void*>(size_t{it.range.indexStart} * 4));
      ++stats_.drawCalls;
      stats_.triangles += it.range.indexCount / 3;
    }
    glBindVertexArray(0);
    gl::Check("drawing the scene (flat)");
    return;
  }

  const ProgramMesh& P = I.mesh;
  glUseProgram(P.program.get());
  glUniformMatrix4fv(P.viewProj, 1, GL_FALSE, viewProj.m.data());
  const Vector3 toLight = -SafeNormalize(settings_.lightDirection, {0, 0, 1});
  glUniform3f(P.toLight, toLight.x, toLight.y, toLight.z);
  glUniform3f(P.lightColor, settings_.lightColor.x, settings_.lightColor.y, settings_.lightColor.z);
  glUniform3f(P.ambient, settings_.ambientColor.x, settings_.ambientColor.y,
              settings_.ambientColor.z);
  glUniform1f(P.aspect, aspect);

  auto bindTexture = [&I](GLint unit, const TextureSlot& slot) {
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
    glBindTexture(GL_TEXTURE_2D, I.Tex(slot.texture));
    glBindSampler(static_cast<GLuint>(unit), I.SamplerFor(slot.texture.get(), false));
  };

  size_t lastFrame = SIZE_MAX;
  for (const DrawItem& it : I.items) {
    const RendererFrame& f = I.frames[it.frame];
    const Material& m = *it.material;
    const MeshGpu& g = *f.mesh;
    if (it.frame != lastFrame) {
      lastFrame = it.frame;
      glUniformMatrix4fv(P.model, 1, GL_FALSE, f.model.m.data());
      glUniform1i(P.skinned, f.skinned ? 1 : 0);
      glUniform1i(P.vertexCount, static_cast<GLint>(g.vertexCount));
      glUniform1i(P.morphCount, f.morphCount);
      if (f.morphCount > 0) {
        // Padded to whole vec4s; the shader reads only morphCount entries.
        GLint targets[shaders::kMaxGpuMorphs] = {};
        float weights[shaders::kMaxGpuMorphs] = {};
        std::copy_n(f.morphTargets, f.morphCount, targets);
        std::copy_n(f.morphWeights, f.morphCount, weights);
        const GLsizei vec4s = (f.morphCount + 3) / 4;
        glUniform4iv(P.morphTargets, vec4s, targets);
        glUniform4fv(P.morphWeights, vec4s, weights);
      }
      glActiveTexture(GL_TEXTURE0 + kBones);
      glBindTexture(GL_TEXTURE_2D, f.skinned ? f.boneTex : I.white.get());
      glBindSampler(kBones, 0);
      glActiveTexture(GL_TEXTURE0 + kMorphs);
      glBindTexture(GL_TEXTURE_2D, g.morphs ? g.morphs.get() : I.white.get());
      glBindSampler(kMorphs, 0);
      glBindVertexArray(f.cpuMorphs ? g.cpuVao.get() : g.vao.get());
    }

    const MaterialParams& mp = m.params;
    const bool blend = mp.alphaMode == AlphaMode::kBlend;
    glUniform1i(P.alphaMode, static_cast<int>(mp.alphaMode));
    glUniform1f(P.cutoff, mp.alphaCutoff);
    glUniform1i(P.shading, mp.kind == MaterialKind::kUnlit ? 0 : 1);
    const Vector4 color = mp.baseColor;
    const Vector3 shade = mp.mtoon.shadeColor.value_or(Vector3{color.x, color.y, color.z} * 0.6f);
    glUniform4f(P.color, color.x, color.y, color.z, color.w);
    glUniform4f(P.shadeColor, shade.x, shade.y, shade.z, 1);
    glUniform4f(P.emission, mp.emissive.x, mp.emissive.y, mp.emissive.z, 0);
    glUniform1f(P.shadeShift, mp.mtoon.shadingShift);
    glUniform1f(P.shadeToony, mp.mtoon.shadingToony);
    const TextureSlot& mainTex = mp.slot(TextureSlotId::kBase);
    const TextureSlot& shadeTex = mp.slot(TextureSlotId::kShade);
    bindTexture(kMainTex, mainTex);
    bindTexture(kShadeTex, shadeTex.texture ? shadeTex : mainTex);
    bindTexture(kEmissionTex, mp.slot(TextureSlotId::kEmission));

    if (blend) {
      glEnable(GL_BLEND);
      glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
      glDepthMask(mp.blendZWrite ? GL_TRUE : GL_FALSE);
    } else {
      glDisable(GL_BLEND);
      glDepthMask(GL_TRUE);
    }
    const CullMode cull = mp.Culling();
    if (cull != CullMode::kOff) {
      glEnable(GL_CULL_FACE);
      glCullFace(cull == CullMode::kFront ? GL_FRONT : GL_BACK);
    } else {
      glDisable(GL_CULL_FACE);
    }

    const auto offset = reinterpret_cast<const void*>(size_t{it.range.indexStart} * 4);
    const auto count = static_cast<GLsizei>(it.range.indexCount);
    glUniform1i(P.outline, 0);
    glUniform1i(P.outlineMode, 0);
    glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, offset);
    ++stats_.drawCalls;
    stats_.triangles += it.range.indexCount / 3;

    if (settings_.outlines && mp.HasOutline()) {
      const Vector4 oc = mp.outline.color;
      glUniform1i(P.outline, 1);
      glUniform1i(P.outlineMode, static_cast<int>(mp.outline.widthMode));
      glUniform1f(P.outlineWidth, mp.outline.width);
      glUniform4f(P.outlineColor, oc.x, oc.y, oc.z, oc.w);
      glUniform1f(P.outlineMix, mp.outline.lightingMix);
      bindTexture(kOutlineTex, mp.slot(TextureSlotId::kOutlineWidth));
      glEnable(GL_CULL_FACE);
      glCullFace(GL_FRONT);
      glDrawElements(GL_TRIANGLES, count, GL_UNSIGNED_INT, offset);
      ++stats_.drawCalls;
      ++stats_.outlineDraws;
      stats_.triangles += it.range.indexCount / 3;
    }
  }
  glBindVertexArray(0);
  for (GLuint u = 0; u <= kMorphs; ++u) glBindSampler(u, 0);
  glActiveTexture(GL_TEXTURE0);
  gl::Check("drawing the scene");

  I.DrawQuads(overlays.front, width, height, stats_);
  glDepthMask(GL_TRUE);
  gl::Check("drawing the overlays");
}

}  // namespace velto
