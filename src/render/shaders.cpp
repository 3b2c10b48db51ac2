#include "render/shaders.h"

#include <algorithm>

namespace velto::shaders {

// Data textures: RGBA32F, kDataTextureWidth texels a row, read with
// texelFetch (ES 3.0 cannot filter float textures, and needs not).
//   bones:  4 texels per bone, the columns of bone * bindpose (world space),
//           when there are more than the uniform block holds
//   morphs: 2 texels per (target, vertex): position delta, normal delta, at
//           texel (target * vertexCount + vertex) * 2
// Morph targets with weight 0 are not in u_morphTargets at all, so a face
// with fifty shapes and two active pays for two. Run over the vertices in
// order with the rasterizer off: each vertex once, however many draws and
// outlines use it.
const char* const kDeformVertex = R"(#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 3) in uvec4 a_joints;
layout(location = 4) in vec4 a_weights;
layout(location = 5) in vec4 a_tangent;

uniform mat4 u_model;  // object -> world when not skinned
uniform sampler2D u_bones;
uniform sampler2D u_morphs;
uniform int u_vertexCount;
uniform int u_morphCount;
uniform ivec4 u_morphTargets[16];
uniform vec4 u_morphWeights[16];

out vec3 o_position;  // world
out vec3 o_normal;    // world, unit (or zero)
#ifdef TANGENTS
out vec4 o_tangent;   // world, unit; w the bitangent sign
#endif

const int kWidth = 1024;

vec4 Fetch(sampler2D t, int i) { return texelFetch(t, ivec2(i % kWidth, i / kWidth), 0); }

#if defined(SKINNED) && defined(BONES_BLOCK)
// Up to kMaxBlockBones, the 16 KiB every ES 3.0 driver takes: plain loads,
// cheaper than texel fetches where sampling is done in software.
layout(std140) uniform Bones { mat4 u_boneBlock[256]; };
mat4 Bone(uint j) { return u_boneBlock[j]; }
#elif defined(SKINNED)
mat4 Bone(uint j) {
  int b = int(j) * 4;
  return mat4(Fetch(u_bones, b), Fetch(u_bones, b + 1), Fetch(u_bones, b + 2),
              Fetch(u_bones, b + 3));
}
#endif

vec3 Unit(vec3 v) {
  float len = length(v);
  return len > 1e-12 ? v / len : vec3(0.0);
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
#ifdef SKINNED
  float sum = a_weights.x + a_weights.y + a_weights.z + a_weights.w;
  if (sum > 1e-6) {
    m = (a_weights.x * Bone(a_joints.x) + a_weights.y * Bone(a_joints.y) +
         a_weights.z * Bone(a_joints.z) + a_weights.w * Bone(a_joints.w)) / sum;
  }
#endif
  o_position = (m * vec4(p, 1.0)).xyz;
  o_normal = Unit(mat3(m) * n);
#ifdef TANGENTS
  o_tangent = vec4(Unit(mat3(m) * a_tangent.xyz), a_tangent.w);
#endif
  gl_Position = vec4(0.0, 0.0, 0.0, 1.0);
}
)";

const char* const kDeformFragment = R"(#version 300 es
precision mediump float;
out vec4 o_color;
void main() { o_color = vec4(0.0); }
)";

// The surface programs' shared part, in both stages at the "// @shading"
// line: the material's uniforms, colour decoding and encoding, the uv
// transforms, and MToon's shading (also per vertex, for outlines). TEXEL
// samples a texture: with derivatives in the fragment stage, the top level
// in the vertex stage.
const char* const kSurfaceShading = R"(
uniform vec4 u_color;
uniform float u_cutoff;
uniform vec3 u_toLight;  // world, unit, towards the light
uniform vec3 u_lightColor;
uniform vec3 u_ambient;
uniform vec3 u_cameraPos;
uniform float u_time;

