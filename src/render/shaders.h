// GLSL ES 3.00 sources of the renderer's programs.
//
// The deform and surface programs are built in variants: WithDefines puts
// "#define NAME" lines after the #version line, and the sources keep only
// what their defines ask for (see surface_programs.h and mesh_deform.h).
#pragma once

#include <string>
#include <string_view>

namespace velto::shaders {

// Texels per row of the float data textures (bone matrices, morph deltas);
// the shaders and the uploads must agree on it.
inline constexpr int kDataTextureWidth = 1024;
// Morph targets the deform program blends per renderer; a renderer with more
// non-zero weights blends on the CPU instead.
inline constexpr int kMaxGpuMorphs = 64;
// Renderers with at most this many bones read them from a uniform block, the
// others from a data texture.
inline constexpr int kMaxBlockBones = 256;

// Skinning and morph targets into world-space positions, normals (and
// tangents), written by transform feedback. Defines: SKINNED, BONES_BLOCK
// (bones from the uniform block Bones, else from u_bones), TANGENTS.
extern const char* const kDeformVertex;
extern const char* const kDeformFragment;
// A surface or its outline from world-ready vertices, lit by its kind.
// Defines: see surface_programs.cpp. Both stages take kSurfaceShading in
// (SurfaceSource).
extern const char* const kSurfaceShading;
extern const char* const kSurfaceVertex;
extern const char* const kSurfaceFragment;
// Position only, one colour: the floor the benchmark measures against.
extern const char* const kFlatVertex;
extern const char* const kFlatFragment;
// Screen-space textured quads.
extern const char* const kQuadVertex;
extern const char* const kQuadFragment;

// source with "#define D" for each space-separated name D of defines after
// its first line.
std::string WithDefines(std::string_view source, std::string_view defines);
// A surface stage's source with the defines and the shared shading part.
std::string SurfaceSource(std::string_view stage, std::string_view defines);

}  // namespace velto::shaders
