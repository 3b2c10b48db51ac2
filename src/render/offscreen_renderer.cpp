/*
 * Draws a scene into framebuffers of its own and brings the picture back to main memory, top row
 * first. The constructor makes the context, then the scene renderer, then the targets, each
 * needing the one before. RenderScene draws, resolves the samples if there are any, reads the
 * pixels and flips them into frame_, which WriteFramePng later encodes. Construction, drawing and
 * resizing make this object's context current and leave it so on the calling thread.
 */
#include "render/offscreen_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/error.h"
#include "platform/base/files.h"
#include "render/egl_context.h"
#include "render/gl.h"

namespace velto {

// Multisampled colour and depth to draw into; with samples, a plain colour
// buffer the samples resolve into for readback.
struct OffscreenRenderer::Targets {
  gl::Framebuffer draw;
  gl::Renderbuffer color, depth;
  // Both resolve handles stay empty when samples_ is 0; the draw buffer is then read directly.
  gl::Framebuffer resolve;
  gl::Renderbuffer resolveColor;
};

namespace {

// Called before anything is changed, so a refused size leaves the renderer and its targets as they
// were.
void CheckSide(int width, int height) {
  if (width < 1 || height < 1 || width > OffscreenRenderer::kMaxSide ||
      height > OffscreenRenderer::kMaxSide) {
    throw Error("Offscreen size " + std::to_string(width) + "x" + std::to_string(height) +
                " is outside 1.." + std::to_string(OffscreenRenderer::kMaxSide));
  }
}

// Tests whatever is bound to GL_FRAMEBUFFER, so it must run before another framebuffer is bound.
void CheckComplete(const char* what) {
  const GLenum status = glCheckFramebufferStatus(GL_FRAMEBUFFER);
  if (status != GL_FRAMEBUFFER_COMPLETE) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "Offscreen %s framebuffer incomplete (0x%04x)", what,
                  static_cast<unsigned>(status));
    throw Error(buf);
  }
}

}  // namespace

OffscreenRenderer::OffscreenRenderer(const OffscreenOptions& options) {
  CheckSide(options.width, options.height);
  context_ = EglContext::Create();
  width_ = options.width;
  height_ = options.height;
  // Kept apart from samples_, which MakeTargets works out afresh from it on every resize.
  requestedSamples_ = options.samples;
  renderer_ = std::make_unique<SceneRenderer>(SceneRendererOptions{options.shaderSrgbDecode});
  MakeTargets();
}

OffscreenRenderer::~OffscreenRenderer() {
  // GL objects go while their context is current.
  if (context_) {
    // An exception leaving a destructor would end the program, so a failed MakeCurrent is
    // swallowed and the members are released all the same.
    try {
      context_->MakeCurrent();
    } catch (const Error&) {
    }
  }
  // Reset by hand because context_ is a member and outlives this body; both go before it whatever
  // the declaration order.
  renderer_.reset();
  targets_.reset();
}

const std::string& OffscreenRenderer::glRenderer() const { return context_->renderer(); }
const std::string& OffscreenRenderer::eglPlatform() const { return context_->platform(); }

