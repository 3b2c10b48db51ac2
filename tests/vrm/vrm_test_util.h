// Helpers shared by the importer tests: the sample avatar's bytes, and a
// raw tinygltf round trip to make variants of it.
#pragma once

#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/vrm/vrm_internal.h"
#include "testing/sample_avatar.h"

namespace velto::test {

// Built on the first call and kept until the process ends, so all callers share one copy. It comes
// back const: a test that wants a variant copies the vector and edits the copy.
inline const std::vector<uint8_t>& SampleBytes() {
  static const std::vector<uint8_t> bytes = testing::MakeSampleAvatar();
  return bytes;
}

// Takes the place of tinygltf's decoding image loader: the bytes are stored still encoded, so
// width, height and component count are not filled in here. It returns true whatever the bytes
// are, so an image that would not decode does not make the load fail.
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
  // The parser takes a 32-bit length, hence the cast. Warnings are collected but dropped; only a
  // failed parse counts.
  if (!loader.LoadBinaryFromMemory(&model, &err, &warn, bytes.data(),
                                   static_cast<unsigned int>(bytes.size()))) {
    // A throw and not an EXPECT, so no caller goes on with a half-read model; gtest reports it as
    // a failure of the running test.
    throw std::runtime_error("tinygltf: " + err);
  }
  return model;
}

// The glTF core velto reads from its own parse, beside tinygltf's reading of
// the same file: equal in all that velto reads. What velto does not read
// (animations, cameras, lights, material parameter maps, view targets set
// from use) or keeps in the file (buffer and image bytes) is put aside.
inline void ExpectSameCore(const std::vector<uint8_t>& bytes, const std::string& what) {
  tinygltf::Model theirs = LoadRaw(bytes);
  tinygltf::Model ours;
  // One call fills ours and returns the buffer lengths beside it in pre, which the loop over the
  // buffers needs.
  const vrm_detail::Prepass pre =
      vrm_detail::CheckGlbAndJson(bytes.data(), bytes.size(), {}, &ours);
  // The loops below index both models by ours' counts, so unequal counts must end the check here.
  // ADD_FAILURE does not leave the function by itself.
  if (ours.buffers.size() != theirs.buffers.size() || ours.images.size() != theirs.images.size()) {
    ADD_FAILURE() << what << ": buffers or images differ in number";
    return;
  }
  for (size_t i = 0; i < ours.buffers.size(); ++i) {
    // The length is compared first and the bytes are then taken over from theirs, so the
    // comparison of the whole models at the end cannot differ by buffer data.
    EXPECT_EQ(pre.buffer_lengths[i], theirs.buffers[i].data.size()) << what;
    ours.buffers[i].data = theirs.buffers[i].data;
  }
  // Image bytes are copied without a check; the images' other fields are still compared below.
  for (size_t i = 0; i < ours.images.size(); ++i) ours.images[i].image = theirs.images[i].image;
  for (auto* m : {&ours, &theirs}) {
    for (tinygltf::BufferView& v : m->bufferViews) v.target = 0;
    for (tinygltf::Material& mat : m->materials) {
      mat.values.clear();
      mat.additionalValues.clear();
    }
  }
  // Cleared in theirs only. If velto's parse began to fill one of these lists, the whole-model
  // comparison at the end would fail.
  theirs.animations.clear();
  theirs.cameras.clear();
  theirs.lights.clear();
  // Fatal, as the loop indexes both lists. It leaves this function only: the calling test runs on.
  ASSERT_EQ(ours.accessors.size(), theirs.accessors.size()) << what;
  for (size_t i = 0; i < ours.accessors.size(); ++i) {
    const auto& a = ours.accessors[i].sparse;
    const auto& b = theirs.accessors[i].sparse;
    // The sparse block's other fields are unset when it is absent.
    EXPECT_TRUE(a.isSparse == b.isSparse && (!a.isSparse || a.count == b.count) &&
                (!a.isSparse || (a.indices.bufferView == b.indices.bufferView &&
                                 a.indices.byteOffset == b.indices.byteOffset &&
                                 a.indices.componentType == b.indices.componentType &&
                                 a.values.bufferView == b.values.bufferView &&
                                 a.values.byteOffset == b.values.byteOffset)))
        << what << ": accessors[" << i << "].sparse";
  }
  // The parts are compared one by one so that a failure names its part. The last line compares
  // everything again, so a difference in a named part is reported twice, and "the rest" alone
  // points to a part not named here, such as skins or scenes.
  EXPECT_TRUE(ours.asset == theirs.asset) << what << ": asset";
  EXPECT_TRUE(ours.accessors == theirs.accessors) << what << ": accessors";
  EXPECT_TRUE(ours.bufferViews == theirs.bufferViews) << what << ": bufferViews";
  EXPECT_TRUE(ours.meshes == theirs.meshes) << what << ": meshes";
  EXPECT_TRUE(ours.nodes == theirs.nodes) << what << ": nodes";
  EXPECT_TRUE(ours.materials == theirs.materials) << what << ": materials";
  EXPECT_TRUE(ours.images == theirs.images) << what << ": images";
  EXPECT_TRUE(ours.extensions == theirs.extensions) << what << ": extensions";
  EXPECT_TRUE(ours == theirs) << what << ": the rest";
}

