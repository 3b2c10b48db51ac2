/*
 * Draws one frame of a scene into the bound framebuffer. Render clears the target, Gather turns
 * the scene into two lists, Sort orders the draw items, and DrawSurfaces runs twice, with the
 * pictures behind the scene drawn between the two runs and the front pictures after them. Items
 * point into the frame list by index, so both lists belong together and are rebuilt by the next
 * Gather. The draw steps set the GL state they need instead of restoring what was there, so their
 * order matters. With flatUnlit, DrawFlat replaces everything after sorting.
 */
#include "render/scene_renderer.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "math/matrix.h"
#include "platform/base/error.h"
#include "render/gl.h"
#include "render/gpu_assets.h"
#include "render/mesh_deform.h"
#include "render/shaders.h"
#include "render/surface_programs.h"

namespace velto {
namespace {

// NaN and infinite lengths fail the isfinite test and take the fallback, as do vectors of length
// 1e-12 or less. The fallback comes back as given, so it must already be a unit vector.
Vector3 SafeNormalize(Vector3 v, Vector3 fallback) {
  const float len = v.Magnitude();
  return std::isfinite(len) && len > 1e-12f ? v / len : fallback;
}

struct ProgramFlat {
  gl::Program program;
  GLint viewProj, model, color;
};

struct ProgramQuad {
  gl::Program program;
  GLint rect, uvRect, viewport, depth, tex, color;
};

// What one renderer draws with this frame.
struct RendererFrame {
  // Borrowed from assets and looked up afresh in each Gather, after Render has swept them.
  const MeshGpu* mesh = nullptr;
  GLuint vao = 0;   // the deformed vertices (world space), or the mesh's own
  Matrix4x4 model;  // identity for deformed vertices
  float depth = 0;  // along the camera's forward
};

// One sub-mesh with its material.
struct DrawItem {
  // An index rather than a pointer, because the frame list may reallocate while Gather is still
  // adding to it.
  size_t frame;  // index into the frame list
  const Material* material;
  SubMesh range;
  int queue;
};

void DrawRange(const SubMesh& range, RenderStats& stats) {
  // With an element buffer in the bound vertex array, the last argument is a byte offset. Indices
  // are 32-bit, so indexStart 300 becomes byte 1200.
  glDrawElements(GL_TRIANGLES, static_cast<GLsizei>(range.indexCount), GL_UNSIGNED_INT,
                 reinterpret_cast<const void*>(size_t{range.indexStart} * 4));
  ++stats.drawCalls;
  stats.triangles += range.indexCount / 3;
}

void SetCulling(CullMode cull) {
  if (cull == CullMode::kOff) {
    glDisable(GL_CULL_FACE);
    return;
  }
  glEnable(GL_CULL_FACE);
  glCullFace(cull == CullMode::kFront ? GL_FRONT : GL_BACK);
}

// Blending, depth writes and culling of a material's surface.
void ApplyState(const MaterialParams& m) {
  if (m.alphaMode == AlphaMode::kBlend) {
    glEnable(GL_BLEND);
    // Alpha has factors of its own so that coverage adds up: 0.5 drawn over 0.5 gives 0.5 + 0.5 x
    // 0.5 = 0.75, where the colour factors would give 0.5.
    glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(m.blendZWrite ? GL_TRUE : GL_FALSE);
  } else {
    glDisable(GL_BLEND);
    // The depth mask outlives a draw, so an earlier blended item may have left it off.
    glDepthMask(GL_TRUE);
  }
  SetCulling(m.Culling());
}

// The camera, light and time of a frame. The aspect is the target's.
SurfaceFrame FrameOf(const Camera& camera, int width, int height, const RenderSettings& settings,
                     uint64_t serial) {
  SurfaceFrame f;
  f.serial = serial;
  f.aspect = static_cast<float>(width) / static_cast<float>(height);
  Matrix4x4 proj = camera.ProjectionMatrix();
  // Keeps the vertical field of view and fits the horizontal one to the target. At 720x1280 the
  // aspect is 0.5625, so x is scaled about 1.78 times as much as y.
  proj(0, 0) = proj(1, 1) / f.aspect;
  f.viewProj = proj * camera.ViewMatrix();
  // The setting is the way the light travels, while the shaders want the way towards it. A zero
  // direction counts as travelling along +z, which gives (0, 0, -1) here.
  f.toLight = -SafeNormalize(settings.lightDirection, {0, 0, 1});
  f.lightColor = settings.lightColor;
  f.ambient = settings.ambientColor;
  f.cameraPosition = camera.position();
  f.time = settings.time;
  return f;
}

// A picture's sampler on the screen: its own while it shrinks; its top level
// only when it does not (mip levels would not be read); nearest when each of
// its texels falls on one pixel's centre, where filtering changes nothing.
std::optional<TextureSampler> QuadSampler(const ScreenQuad& q) {
  const Texture* t = q.texture.get();
  if (!t) return std::nullopt;
  // Texels shown across the quad; abs because a negative uv size mirrors the picture. A texture
  // 512 wide with uv width 0.5 shows 256 texels: on 200 pixels it shrinks and keeps its own
  // sampler, on 256 or more it reads the top level. Shrinking along one axis is enough to keep the
  // mip levels.
  const float texelsX = t->width() * std::abs(q.uvRect.z);
  const float texelsY = t->height() * std::abs(q.uvRect.w);
  if (texelsX > q.size.x || texelsY > q.size.y) return std::nullopt;
  const auto whole = [](float v) { return v == std::floor(v); };
  // The comparisons are exact on purpose: a quad shifted by half a pixel would sample between
  // texels, where nearest and linear differ.
  const bool texelPerPixel = texelsX == q.size.x && texelsY == q.size.y && whole(q.position.x) &&
                             whole(q.position.y) && whole(q.uvRect.x * t->width()) &&
                             whole(q.uvRect.y * t->height()) && q.uvRect.z > 0 && q.uvRect.w > 0;
  const int filter = texelPerPixel || t->magFilter == GL_NEAREST ? GL_NEAREST : GL_LINEAR;
  return TextureSampler{filter, filter, t->wrapS, t->wrapT};
}

}  // namespace

struct SceneRenderer::Impl {
  GpuAssets assets;
  MeshDeform deform;
  SurfacePrograms surfaces;
  ProgramFlat flat;
  ProgramQuad quad;
  gl::VertexArray quadVao;
  gl::Buffer quadCorners;
  std::vector<RendererFrame> frames;
  std::vector<DrawItem> items;
  // Stands in for empty material slots. Draw items keep its address, so it must live as long as
  // they do.
  Material defaultMaterial{"VRM/MToon"};
  uint64_t frameSerial = 0;