uniform sampler2D u_baseTex;
uniform mat3x2 u_xfBase;
uniform sampler2D u_shadeTex;
uniform mat3x2 u_xfShade;
uniform vec3 u_shadeColor;
uniform sampler2D u_normalTex;
uniform mat3x2 u_xfNormal;
uniform float u_normalScale;
uniform sampler2D u_emissionTex;
uniform mat3x2 u_xfEmission;
uniform vec3 u_emission;
uniform sampler2D u_mrTex;
uniform mat3x2 u_xfMr;
uniform float u_metallic;
uniform float u_roughness;
uniform sampler2D u_occlusionTex;
uniform mat3x2 u_xfOcclusion;
uniform int u_occlusionChannel;
uniform float u_occlusionStrength;
uniform sampler2D u_shiftTex;
uniform mat3x2 u_xfShift;
uniform int u_shiftChannel;
uniform float u_shiftScale;
uniform float u_shadeShift;
uniform float u_shadeToony;
uniform sampler2D u_rimTex;
uniform mat3x2 u_xfRim;
uniform vec3 u_rimColor;
uniform float u_rimPower;
uniform float u_rimLift;
uniform float u_rimMix;
uniform sampler2D u_matcapTex;
uniform vec3 u_matcapColor;
uniform sampler2D u_uvMaskTex;
uniform mat3x2 u_xfUvMask;
uniform int u_uvMaskChannel;
uniform vec2 u_uvScroll;
uniform float u_uvRotation;
uniform vec4 u_outlineColor;
uniform float u_outlineMix;

#ifdef TEX_TRANSFORM
#define UV(xf) ((xf) * vec3(uv, 1.0))
#else
#define UV(xf) uv
#endif

vec3 ToLinear(vec3 c) {
  return mix(c / 12.92, pow((c + 0.055) / 1.055, vec3(2.4)), step(vec3(0.04045), c));
}

// sRGB's curve to within a quarter of an 8-bit level, from square roots (a
// fraction of pow's cost where the GPU is a CPU); exact on the straight part.
vec3 ToSrgb(vec3 c) {
  c = clamp(c, 0.0, 1.0);
  vec3 s1 = sqrt(c), s2 = sqrt(s1), s3 = sqrt(s2);
  vec3 curve = 0.662002687 * s1 + 0.684122060 * s2 - 0.323583601 * s3 - 0.0225411470 * c;
  return mix(c * 12.92, curve, step(vec3(0.0031308), c));
}

// A colour texture's texel, linear.
#ifdef SRGB_DECODE
vec4 ColourTexel(sampler2D t, vec2 uv) {
  vec4 c = TEXEL(t, uv);
  return vec4(ToLinear(c.rgb), c.a);
}
#else
#define ColourTexel(t, uv) TEXEL(t, uv)
#endif

// The uv after MToon's animation: rotated, then scrolled, over time.
vec2 AnimatedUv(vec2 uv) {
#ifdef UV_ANIM
  float anim = TEXEL(u_uvMaskTex, UV(u_xfUvMask))[u_uvMaskChannel] * u_time;
  float r = u_uvRotation * anim;
  float c = cos(r), s = sin(r);
  return mat2(c, -s, s, c) * (uv - 0.5) + 0.5 + u_uvScroll * anim;
#else
  return uv;
#endif
}

vec3 Emission(vec2 uv) {
#if defined(EMISSION_TEX)
  return u_emission * ColourTexel(u_emissionTex, UV(u_xfEmission)).rgb;
#elif defined(EMISSION)
  return u_emission;
#else
  return vec3(0.0);
#endif
}

#ifdef MTOON
// An MToon surface's colour at a point: base the lit colour (texel
// included), baseTexel the base texture's alone, n the unit shading normal,
// toEye the unit direction to the camera (used by rim and matcap only).
vec3 MToonShade(vec3 base, vec3 baseTexel, vec3 n, vec3 toEye, vec2 uv) {
  vec3 shade = u_shadeColor;
#if defined(SHADE_TEX)
  shade *= ColourTexel(u_shadeTex, UV(u_xfShade)).rgb;
#elif defined(SHADE_FROM_BASE)
  shade *= baseTexel;
#endif
  float ndl = dot(n, u_toLight);
#ifdef SHIFT_TEX
  ndl += TEXEL(u_shiftTex, UV(u_xfShift))[u_shiftChannel] * u_shiftScale;
#endif
#ifdef RAMP_LINEAR
  float lit = clamp((ndl + u_shadeShift - (u_shadeToony - 1.0)) / max(2.0 - 2.0 * u_shadeToony, 1e-5),
                    0.0, 1.0);
#else
  float lit = clamp((ndl - u_shadeShift) / max((1.0 - u_shadeToony) * (1.0 - u_shadeShift), 1e-5),
                    0.0, 1.0);
#endif
  vec3 color = mix(shade, base, lit) * u_lightColor + base * u_ambient;
#if defined(RIM) || defined(MATCAP)
  vec3 rim = vec3(0.0);
#endif
#ifdef MATCAP
  // The view's right and up about this point's line of sight: the module's
  // frame is left-handed, and v runs down the picture.
  vec3 across = vec3(-toEye.z, 0.0, toEye.x);
  vec3 viewX = dot(across, across) > 1e-12 ? normalize(across) : vec3(1.0, 0.0, 0.0);
  vec3 viewY = cross(viewX, toEye);
  vec2 muv = vec2(dot(n, viewX), -dot(n, viewY)) * 0.495 + 0.5;
  rim += u_matcapColor * ColourTexel(u_matcapTex, muv).rgb;
#endif
#ifdef RIM
  rim += pow(clamp(1.0 - dot(n, toEye) + u_rimLift, 0.0, 1.0), max(u_rimPower, 1e-5)) * u_rimColor;
#endif
#if defined(RIM) || defined(MATCAP)
#ifdef RIM_TEX
  rim *= ColourTexel(u_rimTex, UV(u_xfRim)).rgb;
#endif
  // The light reaching the point: direct and ambient.
  color += rim * mix(vec3(1.0), u_lightColor + u_ambient, u_rimMix);
#endif
  return color + Emission(uv);
}
#endif
)";

