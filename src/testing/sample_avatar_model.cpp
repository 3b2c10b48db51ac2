#include "testing/sample_avatar_model.h"

#include <algorithm>

#include "platform/base/error.h"

namespace velto::testing::sample {

namespace {

// Near white, so that the materials' colours show plain; grain adds noise,
// as photographic textures have (larger PNGs, slower decoding).
Texture MakeTexture(int index, int size, int grain) {
  Texture t;
  t.name = "Texture" + std::to_string(index);
  t.size = size;
  t.rgba.assign(size_t(size) * size_t(size) * 4, 255);
  if (grain <= 0) return t;
  uint32_t seed = 0x9E3779B9u * uint32_t(index + 1);
  for (size_t i = 0; i < t.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      seed = seed * 1664525u + 1013904223u;
      t.rgba[i + size_t(c)] = uint8_t(255 - int(seed >> 24) % (2 * grain + 1));
    }
  }
  return t;
}

// lit colour, shade colour, outline width, double sided, shade shift
struct MaterialSpec {
  const char* name;
  std::array<float, 4> color;
  std::array<float, 3> shade;
  float outline;
  std::array<float, 3> emission = {0, 0, 0};
  bool double_sided = false;
  float shade_shift = 0;
};

// Colours as the toon shading is fed them: the renderer's ambient light adds
// a quarter of the lit colour on top, so these sit a little below the
// colours seen.
const MaterialSpec kMaterials[] = {
    {"Skin", {0.78f, 0.66f, 0.58f, 1}, {0.68f, 0.52f, 0.47f}, 0.08f, {}, false, -0.1f},
    {"Clothes", {0.28f, 0.44f, 0.68f, 1}, {0.17f, 0.27f, 0.48f}, 0.12f},
    {"Face", {0.78f, 0.66f, 0.58f, 1}, {0.70f, 0.55f, 0.50f}, 0.05f, {}, false, -0.3f},
    {"Hair", {0.36f, 0.22f, 0.145f, 1}, {0.21f, 0.115f, 0.075f}, 0.10f, {}, true},
    {"Trousers", {0.20f, 0.216f, 0.29f, 1}, {0.10f, 0.106f, 0.148f}, 0.10f},
    {"Shoes", {0.336f, 0.208f, 0.136f, 1}, {0.176f, 0.108f, 0.066f}, 0.08f},
    {"EyeWhite", {0.78f, 0.78f, 0.80f, 1}, {0.655f, 0.665f, 0.73f}, 0.0f, {}, false, -0.4f},
    {"Iris", {0.20f, 0.40f, 0.70f, 1}, {0.13f, 0.26f, 0.525f}, 0.0f},
    {"Pupil", {0.056f, 0.064f, 0.128f, 1}, {0.05f, 0.06f, 0.12f}, 0.0f},
    {"Highlight", {0.8f, 0.8f, 0.8f, 1}, {0.8f, 0.8f, 0.8f}, 0.0f, {0.3f, 0.3f, 0.3f}},
    {"Lash", {0.144f, 0.096f, 0.096f, 1}, {0.12f, 0.08f, 0.08f}, 0.0f},
    {"Brow", {0.29f, 0.176f, 0.12f, 1}, {0.22f, 0.13f, 0.09f}, 0.0f},
    {"Lips", {0.736f, 0.416f, 0.416f, 1}, {0.616f, 0.316f, 0.336f}, 0.0f, {}, false, -0.3f},
    {"Mouth", {0.30f, 0.08f, 0.104f, 1}, {0.28f, 0.07f, 0.095f}, 0.0f},
    {"Teeth", {0.8f, 0.8f, 0.8f, 1}, {0.7f, 0.7f, 0.74f}, 0.0f, {}, false, -0.5f},
    {"Tongue", {0.70f, 0.336f, 0.37f, 1}, {0.55f, 0.25f, 0.28f}, 0.0f},
    // The face's colours: joy and fun turn it pink.
    {"Blush", {0.78f, 0.66f, 0.58f, 1}, {0.70f, 0.55f, 0.50f}, 0.0f, {}, false, -0.3f},
};

}  // namespace

int MaterialTable::Find(const std::string& name) const {
  for (size_t i = 0; i < materials->size(); ++i) {
    if ((*materials)[i].name == name) return int(i);
  }
  throw Error("sample avatar: no material " + name);
}

SampleAvatarModel BuildSampleAvatarModel(const SampleAvatarOptions& options) {
  SampleAvatarModel m;
  m.title = options.title;
  m.bones = SampleSkeleton();
  const int texture_count = std::clamp(options.texture_count, 1, 8);
  const int texture_size = std::clamp(options.texture_size, 4, 4096);
  for (int t = 0; t < texture_count; ++t) {
    m.textures.push_back(MakeTexture(t, texture_size, options.texture_grain));
  }
  for (const MaterialSpec& s : kMaterials) {
    Material mat;
    mat.name = s.name;
    mat.color = s.color;
    mat.shade = s.shade;
    mat.emission = s.emission;
    mat.outline = s.outline;
    mat.texture = int(m.materials.size()) % texture_count;
    mat.double_sided = s.double_sided;
    mat.shade_shift = s.shade_shift;
    m.materials.push_back(mat);
  }
  const MaterialTable table{&m.materials};
  m.meshes.push_back(BuildBody(m.bones, options, table));
  m.meshes.push_back(BuildFace(m.bones, options, table));
  AddHairSprings(m);
  m.meshes.push_back(BuildHair(m, options, table));

  // A group per preset, each bound to its own Face target; anger also
  // reddens the face (the cheeks with it), joy and fun colour the cheeks;
  // the custom "Surprise" is binary.
  const int face = 1;
  const std::array<float, 4> flush = {0.82f, 0.60f, 0.53f, 1}, pink = {0.80f, 0.53f, 0.51f, 1};
  for (int k = 1; k < kExpressionPresetCount; ++k) {
    Expression e;
    e.name = kSampleMorphNames[k];
    e.preset = ExpressionPreset(k);
    e.binds.push_back({face, k, 1.0f});
    if (e.preset == ExpressionPreset::angry) {
      e.material_values.push_back({"Face", "_Color", flush});
      e.material_values.push_back({"Blush", "_Color", flush});
    }
    if (e.preset == ExpressionPreset::joy || e.preset == ExpressionPreset::fun) {
      e.material_values.push_back({"Blush", "_Color", pink});
    }
    m.expressions.push_back(e);
  }
  Expression surprise;
  surprise.name = kSampleMorphNames[0];
  surprise.is_binary = true;
  surprise.binds.push_back({face, 0, 1.0f});
  m.expressions.push_back(surprise);
  return m;
}

}  // namespace velto::testing::sample
