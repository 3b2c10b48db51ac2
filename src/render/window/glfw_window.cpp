/*
 * Opens a GLFW window with an OpenGL ES 3 context, forwards its input to the owner's callbacks and
 * reads its pixels back. The constructor tries the native context API, then EGL, and registers the
 * event handlers last. PollEvents makes GLFW run those handlers, which find the window's Impl
 * through the GLFW user pointer and report positions in framebuffer pixels, y up. The GL calls
 * here act on the current context, so MakeCurrent is needed first if another context took over.
 */
#include "render/window/glfw_window.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <cstring>

#include "platform/base/error.h"
#include "render/gl.h"

namespace velto {

namespace {

// GLFW reports errors through one process-wide callback; the last message
// goes into the exception of the step that failed.
std::string& LastGlfwError() {
  static std::string message;
  return message;
}

// Copies the text, because GLFW guarantees the description only until the callback returns. A
// later error overwrites an earlier one.
void OnGlfwError(int code, const char* description) {
  LastGlfwError() = std::to_string(code) + ": " + (description ? description : "");
}

// Clearing the message on reading keeps one step's error from being reported for the next.
std::string TakeGlfwError() {
  std::string m = LastGlfwError().empty() ? "no message" : LastGlfwError();
  LastGlfwError().clear();
  return m;
}

}  // namespace

// Points at the owner's callbacks instead of copying them, so a handler assigned after
// construction takes effect at the next event.
struct GlfwWindow::Impl {
  GLFWwindow* window = nullptr;
  WindowCallbacks* callbacks = nullptr;

