// Helpers shared by the importer tests: the sample avatar's bytes, and a
// raw tinygltf round trip to make variants of it.
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "testing/sample_avatar.h"

namespace velto::test {

inline const std::vector<uint8_t>& SampleBytes() {
  static const std::vector<uint8_t> bytes = testing::MakeSampleAvatar();
  return bytes;
}

inline bool KeepBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                      const unsigned char* bytes, int size, void*) {
  image->image.assign(bytes, bytes + size);
  image->as_is = true;
  return true;
}

// The file as tinygltf reads it, without velto's conversion.
inline tinygltf::Model LoadRaw(const std::vector<uint8_t>& bytes) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(&KeepBytes, nullptr);
  tinygltf::Model model;
  std::string err, warn;
  if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                   static_cast<unsigned int>(bytes.size()))) {
    throw std::runtime_error("tinygltf: " + err);
  }
  return model;
}

inline std::vector<uint8_t> WriteGlb(const tinygltf::Model& model) {
  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  if (!writer.WriteGltfSceneToStream(&model, out, false, true)) {
    throw std::runtime_error("tinygltf could not write the model");
  }
  const std::string s = out.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A glTF binary with its JSON chunk's text edited, the chunks packed again.
inline std::vector<uint8_t> WithEditedJson(const std::vector<uint8_t>& glb,
                                           const std::function<void(std::string&)>& edit) {
  const auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, glb.data() + at, 4);
    return size_t(v);
  };
  const size_t json_length = u32(12);
  std::string json(glb.begin() + 20, glb.begin() + 20 + std::ptrdiff_t(json_length));
  edit(json);
  while (json.size() % 4 != 0) json.push_back(' ');
  const size_t rest = glb.size() - 20 - json_length;
  std::vector<uint8_t> b(20 + json.size() + rest);
  std::memcpy(b.data(), glb.data(), 20);
  std::memcpy(b.data() + 20, json.data(), json.size());
  std::memcpy(b.data() + 20 + json.size(), glb.data() + 20 + json_length, rest);
  const uint32_t total = uint32_t(b.size()), length = uint32_t(json.size());
  std::memcpy(b.data() + 8, &total, 4);
  std::memcpy(b.data() + 12, &length, 4);
  return b;
}

inline tinygltf::Value::Object ObjectOf(const tinygltf::Value& v) {
  return v.IsObject() ? v.Get<tinygltf::Value::Object>() : tinygltf::Value::Object{};
}
inline tinygltf::Value::Array ArrayOf(const tinygltf::Value& v) {
  return v.IsArray() ? v.Get<tinygltf::Value::Array>() : tinygltf::Value::Array{};
}

// An accessor's numbers read by hand from the buffer, as the file holds them
// (no change of frame): any component type, sparse values substituted.
inline std::vector<double> RawElements(const tinygltf::Model& m, int accessor) {
  const tinygltf::Accessor& a = m.accessors.at(size_t(accessor));
  const int components = tinygltf::GetNumComponentsInType(static_cast<uint32_t>(a.type));
  const int size = tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.componentType));
  auto read = [&](const unsigned char* p, int type) -> double {
    switch (type) {
      case TINYGLTF_COMPONENT_TYPE_FLOAT: {
        float f;
        std::memcpy(&f, p, 4);
        return f;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
        uint32_t u;
        std::memcpy(&u, p, 4);
        return u;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
        uint16_t u;
        std::memcpy(&u, p, 2);
        return u;
      }
      case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return *p;
      default:
        throw std::runtime_error("component type not read here");
    }
  };
  std::vector<double> out(a.count * size_t(components), 0.0);
  auto at = [&](int view, size_t offset) {
    const tinygltf::BufferView& v = m.bufferViews.at(size_t(view));
    return m.buffers.at(size_t(v.buffer)).data.data() + v.byteOffset + offset;
  };
  if (a.bufferView >= 0) {
    const size_t stride = size_t(components * size);
    for (size_t e = 0; e < a.count; ++e) {
      for (int c = 0; c < components; ++c) {
        out[e * size_t(components) + size_t(c)] =
            read(at(a.bufferView, a.byteOffset + e * stride + size_t(c * size)), a.componentType);
      }
    }
  }
  if (a.sparse.isSparse) {
    const int isize =
        tinygltf::GetComponentSizeInBytes(static_cast<uint32_t>(a.sparse.indices.componentType));
    for (int k = 0; k < a.sparse.count; ++k) {
      const size_t e = size_t(read(
          at(a.sparse.indices.bufferView, size_t(a.sparse.indices.byteOffset) + size_t(k * isize)),
          a.sparse.indices.componentType));
      for (int c = 0; c < components; ++c) {
        out[e * size_t(components) + size_t(c)] =
            read(at(a.sparse.values.bufferView,
                    size_t(a.sparse.values.byteOffset) + size_t((k * components + c) * size)),
                 a.componentType);
      }
    }
  }
  return out;
}

inline int NodeIndex(const tinygltf::Model& m, const std::string& name) {
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    if (m.nodes[i].name == name) return int(i);
  }
  throw std::runtime_error("no node " + name);
}

}  // namespace velto::test
