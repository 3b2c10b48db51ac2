/*
 * Makes GL copies of meshes and textures on demand and hands out the same ones until the asset
 * changes or goes. GetMesh and GetTexture look an asset up by address and accept the entry only
 * while its weak pointer still leads to that very object, because an address can be reused. On a
 * miss they reset the entry and call the matching Upload, which changes GL bindings as it goes.
 * Sampler objects are cached apart from textures, by their settings. Sweep drops dead entries and
 * with them their GL objects, so it too needs the current context.
 */
#include "render/gpu_assets.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/base/log.h"
#include "render/shaders.h"

namespace velto {

namespace {

constexpr int kW = shaders::kDataTextureWidth;

// Unset or unknown values give the fallback. The mipmap modes are valid for minification only:
// GL_LINEAR_MIPMAP_LINEAR asked for as a magnification filter comes back as the fallback, since GL
// would refuse it.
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

}  // namespace

// GL copies the data, so the caller's array may go right after the call. The new buffer stays
// bound to GL_ARRAY_BUFFER.
gl::Buffer ArrayBuffer(const void* data, size_t bytes, GLenum usage) {
  gl::Buffer b = gl::NewBuffer();
  glBindBuffer(GL_ARRAY_BUFFER, b.get());
  glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, usage);
  return b;
}

// The pointer call records whichever buffer is bound to GL_ARRAY_BUFFER, hence the bind first.
// Stride 0 means tightly packed floats.
void FloatAttribute(GLuint location, const gl::Buffer& buffer, int size) {
  glBindBuffer(GL_ARRAY_BUFFER, buffer.get());
  glEnableVertexAttribArray(location);
  glVertexAttribPointer(location, size, GL_FLOAT, GL_FALSE, 0, nullptr);
}

gl::Texture PixelTexture(GLint internalFormat, GLenum type, const void* pixel) {
  gl::Texture t = gl::NewTexture();
  glBindTexture(GL_TEXTURE_2D, t.get());
  glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, 1, 1, 0, GL_RGBA, type, pixel);
  // The default minification filter wants mip levels; with level 0 alone the texture would be
  // incomplete and not sample its pixel.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  return t;
}

namespace {

// Whether an sRGB texture can be made and given mip levels here.
bool SrgbTexturesWork() {
  // Errors left by earlier calls are drained first, so that the result speaks for this texture
  // alone.
  while (glGetError() != GL_NO_ERROR) {
  }
  // Two pixels a side, so that glGenerateMipmap has a second level (1x1) to make.
  const uint8_t pixels[2 * 2 * 4] = {};
  gl::Texture t = gl::NewTexture();
  glBindTexture(GL_TEXTURE_2D, t.get());
  glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, 2, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  glGenerateMipmap(GL_TEXTURE_2D);
  bool ok = glGetError() == GL_NO_ERROR;
  while (glGetError() != GL_NO_ERROR) ok = false;
  glBindTexture(GL_TEXTURE_2D, 0);
  return ok;
}

}  // namespace

GpuAssets::GpuAssets(const GpuAssetOptions& options) {
  const uint8_t white[4] = {255, 255, 255, 255};
  white_ = PixelTexture(GL_RGBA8, GL_UNSIGNED_BYTE, white);
  glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTextureSize_);
  if (options.shaderSrgbDecode) {
    srgbTextures_ = false;
    Log::Info("Renderer: colour textures are decoded from sRGB in the shader (asked for)");
  } else if (!SrgbTexturesWork()) {
    srgbTextures_ = false;
    Log::Info(
        "Renderer: this GL gives no sRGB textures (GL_SRGB8_ALPHA8); colour textures are "
        "decoded from sRGB in the shader");
  }
}

MeshGpu* GpuAssets::GetMesh(const std::shared_ptr<Mesh>& m) {
  if (!m) return nullptr;
  auto it = meshes_.find(m.get());
  // An expired owner locks to null, which never equals the non-null m. An entry that failed before
  // is found here too and gives nullptr without being validated or logged again.
  if (it != meshes_.end() && it->second.owner.lock().get() == m.get()) {
    return it->second.valid ? &it->second : nullptr;
  }
  // New, or a new mesh at the address of one that went.
  MeshGpu& g = meshes_[m.get()];
  // Assigning a fresh MeshGpu deletes the GL objects of the previous mesh. The owner is set before
  // anything can fail, so that a failure is remembered for this mesh.
  g = MeshGpu{};
  g.owner = m;
  try {
    // Upload indexes the arrays by vertex count with no checks of its own, so a mesh that throws
    // here must not reach it.
    m->Validate();
  } catch (const std::exception& e) {
    Log::Error("Renderer: mesh '" + m->name + "' is skipped: " + e.what());
    return nullptr;
  }
  if (m->vertexCount() == 0 || m->indices.empty()) return nullptr;
  Upload(g, *m);
  gl::Check("uploading mesh '" + m->name + "'");
  g.valid = true;
  // Serials start at 1, so the 0 that MeshDeform's targets begin with matches no uploaded mesh.
  g.serial = ++serials_;
  return &g;
}

