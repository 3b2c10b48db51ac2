/*
 * Brings up EGL step by step, from display to config, context and, where needed, a tiny surface,
 * and leaves the new context current on the calling thread. Each step stores its handle in the
 * shared State as soon as it has one, so a failure at any later step throws and the destructor
 * releases what was made so far. The order matters: the display's extension list decides which
 * surface type the config must support and whether a pbuffer is created. The renderer name is read
 * last because that query needs a current context.
 */
#include "render/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/base/error.h"
#include "render/gl.h"

namespace velto {
namespace {

// Matches whole names in a space-separated list, so a name that is only the beginning of a longer
// one does not count: "EGL_EXT_platform" is not found in "EGL_EXT_platform_base". A null list,
// which EGL returns when it cannot answer the query, counts as having no extensions.
bool HasExtension(const char* list, const char* name) {
  if (!list) return false;
  const size_t n = std::strlen(name);
  for (const char* p = list; (p = std::strstr(p, name)) != nullptr; p += n) {
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  }
  return false;
}

// eglGetError also resets the stored error, so call this once, straight after the failing call and
// before any other EGL call.
std::string EglErrorText() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "EGL error 0x%04x", static_cast<unsigned>(eglGetError()));
  return buf;
}

}  // namespace

struct EglContext::State {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLContext context = EGL_NO_CONTEXT;
  EGLSurface surface = EGL_NO_SURFACE;  // the 1x1 pbuffer when surfaceless is missing
};

std::unique_ptr<EglContext> EglContext::Create() {
  std::unique_ptr<EglContext> ctx(new EglContext);
  ctx->state_ = std::make_unique<State>();
  State& s = *ctx->state_;

  const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
  if (HasExtension(client, "EGL_MESA_platform_surfaceless") &&
      HasExtension(client, "EGL_EXT_platform_base")) {
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        eglGetProcAddress("eglGetPlatformDisplayEXT"));
    if (getPlatformDisplay) {
      s.display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
      // A display that exists but does not initialise is dropped again, which lets the default
      // display below have its turn.
      if (s.display != EGL_NO_DISPLAY && !eglInitialize(s.display, nullptr, nullptr)) {
        s.display = EGL_NO_DISPLAY;
      }
      if (s.display != EGL_NO_DISPLAY) ctx->platform_ = "surfaceless";
    }
  }
  if (s.display == EGL_NO_DISPLAY) {
    s.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (s.display == EGL_NO_DISPLAY || !eglInitialize(s.display, nullptr, nullptr)) {
      s.display = EGL_NO_DISPLAY;
      throw Error(
          "EGL: no display (neither Mesa's surfaceless platform nor the default display "
          "could be initialised: " +
          EglErrorText() + "); install libegl-mesa0 and libgl1-mesa-dri");
    }
    ctx->platform_ = "default display";
  }

  const char* ext = eglQueryString(s.display, EGL_EXTENSIONS);
  const bool surfaceless = HasExtension(ext, "EGL_KHR_surfaceless_context");
  // The bound API is per-thread state that eglCreateContext consults, so it is set before the
  // context is made.
  if (!eglBindAPI(EGL_OPENGL_ES_API))
    throw Error("EGL: OpenGL ES is not available: " + EglErrorText());

  // A surface type mask of 0 asks for nothing, so configs without pbuffer support also qualify
  // when no surface will be made.
  const EGLint configAttribs[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES3_BIT, EGL_SURFACE_TYPE,
                                  surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  // eglChooseConfig succeeds even when nothing matches and then reports a count of 0, hence both
  // tests.
  if (!eglChooseConfig(s.display, configAttribs, &config, 1, &count) || count < 1) {
    throw Error("EGL: no OpenGL ES 3 configuration on the " + ctx->platform_);
  }
  const EGLint contextAttribs[] = {EGL_CONTEXT_MAJOR_VERSION, 3, EGL_CONTEXT_MINOR_VERSION, 0,
                                   EGL_NONE};
  s.context = eglCreateContext(s.display, config, EGL_NO_CONTEXT, contextAttribs);
  if (s.context == EGL_NO_CONTEXT) {
    throw Error("EGL: cannot create an OpenGL ES 3.0 context: " + EglErrorText());
  }
  if (!surfaceless) {
    const EGLint pbufferAttribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    s.surface = eglCreatePbufferSurface(s.display, config, pbufferAttribs);
    if (s.surface == EGL_NO_SURFACE) {
      throw Error("EGL: no surfaceless contexts and no pbuffer: " + EglErrorText());
    }
  }
  ctx->MakeCurrent();
  ctx->renderer_ = gl::RendererName();
  return ctx;
}

// The context is unbound first if this thread has it current, because EGL puts off destroying a
// context for as long as it is current. Without a display nothing else was created, so there is
// nothing to release.
EglContext::~EglContext() {
  if (!state_ || state_->display == EGL_NO_DISPLAY) return;
  State& s = *state_;
  if (eglGetCurrentContext() == s.context) {
    eglMakeCurrent(s.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (s.surface != EGL_NO_SURFACE) eglDestroySurface(s.display, s.surface);
  if (s.context != EGL_NO_CONTEXT) eglDestroyContext(s.display, s.context);
  // The display is shared by every context in the process (EGL hands out one
  // per platform), so it is not terminated here: terminating it would pull the
  // ground from under another live context.
}

void EglContext::MakeCurrent() {
  State& s = *state_;
  if (eglGetCurrentContext() == s.context) return;
  // With surfaceless contexts s.surface is still EGL_NO_SURFACE, which that extension allows
  // together with a real context.
  if (!eglMakeCurrent(s.display, s.surface, s.surface, s.context)) {
    throw Error("EGL: cannot make the context current: " + EglErrorText());
  }
}

}  // namespace velto
