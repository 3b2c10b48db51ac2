#include "testing/sample_avatar.h"

#include <spng.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>

#include "platform/anim/expression_preset.h"
#include "platform/anim/human_bone.h"
#include "platform/base/error.h"

namespace velto::testing {

const char* const kSampleMorphNames[18] = {
    "Surprise", "Neutral",  "A",        "I",         "U",       "E",
    "O",         "Blink",    "Joy",      "Angry",     "Sorrow",  "Fun",
    "LookUp",    "LookDown", "LookLeft", "LookRight", "Blink_L", "Blink_R",
};

SampleAvatarOptions LargeSampleAvatarOptions() {
  SampleAvatarOptions o;
  o.ring_segments = 48;
  o.rings_per_bone = 24;
  o.head_segments = 192;
  o.texture_count = 4;
  o.texture_size = 1024;
  o.texture_grain = 40;
  o.title = "velto large sample avatar";
  return o;
}

namespace {

using HB = HumanBone;

struct V3 {
  float x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
V3 operator-(V3 a, V3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
V3 operator*(V3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 Unit(V3 a) {
  const float l = std::sqrt(Dot(a, a));
  return l > 0 ? a * (1.0f / l) : V3{0, 1, 0};
}

// Bind pose, glTF frame (facing -Z, the avatar's left at -X), world
// positions in metres.
struct BoneDef {
  HB bone;
  int parent;  // HumanBone value, -1 under "Root"
  V3 pos;
};

std::vector<BoneDef> Skeleton() {
  std::vector<BoneDef> b;
  auto add = [&](HB bone, int parent, V3 pos) { b.push_back({bone, parent, pos}); };
  auto P = [](HB h) { return static_cast<int>(h); };
  add(HB::hips, -1, {0, 0.95f, 0});
  add(HB::spine, P(HB::hips), {0, 1.05f, 0});
  add(HB::chest, P(HB::spine), {0, 1.17f, 0});
  add(HB::upperChest, P(HB::chest), {0, 1.28f, 0});
  add(HB::neck, P(HB::upperChest), {0, 1.40f, 0});
  add(HB::head, P(HB::neck), {0, 1.48f, 0});
  add(HB::leftEye, P(HB::head), {-0.032f, 1.58f, -0.085f});
  add(HB::rightEye, P(HB::head), {0.032f, 1.58f, -0.085f});
  add(HB::jaw, P(HB::head), {0, 1.52f, -0.03f});
  for (int side = 0; side < 2; ++side) {
    const float s = side == 0 ? -1.0f : 1.0f;  // left is -X
    const bool left = side == 0;
    auto pick = [&](HB l, HB r) { return left ? l : r; };
    const HB shoulder = pick(HB::leftShoulder, HB::rightShoulder);
    const HB upper = pick(HB::leftUpperArm, HB::rightUpperArm);
    const HB lower = pick(HB::leftLowerArm, HB::rightLowerArm);
    const HB hand = pick(HB::leftHand, HB::rightHand);
    add(shoulder, P(HB::upperChest), {s * 0.04f, 1.36f, 0});
    add(upper, P(shoulder), {s * 0.13f, 1.36f, 0});
    add(lower, P(upper), {s * 0.38f, 1.36f, 0});
    add(hand, P(lower), {s * 0.61f, 1.36f, 0});
    // Fingers: proximal, intermediate, distal, in HumanBone order from the
    // thumb to the little finger.
    const int first = left ? P(HB::leftThumbProximal) : P(HB::rightThumbProximal);
    const float finger_z[5] = {-0.035f, -0.024f, -0.008f, 0.008f, 0.024f};
    const float finger_x[5] = {0.025f, 0.075f, 0.078f, 0.075f, 0.068f};
    for (int f = 0; f < 5; ++f) {
      int parent = P(hand);
      for (int k = 0; k < 3; ++k) {
        const HB bone = static_cast<HB>(first + f * 3 + k);
        const float along = finger_x[f] + float(k) * (f == 0 ? 0.022f : 0.026f);
        const float drop = f == 0 ? 0.012f + float(k) * 0.006f : 0.0f;
        add(bone, parent,
            {s * (0.61f + along), 1.36f - drop, finger_z[f] - (f == 0 ? 0.01f * float(k) : 0)});
        parent = P(bone);
      }
    }
    const HB uleg = pick(HB::leftUpperLeg, HB::rightUpperLeg);
    const HB lleg = pick(HB::leftLowerLeg, HB::rightLowerLeg);
    const HB foot = pick(HB::leftFoot, HB::rightFoot);
    const HB toes = pick(HB::leftToes, HB::rightToes);
    add(uleg, P(HB::hips), {s * 0.09f, 0.90f, 0});
    add(lleg, P(uleg), {s * 0.09f, 0.50f, 0});
    add(foot, P(lleg), {s * 0.09f, 0.08f, 0});
    add(toes, P(foot), {s * 0.09f, 0.02f, -0.11f});
  }
  return b;
}

// ------------------------------------------------------------------ geometry

struct Geometry {
  std::vector<float> positions, normals, uvs, weights;
  std::vector<uint16_t> joints;
  std::vector<uint32_t> indices;

  uint32_t Vertex(V3 p, V3 n, float u, float v, std::array<uint16_t, 4> j, std::array<float, 4> w) {
    const uint32_t index = uint32_t(positions.size() / 3);
    positions.insert(positions.end(), {p.x, p.y, p.z});
    n = Unit(n);
    normals.insert(normals.end(), {n.x, n.y, n.z});
    uvs.insert(uvs.end(), {u, v});
    joints.insert(joints.end(), j.begin(), j.end());
    weights.insert(weights.end(), w.begin(), w.end());
    return index;
  }
  V3 Pos(uint32_t i) const {
    return {positions[i * 3], positions[i * 3 + 1], positions[i * 3 + 2]};
  }
  V3 Nrm(uint32_t i) const { return {normals[i * 3], normals[i * 3 + 1], normals[i * 3 + 2]}; }
  // Counter-clockwise seen from where the normals point, glTF's front face.
  void Triangle(uint32_t a, uint32_t b, uint32_t c) {
    const V3 face = Cross(Pos(b) - Pos(a), Pos(c) - Pos(a));
    if (Dot(face, Nrm(a) + Nrm(b) + Nrm(c)) < 0) std::swap(b, c);
    indices.insert(indices.end(), {a, b, c});
  }
  size_t count() const { return positions.size() / 3; }
};

// A tube from a to b around the axis, skinned to `joint`, the last ring
// shared half and half with `next` (exact eighths keep the weight sums 1).
void Tube(Geometry& g, V3 a, V3 b, float ra, float rb, uint16_t joint, int next, int segments,
          int rings) {
  const V3 axis = Unit(b - a);
  const V3 helper = std::fabs(axis.y) < 0.9f ? V3{0, 1, 0} : V3{1, 0, 0};
  const V3 side = Unit(Cross(axis, helper));
  const V3 up = Cross(side, axis);
  const uint32_t base = uint32_t(g.count());
  for (int r = 0; r <= rings; ++r) {
    const float t = float(r) / float(rings);
    const V3 c = a + (b - a) * t;
    const float radius = ra + (rb - ra) * t;
    const bool blend = r == rings && next >= 0;
    const std::array<uint16_t, 4> j = {joint, blend ? uint16_t(next) : uint16_t(0), 0, 0};
    const std::array<float, 4> w = {blend ? 0.5f : 1.0f, blend ? 0.5f : 0.0f, 0, 0};
    for (int s = 0; s < segments; ++s) {
      const float ang = 6.2831853f * float(s) / float(segments);
      const V3 n = side * std::cos(ang) + up * std::sin(ang);
      g.Vertex(c + n * radius, n, float(s) / float(segments), t, j, w);
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const uint32_t i0 = base + uint32_t(r * segments + s);
      const uint32_t i1 = base + uint32_t(r * segments + (s + 1) % segments);
      const uint32_t i2 = i0 + uint32_t(segments);
      const uint32_t i3 = i1 + uint32_t(segments);
      g.Triangle(i0, i1, i2);
      g.Triangle(i1, i3, i2);
    }
  }
}

// A UV sphere (optionally only the part where keep(normal) holds).
template <typename Keep>
void Sphere(Geometry& g, V3 center, V3 radii, int segments, int rings, uint16_t joint, Keep keep) {
  std::vector<int64_t> map(size_t((rings + 1) * (segments + 1)), -1);
  for (int r = 0; r <= rings; ++r) {
    const float phi = 3.1415927f * float(r) / float(rings);
    for (int s = 0; s <= segments; ++s) {
      const float th = 6.2831853f * float(s) / float(segments);
      const V3 n = {std::sin(phi) * std::cos(th), std::cos(phi), std::sin(phi) * std::sin(th)};
      if (!keep(n)) continue;
      const V3 p = center + V3{n.x * radii.x, n.y * radii.y, n.z * radii.z};
      const V3 normal = Unit({n.x / radii.x, n.y / radii.y, n.z / radii.z});
      map[size_t(r * (segments + 1) + s)] =
          g.Vertex(p, normal, float(s) / float(segments), float(r) / float(rings), {joint, 0, 0, 0},
                   {1, 0, 0, 0});
    }
  }
  for (int r = 0; r < rings; ++r) {
    for (int s = 0; s < segments; ++s) {
      const int64_t a = map[size_t(r * (segments + 1) + s)];
      const int64_t b = map[size_t(r * (segments + 1) + s + 1)];
      const int64_t c = map[size_t((r + 1) * (segments + 1) + s)];
      const int64_t d = map[size_t((r + 1) * (segments + 1) + s + 1)];
      // Skip the degenerate triangles at the poles.
      if (a >= 0 && b >= 0 && c >= 0 && r != 0) g.Triangle(uint32_t(a), uint32_t(b), uint32_t(c));
      if (b >= 0 && d >= 0 && c >= 0 && r != rings - 1)
        g.Triangle(uint32_t(b), uint32_t(d), uint32_t(c));
    }
  }
}

// ------------------------------------------------------------------ textures

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgba, int size) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(SPNG_CTX_ENCODER),
                                                          &spng_ctx_free);
  if (!ctx) throw Error("sample avatar: cannot create a PNG encoder");
  spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
  spng_ihdr ihdr{};
  ihdr.width = uint32_t(size);
  ihdr.height = uint32_t(size);
  ihdr.bit_depth = 8;
  ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR_ALPHA;
  spng_set_ihdr(ctx.get(), &ihdr);
  int err =
      spng_encode_image(ctx.get(), rgba.data(), rgba.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
  if (err != 0)
    throw Error(std::string("sample avatar: PNG encoding failed: ") + spng_strerror(err));
  size_t length = 0;
  void* png = spng_get_png_buffer(ctx.get(), &length, &err);
  if (png == nullptr || err != 0) throw Error("sample avatar: PNG encoding gave no data");
  std::vector<uint8_t> out(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + length);
  std::free(png);
  return out;
}

std::vector<uint8_t> TexturePixels(int index, int size, int grain) {
  std::vector<uint8_t> px(size_t(size) * size_t(size) * 4);
  static const uint8_t kTint[8][3] = {{240, 205, 185}, {90, 60, 150},  {60, 120, 200},
                                      {200, 80, 90},   {90, 170, 110}, {230, 200, 90},
                                      {120, 120, 130}, {250, 250, 250}};
  const uint8_t* tint = kTint[index % 8];
  uint32_t seed = 0x9E3779B9u * uint32_t(index + 1);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float fx = float(x) / float(size), fy = float(y) / float(size);
      const float stripe =
          ((x / std::max(1, size / 16) + y / std::max(1, size / 16)) % 2) ? 1.0f : 0.85f;
      const float shade = (0.75f + 0.25f * fy) * stripe * (0.9f + 0.1f * fx);
      int noise = 0;
      if (grain > 0) {
        seed = seed * 1664525u + 1013904223u;
        noise = int(seed >> 24) % (2 * grain + 1) - grain;
      }
      uint8_t* p = &px[(size_t(y) * size_t(size) + size_t(x)) * 4];
      for (int c = 0; c < 3; ++c)
        p[c] = uint8_t(std::clamp(int(float(tint[c]) * shade) + noise, 0, 255));
      p[3] = 255;
    }
  }
  return px;
}

// ------------------------------------------------------------------ writer

using tinygltf::Value;

Value Str(const std::string& s) { return Value(s); }
Value Num(double d) { return Value(d); }
Value Int(int i) { return Value(i); }
Value Bool(bool b) { return Value(b); }
Value Obj(Value::Object o) { return Value(std::move(o)); }
Value Arr(Value::Array a) { return Value(std::move(a)); }
Value Vec4(float a, float b, float c, float d) { return Arr({Num(a), Num(b), Num(c), Num(d)}); }

class GltfWriter {
 public:
  tinygltf::Model model;

