// GLSL ES 3.00 sources of the renderer's programs.
#pragma once

namespace velto::shaders {

// Texels per row of the float data textures (bone matrices, morph deltas);
// the shaders and the uploads must agree on it.
inline constexpr int kDataTextureWidth = 1024;
// Morph targets the vertex shader blends per draw; a renderer with more
// non-zero weights blends on the CPU instead.
inline constexpr int kMaxGpuMorphs = 64;

// Skinning, morphing and the outline extrusion; toon, unlit and outline colour.
extern const char* const kMeshVertex;
extern const char* const kMeshFragment;
// Position only, one colour: the floor the benchmark measures against.
extern const char* const kFlatVertex;
extern const char* const kFlatFragment;
// Screen-space textured quads.
extern const char* const kQuadVertex;
extern const char* const kQuadFragment;

}  // namespace velto::shaders