void GpuAssets::Upload(MeshGpu& g, const Mesh& mesh) {
  g.vertexCount = mesh.vertexCount();
  g.ranges = mesh.submeshes;
  // The ranges are never left empty: a mesh without sub-meshes gets one range over all its
  // indices.
  if (g.ranges.empty()) g.ranges.push_back({0, static_cast<uint32_t>(mesh.indices.size())});

  g.vao = gl::NewVertexArray();
  // Stays bound until the index buffer is set: the attribute pointers and the element buffer
  // binding are both recorded in it.
  glBindVertexArray(g.vao.get());
  g.positions = ArrayBuffer(mesh.positions.data(), mesh.positions.size() * sizeof(float));
  FloatAttribute(kPosition, g.positions, 3);
  if (!mesh.normals.empty()) {
    g.normals = ArrayBuffer(mesh.normals.data(), mesh.normals.size() * sizeof(float));
  } else {
    std::vector<float> n(g.vertexCount * 3, 0.0f);
    for (size_t v = 0; v < g.vertexCount; ++v) n[v * 3 + 2] = -1;
    g.normals = ArrayBuffer(n.data(), n.size() * sizeof(float));
  }
  FloatAttribute(kNormal, g.normals, 3);
  if (!mesh.uvs.empty()) {
    g.uvs = ArrayBuffer(mesh.uvs.data(), mesh.uvs.size() * sizeof(float));
  } else {
    const std::vector<float> zeros(g.vertexCount * 2, 0.0f);
    g.uvs = ArrayBuffer(zeros.data(), zeros.size() * sizeof(float));
  }
  FloatAttribute(kUv, g.uvs, 2);
  g.hasTangents = !mesh.tangents.empty();
  if (g.hasTangents) {
    g.tangents = ArrayBuffer(mesh.tangents.data(), mesh.tangents.size() * sizeof(float));
    FloatAttribute(kTangent, g.tangents, 4);
  }
  g.hasJoints = !mesh.joints.empty();
  if (g.hasJoints) {
    g.joints = ArrayBuffer(mesh.joints.data(), mesh.joints.size() * sizeof(uint16_t));
    glEnableVertexAttribArray(kJoints);
    glVertexAttribIPointer(kJoints, 4, GL_UNSIGNED_SHORT, 0, nullptr);
    g.weights = ArrayBuffer(mesh.weights.data(), mesh.weights.size() * sizeof(float));
    FloatAttribute(kWeights, g.weights, 4);
    // Joints 0 to 41 give 42, the fewest bones a renderer needs for this mesh to be skinned.
    g.jointLimit = size_t{*std::max_element(mesh.joints.begin(), mesh.joints.end())} + 1;
  }
  g.indices = gl::NewBuffer();
  glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, g.indices.get());
  glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(mesh.indices.size() * 4),
               mesh.indices.data(), GL_STATIC_DRAW);
  // Unbound so that a later element buffer bind cannot replace the one recorded here.
  glBindVertexArray(0);

  // Morph deltas: 2 texels per (target, vertex).
  const size_t targets = mesh.morphTargets.size();
  const size_t texels = targets * g.vertexCount * 2;
  // Rounds up to whole rows: 2 * kW + 1 texels take 3 rows.
  const size_t rows = (texels + kW - 1) / kW;
  // A texture taller than the GL allows is not made; g.morphs stays empty and the deltas are
  // blended on the CPU.
  if (targets > 0 && rows <= static_cast<size_t>(maxTextureSize_)) {
    std::vector<float> data(rows * kW * 4, 0.0f);
    for (size_t t = 0; t < targets; ++t) {
      const MorphTarget& mt = mesh.morphTargets[t];
      for (size_t v = 0; v < g.vertexCount; ++v) {
        // Eight floats are two RGBA texels, position delta then normal delta, each with a zero
        // fourth component. With 100 vertices, target 2 and vertex 5 start at float 205 * 8 =
        // 1640, which is texel 410 counted along the rows. An absent delta array leaves its texels
        // zero.
        float* d = &data[(t * g.vertexCount + v) * 8];
        if (!mt.positionDeltas.empty()) std::memcpy(d, &mt.positionDeltas[v * 3], 12);
        if (!mt.normalDeltas.empty()) std::memcpy(d + 4, &mt.normalDeltas[v * 3], 12);
      }
    }
    g.morphs = gl::NewTexture();
    glBindTexture(GL_TEXTURE_2D, g.morphs.get());
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, kW, static_cast<GLsizei>(rows), 0, GL_RGBA, GL_FLOAT,
                 data.data());
    // ES 3.0 cannot filter 32-bit float textures; any linear filter would make this one
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  }
}