  GltfWriter() {
    model.asset.version = "2.0";
    model.asset.generator = "velto make-avatar";
    model.buffers.emplace_back();
  }

  int View(const void* data, size_t bytes, int target) {
    std::vector<unsigned char>& buf = model.buffers[0].data;
    while (buf.size() % 4 != 0) buf.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = buf.size();
    v.byteLength = bytes;
    v.target = target;
    const auto* p = static_cast<const unsigned char*>(data);
    buf.insert(buf.end(), p, p + bytes);
    model.bufferViews.push_back(v);
    return int(model.bufferViews.size() - 1);
  }

  template <typename T>
  int Accessor(const std::vector<T>& data, int component_type, int type, int components, int target,
               bool min_max, bool normalized = false) {
    tinygltf::Accessor a;
    a.bufferView = View(data.data(), data.size() * sizeof(T), target);
    a.componentType = component_type;
    a.type = type;
    a.count = data.size() / size_t(components);
    a.normalized = normalized;
    if (min_max) {
      a.minValues.assign(size_t(components), 1e30);
      a.maxValues.assign(size_t(components), -1e30);
      for (size_t i = 0; i < data.size(); ++i) {
        const size_t c = i % size_t(components);
        a.minValues[c] = std::min(a.minValues[c], double(data[i]));
        a.maxValues[c] = std::max(a.maxValues[c], double(data[i]));
      }
    }
    model.accessors.push_back(a);
    return int(model.accessors.size() - 1);
  }