inline std::vector<uint8_t> WriteGlb(const tinygltf::Model& model) {
  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  // The two flags are no pretty printing and binary output, so the stream receives a GLB and not
  // JSON text.
  if (!writer.WriteGltfSceneToStream(&model, out, false, true)) {
    throw std::runtime_error("tinygltf could not write the model");
  }
  const std::string s = out.str();
  return std::vector<uint8_t>(s.begin(), s.end());
}

// A glTF binary with its JSON chunk's text edited, the chunks packed again.
inline std::vector<uint8_t> WithEditedJson(const std::vector<uint8_t>& glb,
                                           const std::function<void(std::string&)>& edit) {
  // Copied with memcpy because the offset need not be aligned for a uint32_t. GLB integers are
  // little-endian and are read here in the host's order.
  const auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, glb.data() + at, 4);
    return size_t(v);
  };
  // A GLB starts with a 12-byte header; the JSON chunk's length is at 12, its type at 16 and its
  // text at 20. The length is used as found, so glb must be a whole file.
  const size_t json_length = u32(12);
  std::string json(glb.begin() + 20, glb.begin() + 20 + std::ptrdiff_t(json_length));
  // The text still ends in the old chunk's padding, if it had any. The edit may change its length;
  // spaces then bring it to a multiple of 4, as GLB chunks require.
  edit(json);
  while (json.size() % 4 != 0) json.push_back(' ');
  // All that follows the JSON chunk moves as one block, its own chunk headers included. With 1000
  // bytes and a JSON chunk of 400, rest is 580; an edit to 405 is padded to 408 and the new file
  // has 20 + 408 + 580 = 1008 bytes.
  const size_t rest = glb.size() - 20 - json_length;
  std::vector<uint8_t> b(20 + json.size() + rest);
  std::memcpy(b.data(), glb.data(), 20);
  std::memcpy(b.data() + 20, json.data(), json.size());
  std::memcpy(b.data() + 20 + json.size(), glb.data() + 20 + json_length, rest);
  const uint32_t total = uint32_t(b.size()), length = uint32_t(json.size());
  // The first 20 bytes came from the old file, so only the total length at 8 and the JSON length
  // at 12 need new values; magic, version and chunk type stay.
  std::memcpy(b.data() + 8, &total, 4);
  std::memcpy(b.data() + 12, &length, 4);
  return b;
}

// A value of another type, or the null value a missing key gives, becomes an empty object, so
// callers can loop without asking first. The result is a copy: changing it leaves v as it was.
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
  // A double holds each of these types exactly. Normalized integers are not scaled: a byte of 255
  // reads as 255. Types without a case, the signed ones among them, throw.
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
  // An accessor without a buffer view stands for zeros in glTF, so the zeros serve as the base for
  // sparse values.
  std::vector<double> out(a.count * size_t(components), 0.0);
  auto at = [&](int view, size_t offset) {
    const tinygltf::BufferView& v = m.bufferViews.at(size_t(view));
    return m.buffers.at(size_t(v.buffer)).data.data() + v.byteOffset + offset;
  };
  if (a.bufferView >= 0) {
    // Elements are taken as tightly packed; the view's byteStride is not consulted. For float VEC3
    // the stride is 12, and component 1 of element 2 is at byte 2 * 12 + 4 = 28.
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
    // The k-th index names the element that the k-th value tuple replaces. With float VEC3 and
    // indices 4 and 7, component 2 of tuple 1 is at byte (1 * 3 + 2) * 4 = 20 and goes to out[7 *
    // 3 + 2], which is out[23].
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

// The first node of that name wins if there are several. An unknown name throws, so the result can
// be used as an index without a check.
inline int NodeIndex(const tinygltf::Model& m, const std::string& name) {
  for (size_t i = 0; i < m.nodes.size(); ++i) {
    if (m.nodes[i].name == name) return int(i);
  }
  throw std::runtime_error("no node " + name);
}

}  // namespace velto::test
