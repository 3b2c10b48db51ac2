// Materials: what one slot of a renderer is drawn with.
//
// The renderer reads the typed parameters (MaterialParams): a kind, the
// parameters of that kind, the alpha mode and its cutoff, texture slots with
// their samplers and transforms, and the outline. Nothing is looked up by
// name while drawing.
//
// The named properties of VRM 0.x materials ("_Color", "_OutlineWidth",
// "_MainTex", ...) are a face over the typed parameters: setting a known name
// stores the value under its name, as given, and brings the typed parameter
// it stands for up to date at once (SetFloat, SetColor and SetTexture in
// material.cpp list the names). Unknown names are only stored. Writing params directly leaves the
// named values as they were: importers fill both, the module's commands use the names.
//
// Colour spaces: every colour of the typed parameters is linear, as lighting
// adds it up. The named colours are VRM 0.x's, sRGB-encoded as VRM 0.x
// stores them (what a colour picker means), whatever the material: they
// reach the typed parameters decoded, and the name keeps the value exactly
// as given. Importers of linear colours (glTF's and VRM 1.0's factors)
// store them encoded under the names. Alpha is never encoded.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "math/vector.h"
#include "platform/scene/assets.h"

namespace velto {

class Texture;

// How a material is lit.
enum class MaterialKind : uint8_t {
  // Toon-lit by one directional light: lit and shade colours mixed by a ramp
  // over N.L (shading shift and toony), rim light, matcap, inverted-hull
  // outline (VRM's MToon).
  kMToon,
  // Base colour x base texture (and emission), no light (KHR_materials_unlit,
  // VRM's Unlit shaders).
  kUnlit,
  // glTF's metallic-roughness model, lit by the same light (see
  // scene_renderer.h for the model).
  kMetallicRoughness,
};

// Draws in this order: opaque, then mask, then blend.
enum class AlphaMode : uint8_t {
  kOpaque,  // alpha ignored
  kMask,    // cut where alpha < alphaCutoff, else opaque
  kBlend,   // blended over what is behind
};

enum class CullMode : uint8_t { kOff, kFront, kBack };

enum class OutlineWidthMode : uint8_t {
  kNone,
  kWorld,   // width in world units (metres)
  kScreen,  // width as a fraction of the screen height
};

// A glTF sampler, numbered as glTF does (-1: unspecified, 10497: repeat).
struct TextureSampler {
  int magFilter = -1;
  int minFilter = -1;
  int wrapS = 10497;
  int wrapT = 10497;
};

// KHR_texture_transform, in glTF's uv space (v down):
// uv' = translate(offset) * rotate(rotation) * scale(scale) * uv, where
// rotate(r) maps (u, v) to (u cos r + v sin r, -u sin r + v cos r).
struct TextureTransform {
  Vector2 offset{0, 0};
  float rotation = 0;  // radians
  Vector2 scale{1, 1};
  int texCoord = 0;  // the uv set; meshes carry one, so every slot reads set 0

  bool IsIdentity() const {
    return offset.x == 0 && offset.y == 0 && rotation == 0 && scale.x == 1 && scale.y == 1;
  }
  // The 2x3 matrix (column-major: x axis, y axis, translation) of the
  // transform.
  std::array<float, 6> Matrix() const;
};

struct TextureSlot {
  std::shared_ptr<Texture> texture;  // nullptr: the slot is empty
  // Unset: the texture's own sampler fields (Texture::magFilter, ...).
  std::optional<TextureSampler> sampler;
  TextureTransform transform;
  // Normal map: its scale; occlusion: its strength; shading shift: its scale.
  float scale = 1;
  // Slots read as one value (occlusion, shading shift, outline width, UV
  // animation mask): the channel read, 0 red .. 3 alpha.
  uint8_t channel = 0;
};

// The texture slots. An empty slot reads as the neutral value: white for
// colours and multipliers, a flat normal, 0 for the shading shift and black
// for the matcap.
enum class TextureSlotId : uint8_t {
  kBase,               // base (lit) colour, RGBA
  kShade,              // MToon shade colour multiplier, RGB
  kNormal,             // tangent-space normal map
  kEmission,           // emissive colour multiplier, RGB
  kMetallicRoughness,  // roughness in G, metallic in B
  kOcclusion,          // ambient occlusion, one channel
  kShadingShift,       // MToon: added to the shading shift, x scale
  kRim,                // MToon rim light multiplier, RGB
  kMatcap,             // MToon: added colour, looked up by the view-space normal
  kOutlineWidth,       // MToon outline width multiplier, one channel
  kUvAnimationMask,    // MToon UV animation speed multiplier, one channel
};
inline constexpr size_t kTextureSlotCount = 11;

struct MToonParams {
  // Unset: 0.6 x the base colour.
  std::optional<Vector3> shadeColor;
  // Empty shade slot: sample the base texture (VRM 0.x) rather than white.
  bool shadeUsesBaseTexture = true;
  // How lit a point is, from d = N.L + the shading shift texture, then
  // mix(shade, lit colour, lit); both ramps are linear, over different bands:
  //   kMToon0 (VRM 0.x): lit = saturate((d - shift) /
  //                                     max((1 - toony) (1 - shift), 1e-5))
  //   kMToon1 (MToon 1.0): lit = saturate((d + shift - (toony - 1)) /
  //                                       max(2 - 2 toony, 1e-5))
  enum class Ramp : uint8_t { kMToon0, kMToon1 };
  Ramp ramp = Ramp::kMToon0;
  float shadingShift = 0;
  float shadingToony = 0.9f;
  // Rim: pow(saturate(1 - N.V + lift), fresnelPower) x colour x rim texture,
  // times mix(1, light + ambient, lightingMix): the light reaching the point,
  // direct and ambient alike.
  Vector3 rimColor{0, 0, 0};
  float rimFresnelPower = 1;
  float rimLift = 0;
  float rimLightingMix = 0;
  Vector3 matcapColor{1, 1, 1};
  // UV animation before the slots' transforms: rotation about (0.5, 0.5)
  // (radians per second, as TextureTransform turns), then the scroll (uv
  // units per second), both times the mask. The matcap is not animated.
  Vector2 uvScrollSpeed{0, 0};
  float uvRotationSpeed = 0;