GLuint GpuAssets::GetTexture(const std::shared_ptr<const Texture>& t, bool srgb) {
  if (!t || t->destroyed() || t->width() <= 0 || t->height() <= 0) return white_.get();
  const Image& img = t->image();
  // The pixel count must match the size or GL would read past the array. The factors are widened
  // before multiplying so a large image cannot overflow int. White is returned without making an
  // entry.
  if (img.rgba.size() != static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4 ||
      img.width > maxTextureSize_ || img.height > maxTextureSize_) {
    return white_.get();
  }
  auto it = textures_.find(t.get());
  if (it == textures_.end() || it->second.owner.lock().get() != t.get()) {
    TextureGpu& g = textures_[t.get()];
    g = TextureGpu{};
    g.owner = t;
    it = textures_.find(t.get());
  }
  TextureGpu& g = it->second;
  const bool decoded = srgb && srgbTextures_;
  // Each copy keeps its own version, so changed pixels are uploaded again for a use only when that
  // use is asked for. Without sRGB textures both uses share the plain copy.
  TextureCopy& copy = decoded ? g.srgb : g.plain;
  if (copy.version != t->version()) Upload(copy, *t, decoded ? GL_SRGB8_ALPHA8 : GL_RGBA8, g);
  return copy.tex.get();
}

void GpuAssets::Upload(TextureCopy& copy, const Texture& t, GLint internalFormat, TextureGpu& g) {
  const Image& img = t.image();
  if (!copy.tex) copy.tex = gl::NewTexture();
  glBindTexture(GL_TEXTURE_2D, copy.tex.get());
  // An unchanged size reuses the storage. A new copy starts at 0x0, so its first real size goes to
  // glTexImage2D, which allocates.
  if (copy.width == img.width && copy.height == img.height) {
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width, img.height, GL_RGBA, GL_UNSIGNED_BYTE,
                    img.rgba.data());
  } else {
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, img.width, img.height, 0, GL_RGBA,
                 GL_UNSIGNED_BYTE, img.rgba.data());
  }
  // The upload replaces level 0 only; the smaller levels would still show the old pixels.
  glGenerateMipmap(GL_TEXTURE_2D);
  copy.width = img.width;
  copy.height = img.height;
  copy.version = t.version();
  g.opaque = true;
  // Walks the alpha bytes (3, 7, 11 and so on) and stops at the first that is not 255; a single
  // 254 makes the texture not opaque.
  for (size_t i = 3; i < img.rgba.size() && g.opaque; i += 4) g.opaque = img.rgba[i] == 255;
  ++uploads_;
}

// Looks at no pixels itself but reports what the last upload found, so call GetTexture first when
// the texture may have changed.
bool GpuAssets::IsOpaque(const Texture* t) const {
  if (!t) return true;
  auto it = textures_.find(t);
  // Not in the map: GetTexture drew it white.
  return it == textures_.end() || it->second.owner.lock().get() != t || it->second.opaque;
}

GLuint GpuAssets::GetSampler(const Texture* t, const std::optional<TextureSampler>& sampler,
                             bool clamp) {
  TextureSampler s;
  if (sampler) {
    s = *sampler;
  } else if (t) {
    s = {t->magFilter, t->minFilter, t->wrapS, t->wrapT};
  }
  const GLenum minF = FilterOr(s.minFilter, GL_LINEAR_MIPMAP_LINEAR, true);
  const GLenum magF = FilterOr(s.magFilter, GL_LINEAR, false);
  const GLenum ws = clamp ? GL_CLAMP_TO_EDGE : WrapOr(s.wrapS);
  const GLenum wt = clamp ? GL_CLAMP_TO_EDGE : WrapOr(s.wrapT);
  // Each of these enums fits 16 bits, so the four sit side by side: trilinear, linear, repeat,
  // repeat gives 0x2703260129012901. At most 6 * 2 * 3 * 3 = 108 keys can arise, and Sweep leaves
  // the samplers alone.
  const uint64_t key = (uint64_t{minF} << 48) | (uint64_t{magF} << 32) | (uint64_t{ws} << 16) | wt;
  gl::Sampler& obj = samplers_[key];
  if (!obj) {
    obj = gl::NewSampler();
    glSamplerParameteri(obj.get(), GL_TEXTURE_MIN_FILTER, static_cast<GLint>(minF));
    glSamplerParameteri(obj.get(), GL_TEXTURE_MAG_FILTER, static_cast<GLint>(magF));
    glSamplerParameteri(obj.get(), GL_TEXTURE_WRAP_S, static_cast<GLint>(ws));
    glSamplerParameteri(obj.get(), GL_TEXTURE_WRAP_T, static_cast<GLint>(wt));
  }
  return obj.get();
}

// Pointers from GetMesh and names from GetTexture for a dropped asset are dead afterwards.
void GpuAssets::Sweep() {
  for (auto it = meshes_.begin(); it != meshes_.end();) {
    it = it->second.owner.expired() ? meshes_.erase(it) : std::next(it);
  }
  for (auto it = textures_.begin(); it != textures_.end();) {
    // The lock keeps the texture alive while it is asked whether it was destroyed; a destroyed one
    // loses its copies even while somebody still holds it.
    const auto t = it->second.owner.lock();
    it = !t || t->destroyed() ? textures_.erase(it) : std::next(it);
  }
}

}  // namespace velto
