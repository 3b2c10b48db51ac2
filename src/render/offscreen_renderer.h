// Frames without a window: an EGL context of its own (see EglContext), a
// framebuffer object of the given size, a SceneRenderer, and readback to RGBA
// pixels and PNG files.
//
//   velto::OffscreenRenderer r(720, 1280);
//   const velto::Image& frame = r.RenderScene(scene, camera, overlays);
//   r.WriteFramePng("frame-0001.png");
//
// Threads: all calls on one thread at a time; each call makes the renderer's
// own context current, so several renderers may take turns on one thread.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/image.h"
#include "platform/scene/camera.h"
#include "platform/scene/scene.h"
#include "render/scene_renderer.h"

namespace velto {

class EglContext;

struct OffscreenOptions {
  int width = 720;
  int height = 1280;
  // Multisampling: 0 or 1 for none, else the sample count wanted (clamped
  // to what the driver offers).
  int samples = 4;
  // See SceneRendererOptions.
  bool shaderSrgbDecode = false;
};

class OffscreenRenderer {
 public:
  static constexpr int kMaxSide = 8192;

  // Throws velto::Error when EGL or OpenGL ES 3 cannot start (the message says
  // which step failed) or a side is outside 1..kMaxSide.
  explicit OffscreenRenderer(const OffscreenOptions& options);
  OffscreenRenderer(int width, int height) : OffscreenRenderer(OffscreenOptions{width, height}) {}
  ~OffscreenRenderer();
  OffscreenRenderer(const OffscreenRenderer&) = delete;
  OffscreenRenderer& operator=(const OffscreenRenderer&) = delete;

  int width() const { return width_; }
  int height() const { return height_; }
  int samples() const { return samples_; }
  // Throws velto::Error for a side outside 1..kMaxSide.
  void Resize(int width, int height);

  // Draws and reads back. The result is the renderer's frame buffer (valid
  // until the next call): width x height RGBA8, top row first like every
  // velto Image. Alpha is the drawn alpha (1 with the default clear colour).
  const Image& RenderScene(const Scene& scene, const Camera& camera, const Overlays& overlays = {});
  const Image& frame() const { return frame_; }
  // The last frame as a PNG (compression level 1). Throws velto::Error when
  // nothing was rendered yet or the file cannot be written.
  void WriteFramePng(const std::string& path) const;

  RenderSettings& settings() { return renderer_->settings(); }
  SceneRenderer& sceneRenderer() { return *renderer_; }
  // What draws: e.g. "llvmpipe (LLVM 15.0.6, 256 bits)", and the EGL platform.
  const std::string& glRenderer() const;
  const std::string& eglPlatform() const;

 private:
  void MakeTargets();
  struct Targets;
  std::unique_ptr<EglContext> context_;
  std::unique_ptr<Targets> targets_;
  std::unique_ptr<SceneRenderer> renderer_;
  int width_ = 0;
  int height_ = 0;
  int samples_ = 0;
  int requestedSamples_ = 0;
  Image frame_;
};

// Writes bytes to a file, replacing it; throws velto::Error naming the path.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace velto
