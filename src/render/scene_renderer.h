// Draws a platform scene with OpenGL ES 3.0 into the framebuffer that is
// bound: the renderers of the scene seen through a camera, between two lists
// of screen-space pictures (the UI layer's background and stickers).
//
// A frame: gather the visible renderers (enabled, object active in the
// hierarchy), deform the skinned ones once each (mesh_deform.h), sort their
// sub-meshes, each with the material of the same slot, then draw them.
// - MeshRenderer at its object's localToWorldMatrix; SkinnedMeshRenderer
//   deformed on the GPU by its bones (ComputeSkinMatrices) and morph targets
//   (more than shaders::kMaxGpuMorphs active at once blend on the CPU).
// - Each material as its typed parameters ask (material.h), by kind:
//   MToon: toon-lit by one directional light: lit colour = base colour x base
//     texture, shade colour x shade texture (else the base texture), a
//     linear ramp over N.L (MToonParams::Ramp), colour = mix(shade, lit,
//     ramp) x light + lit x ambient, plus rim (matcap + pow(1 - N.V + lift,
//     power) x rim colour, x the rim texture, x mix(1, light + ambient,
//     lightingMix)), and emission.
//   Unlit: base colour x base texture, plus emission; no light.
//   Metallic-roughness: the same light and ambient, with base colour x
//     texture, metallic (B) and roughness (G) x their texture, normal map,
//     occlusion and emission:
//       diffuse = base x (1 - metallic), F0 = mix(0.04, base, metallic)
//       F = Schlick(F0, V.H), D = GGX(N.H, roughness^2), Vis = height-
//       correlated Smith GGX
//       colour = (diffuse x (1 - F) + pi x D x Vis x F) x light x N.L
//              + ambient x (diffuse + F0) x occlusion + emissive
//     (the light's colour counts as its radiance times pi, so a white
//     diffuse surface facing it shows its base colour, as the toon kind).
//   Colour: in linear values throughout, encoded to sRGB as each fragment
//     is written (blending and the multisample resolve then mix encoded
//     values, as a browser's canvas does). Colour textures are sampled
//     decoded from sRGB, data textures as stored (gpu_assets.h); the
//     materials' colours are linear already (material.h). Screen pictures
//     and the clear colour are sRGB and written as they are.
//   Normal maps use the mesh's tangents, else screen-space derivatives.
//   Texture transforms (KHR_texture_transform) per slot; MToon UV animation
//   by RenderSettings::time.
// - Outline (MToon; inverted hull: the mesh again, pushed out along its
//   normals, front faces culled) when the outline width is above 0 and its
//   mode is world (width in world units) or screen (a fraction of the screen
//   height, up to OutlineParams::screenMaxDistance); the outline width
//   texture scales it. Colour: outline colour, times the surface's shaded
//   colour by its lighting mix.
// - Alpha: opaque (alpha ignored), mask (cut at alphaCutoff), blend
//   (blended, no depth writes unless blendZWrite). Culling from the
//   material's cull mode when set, else none for doubleSided, else back.
//   Front faces are clockwise on screen: the module's frame is left-handed
//   and a triangle's Cross(b - a, c - a) points out of the surface.
// - Order: MaterialParams::Queue() (opaque, mask, blend with depth writes,
//   blend, unless a material names its queue), then scene order, farthest
//   first above 2500; each material's outline right after it.
//
// The camera gives placement, vertical field of view and clip planes; the
// aspect is the target's (width / height), not the camera's screen.
//
// GPU copies: see gpu_assets.h. Bad data never crashes: a mesh that fails
// Mesh::Validate is logged once and skipped.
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
  Vector4 clearColor{0.72f, 0.78f, 0.86f, 1.0f};  // sRGB, written as it is
  // World direction the light travels. The default comes from above, from the
  // front-left of an avatar that faces +z, seen from the start-up camera.
  Vector3 lightDirection{-0.35f, -0.5f, -0.8f};
  // Linear. A surface facing the light shows its lit colour x lightColor.
  Vector3 lightColor{1, 1, 1};
  Vector3 ambientColor{0.25f, 0.25f, 0.25f};
  bool outlines = true;  // false skips every outline pass
  // Seconds, for the materials' UV animation.
  float time = 0;
  // The benchmark's floor: every triangle in one flat colour, rest pose, no
  // textures, morphs, outlines or overlays.
  bool flatUnlit = false;
};

struct RenderStats {
  size_t drawCalls = 0;
  size_t triangles = 0;
  size_t outlineDraws = 0;
  size_t activeMorphs = 0;   // non-zero morph weights blended, over all draws
  size_t cpuMorphDraws = 0;  // renderers that blended their morphs on the CPU
  size_t deformPasses = 0;   // renderers skinned or morphed, once each
  size_t quads = 0;
};

struct SceneRendererOptions {
  // Decode colour textures from sRGB in the shader, as where the GL has no
  // sRGB textures: the fallback's path, for tests.
  bool shaderSrgbDecode = false;
};

struct GpuResourceCounts {
  size_t meshes = 0;
  size_t textures = 0;
};

class SceneRenderer {
 public:
  // Compiles the programs; throws velto::Error with the compiler's log.
  explicit SceneRenderer(const SceneRendererOptions& options = {});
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
