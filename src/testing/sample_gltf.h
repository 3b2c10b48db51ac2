// The glTF writing the sample avatar's writers share (VRM 0.x in
// sample_avatar.cpp, VRM 1.0 in sample_avatar_vrm1.cpp): buffers, accessors,
// sparse morph targets, primitives, textures, and the file's bytes.
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/color_space.h"
#include "testing/sample_avatar_model.h"

namespace velto::testing::sample {

std::vector<uint8_t> EncodePng(const std::vector<uint8_t>& rgba, int size);

using tinygltf::Value;
inline Value Str(const std::string& s) { return Value(s); }
inline Value Num(double d) { return Value(d); }
inline Value Int(int i) { return Value(i); }
inline Value Bool(bool b) { return Value(b); }
inline Value Obj(Value::Object o) { return Value(std::move(o)); }
inline Value Arr(Value::Array a) { return Value(std::move(a)); }
inline Value Vec4(float a, float b, float c, float d) {
  return Arr({Num(a), Num(b), Num(c), Num(d)});
}
inline Value Vec3(float a, float b, float c) { return Arr({Num(a), Num(b), Num(c)}); }
// The model's colours are sRGB (as VRM 0.x keeps them); glTF's factors and
// VRM 1.0's are linear: these write them so.
inline Value LinearVec3(float r, float g, float b) {
  return Vec3(SrgbToLinear(r), SrgbToLinear(g), SrgbToLinear(b));
}
inline Value LinearVec4(float r, float g, float b, float a) {
  return Vec4(SrgbToLinear(r), SrgbToLinear(g), SrgbToLinear(b), a);
}

// "leftUpperArm" -> "LeftUpperArm".
std::string Capitalised(std::string_view name);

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
  static void MinMax(tinygltf::Accessor& a, const std::vector<T>& data, size_t components) {
    a.minValues.assign(components, 1e30);
    a.maxValues.assign(components, -1e30);
    for (size_t i = 0; i < data.size(); ++i) {
      const size_t c = i % components;
      a.minValues[c] = std::min(a.minValues[c], double(data[i]));
      a.maxValues[c] = std::max(a.maxValues[c], double(data[i]));
    }
  }

  template <typename T>
  int Accessor(const std::vector<T>& data, int component_type, int type, int components, int target,
               bool min_max) {
    tinygltf::Accessor a;
    a.bufferView = View(data.data(), data.size() * sizeof(T), target);
    a.componentType = component_type;
    a.type = type;
    a.count = data.size() / size_t(components);
    if (min_max) MinMax(a, data, size_t(components));
    model.accessors.push_back(a);
    return int(model.accessors.size() - 1);
  }

  // The morph targets' position deltas. A target stores only the vertices
  // it moves (a sparse accessor over zeros), all targets of a primitive in
  // one pair of buffer views; targets that move nothing share one accessor
  // of zeros with no data at all.
  void Targets(tinygltf::Primitive& p, const std::vector<std::vector<float>>& morphs,
               size_t vertices) {
    const bool short_indices = vertices <= 65536;
    std::vector<uint8_t> index_bytes;
    std::vector<float> values;
    struct Pending {
      size_t target, accessor, index_offset, value_offset;
    };
    std::vector<Pending> pending;
    int still = -1;
    for (size_t t = 0; t < morphs.size(); ++t) {
      const std::vector<float>& delta = morphs[t];
      tinygltf::Accessor a;
      a.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
      a.type = TINYGLTF_TYPE_VEC3;
      a.count = vertices;
      std::vector<float> moved_values;
      std::vector<uint32_t> moved;
      for (size_t v = 0; v < vertices && !delta.empty(); ++v) {
        const float* d = &delta[v * 3];
        if (d[0] == 0 && d[1] == 0 && d[2] == 0) continue;
        moved.push_back(uint32_t(v));
        moved_values.insert(moved_values.end(), d, d + 3);
      }
      if (moved.empty()) {
        if (still < 0) {
          a.minValues = a.maxValues = {0, 0, 0};
          model.accessors.push_back(a);
          still = int(model.accessors.size() - 1);
        }
        p.targets.push_back({{"POSITION", still}});
        continue;
      }
      std::vector<float> bounds = moved_values;
      if (moved.size() < vertices) bounds.insert(bounds.end(), {0, 0, 0});
      MinMax(a, bounds, 3);
      a.sparse.isSparse = true;
      a.sparse.count = int(moved.size());
      a.sparse.indices.componentType = short_indices ? TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT
                                                     : TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
      pending.push_back({t, model.accessors.size(), index_bytes.size(), values.size() * 4});
      for (uint32_t i : moved) {
        const size_t at = index_bytes.size();
        index_bytes.resize(at + (short_indices ? 2 : 4));
        if (short_indices) {
          const uint16_t small = uint16_t(i);
          std::memcpy(&index_bytes[at], &small, 2);
        } else {
          std::memcpy(&index_bytes[at], &i, 4);
        }
      }
      while (index_bytes.size() % 4 != 0) index_bytes.push_back(0);
      values.insert(values.end(), moved_values.begin(), moved_values.end());
      model.accessors.push_back(a);
      p.targets.push_back({{"POSITION", int(model.accessors.size() - 1)}});
    }
    if (pending.empty()) return;
    const int index_view = View(index_bytes.data(), index_bytes.size(), 0);
    const int value_view = View(values.data(), values.size() * 4, 0);
    for (const Pending& q : pending) {
      tinygltf::Accessor& a = model.accessors[q.accessor];
      a.sparse.indices.bufferView = index_view;
      a.sparse.indices.byteOffset = int(q.index_offset);
      a.sparse.values.bufferView = value_view;
      a.sparse.values.byteOffset = int(q.value_offset);
    }
  }