void OffscreenRenderer::MakeTargets() {
  context_->MakeCurrent();
  // The old buffers go first, so a resize does not hold two sets in GPU memory at once.
  targets_.reset();
  // Built in a local, so a throw below frees the half-made set and targets_ only ever receives a
  // complete one.
  auto t = std::make_unique<Targets>();
  GLint maxSamples = 0;
  glGetIntegerv(GL_MAX_SAMPLES, &maxSamples);
  // Asking for 8 where the GL allows 4 gives 4; asking for 1 or less gives 0. The next line turns
  // a limit of 1 into 0 as well, so samples_ is either 0 or at least 2.
  samples_ = requestedSamples_ > 1 ? std::min(requestedSamples_, static_cast<int>(maxSamples)) : 0;
  if (samples_ < 2) samples_ = 0;

  t->draw = gl::NewFramebuffer();
  t->color = gl::NewRenderbuffer();
  t->depth = gl::NewRenderbuffer();
  glBindFramebuffer(GL_FRAMEBUFFER, t->draw.get());
  glBindRenderbuffer(GL_RENDERBUFFER, t->color.get());
  // Zero samples makes plain single-sample storage. Colour and depth must use the same count or
  // the framebuffer is incomplete.
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_RGBA8, width_, height_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, t->color.get());
  glBindRenderbuffer(GL_RENDERBUFFER, t->depth.get());
  glRenderbufferStorageMultisample(GL_RENDERBUFFER, samples_, GL_DEPTH24_STENCIL8, width_, height_);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER,
                            t->depth.get());
  CheckComplete("draw");
  if (samples_ > 0) {
    t->resolve = gl::NewFramebuffer();
    t->resolveColor = gl::NewRenderbuffer();
    glBindFramebuffer(GL_FRAMEBUFFER, t->resolve.get());
    glBindRenderbuffer(GL_RENDERBUFFER, t->resolveColor.get());
    // No depth here: only colour is resolved and read back. The format equals the draw buffer's,
    // as a multisample resolve requires.
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              t->resolveColor.get());
    CheckComplete("resolve");
  }
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl::Check("creating the offscreen framebuffer");
  targets_ = std::move(t);
}

void OffscreenRenderer::Resize(int width, int height) {
  CheckSide(width, height);
  // frame_ is not touched by a resize; it keeps the last picture at its old size until the next
  // RenderScene.
  if (width == width_ && height == height_) return;
  width_ = width;
  height_ = height;
  MakeTargets();
}

// The returned reference is to frame_, which the next call overwrites; copy it to keep a picture.
const Image& OffscreenRenderer::RenderScene(const Scene& scene, const Camera& camera,
                                            const Overlays& overlays) {
  context_->MakeCurrent();
  glBindFramebuffer(GL_FRAMEBUFFER, targets_->draw.get());
  renderer_->Render(scene, camera, width_, height_, overlays);
  if (samples_ > 0) {
    // glReadPixels cannot read a multisampled framebuffer, so the samples are first averaged into
    // the plain one. Source and destination rectangles must be identical for such a blit.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_->draw.get());
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, targets_->resolve.get());
    glBlitFramebuffer(0, 0, width_, height_, 0, 0, width_, height_, GL_COLOR_BUFFER_BIT,
                      GL_NEAREST);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_->resolve.get());
  } else {
    glBindFramebuffer(GL_READ_FRAMEBUFFER, targets_->draw.get());
  }
  frame_.width = width_;
  frame_.height = height_;
  const size_t row = static_cast<size_t>(width_) * 4;
  frame_.rgba.resize(row * static_cast<size_t>(height_));
  // Rows are written with no padding between them, matching the row size computed above.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width_, height_, GL_RGBA, GL_UNSIGNED_BYTE, frame_.rgba.data());
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  gl::Check("reading the frame back");
  // GL reads bottom row first; velto images are top row first.
  std::vector<uint8_t> tmp(row);
  // Swaps rows from the outside in. With height 5, rows 0 and 4 then 1 and 3 change places, and
  // the middle row stays.
  for (int y = 0; y < height_ / 2; ++y) {
    uint8_t* a = &frame_.rgba[static_cast<size_t>(y) * row];
    uint8_t* b = &frame_.rgba[static_cast<size_t>(height_ - 1 - y) * row];
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
  return frame_;
}

void OffscreenRenderer::WriteFramePng(const std::string& path) const {
  // frame_ is empty until the first RenderScene fills it.
  if (frame_.rgba.empty()) throw Error("No frame rendered yet to write to '" + path + "'");
  WriteFileBytes(path, EncodePng(frame_, 1));
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, bytes.data(), bytes.size());
}

}  // namespace velto