  Vector2 Cursor() const {
    double x = 0, y = 0;
    glfwGetCursorPos(window, &x, &y);
    return ToFramebuffer(x, y);
  }
  // Window coordinates (y down, screen units) to framebuffer pixels, y up.
  Vector2 ToFramebuffer(double x, double y) const {
    // The two sizes differ on scaled displays. With an 800x600 window and a 1600x1200 framebuffer,
    // (100, 50) becomes (200, 1200 - 100) = (200, 1100). A window size of 0 uses scale 1 to avoid
    // dividing by zero.
    int ww = 1, wh = 1, fw = 1, fh = 1;
    glfwGetWindowSize(window, &ww, &wh);
    glfwGetFramebufferSize(window, &fw, &fh);
    const double sx = ww > 0 ? static_cast<double>(fw) / ww : 1;
    const double sy = wh > 0 ? static_cast<double>(fh) / wh : 1;
    return {static_cast<float>(x * sx), static_cast<float>(fh - y * sy)};
  }
};

namespace {

// Null until the constructor sets the user pointer, hence the check in each handler.
GlfwWindow::Impl* ImplOf(GLFWwindow* w) {
  return static_cast<GlfwWindow::Impl*>(glfwGetWindowUserPointer(w));
}

// Reports both press and release, the latter as false. Buttons other than left, right and middle
// are dropped.
void OnMouseButton(GLFWwindow* w, int button, int action, int /*mods*/) {
  auto* impl = ImplOf(w);
  if (!impl || !impl->callbacks->button) return;
  MouseButton b;
  switch (button) {
    case GLFW_MOUSE_BUTTON_LEFT:
      b = MouseButton::Left;
      break;
    case GLFW_MOUSE_BUTTON_RIGHT:
      b = MouseButton::Right;
      break;
    case GLFW_MOUSE_BUTTON_MIDDLE:
      b = MouseButton::Middle;
      break;
    default:
      return;
  }
  impl->callbacks->button(b, action == GLFW_PRESS, impl->Cursor());
}

void OnCursor(GLFWwindow* w, double x, double y) {
  auto* impl = ImplOf(w);
  if (impl && impl->callbacks->cursor) impl->callbacks->cursor(impl->ToFramebuffer(x, y));
}

// The event carries no position, so the cursor is queried; horizontal scrolling is ignored.
void OnScroll(GLFWwindow* w, double /*dx*/, double dy) {
  auto* impl = ImplOf(w);
  if (impl && impl->callbacks->scroll)
    impl->callbacks->scroll(static_cast<float>(dy), impl->Cursor());
}

// Forwards the first press only, not key repeats or releases.
void OnKey(GLFWwindow* w, int key, int /*scancode*/, int action, int /*mods*/) {
  auto* impl = ImplOf(w);
  if (impl && action == GLFW_PRESS && impl->callbacks->key) impl->callbacks->key(key);
}

// The paths belong to GLFW and last only for this call, so they are copied into strings.
void OnDrop(GLFWwindow* w, int count, const char** paths) {
  auto* impl = ImplOf(w);
  if (!impl || !impl->callbacks->drop || count <= 0) return;
  std::vector<std::string> list;
  for (int i = 0; i < count; ++i) {
    if (paths[i]) list.emplace_back(paths[i]);
  }
  impl->callbacks->drop(list);
}

}  // namespace

GlfwWindow::GlfwWindow(const WindowOptions& options) : impl_(std::make_unique<Impl>()) {
  // Checked before GLFW starts, so this throw leaves nothing to shut down.
  if (options.width < 1 || options.height < 1 || options.width > 16384 || options.height > 16384) {
    throw Error("Window size " + std::to_string(options.width) + "x" +
                std::to_string(options.height) + " is outside 1..16384");
  }
  impl_->callbacks = &callbacks_;
  // GLFW allows this before glfwInit, which lets a failed start supply its message.
  glfwSetErrorCallback(OnGlfwError);
  if (!glfwInit()) throw Error("GLFW could not start (is there a display?): " + TakeGlfwError());

  // Hints persist between window creations, so they are reset and set in full for each attempt;
  // only the context API differs.
  auto tryCreate = [&](int creationApi) -> GLFWwindow* {
    glfwDefaultWindowHints();
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_ES_API);
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, creationApi);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_SAMPLES, std::max(0, options.samples));
    glfwWindowHint(GLFW_DEPTH_BITS, 24);
    glfwWindowHint(GLFW_ALPHA_BITS, 8);
    glfwWindowHint(GLFW_VISIBLE, options.visible ? GLFW_TRUE : GLFW_FALSE);
    return glfwCreateWindow(options.width, options.height, options.title.c_str(), nullptr, nullptr);
  };
  impl_->window = tryCreate(GLFW_NATIVE_CONTEXT_API);
  contextApi_ = "native";
  if (!impl_->window) {
    // Taken before the second attempt, so that each API's error appears separately in the
    // exception.
    const std::string nativeError = TakeGlfwError();
    impl_->window = tryCreate(GLFW_EGL_CONTEXT_API);
    contextApi_ = "EGL";
    if (!impl_->window) {
      const std::string eglError = TakeGlfwError();
      // The destructor does not run when the constructor throws, so GLFW is shut down by hand.
      glfwTerminate();
      throw Error("No OpenGL ES 3 window context: native API (" + nativeError + "), EGL (" +
                  eglError + ")");
    }
  }
  glfwSetWindowUserPointer(impl_->window, impl_.get());
  glfwMakeContextCurrent(impl_->window);
  // Applies to the current context, so it must follow glfwMakeContextCurrent.
  glfwSwapInterval(options.vsync ? 1 : 0);
  glfwSetMouseButtonCallback(impl_->window, OnMouseButton);
  glfwSetCursorPosCallback(impl_->window, OnCursor);
  glfwSetScrollCallback(impl_->window, OnScroll);
  glfwSetKeyCallback(impl_->window, OnKey);
  glfwSetDropCallback(impl_->window, OnDrop);

  const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
  // Ends up as the version string followed by "via native" or "via EGL".
  contextApi_ = std::string(version ? version : "OpenGL ES") + " via " + contextApi_;
  renderer_ = gl::RendererName();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  // The sample count asked for is only a hint; this reads what the framebuffer really has.
  GLint samples = 0;
  glGetIntegerv(GL_SAMPLES, &samples);
  samples_ = samples;
}

GlfwWindow::~GlfwWindow() {
  if (impl_->window) glfwDestroyWindow(impl_->window);
  // Shuts GLFW down for the whole process, including any other window still open.
  glfwTerminate();
}