  tinygltf::Primitive Primitive(const sample::Primitive& prim) {
    const sample::Geometry& g = prim.geometry;
    const size_t n = g.count();
    tinygltf::Primitive p;
    p.mode = TINYGLTF_MODE_TRIANGLES;
    p.material = prim.material;
    p.attributes["POSITION"] = Accessor(g.positions, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                        TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER, true);
    p.attributes["NORMAL"] = Accessor(g.normals, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3,
                                      3, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.attributes["TEXCOORD_0"] = Accessor(g.uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2,
                                          2, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    // Joints and weights in bytes: 55 joints fit, and weights in 255ths
    // summing to exactly 255 are as normalised as glTF asks.
    std::vector<uint8_t> joints(g.joints.begin(), g.joints.end());
    std::vector<uint8_t> weights(n * 4, 0);
    for (size_t v = 0; v < n; ++v) {
      int left = 255;
      for (size_t k = 1; k < 4; ++k) {
        const int w = int(std::lround(g.weights[v * 4 + k] * 255));
        weights[v * 4 + k] = uint8_t(w);
        left -= w;
      }
      weights[v * 4] = uint8_t(left);
    }
    p.attributes["JOINTS_0"] = Accessor(joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                                        TINYGLTF_TYPE_VEC4, 4, TINYGLTF_TARGET_ARRAY_BUFFER, false);
    p.attributes["WEIGHTS_0"] =
        Accessor(weights, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4, 4,
                 TINYGLTF_TARGET_ARRAY_BUFFER, false);
    model.accessors[size_t(p.attributes["WEIGHTS_0"])].normalized = true;
    if (n <= 65536) {
      const std::vector<uint16_t> small(g.indices.begin(), g.indices.end());
      p.indices = Accessor(small, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_SCALAR, 1,
                           TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, false);
    } else {
      p.indices = Accessor(g.indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, 1,
                           TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER, false);
    }
    Targets(p, prim.morphs, n);
    return p;
  }
};

// The model's meshes (morph target names in extras), then its textures
// with one shared sampler.
void AddMeshes(GltfWriter& w, const SampleAvatarModel& model);
void AddTextures(GltfWriter& w, const SampleAvatarModel& model);
// The glTF material under a sample material: its colours, texture and
// sidedness (the MToon extension is the writer's).
tinygltf::Material PbrMaterial(const Material& mat);
// One root node per mesh, skinned to skin 0, and the scene of them after
// the root node 0; returns the mesh nodes.
std::vector<int> AddMeshNodesAndScene(GltfWriter& w, const SampleAvatarModel& model);
// The glTF binary of the writer's model. Throws velto::Error.
std::vector<uint8_t> WriteGlb(GltfWriter& w);

}  // namespace velto::testing::sample
