// The programs that draw surfaces and outlines, one per combination of a
// material's kind and the features it uses (see kSurfaceFragment), compiled
// on first use and kept. A material's uniforms and textures go to the
// program from its typed parameters; nothing is looked up by name.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>

#include "math/matrix.h"
#include "math/vector.h"
#include "platform/scene/material.h"
#include "render/gl.h"
#include "render/gpu_assets.h"

namespace velto {

// What a program is built for: a set of SurfaceFeature bits.
using SurfaceKey = uint32_t;

// The frame's values every surface program takes.
struct SurfaceFrame {
  Matrix4x4 viewProj;
  Vector3 toLight;  // world, unit
  Vector3 lightColor;
  Vector3 ambient;
  Vector3 cameraPosition;
  float aspect = 1;
  float time = 0;
  uint64_t serial = 0;  // new every frame
};

class SurfacePrograms {
 public:
  SurfacePrograms();
  ~SurfacePrograms();

  // The program of a material's surface, or of its outline, on a mesh with or
  // without tangents; shaderSrgbDecode: colour textures come encoded (see
  // GpuAssets::srgbTextures).
  static SurfaceKey KeyFor(const MaterialParams& m, bool outline, bool meshTangents,
                           bool shaderSrgbDecode = false);

  // Makes the key's program current with the frame's values, and the
  // material's uniforms and textures; throws velto::Error when it does not
  // build.
  void Use(SurfaceKey key, const MaterialParams& m, const SurfaceFrame& frame, GpuAssets& assets);
  // The placement of the vertices drawn next (identity for deformed ones).
  void SetModel(const Matrix4x4& model);
  // Another program was made current since the last Use.
  void ForgetCurrent() { current_ = nullptr; }
  size_t programCount() const { return programs_.size(); }

 private:
  struct Program;
  Program& Get(SurfaceKey key);

  std::unordered_map<SurfaceKey, std::unique_ptr<Program>> programs_;
  Program* current_ = nullptr;
};

}  // namespace velto