  explicit Impl(const SceneRendererOptions& options);
  void Gather(const Scene& scene, const Camera& camera, bool rest, RenderStats& stats);
  void Sort();
  void DrawFlat(const Matrix4x4& viewProj, RenderStats& stats);
  void DrawSurfaces(size_t begin, size_t end, const SurfaceFrame& frame, bool outlines,
                    RenderStats& stats);
  void DrawQuads(const std::vector<ScreenQuad>& quads, int width, int height, bool behindScene,
                 RenderStats& stats);
};

SceneRenderer::Impl::Impl(const SceneRendererOptions& options)
    : assets(GpuAssetOptions{options.shaderSrgbDecode}) {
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
  quad.depth = glGetUniformLocation(q, "u_depth");
  quad.tex = glGetUniformLocation(q, "u_tex");
  quad.color = glGetUniformLocation(q, "u_color");
  glUseProgram(q);
  // Applies to the program in use, hence the glUseProgram before it. The program keeps the value,
  // so DrawQuads need not set it again.
  glUniform1i(quad.tex, 0);

  quadVao = gl::NewVertexArray();
  quadCorners = gl::NewBuffer();
  glBindVertexArray(quadVao.get());
  // In triangle strip order: bottom-left, bottom-right, top-left, top-right.
  const float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  glBindBuffer(GL_ARRAY_BUFFER, quadCorners.get());
  glBufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
  glEnableVertexAttribArray(0);
  // The vertex array records the buffer bound at this moment, so drawing later needs only quadVao.
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glBindVertexArray(0);
  gl::Check("setting up the renderer");
}

// The frame's renderers, their deformed vertices and a draw item per
// sub-mesh. rest: no deforming (the flat floor draws the rest pose).
void SceneRenderer::Impl::Gather(const Scene& scene, const Camera& camera, bool rest,
                                 RenderStats& stats) {
  frames.clear();
  items.clear();
  const Vector3 camPos = camera.position();
  const Vector3 camFwd = camera.forward();
  size_t deformSlot = 0;
  for (const GameObject* root : scene.roots()) {
    for (const Renderer* r : root->GetComponentsInChildren<Renderer>()) {
      if (!r->enabled()) continue;
      const auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(r);
      const auto* plain = dynamic_cast<const MeshRenderer*>(r);
      const std::shared_ptr<Mesh>* mesh = skinned ? &skinned->mesh()
                                          : plain ? &plain->mesh
                                                  : nullptr;
      const MeshGpu* g = mesh ? assets.GetMesh(*mesh) : nullptr;
      if (!g) continue;
      RendererFrame f;
      f.mesh = g;
      f.vao = g->vao.get();
      f.model = r->transform()->localToWorldMatrix();
      // Measured at the object's origin, not at its vertices, so all sub-meshes of a renderer
      // share one depth.
      f.depth = Dot(r->transform()->position() - camPos, camFwd);
      if (skinned && !rest) {
        const MeshDeform::Result d = deform.Deform(deformSlot, *skinned, *g, f.model);
        stats.activeMorphs += d.activeMorphs;
        stats.cpuMorphDraws += d.cpuMorphs ? 1 : 0;
        // Without a deformed vertex array the slot is not used up: the next skinned renderer gets
        // the same number, and this one draws its own vertices with its object's matrix.
        if (d.vao) {
          ++deformSlot;
          f.vao = d.vao;
          // Deformed vertices are in world space already; the object's matrix would place them a
          // second time.
          f.model = Matrix4x4::Identity();
        }
      }
      const size_t index = frames.size();
      frames.push_back(f);
      const auto& mats = r->drawMaterials();
      // Stops at the shorter list: three sub-meshes with two materials give two items, and the
      // third is not drawn.
      for (size_t s = 0; s < g->ranges.size() && s < mats.size(); ++s) {
        const Material* m = mats[s] ? mats[s].get() : &defaultMaterial;
        items.push_back({index, m, g->ranges[s], m->params.Queue()});
      }
    }
  }
  stats.deformPasses = deformSlot;
  if (!rest) deform.Trim(deformSlot);
}

// By queue (the alpha modes' order unless a material names its own), scene
// order within a queue, farthest first among the transparent ones.
void SceneRenderer::Impl::Sort() {
  // Stability carries the scene order: items that compare equal stay as Gather added them. In
  // queue 3000, depths 2 and 5 come out as 5, then 2, while sub-meshes of one renderer tie and
  // keep their slot order.
  std::stable_sort(items.begin(), items.end(), [this](const DrawItem& a, const DrawItem& b) {
    if (a.queue != b.queue) return a.queue < b.queue;
    if (a.queue > 2500) return frames[a.frame].depth > frames[b.frame].depth;
    return false;
  });
}

// Ignores the items' materials, so double-sided surfaces are culled here too.
void SceneRenderer::Impl::DrawFlat(const Matrix4x4& viewProj, RenderStats& stats) {
  glDisable(GL_BLEND);
  glDepthMask(GL_TRUE);
  SetCulling(CullMode::kBack);
  glUseProgram(flat.program.get());
  glUniformMatrix4fv(flat.viewProj, 1, GL_FALSE, viewProj.m.data());
  glUniform4f(flat.color, 0.5f, 0.5f, 0.5f, 1.0f);
  for (const DrawItem& it : items) {
    const RendererFrame& f = frames[it.frame];
    glUniformMatrix4fv(flat.model, 1, GL_FALSE, f.model.m.data());
    glBindVertexArray(f.vao);
    DrawRange(it.range, stats);
  }
  glBindVertexArray(0);
}

// Items [begin, end): each one's surface, then its outline right after it.
void SceneRenderer::Impl::DrawSurfaces(size_t begin, size_t end, const SurfaceFrame& frame,
                                       bool outlines, RenderStats& stats) {
  // Between the two calls in a frame DrawQuads may bind its own program and texture, so nothing
  // remembered from before can be relied on.
  surfaces.ForgetCurrent();
  // Matches no index, so the first item binds its vertex array.
  size_t lastFrame = SIZE_MAX;
  for (size_t i = begin; i < end; ++i) {
    const DrawItem& it = items[i];
    const RendererFrame& f = frames[it.frame];
    const MaterialParams& m = it.material->params;
    if (it.frame != lastFrame) {
      lastFrame = it.frame;
      glBindVertexArray(f.vao);
    }
    ApplyState(m);
    // When the texture unit does not decode sRGB, the shader has to.
    const bool decode = !assets.srgbTextures();
    surfaces.Use(SurfacePrograms::KeyFor(m, false, f.mesh->hasTangents, decode), m, frame, assets);
    surfaces.SetModel(f.model);
    DrawRange(it.range, stats);
    if (outlines && m.HasOutline()) {
      surfaces.Use(SurfacePrograms::KeyFor(m, true, f.mesh->hasTangents, decode), m, frame, assets);
      surfaces.SetModel(f.model);
      // Must follow ApplyState, which set the surface's own culling; the next item's ApplyState
      // sets it anew. Blending and depth writes stay as they were for the surface.
      SetCulling(CullMode::kFront);
      DrawRange(it.range, stats);
      ++stats.outlineDraws;
    }
  }
  glBindVertexArray(0);
  // A bound sampler object overrides the texture's own parameters, so one left here would affect
  // whatever uses the unit next.
  for (GLuint u = 0; u < kTextureSlotCount; ++u) glBindSampler(u, 0);
  glActiveTexture(GL_TEXTURE0);
}

// Pictures, each blended unless it is opaque. A picture shown at its size or
// larger samples its top level only: mip levels matter only when it shrinks.
// behindScene: at the far plane, after the scene's opaque part, so only what
// that part leaves uncovered is drawn (as if the pictures came first).
void SceneRenderer::Impl::DrawQuads(const std::vector<ScreenQuad>& quads, int width, int height,
                                    bool behindScene, RenderStats& stats) {
  if (quads.empty()) return;
  if (behindScene) {
    glEnable(GL_DEPTH_TEST);
    // These pictures lie at depth 1, the same value the clear leaves behind, so a strict less-than
    // test would reject them everywhere.
    glDepthFunc(GL_LEQUAL);
  } else {
    glDisable(GL_DEPTH_TEST);
  }
  // Stays off on return: DrawSurfaces sets the mask per item, and Render turns it on again at the
  // end.
  glDepthMask(GL_FALSE);
  glDisable(GL_CULL_FACE);
  glBlendFuncSeparate(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
  glUseProgram(quad.program.get());
  glUniform2f(quad.viewport, static_cast<float>(width), static_cast<float>(height));
  glUniform1f(quad.depth, behindScene ? 1.0f : 0.0f);
  glBindVertexArray(quadVao.get());
  glActiveTexture(GL_TEXTURE0);
  for (const ScreenQuad& q : quads) {
    // Written as a negation so that a NaN size is skipped as well.
    if (!(q.size.x > 0) || !(q.size.y > 0)) continue;
    const Texture* t = q.texture.get();
    glBindTexture(GL_TEXTURE_2D, assets.GetTexture(q.texture));
    glBindSampler(0, assets.GetSampler(t, QuadSampler(q), true));
    // With alpha 1 throughout, blending would give the source colour anyway, so it is switched
    // off.
    if (q.color.w >= 1 && assets.IsOpaque(t)) {
      glDisable(GL_BLEND);
    } else {
      glEnable(GL_BLEND);
    }
    glUniform4f(quad.rect, q.position.x, q.position.y, q.size.x, q.size.y);
    glUniform4f(quad.uvRect, q.uvRect.x, q.uvRect.y, q.uvRect.z, q.uvRect.w);
    glUniform4f(quad.color, q.color.x, q.color.y, q.color.z, q.color.w);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    ++stats.quads;
  }
  glBindSampler(0, 0);
  glBindVertexArray(0);
}

SceneRenderer::SceneRenderer(const SceneRendererOptions& options)
    : impl_(std::make_unique<Impl>(options)) {}
SceneRenderer::~SceneRenderer() = default;

void SceneRenderer::ReleaseUnused() { impl_->assets.Sweep(); }

GpuResourceCounts SceneRenderer::resourceCounts() const {
  return {impl_->assets.meshCount(), impl_->assets.textureCount()};
}

uint64_t SceneRenderer::textureUploads() const { return impl_->assets.uploads(); }

void SceneRenderer::Render(const Scene& scene, const Camera& camera, int width, int height,
                           const Overlays& overlays) {
  // Comes before FrameOf, which divides by the height.
  if (width < 1 || height < 1) {
    throw Error("Render target size " + std::to_string(width) + "x" + std::to_string(height) +
                " is not at least 1x1");
  }
  Impl& I = *impl_;
  stats_ = {};
  // Before Gather, which takes mesh pointers that must stay valid until the frame is drawn.
  I.assets.Sweep();

  const SurfaceFrame frame = FrameOf(camera, width, height, settings_, ++I.frameSerial);

  glViewport(0, 0, width, height);
  // glClear obeys the depth mask; if it were still off, the old depths would survive the clear.
  glDepthMask(GL_TRUE);
  glClearColor(settings_.clearColor.x, settings_.clearColor.y, settings_.clearColor.z,
               settings_.clearColor.w);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

  I.Gather(scene, camera, settings_.flatUnlit, stats_);
  I.Sort();
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glFrontFace(GL_CW);
  if (settings_.flatUnlit) {
    I.DrawFlat(frame.viewProj, stats_);
    gl::Check("drawing the scene (flat)");
    return;
  }
  // The opaque part (up to the first blended item), the pictures behind it,
  // the rest, the pictures in front.
  const auto blended = std::find_if(I.items.begin(), I.items.end(), [](const DrawItem& it) {
    return it.material->params.alphaMode == AlphaMode::kBlend;
  });
  const size_t split = static_cast<size_t>(blended - I.items.begin());
  I.DrawSurfaces(0, split, frame, settings_.outlines, stats_);
  I.DrawQuads(overlays.behind, width, height, true, stats_);
  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  I.DrawSurfaces(split, I.items.size(), frame, settings_.outlines, stats_);
  gl::Check("drawing the scene");

  I.DrawQuads(overlays.front, width, height, false, stats_);
  glDepthMask(GL_TRUE);
  gl::Check("drawing the overlays");
}

}  // namespace velto