  bool HasRim() const { return rimColor.x > 0 || rimColor.y > 0 || rimColor.z > 0; }
  bool HasUvAnimation() const {
    return uvScrollSpeed.x != 0 || uvScrollSpeed.y != 0 || uvRotationSpeed != 0;
  }
};

struct OutlineParams {
  OutlineWidthMode widthMode = OutlineWidthMode::kWorld;
  float width = 0;  // metres or a fraction of the screen height; <= 0: none
  // Screen mode: beyond this distance from the camera (along its forward)
  // the outline thins as the mesh does, so a far avatar is not all outline
  // (VRM 0.x's _OutlineScaledMaxDistance). Infinite: never.
  float screenMaxDistance = INFINITY;
  Vector4 color{0, 0, 0, 1};
  // 0: the outline colour alone; 1: outline colour x the surface's shaded
  // colour there (light, ambient, rim and emission), as the surface pass
  // would draw it.
  float lightingMix = 0;
};

struct MaterialParams {
  MaterialKind kind = MaterialKind::kMToon;
  AlphaMode alphaMode = AlphaMode::kOpaque;
  float alphaCutoff = 0.5f;
  // Blend mode only: write depth too.
  bool blendZWrite = false;
  bool doubleSided = false;
  // Unset: none when doubleSided, else back.
  std::optional<CullMode> cull;
  // Draw order: renderQueue when >= 0, else the alpha mode's queue (2000
  // opaque, 2450 mask, 2501 blend with depth writes, 3000 blend) plus
  // renderQueueOffset. Queues above 2500 draw farthest first.
  int renderQueue = -1;
  int renderQueueOffset = 0;

  Vector4 baseColor{1, 1, 1, 1};
  Vector3 emissive{0, 0, 0};
  float metallic = 1;     // metallic-roughness kind
  float roughness = 1;    // metallic-roughness kind
  MToonParams mtoon;      // MToon kind
  OutlineParams outline;  // MToon kind
  std::array<TextureSlot, kTextureSlotCount> textures;

  TextureSlot& slot(TextureSlotId id) { return textures[static_cast<size_t>(id)]; }
  const TextureSlot& slot(TextureSlotId id) const { return textures[static_cast<size_t>(id)]; }
  int Queue() const;
  CullMode Culling() const {
    return cull ? *cull : (doubleSided ? CullMode::kOff : CullMode::kBack);
  }
  bool HasOutline() const {
    return kind == MaterialKind::kMToon && outline.width > 0 &&
           outline.widthMode != OutlineWidthMode::kNone;
  }
};

// The kind a shader name stands for: names containing "Unlit" are unlit,
// every other (notably "VRM/MToon") is MToon.
MaterialKind KindOfShader(std::string_view shader);

// The shader name velto gives VRM 1.0's MToon materials, which name none.
inline constexpr std::string_view kMToon1Shader = "VRMC_materials_mtoon";
// An MToon material by its shader name: VRM 0.x's ("VRM/MToon" in the
// name) or VRM 1.0's (kMToon1Shader).
bool IsMToonShader(std::string_view shader);

// A shader name, the typed parameters and the named properties. A named
// property is a float, a vector/colour (4 floats) or a texture; HasProperty
// tests all three. Setting a property that does not exist yet adds it.
// Non-finite values are stored as 0. Getting a missing property gives 0, zero
// or nullptr.
class Material : public Asset {
 public:
  // The kind follows the shader name (KindOfShader).
  explicit Material(std::string shader = {});
  // Copies share textures, not pixels; the copy is a separate asset.
  Material(const Material&) = default;

  std::string name;
  MaterialParams params;
  std::map<std::string, bool, std::less<>> keywords;
  std::map<std::string, std::string, std::less<>> tags;

  const std::string& shader() const { return shader_; }
  // Also sets params.kind from the name.
  void SetShader(std::string shader);

  bool HasProperty(std::string_view name) const;
  float GetFloat(std::string_view name) const;
  void SetFloat(std::string_view name, float value);
  Vector4 GetColor(std::string_view name) const;
  void SetColor(std::string_view name, Vector4 value);
  std::shared_ptr<Texture> GetTexture(std::string_view name) const;
  void SetTexture(std::string_view name, std::shared_ptr<Texture> texture);

  const std::map<std::string, float, std::less<>>& floats() const { return floats_; }
  const std::map<std::string, Vector4, std::less<>>& colors() const { return colors_; }
  const std::map<std::string, std::shared_ptr<Texture>, std::less<>>& textures() const {
    return textures_;
  }
  // Grows with every named property change.
  uint64_t version() const { return version_; }

 private:
  float FloatOr(std::string_view name, float fallback) const;

  std::string shader_;
  std::map<std::string, float, std::less<>> floats_;
  std::map<std::string, Vector4, std::less<>> colors_;
  std::map<std::string, std::shared_ptr<Texture>, std::less<>> textures_;
  uint64_t version_ = 1;
};

}  // namespace velto
