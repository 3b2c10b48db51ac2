/*
 * Wraps the OpenGL ES calls that are awkward to use directly: error checks that throw, building a
 * program from two shader sources, and creating and deleting objects. A program is built by
 * compiling both shaders, attaching them, naming any transform feedback outputs and then linking,
 * with the GL objects deleted on each failure path before the error is thrown. Everything here
 * acts on the context current on the calling thread.
 */
#include "render/gl.h"

#include <string>
#include <vector>

#include "platform/base/error.h"

namespace velto::gl {
namespace {

const char* ErrorName(GLenum e) {
  switch (e) {
    case GL_INVALID_ENUM:
      return "GL_INVALID_ENUM";
    case GL_INVALID_VALUE:
      return "GL_INVALID_VALUE";
    case GL_INVALID_OPERATION:
      return "GL_INVALID_OPERATION";
    case GL_INVALID_FRAMEBUFFER_OPERATION:
      return "GL_INVALID_FRAMEBUFFER_OPERATION";
    case GL_OUT_OF_MEMORY:
      return "GL_OUT_OF_MEMORY";
    default:
      return "unknown GL error";
  }
}

// The length is passed explicitly because a string_view need not end in a null character. The
// caller owns the returned shader; on failure it is deleted here and the driver's log goes into
// the error.
GLuint Compile(std::string_view name, GLenum type, std::string_view source) {
  GLuint s = glCreateShader(type);
  const char* text = source.data();
  const GLint length = static_cast<GLint>(source.size());
  glShaderSource(s, 1, &text, &length);
  glCompileShader(s);
  GLint ok = 0;
  glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    GLint n = 0;
    glGetShaderiv(s, GL_INFO_LOG_LENGTH, &n);
    // The reported length includes the terminating null and may be 0, so the buffer holds at least
    // one character; c_str() below then ends the text at that null.
    std::string log(static_cast<size_t>(n > 0 ? n : 1), '\0');
    glGetShaderInfoLog(s, n, nullptr, log.data());
    glDeleteShader(s);
    throw Error("Shader '" + std::string(name) + "' (" +
                (type == GL_VERTEX_SHADER ? "vertex" : "fragment") +
                ") does not compile: " + log.c_str());
  }
  return s;
}

}  // namespace

void Check(std::string_view what) {
  GLenum e = glGetError();
  if (e == GL_NO_ERROR) return;
  std::string first = ErrorName(e);
  // GL can hold several error flags at once. The first is reported and the rest are drained, so
  // that a later Check does not blame its own step for them.
  while (glGetError() != GL_NO_ERROR) {
  }
  throw Error("OpenGL error in " + std::string(what) + ": " + first);
}

std::string RendererName() {
  const auto* s = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  // glGetString gives null when it fails, which would be invalid for building a std::string.
  return s ? s : "";
}

GLuint BuildProgram(std::string_view name, std::string_view vertex, std::string_view fragment,
                    std::span<const char* const> feedback) {
  GLuint vs = Compile(name, GL_VERTEX_SHADER, vertex);
  GLuint fs = 0;
  try {
    fs = Compile(name, GL_FRAGMENT_SHADER, fragment);
  } catch (...) {
    // The vertex shader already exists when the fragment shader fails to compile, so it is freed
    // before the error passes on.
    glDeleteShader(vs);
    throw;
  }
  GLuint p = glCreateProgram();
  glAttachShader(p, vs);
  glAttachShader(p, fs);
  if (!feedback.empty()) {
    // Feedback varyings take effect only at the next link, so they must be set before it. In
    // separate mode each varying goes to its own buffer binding, in list order: the second name
    // writes to binding 1.
    glTransformFeedbackVaryings(p, static_cast<GLsizei>(feedback.size()), feedback.data(),
                                GL_SEPARATE_ATTRIBS);
  }
  glLinkProgram(p);
  // Deleting an attached shader only marks it; GL frees it once the program is deleted, so both
  // outcomes of the link are covered here.
  glDeleteShader(vs);
  glDeleteShader(fs);
  GLint ok = 0;
  glGetProgramiv(p, GL_LINK_STATUS, &ok);
  if (!ok) {
    GLint n = 0;
    glGetProgramiv(p, GL_INFO_LOG_LENGTH, &n);
    std::string log(static_cast<size_t>(n > 0 ? n : 1), '\0');
    glGetProgramInfoLog(p, n, nullptr, log.data());
    glDeleteProgram(p);
    throw Error("Shader program '" + std::string(name) + "' does not link: " + log.c_str());
  }
  return p;
}

// These give every kind of object the same by-value signature, although most GL delete calls take
// a count and a pointer. An id of 0 is silently ignored by GL.
void DeleteBuffer(GLuint id) { glDeleteBuffers(1, &id); }
void DeleteTexture(GLuint id) { glDeleteTextures(1, &id); }
void DeleteVertexArray(GLuint id) { glDeleteVertexArrays(1, &id); }
void DeleteFramebuffer(GLuint id) { glDeleteFramebuffers(1, &id); }
void DeleteRenderbuffer(GLuint id) { glDeleteRenderbuffers(1, &id); }
void DeleteProgram(GLuint id) { glDeleteProgram(id); }
void DeleteSampler(GLuint id) { glDeleteSamplers(1, &id); }

Buffer NewBuffer() {
  GLuint id = 0;
  glGenBuffers(1, &id);
  return Buffer(id);
}
Texture NewTexture() {
  GLuint id = 0;
  glGenTextures(1, &id);
  return Texture(id);
}
VertexArray NewVertexArray() {
  GLuint id = 0;
  glGenVertexArrays(1, &id);
  return VertexArray(id);
}
Framebuffer NewFramebuffer() {
  GLuint id = 0;
  glGenFramebuffers(1, &id);
  return Framebuffer(id);
}
Renderbuffer NewRenderbuffer() {
  GLuint id = 0;
  glGenRenderbuffers(1, &id);
  return Renderbuffer(id);
}
Sampler NewSampler() {
  GLuint id = 0;
  glGenSamplers(1, &id);
  return Sampler(id);
}

}  // namespace velto::gl
