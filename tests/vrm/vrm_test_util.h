// Helpers shared by the importer tests: the sample avatar's bytes, and a
// raw tinygltf round trip to make variants of it.
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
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

inline tinygltf::Value::Object ObjectOf(const tinygltf::Value& v) {
  return v.IsObject() ? v.Get<tinygltf::Value::Object>() : tinygltf::Value::Object{};
}
inline tinygltf::Value::Array ArrayOf(const tinygltf::Value& v) {
  return v.IsArray() ? v.Get<tinygltf::Value::Array>() : tinygltf::Value::Array{};
}

inline int NodeIndex(const tinygltf::Model& m, const std::string& name) {
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    if (m.nodes[i].name == name) return int(i);
  }
  throw std::runtime_error("no node " + name);
}

}  // namespace velto::test
