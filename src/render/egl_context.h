// An OpenGL ES 3.0 context with no window and no display server, for
// offscreen drawing into framebuffer objects.
//
// Display, in order of preference: Mesa's surfaceless platform
// (EGL_MESA_platform_surfaceless: no X, no Wayland, no GPU needed; Mesa picks
// llvmpipe when there is no GPU), then the default display. Surface: none
// when EGL_KHR_surfaceless_context is there, else a 1x1 pbuffer that is never
// drawn to (everything goes into FBOs).
//
// Threads: a context is current on one thread at a time; MakeCurrent binds it
// to the calling thread. Several contexts may live in one process.
#pragma once

#include <memory>
#include <string>

namespace velto {

class EglContext {
 public:
  // Throws velto::Error saying which step failed (no EGL display, no ES 3
  // config, context creation) and is current on return.
  static std::unique_ptr<EglContext> Create();
  ~EglContext();
  EglContext(const EglContext&) = delete;
  EglContext& operator=(const EglContext&) = delete;

  // Throws velto::Error when the context cannot be made current.
  void MakeCurrent();
  // "surfaceless" or "default display", and the GL_RENDERER string.
  const std::string& platform() const { return platform_; }
  const std::string& renderer() const { return renderer_; }

 private:
  EglContext() = default;
  struct State;
  std::unique_ptr<State> state_;
  std::string platform_;
  std::string renderer_;
};

}  // namespace velto