  tinygltf::Primitive Primitive(const Geometry& g, int material) {
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    p.material = material;
    p.attributes["POSITION"] = Accessor(g.positions, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                        TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
    p.attributes["NORMAL"] = Accessor(g.normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                      3, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.attributes["TEXCOORD_0"] = Accessor(g.uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2,
                                          2, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.attributes["JOINTS_0"] = Accessor(g.joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                        TINYGLTF_TYPE_VEC4, 4, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.attributes["WEIGHTS_0"] =
        Accessor(g.weights, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 4,
                 TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.indices = Accessor(g.indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, 1,
                         TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, false);
    return p;
  }
};

// Morph deltas of the face for each entry of kSampleMorphNames. The face
// looks along -Z; n is the vertex's direction from the head's centre.
V3 FaceDelta(int morph, V3 n) {
  const bool front = n.z < -0.55f;
  const bool mouth = front && n.y < -0.15f && n.y > -0.6f && std::fabs(n.x) < 0.45f;
  const bool eyes =
      front && n.y > 0.05f && n.y < 0.45f && std::fabs(n.x) > 0.1f && std::fabs(n.x) < 0.55f;
  const bool brows = front && n.y >= 0.45f && n.y < 0.7f;
  const bool left = n.x < 0;
  const float k = 0.012f;
  switch (morph) {
    case 0:  // Surprise
      return mouth ? V3{0, -2 * k, 0} : brows ? V3{0, k, 0} : V3{};
    case 1:  // Neutral
      return front ? V3{0, 0, -0.1f * k} : V3{};
    case 2:  // A
      return mouth ? V3{0, -2 * k, 0} : V3{};
    case 3:  // I
      return mouth ? V3{n.x * 2 * k, 0, 0} : V3{};
    case 4:  // U
      return mouth ? V3{-n.x * k, 0, -k} : V3{};
    case 5:  // E
      return mouth ? V3{n.x * k, -k, 0} : V3{};
    case 6:  // O
      return mouth ? V3{-n.x * k, -1.5f * k, -0.5f * k} : V3{};
    case 7:  // Blink
      return eyes && n.y > 0.2f ? V3{0, -k, 0} : V3{};
    case 8:  // Joy
      return mouth ? V3{0, std::fabs(n.x) * 2 * k, 0} : eyes ? V3{0, -0.5f * k, 0} : V3{};
    case 9:  // Angry
      return brows ? V3{-n.x * k, -k, 0} : V3{};
    case 10:  // Sorrow
      return brows ? V3{0, n.x * n.x * 4 * k, 0} : mouth ? V3{0, -std::fabs(n.x) * k, 0} : V3{};
    case 11:  // Fun
      return mouth ? V3{n.x * k, std::fabs(n.x) * k, 0} : V3{};
    case 12:  // LookUp
      return eyes ? V3{0, 0.5f * k, 0} : V3{};
    case 13:  // LookDown
      return eyes ? V3{0, -0.5f * k, 0} : V3{};
    case 14:  // LookLeft
      return eyes ? V3{-0.5f * k, 0, 0} : V3{};
    case 15:  // LookRight
      return eyes ? V3{0.5f * k, 0, 0} : V3{};
    case 16:  // Blink_L
      return eyes && left && n.y > 0.2f ? V3{0, -k, 0} : V3{};
    case 17:  // Blink_R
      return eyes && !left && n.y > 0.2f ? V3{0, -k, 0} : V3{};
    default:
      return {};
  }
}

std::string Capitalised(std::string_view name) {
  std::string s(name);
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

Value MToon(const std::string& name, std::array<float, 4> color, int texture, float outline) {
  Value::Object floats = {
      {"_Cutoff", Num(0.5)},
      {"_BumpScale", Num(1)},
      {"_ReceiveShadowRate", Num(1)},
      {"_ShadeShift", Num(0)},
      {"_ShadeToony", Num(0.9)},
      {"_LightColorAttenuation", Num(0)},
      {"_IndirectLightIntensity", Num(0.1)},
      {"_RimLightingMix", Num(0)},
      {"_RimFresnelPower", Num(1)},
      {"_RimLift", Num(0)},
      {"_OutlineWidth", Num(outline)},
      {"_OutlineScaledMaxDistance", Num(1)},
      {"_OutlineLightingMix", Num(1)},
      {"_DebugMode", Num(0)},
      {"_BlendMode", Num(0)},
      {"_OutlineWidthMode", Num(1)},
      {"_OutlineColorMode", Num(0)},
      {"_CullMode", Num(2)},
      {"_OutlineCullMode", Num(1)},
      {"_SrcBlend", Num(1)},
      {"_DstBlend", Num(0)},
      {"_ZWrite", Num(1)},
  };
  Value::Object vectors = {
      {"_Color", Vec4(color[0], color[1], color[2], color[3])},
      {"_ShadeColor", Vec4(color[0] * 0.7f, color[1] * 0.6f, color[2] * 0.7f, 1)},
      {"_MainTex", Vec4(0, 0, 1, 1)},
      {"_EmissionColor", Vec4(0, 0, 0, 1)},
      {"_OutlineColor", Vec4(0.1f, 0.05f, 0.05f, 1)},
      {"_RimColor", Vec4(0, 0, 0, 1)},
  };
  return Obj({
      {"name", Str(name)},
      {"shader", Str("VRM/MToon")},
      {"renderQueue", Int(2000)},
      {"floatProperties", Obj(floats)},
      {"vectorProperties", Obj(vectors)},
      {"textureProperties", Obj({{"_MainTex", Int(texture)}, {"_ShadeTexture", Int(texture)}})},
      {"keywordMap", Obj({{"MTOON_OUTLINE_WIDTH_WORLD", Bool(true)}})},
      {"tagMap", Obj({{"RenderType", Str("Opaque")}})},
  });
}

}  // namespace

std::vector<uint8_t> MakeSampleAvatar(const SampleAvatarOptions& options) {
  const int segments = std::clamp(options.ring_segments, 3, 512);
  const int rings = std::clamp(options.rings_per_bone, 1, 512);
  const int head_segments = std::clamp(options.head_segments, 6, 1024);
  const int texture_count = std::clamp(options.texture_count, 1, 8);
  const int texture_size = std::clamp(options.texture_size, 4, 4096);

  GltfWriter w;
  tinygltf::Model& m = w.model;

  // Nodes: "Root", then one per bone in HumanBone order, then the meshes.
  const std::vector<BoneDef> bones = Skeleton();
  std::array<V3, kHumanBoneCount> world{};
  std::array<int, kHumanBoneCount> node_of{};
  for (const BoneDef& b : bones) world[size_t(b.bone)] = b.pos;
  m.nodes.emplace_back();
  m.nodes[0].name = "Root";
  for (int i = 0; i < kHumanBoneCount; ++i) node_of[size_t(i)] = i + 1;
  m.nodes.resize(size_t(kHumanBoneCount) + 1);
  for (const BoneDef& b : bones) {
    tinygltf::Node& n = m.nodes[size_t(node_of[size_t(b.bone)])];
    n.name = Capitalised(HumanBoneName(b.bone));
    const V3 parent = b.parent < 0 ? V3{} : world[size_t(b.parent)];
    const V3 local = b.pos - parent;
    n.translation = {local.x, local.y, local.z};
    const int parent_node = b.parent < 0 ? 0 : node_of[size_t(b.parent)];
    m.nodes[size_t(parent_node)].children.push_back(node_of[size_t(b.bone)]);
  }

  // One skin over every bone; joint j is HumanBone j.
  tinygltf::Skin skin;
  skin.name = "Skeleton";
  skin.skeleton = node_of[size_t(HB::hips)];
  std::vector<float> ibm;
  for (int i = 0; i < kHumanBoneCount; ++i) {
    skin.joints.push_back(node_of[size_t(i)]);
    const V3 p = world[size_t(i)];
    const float mat[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -p.x, -p.y, -p.z, 1};
    ibm.insert(ibm.end(), mat, mat + 16);
  }
  skin.inverseBindMatrices =
      w.Accessor(ibm, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_MAT4, 16, 0, false);
  m.skins.push_back(skin);

  // Textures and images.
  for (int t = 0; t < texture_count; ++t) {
    const std::vector<uint8_t> png =
        EncodePng(TexturePixels(t, texture_size, options.texture_grain), texture_size);
    tinygltf::Image img;
    img.name = "Texture" + std::to_string(t);
    img.mimeType = "image/png";
    img.bufferView = w.View(png.data(), png.size(), 0);
    m.images.push_back(img);
    tinygltf::Texture tex;
    tex.source = t;
    tex.sampler = 0;
    m.textures.push_back(tex);
  }
  tinygltf::Sampler sampler;
  sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
  sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
  m.samplers.push_back(sampler);

  // Materials: skin, clothes, face, eyes, hair.
  struct MatDef {
    const char* name;
    std::array<float, 4> color;
    float outline;
  };
  const MatDef mats[] = {{"Skin", {1.0f, 0.86f, 0.78f, 1}, 0.08f},
                         {"Clothes", {0.35f, 0.4f, 0.75f, 1}, 0.12f},
                         {"Face", {1.0f, 0.88f, 0.8f, 1}, 0.05f},
                         {"Eye", {0.2f, 0.25f, 0.45f, 1}, 0.0f},
                         {"Hair", {0.45f, 0.25f, 0.6f, 1}, 0.1f}};
  Value::Array material_props;
  for (size_t i = 0; i < std::size(mats); ++i) {
    tinygltf::Material mat;
    mat.name = mats[i].name;
    mat.pbrMetallicRoughness.baseColorFactor = {mats[i].color[0], mats[i].color[1],
                                                mats[i].color[2], mats[i].color[3]};
    mat.pbrMetallicRoughness.metallicFactor = 0;
    mat.pbrMetallicRoughness.roughnessFactor = 0.9;
    const int texture = int(i) % texture_count;
    mat.pbrMetallicRoughness.baseColorTexture.index = texture;
    m.materials.push_back(mat);
    material_props.push_back(MToon(mats[i].name, mats[i].color, texture, mats[i].outline));
  }

  // Body: limb tubes, torso, and the two eyes.
  Geometry skin_geo, clothes_geo, eye_geo;
  auto J = [](HB b) { return uint16_t(b); };
  auto W = [&](HB b) { return world[size_t(b)]; };
  auto tube = [&](Geometry& g, HB from, HB to, float ra, float rb, int next) {
    Tube(g, W(from), W(to), ra, rb, J(from), next, segments, rings);
  };
  auto tip = [&](HB from, HB parent, float length) {
    return W(from) + Unit(W(from) - W(parent)) * length;
  };
  tube(clothes_geo, HB::hips, HB::spine, 0.13f, 0.12f, int(HB::spine));
  tube(clothes_geo, HB::spine, HB::chest, 0.12f, 0.125f, int(HB::chest));
  tube(clothes_geo, HB::chest, HB::upperChest, 0.125f, 0.13f, int(HB::upperChest));
  tube(clothes_geo, HB::upperChest, HB::neck, 0.13f, 0.08f, int(HB::neck));
  tube(skin_geo, HB::neck, HB::head, 0.045f, 0.045f, int(HB::head));
  for (int side = 0; side < 2; ++side) {
    const bool l = side == 0;
    auto pick = [&](HB a, HB b) { return l ? a : b; };
    tube(clothes_geo, pick(HB::leftShoulder, HB::rightShoulder),
         pick(HB::leftUpperArm, HB::rightUpperArm), 0.05f, 0.05f,
         int(pick(HB::leftUpperArm, HB::rightUpperArm)));
    tube(clothes_geo, pick(HB::leftUpperArm, HB::rightUpperArm),
         pick(HB::leftLowerArm, HB::rightLowerArm), 0.05f, 0.042f,
         int(pick(HB::leftLowerArm, HB::rightLowerArm)));
    tube(skin_geo, pick(HB::leftLowerArm, HB::rightLowerArm), pick(HB::leftHand, HB::rightHand),
         0.04f, 0.032f, int(pick(HB::leftHand, HB::rightHand)));
    const HB hand = pick(HB::leftHand, HB::rightHand);
    const HB middle = pick(HB::leftMiddleProximal, HB::rightMiddleProximal);
    tube(skin_geo, hand, middle, 0.03f, 0.028f, -1);
    const int first = int(l ? HB::leftThumbProximal : HB::rightThumbProximal);
    for (int f = 0; f < 5; ++f) {
      const HB p = HB(first + f * 3), im = HB(first + f * 3 + 1), d = HB(first + f * 3 + 2);
      const float r = f == 0 ? 0.01f : 0.008f;
      tube(skin_geo, p, im, r, r, int(im));
      tube(skin_geo, im, d, r, r * 0.9f, int(d));
      Tube(skin_geo, W(d), tip(d, im, 0.02f), r * 0.9f, r * 0.6f, J(d), -1, segments, rings);
    }
    const HB ul = pick(HB::leftUpperLeg, HB::rightUpperLeg),
             ll = pick(HB::leftLowerLeg, HB::rightLowerLeg);
    const HB ft = pick(HB::leftFoot, HB::rightFoot), to = pick(HB::leftToes, HB::rightToes);
    tube(clothes_geo, ul, ll, 0.075f, 0.06f, int(ll));
    tube(clothes_geo, ll, ft, 0.055f, 0.045f, int(ft));
    tube(skin_geo, ft, to, 0.045f, 0.04f, int(to));
    Tube(skin_geo, W(to), W(to) + V3{0, 0, -0.05f}, 0.04f, 0.03f, J(to), -1, segments, rings);
    const HB eye = pick(HB::leftEye, HB::rightEye);
    Sphere(eye_geo, W(eye), {0.014f, 0.014f, 0.014f}, std::max(6, head_segments / 3),
           std::max(4, head_segments / 6), J(eye), [](V3) { return true; });
  }
  tinygltf::Mesh body;
  body.name = "Body";
  body.primitives.push_back(w.Primitive(skin_geo, 0));
  body.primitives.push_back(w.Primitive(clothes_geo, 1));
  body.primitives.push_back(w.Primitive(eye_geo, 3));
  m.meshes.push_back(body);

  // Face: the head sphere with one morph target per group.
  const V3 head_center = W(HB::head) + V3{0, 0.1f, 0};
  const V3 head_radii = {0.095f, 0.11f, 0.1f};
  Geometry face_geo;
  Sphere(face_geo, head_center, head_radii, head_segments, head_segments / 2, J(HB::head),
         [](V3) { return true; });
  tinygltf::Mesh face;
  face.name = "Face";
  face.primitives.push_back(w.Primitive(face_geo, 2));
  Value::Array target_names;
  for (int k = 0; k < 18; ++k) {
    std::vector<float> delta(face_geo.positions.size());
    for (size_t v = 0; v < face_geo.count(); ++v) {
      const V3 p = face_geo.Pos(uint32_t(v)) - head_center;
      const V3 d = FaceDelta(k, Unit({p.x / head_radii.x, p.y / head_radii.y, p.z / head_radii.z}));
      delta[v * 3] = d.x;
      delta[v * 3 + 1] = d.y;
      delta[v * 3 + 2] = d.z;
    }
    face.primitives[0].targets.push_back(
        {{"POSITION", w.Accessor(delta, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3,
                                 TINYGLTF_TARGET_ARRAY_BUFFER, true)}});
    face.weights.push_back(0);
    target_names.push_back(Str(kSampleMorphNames[k]));
  }
  face.extras = Obj({{"targetNames", Arr(target_names)}});
  face.primitives[0].extras = Obj({{"targetNames", Arr(target_names)}});
  m.meshes.push_back(face);

  // Hair: a cap over the top and back of the head.
  Geometry hair_geo;
  Sphere(hair_geo, head_center + V3{0, 0.01f, 0.008f}, {0.105f, 0.12f, 0.11f}, head_segments,
         head_segments / 2, J(HB::head),
         [](V3 n) { return n.y > 0.25f || (n.z > 0.1f && n.y > -0.6f); });
  tinygltf::Mesh hair;
  hair.name = "Hair";
  hair.primitives.push_back(w.Primitive(hair_geo, 4));
  m.meshes.push_back(hair);

  const char* mesh_nodes[] = {"Body", "Face", "Hair"};
  std::vector<int> roots = {0};
  for (int i = 0; i < 3; ++i) {
    tinygltf::Node n;
    n.name = mesh_nodes[i];
    n.mesh = i;
    n.skin = 0;
    m.nodes.push_back(n);
    roots.push_back(int(m.nodes.size() - 1));
  }
  tinygltf::Scene scene;
  scene.name = "Scene";
  scene.nodes = roots;
  m.scenes.push_back(scene);
  m.defaultScene = 0;

  // The VRM 0.x extension.
  Value::Array human_bones;
  for (int i = 0; i < kHumanBoneCount; ++i) {
    human_bones.push_back(Obj({{"bone", Str(std::string(HumanBoneName(HumanBone(i))))},
                               {"node", Int(node_of[size_t(i)])},
                               {"useDefaultValues", Bool(true)}}));
  }
  Value::Array groups;
  for (int k = 1; k < 18; ++k) {
    const ExpressionPreset preset = ExpressionPreset(k);
    Value::Array values;
    if (preset == ExpressionPreset::angry) {
      values.push_back(Obj({{"materialName", Str("Face")},
                            {"propertyName", Str("_Color")},
                            {"targetValue", Vec4(1, 0.75f, 0.75f, 1)}}));
    }
    groups.push_back(
        Obj({{"name", Str(kSampleMorphNames[k])},
             {"presetName", Str(std::string(ExpressionPresetName(preset)))},
             {"binds", Arr({Obj({{"mesh", Int(1)}, {"index", Int(k)}, {"weight", Num(100)}})})},
             {"materialValues", Arr(values)},
             {"isBinary", Bool(false)}}));
  }
  groups.push_back(
      Obj({{"name", Str(kSampleMorphNames[0])},
           {"presetName", Str("unknown")},
           {"binds", Arr({Obj({{"mesh", Int(1)}, {"index", Int(0)}, {"weight", Num(100)}})})},
           {"materialValues", Arr({})},
           {"isBinary", Bool(true)}}));
  auto curve = [] {
    return Obj({{"curve", Arr({Num(0), Num(0), Num(0), Num(1), Num(1), Num(1), Num(1), Num(0)})},
                {"xRange", Num(90)},
                {"yRange", Num(10)}});
  };
  Value vrm = Obj({
      {"exporterVersion", Str("velto-make-avatar-0.1")},
      {"specVersion", Str("0.0")},
      {"meta", Obj({{"title", Str(options.title)},
                    {"version", Str("1.0")},
                    {"author", Str("velto")},
                    {"contactInformation", Str("")},
                    {"reference", Str("")},
                    {"texture", Int(0)},
                    {"allowedUserName", Str("Everyone")},
                    {"violentUssageName", Str("Disallow")},
                    {"sexualUssageName", Str("Disallow")},
                    {"commercialUssageName", Str("Allow")},
                    {"otherPermissionUrl", Str("")},
                    {"licenseName", Str("CC0")},
                    {"otherLicenseUrl", Str("")}})},
      {"humanoid", Obj({{"humanBones", Arr(human_bones)},
                        {"armStretch", Num(0.05)},
                        {"legStretch", Num(0.05)},
                        {"upperArmTwist", Num(0.5)},
                        {"lowerArmTwist", Num(0.5)},
                        {"upperLegTwist", Num(0.5)},
                        {"lowerLegTwist", Num(0.5)},
                        {"feetSpacing", Num(0)},
                        {"hasTranslationDoF", Bool(false)}})},
      {"firstPerson",
       Obj({{"firstPersonBone", Int(node_of[size_t(HB::head)])},
            {"firstPersonBoneOffset", Obj({{"x", Num(0)}, {"y", Num(0.06)}, {"z", Num(0)}})},
            {"meshAnnotations",
             Arr({Obj({{"mesh", Int(0)}, {"firstPersonFlag", Str("Auto")}}),
                  Obj({{"mesh", Int(1)}, {"firstPersonFlag", Str("ThirdPersonOnly")}}),
                  Obj({{"mesh", Int(2)}, {"firstPersonFlag", Str("ThirdPersonOnly")}})})},
            {"lookAtTypeName", Str("Bone")},
            {"lookAtHorizontalInner", curve()},
            {"lookAtHorizontalOuter", curve()},
            {"lookAtVerticalDown", curve()},
            {"lookAtVerticalUp", curve()}})},
      {"blendShapeMaster", Obj({{"blendShapeGroups", Arr(groups)}})},
      {"secondaryAnimation", Obj({{"boneGroups", Arr({})}, {"colliderGroups", Arr({})}})},
      {"materialProperties", Arr(material_props)},
  });
  m.extensionsUsed.push_back("VRM");
  m.extensions["VRM"] = vrm;

  m.buffers[0].data.resize((m.buffers[0].data.size() + 3) / 4 * 4, 0);
  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  if (!writer.WriteGltfSceneToStream(&m, out, false, true)) {
    throw Error("sample avatar: the glTF writer failed");
  }
  const std::string bytes = out.str();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace velto::testing
