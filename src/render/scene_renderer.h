// Draws a platform scene with OpenGL ES 3.0 into the framebuffer that is
// bound: the renderers of the scene seen through a camera, between two lists
// of screen-space pictures (the UI layer's background and stickers).
//
// What it draws, per visible renderer (enabled, object active in the
// hierarchy) and per sub-mesh with the material of the same slot:
// - MeshRenderer at its object's localToWorldMatrix; SkinnedMeshRenderer
//   deformed on the GPU by its bones (ComputeSkinMatrices) and morph targets.
//   Only targets with a non-zero weight are blended (up to
//   shaders::kMaxGpuMorphs in the vertex shader; more than that blends on the
//   CPU for that draw). A mesh whose joints reach past the renderer's bones
//   draws unskinned at the renderer's placement.
// - Shading by shader name: names containing "Unlit" draw colour x texture;
//   everything else (notably "VRM/MToon") is toon-shaded by one directional
//   light: lit colour _Color x _MainTex, shade colour _ShadeColor x
//   _ShadeTexture (else _MainTex), ramp smoothstep(_ShadeShift,
//   _ShadeShift + 1 - _ShadeToony, N.L), plus ambient and _EmissionColor x
//   _EmissionMap.
// - Outline (inverted hull: the mesh again, pushed out along its normals,
//   front faces culled) when _OutlineWidth > 0 and _OutlineWidthMode is not 0
//   (missing counts as 1): mode 1 pushes 0.01 x width world units, mode 2
//   0.01 x width of the screen height; _OutlineWidthTexture (red) scales it.
//   Colour _OutlineColor, mixed with the lit colour by _OutlineLightingMix
//   when _OutlineColorMode is 1. No outline at width 0.
// - Alpha: Material::alphaMode OPAQUE (alpha ignored), MASK (cut at
//   alphaCutoff), BLEND (blended, no depth writes unless _ZWrite is 1, drawn
//   after the opaque ones, farthest first). Culling from _CullMode (0 none,
//   1 front, 2 back) when present, else none for doubleSided, else back.
//   Front faces are clockwise on screen: the module's frame is left-handed
//   and a triangle's Cross(b - a, c - a) points out of the surface.
// - Order: queue (Material::renderQueue, else 2000 opaque, 2450 mask,
//   3000 blend), then scene order; each material's outline right after it.
//
// The camera gives placement, vertical field of view and clip planes; the
// aspect is the target's (width / height), not the camera's screen.
//
// GPU copies: a mesh is uploaded on its first draw (its arrays must not change
// afterwards: a changed mesh is a new Mesh); a texture on its first use and
// again whenever Texture::version() differs from the one uploaded; a
// destroyed or empty texture samples as white. Copies are keyed by the asset
// and hold it weakly: when the last owner of the asset lets it go, the next
// Render (or ReleaseUnused) frees its GPU copy.
//
// Bad data never crashes: a mesh that fails Mesh::Validate is logged once
// and skipped.
//
// Threads and context: construct, use and destroy with the same GL context
// current (EglContext::MakeCurrent or the window's).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "math/vector.h"
#include "platform/scene/camera.h"
#include "platform/scene/render_data.h"
#include "platform/scene/scene.h"

namespace velto {

// A textured rectangle in screen pixels, origin at the bottom-left corner,
// y up (the UI's own convention). It draws texture x color, blended by alpha.
struct ScreenQuad {
  // nullptr: plain color (a picture element without a sprite draws white).
  std::shared_ptr<const Texture> texture;
  Vector2 position;  // bottom-left corner, pixels
  Vector2 size;      // pixels; a zero or negative side draws nothing
  // The part of the texture shown, in 0..1, v counted from the texture's
  // bottom row (the module's row order): (u, v, width, height).
  Vector4 uvRect{0, 0, 1, 1};
  Vector4 color{1, 1, 1, 1};
};

// The UI layer's pictures, each list drawn in its order (later on top).
// behind: after clearing and before the 3D scene, without depth, so the
//   scene covers them (background picture, then the back stickers).
// front: over the finished 3D scene (front stickers, buttons, frames).
struct Overlays {
  std::vector<ScreenQuad> behind;
  std::vector<ScreenQuad> front;
};

struct RenderSettings {
  Vector4 clearColor{0.72f, 0.78f, 0.86f, 1.0f};
  // World direction the light travels. The default comes from above, from the
  // front-left of an avatar that faces +z, seen from the start-up camera.
  Vector3 lightDirection{-0.35f, -0.5f, -0.8f};
  Vector3 lightColor{1, 1, 1};
  Vector3 ambientColor{0.25f, 0.25f, 0.25f};
  bool outlines = true;  // false skips every outline pass
  // The benchmark's floor: every triangle in one flat colour, rest pose, no
  // textures, morphs, outlines or overlays.
  bool flatUnlit = false;
};

struct RenderStats {
  size_t drawCalls = 0;
  size_t triangles = 0;
  size_t outlineDraws = 0;
  size_t activeMorphs = 0;   // non-zero morph weights blended, over all draws
  size_t cpuMorphDraws = 0;  // draws that blended their morphs on the CPU
  size_t quads = 0;
};

struct GpuResourceCounts {
  size_t meshes = 0;
  size_t textures = 0;
};

class SceneRenderer {
 public:
  // Compiles the programs; throws velto::Error with the compiler's log.
  SceneRenderer();
  ~SceneRenderer();
  SceneRenderer(const SceneRenderer&) = delete;
  SceneRenderer& operator=(const SceneRenderer&) = delete;

  // Draws into the bound draw framebuffer, viewport (0, 0, width, height).
  // Throws velto::Error for a size below 1 or a GL failure.
  void Render(const Scene& scene, const Camera& camera, int width, int height,
              const Overlays& overlays = {});

  RenderSettings& settings() { return settings_; }
  const RenderStats& lastStats() const { return stats_; }

  // Frees the GPU copies of assets nobody holds any more.
  void ReleaseUnused();
  GpuResourceCounts resourceCounts() const;
  // How many times texture pixels went to the GPU, over the renderer's life.
  uint64_t textureUploads() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  RenderSettings settings_;
  RenderStats stats_;
};

}  // namespace velto