// Vertices come in world space from the deform pass (u_model the identity)
// or in object space with their renderer's placement.
//   OUTLINE            the inverted hull: pushed out along the normal,
//                      u_outlineMode 1 by world units, 2 by a fraction of
//                      the screen height (equal pixels both ways) up to
//                      u_outlineMaxDistance from the camera, thinning as the
//                      mesh does beyond; with MTOON, the surface's colour at
//                      the vertex too (the outline's lighting mix takes it:
//                      a strip a few pixels wide needs no more)
//   OUTLINE_WIDTH_TEX  the push times one channel of a texture
//   WORLD              the fragment shader wants the world position
//   TANGENTS           a_tangent carries tangents
const char* const kSurfaceVertex = R"(#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;

#define TEXEL(t, uv) textureLod(t, uv, 0.0)
// @shading

layout(location = 0) in vec3 a_position;
layout(location = 1) in vec3 a_normal;
layout(location = 2) in vec2 a_uv;
layout(location = 5) in vec4 a_tangent;

uniform mat4 u_viewProj;
uniform mat4 u_model;

out vec3 v_normal;
out vec2 v_uv;
#ifdef WORLD
out vec3 v_world;
#endif
#ifdef TANGENTS
out vec4 v_tangent;
#endif

#ifdef OUTLINE
uniform int u_outlineMode;
uniform float u_outlineWidth;
uniform float u_outlineMaxDistance;
uniform float u_aspect;
#ifdef OUTLINE_WIDTH_TEX
uniform sampler2D u_outlineWidthTex;
uniform mat3x2 u_xfOutlineWidth;
uniform int u_outlineWidthChannel;
#endif
#ifdef MTOON
out vec3 v_shaded;
#endif
#endif

vec3 Unit(vec3 v) {
  float len = length(v);
  return len > 1e-12 ? v / len : vec3(0.0);
}

void main() {
  vec4 world = u_model * vec4(a_position, 1.0);
  vec3 wn = Unit(mat3(u_model) * a_normal);
#ifdef OUTLINE
#ifdef MTOON
  {
    vec2 uv = AnimatedUv(a_uv);
    vec3 base = u_color.rgb, baseTexel = vec3(1.0);
#ifdef BASE_TEX
    baseTexel = ColourTexel(u_baseTex, UV(u_xfBase)).rgb;
    base *= baseTexel;
#endif
    v_shaded = MToonShade(base, baseTexel, wn, Unit(u_cameraPos - world.xyz), uv);
  }
#endif
  float width = u_outlineWidth;
#ifdef OUTLINE_WIDTH_TEX
  width *= textureLod(u_outlineWidthTex, u_xfOutlineWidth * vec3(a_uv, 1.0),
                      0.0)[u_outlineWidthChannel];
#endif
  if (u_outlineMode == 1) world.xyz += wn * width;
#endif
  vec4 clip = u_viewProj * world;
#ifdef OUTLINE
  if (u_outlineMode == 2) {
    vec2 dir = (mat3(u_viewProj) * wn).xy;
    float dl = length(dir);
    if (dl > 1e-12) {
      // NDC spans 2.
      clip.xy += (dir / dl) * vec2(1.0 / u_aspect, 1.0) *
                 (2.0 * width * min(clip.w, u_outlineMaxDistance));
    }
  }
#endif
  gl_Position = clip;
  v_normal = wn;
  v_uv = a_uv;
#ifdef WORLD
  v_world = world.xyz;
#endif
#ifdef TANGENTS
  v_tangent = vec4(Unit(mat3(u_model) * a_tangent.xyz), a_tangent.w);
#endif
}
)";

