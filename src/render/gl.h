// OpenGL ES 3.0 for the renderer, and the little it adds: errors as
// velto::Error, and owning handles so a throw mid-set-up frees what was made.
//
// Every function here needs a current context (see EglContext or the window).
#pragma once

#include <GLES3/gl3.h>

#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace velto::gl {

// Throws velto::Error naming `what` and the GL error when one is pending.
void Check(std::string_view what);

// The GL_RENDERER string, e.g. "llvmpipe (LLVM 15.0.6, 256 bits)".
std::string RendererName();

// Compiles and links a program; throws velto::Error with the info log.
// feedback: vertex outputs captured by transform feedback, one buffer each.
GLuint BuildProgram(std::string_view name, std::string_view vertex, std::string_view fragment,
                    std::span<const char* const> feedback = {});

// One GL object name and the call that deletes it.
template <void (*Delete)(GLuint)>
class Handle {
 public:
  Handle() = default;
  explicit Handle(GLuint id) : id_(id) {}
  Handle(Handle&& o) noexcept : id_(std::exchange(o.id_, 0)) {}
  Handle& operator=(Handle&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = std::exchange(o.id_, 0);
    }
    return *this;
  }
  ~Handle() { reset(); }
  void reset() {
    if (id_) Delete(id_);
    id_ = 0;
  }
  GLuint get() const { return id_; }
  explicit operator bool() const { return id_ != 0; }

 private:
  GLuint id_ = 0;
};

void DeleteBuffer(GLuint id);
void DeleteTexture(GLuint id);
void DeleteVertexArray(GLuint id);
void DeleteFramebuffer(GLuint id);
void DeleteRenderbuffer(GLuint id);
void DeleteProgram(GLuint id);
void DeleteSampler(GLuint id);

using Buffer = Handle<DeleteBuffer>;
using Texture = Handle<DeleteTexture>;
using VertexArray = Handle<DeleteVertexArray>;
using Framebuffer = Handle<DeleteFramebuffer>;
using Renderbuffer = Handle<DeleteRenderbuffer>;
using Program = Handle<DeleteProgram>;
using Sampler = Handle<DeleteSampler>;

Buffer NewBuffer();
Texture NewTexture();
VertexArray NewVertexArray();
Framebuffer NewFramebuffer();
Renderbuffer NewRenderbuffer();
Sampler NewSampler();

}  // namespace velto::gl
