/*
 * Stores a material's named floats, colours and textures and translates the known names into the
 * typed parameters. Each setter writes its own map, raises the version, then matches the name to
 * update params. Getters read only the maps, so they don't see values written directly to params.
 * The typed side also yields a uv matrix for each texture transform and a draw queue for the
 * material.
 */
#include "platform/scene/material.h"

#include <cmath>

#include "platform/base/color_space.h"

namespace velto {

namespace {

float Finite(float v) { return std::isfinite(v) ? v : 0.0f; }

Vector3 Rgb(Vector4 c) { return {c.x, c.y, c.z}; }

Vector4 Decoded(Vector4 c) {
  return {SrgbToLinear(c.x), SrgbToLinear(c.y), SrgbToLinear(c.z), c.w};
}

// The slots a VRM 0.x MToon material samples with its main uv, which
// "_MainTex"'s scale and offset move.
constexpr TextureSlotId kMainUvSlots[] = {
    TextureSlotId::kBase,         TextureSlotId::kShade,           TextureSlotId::kNormal,
    TextureSlotId::kEmission,     TextureSlotId::kShadingShift,    TextureSlotId::kRim,
    TextureSlotId::kOutlineWidth, TextureSlotId::kUvAnimationMask,
};

struct NamedTexture {
  std::string_view name;
  TextureSlotId slot;
};
// The metallic-roughness, occlusion and shading shift slots have no name here, so SetTexture never
// touches them; they are filled through params.
constexpr NamedTexture kNamedTextures[] = {
    {"_MainTex", TextureSlotId::kBase},
    {"_ShadeTexture", TextureSlotId::kShade},
    {"_BumpMap", TextureSlotId::kNormal},
    {"_EmissionMap", TextureSlotId::kEmission},
    {"_RimTexture", TextureSlotId::kRim},
    {"_SphereAdd", TextureSlotId::kMatcap},
    {"_OutlineWidthTexture", TextureSlotId::kOutlineWidth},
    {"_UvAnimMaskTexture", TextureSlotId::kUvAnimationMask},
};

constexpr float kTwoPi = 6.2831853f;

}  // namespace

// Scale applies before rotation: a quarter turn with scale (2, 1) gives about {0, -2, 1, 0,
// offset.x, offset.y}, so uv (1, 0) lands at offset + (0, -2).
std::array<float, 6> TextureTransform::Matrix() const {
  const float c = std::cos(rotation), s = std::sin(rotation);
  // translate * rotate * scale; rotate's columns are (c, -s) and (s, c).
  return {c * scale.x, -s * scale.x, s * scale.y, c * scale.y, offset.x, offset.y};
}

int MaterialParams::Queue() const {
  // An explicit queue, 0 included, ignores renderQueueOffset. With -1, a mask material with offset
  // 5 gets 2455.
  if (renderQueue >= 0) return renderQueue;
  switch (alphaMode) {
    case AlphaMode::kOpaque:
      return 2000 + renderQueueOffset;
    case AlphaMode::kMask:
      return 2450 + renderQueueOffset;
    case AlphaMode::kBlend:
      return (blendZWrite ? 2501 : 3000) + renderQueueOffset;
  }
  return 2000;
}

MaterialKind KindOfShader(std::string_view shader) {
  return shader.find("Unlit") != std::string_view::npos ? MaterialKind::kUnlit
                                                        : MaterialKind::kMToon;
}

// Stricter than KindOfShader: an empty or unknown name gets the MToon kind there but is not an
// MToon shader here.
bool IsMToonShader(std::string_view shader) {
  return shader.find("VRM/MToon") != std::string_view::npos || shader == kMToon1Shader;
}

Material::Material(std::string shader) : Asset(AssetKind::kMaterial), shader_(std::move(shader)) {
  params.kind = KindOfShader(shader_);
}

// KindOfShader never returns kMetallicRoughness, so a caller wanting that kind must set
// params.kind after this call.
void Material::SetShader(std::string shader) {
  shader_ = std::move(shader);
  params.kind = KindOfShader(shader_);
}

// The three maps are independent: "_MainTex" can be both a colour (scale and offset) and a
// texture.
bool Material::HasProperty(std::string_view n) const {
  return floats_.contains(n) || colors_.contains(n) || textures_.contains(n);
}

float Material::GetFloat(std::string_view n) const {
  auto it = floats_.find(n);
  return it == floats_.end() ? 0.0f : it->second;
}

// Unlike GetFloat, lets the caller tell a missing property from a stored 0.
float Material::FloatOr(std::string_view n, float fallback) const {
  auto it = floats_.find(n);
  return it == floats_.end() ? fallback : it->second;
}

// The VRM 0.x MToon floats, in the typed parameters' units: outline widths
// are centimetres in world mode; in screen mode MToon 0.x pushes the outline
// 0.01 x the width in clip space, which is half that of the screen height.
// Turns per second for the UV rotation, and v runs upward.
void Material::SetFloat(std::string_view n, float value) {
  auto it = floats_.find(n);
  // The key string is built only for a new name; the lookup itself works on the string_view.
  if (it == floats_.end()) it = floats_.emplace(std::string(n), 0.0f).first;
  const float v = it->second = Finite(value);
  ++version_;
  MToonParams& mt = params.mtoon;
  OutlineParams& ol = params.outline;
  const auto outlineWidth = [&ol](float named) {
    ol.width = named * (ol.widthMode == OutlineWidthMode::kScreen ? 0.005f : 0.01f);
  };
  if (n == "_OutlineWidth") {
    // A width of 0.5 becomes 0.005 (metres) in world mode and 0.0025 (of the screen height) in
    // screen mode.
    outlineWidth(v);
  } else if (n == "_OutlineWidthMode") {
    const long mode = std::lround(v);
    ol.widthMode = mode == 1   ? OutlineWidthMode::kWorld
                   : mode == 2 ? OutlineWidthMode::kScreen
                               : OutlineWidthMode::kNone;
    // The unit depends on the mode, so a width stored earlier is converted again. Without this,
    // setting the width before the mode would give a different result from the reverse order.
    if (floats_.contains("_OutlineWidth")) outlineWidth(floats_.find("_OutlineWidth")->second);
  } else if (n == "_OutlineScaledMaxDistance") {
    // Zero or a negative distance means no limit.
    ol.screenMaxDistance = v > 0 ? v : INFINITY;
  } else if (n == "_OutlineColorMode" || n == "_OutlineLightingMix") {
    // Both names feed one field, so it is recomputed from the stored values whichever arrives
    // first. The mix counts only in colour mode 1, where a missing mix defaults to 1.
    ol.lightingMix =
        std::lround(FloatOr("_OutlineColorMode", 0)) == 1 ? FloatOr("_OutlineLightingMix", 1) : 0;
  } else if (n == "_ShadeShift") {
    mt.shadingShift = v;
  } else if (n == "_ShadeToony") {
    mt.shadingToony = v;
  } else if (n == "_RimFresnelPower") {
    mt.rimFresnelPower = v;
  } else if (n == "_RimLift") {
    mt.rimLift = v;
  } else if (n == "_RimLightingMix") {
    mt.rimLightingMix = v;
  } else if (n == "_CullMode") {
    const long cull = std::lround(v);
    // Any value but 1 and 2 turns culling off. Once set, this overrides doubleSided in Culling().
    params.cull = cull == 1 ? CullMode::kFront : cull == 2 ? CullMode::kBack : CullMode::kOff;
  } else if (n == "_ZWrite") {
    params.blendZWrite = v >= 0.5f;
  } else if (n == "_BumpScale") {
    params.slot(TextureSlotId::kNormal).scale = v;
  } else if (n == "_UvAnimScrollX") {
    mt.uvScrollSpeed.x = v;
  } else if (n == "_UvAnimScrollY") {
    // The named speed has v upward and the typed uv space has v downward, hence the sign change.
    mt.uvScrollSpeed.y = -v;
  } else if (n == "_UvAnimRotation") {
    mt.uvRotationSpeed = v * kTwoPi;
  }
}

Vector4 Material::GetColor(std::string_view n) const {
  auto it = colors_.find(n);
  return it == colors_.end() ? Vector4{} : it->second;
}

void Material::SetColor(std::string_view n, Vector4 value) {
  auto it = colors_.find(n);
  if (it == colors_.end()) it = colors_.emplace(std::string(n), Vector4{}).first;
  const Vector4 v =
      it->second = {Finite(value.x), Finite(value.y), Finite(value.z), Finite(value.w)};
  ++version_;
  // Only the colour names use the decoded value. "_TextureTransform" and "_MainTex" carry uv
  // numbers, so they read v directly.
  const Vector4 linear = Decoded(v);
  if (n == "_Color") {
    params.baseColor = linear;
  } else if (n == "_ShadeColor") {
    // Once set, this replaces the default shade derived from the base colour.
    params.mtoon.shadeColor = Rgb(linear);
  } else if (n == "_EmissionColor") {
    params.emissive = Rgb(linear);
  } else if (n == "_RimColor") {
    params.mtoon.rimColor = Rgb(linear);
  } else if (n == "_OutlineColor") {
    params.outline.color = linear;
  } else if (n == "_MatcapColor") {
    params.mtoon.matcapColor = Rgb(linear);
  } else if (n == "_TextureTransform") {
    // Offset (x, y) and scale (z, w) in glTF's uv space, on every slot
    // read with the uv (all but the matcap): VRM 1.0's texture transform
    // binds.
    for (size_t s = 0; s < kTextureSlotCount; ++s) {
      if (s == static_cast<size_t>(TextureSlotId::kMatcap)) continue;
      TextureTransform& t = params.textures[s].transform;
      t.offset = {v.x, v.y};
      t.scale = {v.z, v.w};
    }
  } else if (n == "_MainTex") {
    // Offset (x, y) and scale (z, w) of the main uv, v upward.
    for (TextureSlotId s : kMainUvSlots) {
      // Overwrites the offset and scale that "_TextureTransform" also sets, so the later call
      // wins; rotation is kept.
      TextureTransform& t = params.slot(s).transform;
      t.scale = {v.z, v.w};
      // Flips v: scale 0.5 with offset 0 means the lower half of the image, which in v-down space
      // starts at 1 - 0.5 - 0 = 0.5.
      t.offset = {v.x, 1 - v.w - v.y};
    }
  }
}

std::shared_ptr<Texture> Material::GetTexture(std::string_view n) const {
  auto it = textures_.find(n);
  return it == textures_.end() ? nullptr : it->second;
}

// Passing nullptr empties the matching slot but keeps the name, so HasProperty still returns true.
void Material::SetTexture(std::string_view n, std::shared_ptr<Texture> texture) {
  auto it = textures_.find(n);
  if (it == textures_.end()) it = textures_.emplace(std::string(n), nullptr).first;
  it->second = std::move(texture);
  ++version_;
  for (const NamedTexture& t : kNamedTextures) {
    // Reads the stored pointer because the parameter was moved from above; map and slot then share
    // one texture.
    if (t.name == n) params.slot(t.slot).texture = it->second;
  }
}

}  // namespace velto