// One of three kinds, or an outline:
//   MTOON   toon ramp between shade and lit colour by N.L, plus ambient x lit
//   UNLIT   base colour
//   PBR     metallic-roughness under one directional light and an ambient
//           term (the model is in scene_renderer.h)
//   OUTLINE the outline colour; with MTOON too, times the surface's shaded
//           colour by the lighting mix (shaded per vertex with the hull's
//           outward normal, as the surface there)
// and the features a material uses (each absent one costs nothing):
//   ALPHA_MASK, ALPHA_BLEND       cut at u_cutoff; keep alpha (else 1)
//   BASE_TEX                      base colour x texture
//   SHADE_TEX, SHADE_FROM_BASE    shade x its texture, or x the base texel
//   EMISSION, EMISSION_TEX        + emissive (x texture)
//   NORMAL_TEX, TANGENTS          normal map, by vertex tangents or, without
//                                 them, by the screen-space derivatives
//   MR_TEX, OCCLUSION_TEX         metallic-roughness and occlusion textures
//   SHIFT_TEX                     + shading shift texture x scale
//   RAMP_LINEAR                   MToon 1.0's ramp, else 0.x's
//   RIM, MATCAP, RIM_TEX          parametric rim, matcap, both x the rim texture
//   UV_ANIM                       rotate then scroll the uv over time
//   TEX_TRANSFORM                 each texture's uv through its transform
//   SRGB_DECODE                   colour textures come encoded: decode texels
// Colours arrive linear (uniforms, and colour texels decoded by the texture
// unit or by SRGB_DECODE), light adds up in linear values, and the result is
// encoded to sRGB once, as written. Blending and multisample resolves then
// mix encoded values, as a browser's canvas does. Unit numbers are fixed per
// texture slot (TextureSlotId).
const char* const kSurfaceFragment = R"(#version 300 es
precision highp float;
precision highp int;
precision highp sampler2D;

#define TEXEL(t, uv) texture(t, uv)
// @shading

in vec3 v_normal;
in vec2 v_uv;
#ifdef WORLD
in vec3 v_world;
#endif
#ifdef TANGENTS
in vec4 v_tangent;
#endif
#if defined(OUTLINE) && defined(MTOON)
in vec3 v_shaded;
#endif

out vec4 o_color;

const float kPi = 3.14159265;

// The shading normal, towards the viewer's side of the face (a back face
// takes the front's normal reversed).
vec3 SurfaceNormal(vec2 uv) {
  float side = gl_FrontFacing ? 1.0 : -1.0;
#ifdef NORMAL_TEX
  vec3 ng = normalize(v_normal);
  vec2 nuv = UV(u_xfNormal);
#ifdef TANGENTS
  vec3 t = normalize(v_tangent.xyz - ng * dot(ng, v_tangent.xyz));
  vec3 b = cross(ng, t) * v_tangent.w;
#else
  // d(position) = t du + b' dv; the map's +y is b = -b' (v runs down).
  vec2 uvx = dFdx(nuv), uvy = dFdy(nuv);
  vec3 px = dFdx(v_world), py = dFdy(v_world);
  float det = uvx.x * uvy.y - uvy.x * uvx.y;
  float inv = abs(det) > 1e-20 ? 1.0 / det : 0.0;
  vec3 t = (px * uvy.y - py * uvx.y) * inv;
  vec3 b = (px * uvy.x - py * uvx.x) * inv;
  t -= ng * dot(ng, t);
  b -= ng * dot(ng, b);
  t = length(t) > 1e-12 ? normalize(t) : vec3(0.0);
  b = length(b) > 1e-12 ? normalize(b) : vec3(0.0);
#endif
  vec3 m = texture(u_normalTex, nuv).xyz * 2.0 - 1.0;
  m.xy *= u_normalScale;
  vec3 n = (t * m.x + b * m.y + ng * m.z) * side;
  return length(n) > 1e-12 ? normalize(n) : ng * side;
#else
  return v_normal * side;
#endif
}

