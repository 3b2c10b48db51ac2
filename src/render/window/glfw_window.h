// A desktop window with an OpenGL ES 3 context (GLFW), for the viewer: the
// scene renderer draws into its default framebuffer, and mouse, key and
// file-drop events come back as plain callbacks.
//
// Context: an OpenGL ES 3.0 context, asked for through the platform's own
// API first (GLX on X11, which Mesa answers with ES profiles, llvmpipe under
// Xvfb too), then through EGL. SceneRenderer's shaders are GLSL ES 3.00, so a
// desktop GL context would not do.
//
// Coordinates: cursor positions are window pixels scaled to framebuffer
// pixels, origin at the BOTTOM-left, y up (the UI's and the touch input's
// convention), so they can go straight into TouchInput.
//
// Threads: everything on the thread that created the window (GLFW's rule:
// the main thread). One window per process at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "math/vector.h"
#include "platform/base/image.h"

namespace velto {

struct WindowOptions {
  int width = 540;
  int height = 960;
  std::string title = "velto";
  int samples = 4;  // multisampling of the default framebuffer; 0: none
  bool vsync = true;
  bool visible = true;
};

enum class MouseButton { Left, Right, Middle };

struct WindowCallbacks {
  // pressed: down (true) or up; position in framebuffer pixels, y up.
  std::function<void(MouseButton, bool pressed, Vector2 position)> button;
  std::function<void(Vector2 position)> cursor;
  // Wheel steps: positive away from the user.
  std::function<void(float steps, Vector2 position)> scroll;
  // A GLFW key code (GLFW_KEY_*), on press only.
  std::function<void(int key)> key;
  std::function<void(const std::vector<std::string>& paths)> drop;
};

class GlfwWindow {
 public:
  // Throws velto::Error when GLFW cannot start (no display) or no OpenGL ES 3
  // context can be made; the message names the step and GLFW's own words.
  // The context is current on return.
  explicit GlfwWindow(const WindowOptions& options);
  ~GlfwWindow();
  GlfwWindow(const GlfwWindow&) = delete;
  GlfwWindow& operator=(const GlfwWindow&) = delete;

  void SetCallbacks(WindowCallbacks callbacks) { callbacks_ = std::move(callbacks); }
  bool ShouldClose() const;
  void RequestClose();
  // Delivers the pending events to the callbacks.
  void PollEvents();
  void SwapBuffers();
  void MakeCurrent();
  // Asks for a new client size; the framebuffer follows once the window
  // system agrees (read framebufferWidth/Height after the next PollEvents).
  void SetSize(int width, int height);

  // The largest client size that fits the display the window is on: its
  // monitor's work area (the primary monitor's for a window), less the
  // window's frame, in window coordinates; 0x0 when the window system does
  // not say.
  void DisplayRoom(int& width, int& height) const;

  // The default framebuffer's size in pixels (may differ from the window's
  // on high-density screens); at least 1x1.
  int framebufferWidth() const;
  int framebufferHeight() const;
  // Binds the default framebuffer for drawing.
  void BindFramebuffer() const;
  // Reads the back buffer (call before SwapBuffers): RGBA8, top row first.
  Image ReadPixels() const;

  // "OpenGL ES 3.x via GLX" or "... via EGL", and the GL_RENDERER string.
  const std::string& contextApi() const { return contextApi_; }
  const std::string& renderer() const { return renderer_; }
  // Samples per pixel of the default framebuffer (0: not multisampled).
  int samples() const { return samples_; }

 public:
  struct Impl;  // opaque; public only so GLFW's C callbacks can reach it

 private:
  std::unique_ptr<Impl> impl_;
  WindowCallbacks callbacks_;
  std::string contextApi_;
  std::string renderer_;
  int samples_ = 0;
};

}  // namespace velto
