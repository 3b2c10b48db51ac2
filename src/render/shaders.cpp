#include "render/shaders.h"

namespace velto::shaders {

// Data textures: RGBA32F, kDataTextureWidth texels a row, read with
// texelFetch (ES 3.0 cannot filter float textures, and needs not).
//   bones:  4 texels per bone, the columns of bone * bindpose (world space)
//   morphs: 2 texels per (target, vertex): position delta, normal delta, at
//           texel (target * vertexCount + vertex) * 2
// Morph targets with weight 0 are not in u_morphTargets at all, so a face
// with fifty shapes and two active pays for two.
const char* const kMeshVertex = R"(#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 3) in uvec4 a_joints;
layout(location = 4) in vec4 a_weights;

uniform mat4 u_viewProj;
uniform mat4 u_model;         // object -> world when not skinned
uniform bool u_skinned;
uniform sampler2D u_bones;
uniform sampler2D u_morphs;
uniform int u_vertexCount;
uniform int u_morphCount;
uniform ivec4 u_morphTargets[16];
uniform vec4 u_morphWeights[16];
// 0: main pass. 1: outline, width in world units. 2: outline, width as a
// fraction of the screen height.
uniform int u_outlineMode;
uniform float u_outlineWidth;
uniform sampler2D u_outlineWidthTex;
uniform float u_aspect;

out vec3 v_normal;
out vec2 v_uv;

const int kWidth = 1024;

vec4 Fetch(sampler2D t, int i) { return texelFetch(t, ivec2(i % kWidth, i / kWidth), 0); }

mat4 Bone(uint j) {
  int b = int(j) * 4;
  return mat4(Fetch(u_bones, b), Fetch(u_bones, b + 1), Fetch(u_bones, b + 2),
              Fetch(u_bones, b + 3));
}

void main() {
  vec3 p = a_position;
  vec3 n = a_normal;
  for (int i = 0; i < u_morphCount; ++i) {
    int target = u_morphTargets[i / 4][i % 4];
    float w = u_morphWeights[i / 4][i % 4];
    int texel = (target * u_vertexCount + gl_VertexID) * 2;
    p += w * Fetch(u_morphs, texel).xyz;
    n += w * Fetch(u_morphs, texel + 1).xyz;
  }
  mat4 m = u_model;
  if (u_skinned) {
    float sum = a_weights.x + a_weights.y + a_weights.z + a_weights.w;
    if (sum > 1e-6) {
      m = (a_weights.x * Bone(a_joints.x) + a_weights.y * Bone(a_joints.y) +
           a_weights.z * Bone(a_joints.z) + a_weights.w * Bone(a_joints.w)) / sum;
    }
  }
  vec4 world = m * vec4(p, 1.0);
  vec3 wn = mat3(m) * n;
  float len = length(wn);
  wn = len > 1e-12 ? wn / len : vec3(0.0);
  if (u_outlineMode == 1) {
    float mask = textureLod(u_outlineWidthTex, a_uv, 0.0).r;
    world.xyz += wn * (u_outlineWidth * mask);
  }
  vec4 clip = u_viewProj * world;
  if (u_outlineMode == 2) {
    float mask = textureLod(u_outlineWidthTex, a_uv, 0.0).r;
    vec2 dir = (mat3(u_viewProj) * wn).xy;
    float dl = length(dir);
    if (dl > 1e-12) {
      // A fraction of the screen height (NDC spans 2), equal pixels both ways.
      clip.xy += (dir / dl) * vec2(1.0 / u_aspect, 1.0) * (2.0 * u_outlineWidth * mask * clip.w);
    }
  }
  gl_Position = clip;
  v_normal = wn;
  v_uv = a_uv;
}
)";

const char* const kMeshFragment = R"(#version 300 es
precision highp float;
precision highp int;

in vec3 v_normal;
in vec2 v_uv;

uniform vec4 u_color;         // _Color
uniform sampler2D u_mainTex;  // _MainTex
uniform vec4 u_shadeColor;    // _ShadeColor
uniform sampler2D u_shadeTex; // _ShadeTexture, else _MainTex
uniform vec4 u_emission;      // _EmissionColor
uniform sampler2D u_emissionTex;
uniform float u_shadeShift;   // _ShadeShift
uniform float u_shadeToony;   // _ShadeToony
uniform vec3 u_toLight;       // world, unit, towards the light
uniform vec3 u_lightColor;
uniform vec3 u_ambient;
// 0: unlit (colour x texture). 1: toon.
uniform int u_shading;
// 0 opaque, 1 mask (cut-out), 2 blend.
uniform int u_alphaMode;
uniform float u_cutoff;
// Outline pass: its colour, and how much of the lit surface colour it takes.
uniform bool u_outline;
uniform vec4 u_outlineColor;
uniform float u_outlineMix;

out vec4 o_color;

void main() {
  vec4 lit = u_color * texture(u_mainTex, v_uv);
  float alpha = lit.a;
  if (u_alphaMode == 1 && alpha < u_cutoff) discard;
  if (u_alphaMode != 2) alpha = 1.0;
  if (u_outline) {
    vec3 c = u_outlineColor.rgb * mix(vec3(1.0), lit.rgb * u_lightColor, u_outlineMix);
    o_color = vec4(c, alpha);
    return;
  }
  vec3 color = lit.rgb;
  if (u_shading == 1) {
    vec3 shade = u_shadeColor.rgb * texture(u_shadeTex, v_uv).rgb;
    vec3 n = gl_FrontFacing ? v_normal : -v_normal;
    float ndl = dot(n, u_toLight);
    float t = smoothstep(u_shadeShift, u_shadeShift + max(1.0 - u_shadeToony, 1e-4), ndl);
    color = mix(shade, lit.rgb, t) * u_lightColor + lit.rgb * u_ambient;
  }
  color += u_emission.rgb * texture(u_emissionTex, v_uv).rgb;
  o_color = vec4(color, alpha);
}
)";

const char* const kFlatVertex = R"(#version 300 es
precision highp float;
layout(location = 0) in vec3 a_position;
uniform mat4 u_viewProj;
uniform mat4 u_model;
void main() { gl_Position = u_viewProj * (u_model * vec4(a_position, 1.0)); }
)";

const char* const kFlatFragment = R"(#version 300 es
precision mediump float;
uniform vec4 u_color;
out vec4 o_color;
void main() { o_color = u_color; }
)";

// A unit quad (0..1)^2 placed by u_rect (x, y, width, height) in pixels,
// origin bottom-left; u_uvRect is (u, v, width, height) with v counted from
// the picture's bottom row, the module's row order. Pictures are uploaded
// top row first, hence the 1 - v.
const char* const kQuadVertex = R"(#version 300 es
precision highp float;
layout(location = 0) in vec2 a_corner;
uniform vec4 u_rect;
uniform vec4 u_uvRect;
uniform vec2 u_viewport;
out vec2 v_uv;
void main() {
  vec2 px = u_rect.xy + a_corner * u_rect.zw;
  gl_Position = vec4(px / u_viewport * 2.0 - 1.0, 0.0, 1.0);
  vec2 uv = u_uvRect.xy + a_corner * u_uvRect.zw;
  v_uv = vec2(uv.x, 1.0 - uv.y);
}
)";

const char* const kQuadFragment = R"(#version 300 es
precision mediump float;
in vec2 v_uv;
uniform sampler2D u_tex;
uniform vec4 u_color;
out vec4 o_color;
void main() { o_color = u_color * texture(u_tex, v_uv); }
)";

}  // namespace velto::shaders