void main() {
  vec2 uv = AnimatedUv(v_uv);
  vec4 base = u_color;
  vec3 baseTexel = vec3(1.0);
#ifdef BASE_TEX
  vec4 texel = ColourTexel(u_baseTex, UV(u_xfBase));
  base *= texel;
  baseTexel = texel.rgb;
#endif
  float alpha = base.a;
#ifdef ALPHA_MASK
  if (alpha < u_cutoff) discard;
#endif
#ifndef ALPHA_BLEND
  alpha = 1.0;
#endif

#if defined(OUTLINE)
  vec3 color = u_outlineColor.rgb;
#ifdef MTOON
  color *= mix(vec3(1.0), v_shaded, u_outlineMix);
#endif
#elif defined(UNLIT)
  vec3 color = base.rgb + Emission(uv);
#elif defined(MTOON)
  vec3 n = SurfaceNormal(uv);
  n = length(n) > 1e-12 ? normalize(n) : n;
#ifdef WORLD
  vec3 toEye = normalize(u_cameraPos - v_world);
#else
  vec3 toEye = vec3(0.0, 0.0, 1.0);
#endif
  vec3 color = MToonShade(base.rgb, baseTexel, n, toEye, uv);
#elif defined(PBR)
  float metallic = u_metallic;
  float roughness = u_roughness;
#ifdef MR_TEX
  vec4 mr = texture(u_mrTex, UV(u_xfMr));
  roughness *= mr.g;
  metallic *= mr.b;
#endif
  metallic = clamp(metallic, 0.0, 1.0);
  roughness = clamp(roughness, 0.04, 1.0);
  vec3 n = SurfaceNormal(uv);
  n = length(n) > 1e-12 ? normalize(n) : vec3(0.0, 0.0, 1.0);
  vec3 v = normalize(u_cameraPos - v_world);
  vec3 l = u_toLight;
  vec3 h = normalize(l + v);
  float ndl = max(dot(n, l), 0.0);
  float ndv = max(dot(n, v), 1e-4);
  float ndh = max(dot(n, h), 0.0);
  float vdh = max(dot(v, h), 0.0);
  vec3 diffuse = base.rgb * (1.0 - metallic);
  vec3 f0 = mix(vec3(0.04), base.rgb, metallic);
  vec3 fresnel = f0 + (1.0 - f0) * pow(1.0 - vdh, 5.0);
  float a2 = roughness * roughness * roughness * roughness;
  float d = ndh * ndh * (a2 - 1.0) + 1.0;
  float ggx = a2 / (kPi * d * d);
  float vis = 0.5 / max(ndl * sqrt(ndv * ndv * (1.0 - a2) + a2) +
                        ndv * sqrt(ndl * ndl * (1.0 - a2) + a2), 1e-6);
  vec3 direct = (diffuse * (1.0 - fresnel) + kPi * ggx * vis * fresnel) * u_lightColor * ndl;
  float occlusion = 1.0;
#ifdef OCCLUSION_TEX
  occlusion = mix(1.0, texture(u_occlusionTex, UV(u_xfOcclusion))[u_occlusionChannel],
                  u_occlusionStrength);
#endif
  vec3 color = direct + u_ambient * (diffuse + f0) * occlusion + Emission(uv);
#endif
  o_color = vec4(ToSrgb(color), alpha);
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
uniform float u_depth;
out vec2 v_uv;
void main() {
  vec2 px = u_rect.xy + a_corner * u_rect.zw;
  gl_Position = vec4(px / u_viewport * 2.0 - 1.0, u_depth, 1.0);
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

std::string SurfaceSource(std::string_view stage, std::string_view defines) {
  std::string out = WithDefines(stage, defines);
  const std::string_view marker = "// @shading\n";
  const size_t at = out.find(marker);
  if (at != std::string::npos) out.replace(at, marker.size(), kSurfaceShading);
  return out;
}

std::string WithDefines(std::string_view source, std::string_view defines) {
  const size_t eol = source.find('\n') + 1;
  std::string out(source.substr(0, eol));
  size_t at = 0;
  while (at < defines.size()) {
    const size_t end = std::min(defines.find(' ', at), defines.size());
    if (end > at) out.append("#define ").append(defines.substr(at, end - at)).append("\n");
    at = end + 1;
  }
  out.append(source.substr(eol));
  return out;
}

}  // namespace velto::shaders