bool GlfwWindow::ShouldClose() const { return glfwWindowShouldClose(impl_->window) != 0; }
// Only sets the flag that ShouldClose reads; the window stays until destruction.
void GlfwWindow::RequestClose() { glfwSetWindowShouldClose(impl_->window, GLFW_TRUE); }
void GlfwWindow::PollEvents() { glfwPollEvents(); }
void GlfwWindow::SwapBuffers() { glfwSwapBuffers(impl_->window); }
void GlfwWindow::MakeCurrent() { glfwMakeContextCurrent(impl_->window); }
void GlfwWindow::SetSize(int width, int height) {
  // Clamps to the constructor's range instead of throwing: 0 becomes 1 and 20000 becomes 16384.
  glfwSetWindowSize(impl_->window, std::clamp(width, 1, 16384), std::clamp(height, 1, 16384));
}

// Gives the largest content size that fits the work area with the window's frame around it, or 0x0
// if there is no monitor or no room. A 1920x1040 area with borders of 8 left, right and bottom and
// 31 on top leaves 1904x1001.
void GlfwWindow::DisplayRoom(int& width, int& height) const {
  width = height = 0;
  GLFWmonitor* monitor = glfwGetWindowMonitor(impl_->window);
  // GLFW names a monitor only for a full-screen window, so a normal one is measured against the
  // primary.
  if (!monitor) monitor = glfwGetPrimaryMonitor();
  if (!monitor) return;
  int x = 0, y = 0, w = 0, h = 0;
  glfwGetMonitorWorkarea(monitor, &x, &y, &w, &h);
  int left = 0, top = 0, right = 0, bottom = 0;
  glfwGetWindowFrameSize(impl_->window, &left, &top, &right, &bottom);
  if (w - left - right < 1 || h - top - bottom < 1) return;
  width = w - left - right;
  height = h - top - bottom;
}

int GlfwWindow::framebufferWidth() const {
  int w = 0, h = 0;
  glfwGetFramebufferSize(impl_->window, &w, &h);
  // A minimised window can report 0; at least 1 keeps image sizes and aspect ratios valid.
  return std::max(1, w);
}

int GlfwWindow::framebufferHeight() const {
  int w = 0, h = 0;
  glfwGetFramebufferSize(impl_->window, &w, &h);
  return std::max(1, h);
}

void GlfwWindow::BindFramebuffer() const { glBindFramebuffer(GL_FRAMEBUFFER, 0); }

// Call it before SwapBuffers, which leaves the back buffer's contents undefined.
Image GlfwWindow::ReadPixels() const {
  const int w = framebufferWidth(), h = framebufferHeight();
  Image img;
  img.width = w;
  img.height = h;
  const size_t row = static_cast<size_t>(w) * 4;
  img.rgba.resize(row * static_cast<size_t>(h));
  GLint sampleBuffers = 0;
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glGetIntegerv(GL_SAMPLE_BUFFERS, &sampleBuffers);
  // Rows are packed without padding. An alignment of 8 left by other code would stretch a 3-pixel
  // row from 12 to 16 bytes and overrun the buffer.
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  if (sampleBuffers > 0) {
    // A multisampled default framebuffer cannot be read directly: resolve it
    // into a plain colour buffer first.
    gl::Framebuffer fb = gl::NewFramebuffer();
    gl::Renderbuffer color = gl::NewRenderbuffer();
    glBindRenderbuffer(GL_RENDERBUFFER, color.get());
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, w, h);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fb.get());
    glFramebufferRenderbuffer(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER,
                              color.get());
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    // A resolving blit needs the same rectangle on both sides, so it cannot scale or flip.
    glBlitFramebuffer(0, 0, w, h, 0, 0, w, h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // The blit read from the window; glReadPixels must read the resolved copy.
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fb.get());
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
  } else {
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, img.rgba.data());
  }
  gl::Check("reading the window's pixels");
  // GL reads bottom row first; velto images are top row first.
  std::vector<uint8_t> tmp(row);
  // Swaps rows from both ends inwards. With 5 rows, 0 and 4 then 1 and 3 trade places, and row 2
  // stays.
  for (int y = 0; y < h / 2; ++y) {
    uint8_t* a = &img.rgba[static_cast<size_t>(y) * row];
    uint8_t* b = &img.rgba[static_cast<size_t>(h - 1 - y) * row];
    std::memcpy(tmp.data(), a, row);
    std::memcpy(a, b, row);
    std::memcpy(b, tmp.data(), row);
  }
  return img;
}

}  // namespace velto
