/*
 * Turns a material into a set of feature bits, that set into a GLSL variant, and the material's
 * values into the variant's uniforms and texture units. KeyFor makes no GL calls; Use fetches the
 * program through Get, which builds it on a miss, and then uploads. current_ mirrors the program
 * bound in GL, so once other code binds one, ForgetCurrent has to come before the next Use. A draw
 * calls Use first and SetModel second, because the placement goes to whichever program Use left
 * current.
 */
#include "render/surface_programs.h"

#include <algorithm>
#include <iterator>
#include <string>

#include "render/shaders.h"

namespace velto {

namespace {

// The defines of kSurfaceVertex and kSurfaceFragment, one bit each.
enum SurfaceFeature : uint32_t {
  // Bit b stands for entry b of kDefines: bit 5, value 32, turns on ALPHA_MASK. A new feature
  // needs the next free bit, a name at the same position in kDefines and a higher kFeatureCount,
  // which is a count and not a bit. The key has 32 bits, which caps the list.
  kMToon = 1u << 0,
  kUnlit = 1u << 1,
  kPbr = 1u << 2,
  kOutline = 1u << 3,
  kOutlineWidthTex = 1u << 4,
  kAlphaMask = 1u << 5,
  kAlphaBlend = 1u << 6,
  kBaseTex = 1u << 7,
  kShadeTex = 1u << 8,
  kShadeFromBase = 1u << 9,
  kEmission = 1u << 10,
  kEmissionTex = 1u << 11,
  kNormalTex = 1u << 12,
  kTangents = 1u << 13,
  kMrTex = 1u << 14,
  kOcclusionTex = 1u << 15,
  kShiftTex = 1u << 16,
  kRim = 1u << 17,
  kRimTex = 1u << 18,
  kMatcap = 1u << 19,
  kUvAnim = 1u << 20,
  kTexTransform = 1u << 21,
  kWorld = 1u << 22,
  kRampLinear = 1u << 23,
  kSrgbDecode = 1u << 24,
  kFeatureCount = 25,
};

// Lowest bit first. The assert below catches a missing or surplus name but not two swapped ones,
// which would build programs with the wrong defines.
constexpr const char* kDefines[] = {
    "MTOON",         "UNLIT",         "PBR",        "OUTLINE",     "OUTLINE_WIDTH_TEX",
    "ALPHA_MASK",    "ALPHA_BLEND",   "BASE_TEX",   "SHADE_TEX",   "SHADE_FROM_BASE",
    "EMISSION",      "EMISSION_TEX",  "NORMAL_TEX", "TANGENTS",    "MR_TEX",
    "OCCLUSION_TEX", "SHIFT_TEX",     "RIM",        "RIM_TEX",     "MATCAP",
    "UV_ANIM",       "TEX_TRANSFORM", "WORLD",      "RAMP_LINEAR", "SRGB_DECODE",
};
static_assert(std::size(kDefines) == kFeatureCount, "a define per feature bit");

// The feature that reads each slot (TextureSlotId order).
constexpr uint32_t kSlotFeature[kTextureSlotCount] = {kBaseTex | kShadeFromBase,
                                                      kShadeTex,
                                                      kNormalTex,
                                                      kEmissionTex,
                                                      kMrTex,
                                                      kOcclusionTex,
                                                      kShiftTex,
                                                      kRimTex,
                                                      kMatcap,
                                                      kOutlineWidthTex,
                                                      kUvAnim};

// The slots that hold colours, sampled decoded from sRGB (TextureSlotId order).
constexpr bool kSlotIsColour[kTextureSlotCount] = {true,  true, false, true,  false, false,
                                                   false, true, true,  false, false};

bool Has(const MaterialParams& m, TextureSlotId s) { return m.slot(s).texture != nullptr; }

// True when one texture fetch can serve both slots: the same texture object, equal samplers or
// none on both, and exactly equal transforms. Channel and scale are not compared.
bool SameSampling(const TextureSlot& a, const TextureSlot& b) {
  const TextureTransform &x = a.transform, &y = b.transform;
  // The has_value comparison comes first, so b.sampler is dereferenced only when both slots hold a
  // sampler.
  const bool sameSampler = a.sampler.has_value() == b.sampler.has_value() &&
                           (!a.sampler || (a.sampler->magFilter == b.sampler->magFilter &&
                                           a.sampler->minFilter == b.sampler->minFilter &&
                                           a.sampler->wrapS == b.sampler->wrapS &&
                                           a.sampler->wrapT == b.sampler->wrapT));
  return a.texture == b.texture && sameSampler && x.offset == y.offset &&
         x.rotation == y.rotation && x.scale == y.scale;
}

}  // namespace

// Uniform locations are looked up once, when the program is built. A uniform the variant lacks has
// location -1, and GL ignores writes to it, so Use can write one fixed list whatever the variant.
struct SurfacePrograms::Program {
  gl::Program program;
  // Starts at 0, so frame serials have to start above 0 for a new program to receive its first
  // frame values.
  uint64_t frame = 0;  // the frame whose values it holds
  GLint viewProj, model, toLight, lightColor, ambient, cameraPos, time, aspect;
  GLint color, cutoff, shadeColor, normalScale, emission, metallic, roughness, occlusionChannel,
      occlusionStrength, shiftChannel, shiftScale, shadeShift, shadeToony, rimColor, rimPower,
      rimLift, rimMix, matcapColor, uvMaskChannel, uvScroll, uvRotation, outlineColor, outlineMix,
      outlineMode, outlineWidth, outlineMaxDistance, outlineWidthChannel;
  GLint transforms[kTextureSlotCount];
};

// Defined here rather than in the header because unique_ptr needs the complete Program type to
// delete it.
SurfacePrograms::SurfacePrograms() = default;
SurfacePrograms::~SurfacePrograms() = default;

// Only what changes the shader code goes into the key; colours and factors stay uniforms, so
// materials that differ in those alone share a program. An opaque unlit material with an
// untransformed base texture and no emission gets kUnlit | kBaseTex, 2 + 128 = 130.
SurfaceKey SurfacePrograms::KeyFor(const MaterialParams& m, bool outline, bool meshTangents,
                                   bool shaderSrgbDecode) {
  SurfaceKey k = shaderSrgbDecode ? SurfaceKey{kSrgbDecode} : SurfaceKey{0};
  if (m.alphaMode == AlphaMode::kMask) k |= kAlphaMask;
  if (m.alphaMode == AlphaMode::kBlend) k |= kAlphaBlend;
  if (Has(m, TextureSlotId::kBase)) k |= kBaseTex;
  for (const TextureSlot& s : m.textures) {
    // One bit covers the whole material: a single transformed slot switches transforms on, and the
    // other slots the program reads then get identity matrices.
    if (s.texture && !s.transform.IsIdentity()) k |= kTexTransform;
  }
  if (outline) {
    // A lit outline calls KeyFor again with outline false, so the recursion is one level deep.
    k |= kOutline;
    if (Has(m, TextureSlotId::kOutlineWidth)) k |= kOutlineWidthTex;
    // Without a lighting mix the outline is its colour alone: the base texel
    // only for its alpha, and no shading.
    if (m.outline.lightingMix == 0 || m.kind != MaterialKind::kMToon) {
      // With an untransformed base texture and no width texture, a masked unlit outline gets
      // kOutline | kAlphaMask | kBaseTex, 8 + 32 + 128 = 168, while an opaque one gets only
      // kOutline, 8.
      if (m.alphaMode == AlphaMode::kOpaque) k &= ~kBaseTex;
      return k;
    }
    // Else shaded per vertex, without the normal map: the MToon features but
    // no fragment-stage inputs.
    return k | (KeyFor(m, false, false, shaderSrgbDecode) & ~(kNormalTex | kTangents | kWorld));
  }
  const bool emission = m.emissive.x != 0 || m.emissive.y != 0 || m.emissive.z != 0;
  if (emission) k |= kEmission;
  // A black emissive colour drops the emission texture as well, so Use does not bind it.
  if (emission && Has(m, TextureSlotId::kEmission)) k |= kEmissionTex;
  const bool normalMap = m.kind != MaterialKind::kUnlit && Has(m, TextureSlotId::kNormal);
  // Unlit materials ignore their normal map. The others take the mesh's tangents where it has them
  // and ask for kWorld where it does not.
  if (normalMap) k |= kNormalTex | (meshTangents ? kTangents : kWorld);
  switch (m.kind) {
    case MaterialKind::kUnlit:
      k |= kUnlit;
      break;
    case MaterialKind::kMetallicRoughness:
      k |= kPbr | kWorld;
      if (Has(m, TextureSlotId::kMetallicRoughness)) k |= kMrTex;
      if (Has(m, TextureSlotId::kOcclusion)) k |= kOcclusionTex;
      break;
    case MaterialKind::kMToon: {
      k |= kMToon;
      const TextureSlot& shade = m.slot(TextureSlotId::kShade);
      const TextureSlot& base = m.slot(TextureSlotId::kBase);
      // A shade texture sampled exactly like the base reuses the base texel instead of taking a
      // second fetch. One that differs gets its own slot, even if shadeUsesBaseTexture is set.
      // Without a base texture that flag has no effect.
      if (shade.texture && !(base.texture && SameSampling(shade, base))) {
        k |= kShadeTex;
      } else if (base.texture && (shade.texture || m.mtoon.shadeUsesBaseTexture)) {
        k |= kShadeFromBase;
      }
      if (Has(m, TextureSlotId::kShadingShift)) k |= kShiftTex;
      if (m.mtoon.ramp == MToonParams::Ramp::kMToon1) k |= kRampLinear;
      const bool matcap = Has(m, TextureSlotId::kMatcap);
      if (m.mtoon.HasRim()) k |= kRim | kWorld;
      if (matcap) k |= kMatcap | kWorld;
      // The rim texture is kept for a matcap too, even when the material has no rim of its own.
      if ((m.mtoon.HasRim() || matcap) && Has(m, TextureSlotId::kRim)) k |= kRimTex;
      if (m.mtoon.HasUvAnimation()) k |= kUvAnim;
      break;
    }
  }
  return k;
}

// The returned reference stays good: programs live on the heap and are not erased from the map, so
// growth of the map does not move them and current_ may keep pointing at one.
SurfacePrograms::Program& SurfacePrograms::Get(SurfaceKey key) {
  std::unique_ptr<Program>& slot = programs_[key];
  // A null entry was either just inserted or left by a build that threw; both cases go on to
  // build.
  if (slot) return *slot;
  std::string defines;
  // Names are appended in bit order, so key 168 gives "OUTLINE ALPHA_MASK BASE_TEX " for both
  // stages.
  for (size_t b = 0; b < std::size(kDefines); ++b) {
    if (key & (1u << b)) defines.append(kDefines[b]).append(" ");
  }
  auto p = std::make_unique<Program>();
  p->program = gl::Program(gl::BuildProgram(
      "surface " + defines, shaders::SurfaceSource(shaders::kSurfaceVertex, defines),
      shaders::SurfaceSource(shaders::kSurfaceFragment, defines)));
  const GLuint id = p->program.get();
  auto u = [id](const char* name) { return glGetUniformLocation(id, name); };
  p->viewProj = u("u_viewProj");
  p->model = u("u_model");
  p->toLight = u("u_toLight");
  p->lightColor = u("u_lightColor");
  p->ambient = u("u_ambient");
  p->cameraPos = u("u_cameraPos");
  p->time = u("u_time");
  p->aspect = u("u_aspect");
  p->color = u("u_color");
  p->cutoff = u("u_cutoff");
  p->shadeColor = u("u_shadeColor");
  p->normalScale = u("u_normalScale");
  p->emission = u("u_emission");
  p->metallic = u("u_metallic");
  p->roughness = u("u_roughness");
  p->occlusionChannel = u("u_occlusionChannel");
  p->occlusionStrength = u("u_occlusionStrength");
  p->shiftChannel = u("u_shiftChannel");
  p->shiftScale = u("u_shiftScale");
  p->shadeShift = u("u_shadeShift");
  p->shadeToony = u("u_shadeToony");
  p->rimColor = u("u_rimColor");
  p->rimPower = u("u_rimPower");
  p->rimLift = u("u_rimLift");
  p->rimMix = u("u_rimMix");
  p->matcapColor = u("u_matcapColor");
  p->uvMaskChannel = u("u_uvMaskChannel");
  p->uvScroll = u("u_uvScroll");
  p->uvRotation = u("u_uvRotation");
  p->outlineColor = u("u_outlineColor");
  p->outlineMix = u("u_outlineMix");
  p->outlineMode = u("u_outlineMode");
  p->outlineWidth = u("u_outlineWidth");
  p->outlineMaxDistance = u("u_outlineMaxDistance");
  p->outlineWidthChannel = u("u_outlineWidthChannel");
  // Samplers and transforms by slot; a texture unit per slot.
  static constexpr const char* kSamplers[kTextureSlotCount] = {
      "u_baseTex",   "u_shadeTex",        "u_normalTex", "u_emissionTex",
      "u_mrTex",     "u_occlusionTex",    "u_shiftTex",  "u_rimTex",
      "u_matcapTex", "u_outlineWidthTex", "u_uvMaskTex"};
  static constexpr const char* kTransforms[kTextureSlotCount] = {
      "u_xfBase",  "u_xfShade", "u_xfNormal", "u_xfEmission",     "u_xfMr",    "u_xfOcclusion",
      "u_xfShift", "u_xfRim",   "",           "u_xfOutlineWidth", "u_xfUvMask"};
  // glUniform writes to the current program, so this one must be bound first. Sampler units
  // persist in the program and need setting only once. current_ does not point here yet, so Use
  // binds the program again and records it.
  glUseProgram(id);
  for (size_t s = 0; s < kTextureSlotCount; ++s) {
    glUniform1i(u(kSamplers[s]), static_cast<GLint>(s));
    // A slot without a transform name gets -1, just like a transform the variant does not use; Use
    // skips both.
    p->transforms[s] = *kTransforms[s] ? u(kTransforms[s]) : -1;
  }
  gl::Check("building a surface program");
  slot = std::move(p);
  return *slot;
}

// The key must come from KeyFor for this same material, since it decides which slots are bound.
// Material uniforms are rewritten on each call because consecutive materials may share a program.
void SurfacePrograms::Use(SurfaceKey key, const MaterialParams& m, const SurfaceFrame& f,
                          GpuAssets& assets) {
  Program& p = Get(key);
  if (current_ != &p) glUseProgram(p.program.get());
  current_ = &p;
  // Uniforms keep their values per program, so frame values are sent once per program and frame:
  // 200 draws spread over 3 programs cost 3 uploads.
  if (p.frame != f.serial) {
    p.frame = f.serial;
    glUniformMatrix4fv(p.viewProj, 1, GL_FALSE, f.viewProj.m.data());
    glUniform3f(p.toLight, f.toLight.x, f.toLight.y, f.toLight.z);
    glUniform3f(p.lightColor, f.lightColor.x, f.lightColor.y, f.lightColor.z);
    glUniform3f(p.ambient, f.ambient.x, f.ambient.y, f.ambient.z);
    glUniform3f(p.cameraPos, f.cameraPosition.x, f.cameraPosition.y, f.cameraPosition.z);
    glUniform1f(p.time, f.time);
    glUniform1f(p.aspect, f.aspect);
  }

  const Vector4 c = m.baseColor;
  glUniform4f(p.color, c.x, c.y, c.z, c.w);
  glUniform1f(p.cutoff, m.alphaCutoff);
  // Without a shade colour, the base colour at 60% stands in: (1, 0.5, 0) gives (0.6, 0.3, 0).
  const Vector3 shade = m.mtoon.shadeColor.value_or(Vector3{c.x, c.y, c.z} * 0.6f);
  glUniform3f(p.shadeColor, shade.x, shade.y, shade.z);
  glUniform3f(p.emission, m.emissive.x, m.emissive.y, m.emissive.z);
  glUniform1f(p.normalScale, m.slot(TextureSlotId::kNormal).scale);
  glUniform1f(p.metallic, m.metallic);
  glUniform1f(p.roughness, m.roughness);
  const TextureSlot& occlusion = m.slot(TextureSlotId::kOcclusion);
  // The mask keeps the channel within 0..3, the components of a texel; 5 becomes 1.
  glUniform1i(p.occlusionChannel, occlusion.channel & 3);
  glUniform1f(p.occlusionStrength, occlusion.scale);
  const TextureSlot& shift = m.slot(TextureSlotId::kShadingShift);
  glUniform1i(p.shiftChannel, shift.channel & 3);
  glUniform1f(p.shiftScale, shift.scale);
  const MToonParams& mt = m.mtoon;
  glUniform1f(p.shadeShift, mt.shadingShift);
  glUniform1f(p.shadeToony, mt.shadingToony);
  glUniform3f(p.rimColor, mt.rimColor.x, mt.rimColor.y, mt.rimColor.z);
  glUniform1f(p.rimPower, mt.rimFresnelPower);
  glUniform1f(p.rimLift, mt.rimLift);
  glUniform1f(p.rimMix, mt.rimLightingMix);
  glUniform3f(p.matcapColor, mt.matcapColor.x, mt.matcapColor.y, mt.matcapColor.z);
  glUniform1i(p.uvMaskChannel, m.slot(TextureSlotId::kUvAnimationMask).channel & 3);
  glUniform2f(p.uvScroll, mt.uvScrollSpeed.x, mt.uvScrollSpeed.y);
  glUniform1f(p.uvRotation, mt.uvRotationSpeed);
  const OutlineParams& ol = m.outline;
  glUniform4f(p.outlineColor, ol.color.x, ol.color.y, ol.color.z, ol.color.w);
  glUniform1f(p.outlineMix, ol.lightingMix);
  glUniform1i(p.outlineMode, static_cast<GLint>(ol.widthMode));
  glUniform1f(p.outlineWidth, ol.width);
  // Finite: what a GLSL float holds everywhere.
  glUniform1f(p.outlineMaxDistance, std::min(ol.screenMaxDistance, 1e30f));
  glUniform1i(p.outlineWidthChannel, m.slot(TextureSlotId::kOutlineWidth).channel & 3);

  // The textures the program reads; empty slots sample white.
  for (size_t s = 0; s < kTextureSlotCount; ++s) {
    // A skipped unit may still hold an earlier material's texture, which does no harm because this
    // variant does not read that slot.
    if (!(key & kSlotFeature[s])) continue;
    const TextureSlot& slot = m.textures[s];
    glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s));
    glBindTexture(GL_TEXTURE_2D, assets.GetTexture(slot.texture, kSlotIsColour[s]));
    // A sampler object overrides the filter and wrap modes of the texture on its unit, so two
    // slots can sample one texture differently.
    glBindSampler(static_cast<GLuint>(s),
                  assets.GetSampler(slot.texture.get(), slot.sampler, false));
    if (p.transforms[s] >= 0) {
      // Six floats, column by column: three columns of two rows, as mat3x2 expects without
      // transposing.
      const std::array<float, 6> xf = slot.transform.Matrix();
      glUniformMatrix3x2fv(p.transforms[s], 1, GL_FALSE, xf.data());
    }
  }
}

// The model matrix is stored in the current program alone, so set it again after a Use that
// switches programs. Before the first Use or after ForgetCurrent the call does nothing.
void SurfacePrograms::SetModel(const Matrix4x4& model) {
  if (current_) glUniformMatrix4fv(current_->model, 1, GL_FALSE, model.m.data());
}

}  // namespace velto
