/*
 * Turns the sample avatar's model into tinygltf objects inside a shared GltfWriter, then into GLB
 * bytes. Objects refer to each other by index, so the order in which they are pushed is what links
 * them: mesh i, image i and texture i match entry i of the model's lists only if those arrays
 * start empty. WriteGlb comes last, as it serialises whatever the writer holds by then.
 */
#include "testing/sample_gltf.h"

#include <spng.h>

#include <cctype>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "platform/base/error.h"

namespace velto::testing::sample {

// `rgba` must hold size * size * 4 bytes, since SPNG_FMT_PNG takes the pixels in the header's own
// layout, here 8-bit RGBA.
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
  // The buffer now belongs to the caller, not to the context, hence the copy and the free below.
  void* png = spng_get_png_buffer(ctx.get(), &length, &err);
  if (png == nullptr || err != 0) throw Error("sample avatar: PNG encoding gave no data");
  std::vector<uint8_t> out(static_cast<uint8_t*>(png), static_cast<uint8_t*>(png) + length);
  std::free(png);
  return out;
}

std::string Capitalised(std::string_view name) {
  std::string s(name);
  // The cast matters because toupper is undefined for negative char values.
  if (!s.empty()) s[0] = char(std::toupper(static_cast<unsigned char>(s[0])));
  return s;
}

void AddMeshes(GltfWriter& w, const SampleAvatarModel& model) {
  tinygltf::Model& m = w.model;
  for (const Mesh& mesh : model.meshes) {
    tinygltf::Mesh out;
    out.name = mesh.name;
    for (const Primitive& p : mesh.primitives) out.primitives.push_back(w.Primitive(p));
    // glTF has no field for morph target names, so they go into extras, on the mesh and again on
    // its first primitive. A mesh with morphs therefore needs at least one primitive. The weights
    // start at 0, one per name.
    if (!mesh.morph_names.empty()) {
      Value::Array names;
      for (const std::string& n : mesh.morph_names) names.push_back(Str(n));
      out.weights.assign(mesh.morph_names.size(), 0);
      out.extras = Obj({{"targetNames", Arr(names)}});
      out.primitives[0].extras = Obj({{"targetNames", Arr(names)}});
    }
    m.meshes.push_back(out);
  }
}

void AddTextures(GltfWriter& w, const SampleAvatarModel& model) {
  tinygltf::Model& m = w.model;
  for (size_t t = 0; t < model.textures.size(); ++t) {
    const Texture& tex = model.textures[t];
    const std::vector<uint8_t> png = EncodePng(tex.rgba, tex.size);
    tinygltf::Image img;
    img.name = tex.name;
    img.mimeType = "image/png";
    img.bufferView = w.View(png.data(), png.size(), 0);
    m.images.push_back(img);
    tinygltf::Texture gt;
    gt.source = int(t);
    // Index of the one sampler pushed after the loop, which all these textures share.
    gt.sampler = 0;
    m.textures.push_back(gt);
  }
  tinygltf::Sampler sampler;
  sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
  sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
  m.samplers.push_back(sampler);
}

tinygltf::Material PbrMaterial(const Material& mat) {
  tinygltf::Material gm;
  gm.name = mat.name;
  // Linear, as glTF's factors are.
  gm.pbrMetallicRoughness.baseColorFactor = {SrgbToLinear(mat.color[0]), SrgbToLinear(mat.color[1]),
                                             SrgbToLinear(mat.color[2]), mat.color[3]};
  // Set explicitly because glTF's default is 1, fully metallic.
  gm.pbrMetallicRoughness.metallicFactor = 0;
  gm.pbrMetallicRoughness.roughnessFactor = 0.9;
  gm.pbrMetallicRoughness.baseColorTexture.index = mat.texture;
  gm.doubleSided = mat.double_sided;
  if (mat.emission[0] > 0 || mat.emission[1] > 0 || mat.emission[2] > 0) {
    gm.emissiveFactor = {SrgbToLinear(mat.emission[0]), SrgbToLinear(mat.emission[1]),
                         SrgbToLinear(mat.emission[2])};
  }
  return gm;
}

// Returns the new nodes' indices. Node 0 must exist beforehand, or the first mesh node would take
// its place and be listed twice in the scene. With 60 nodes present and 3 meshes, the result is
// 60, 61, 62 and the scene's roots are 0, 60, 61, 62.
std::vector<int> AddMeshNodesAndScene(GltfWriter& w, const SampleAvatarModel& model) {
  tinygltf::Model& m = w.model;
  std::vector<int> mesh_nodes;
  for (size_t i = 0; i < model.meshes.size(); ++i) {
    tinygltf::Node n;
    n.name = model.meshes[i].name;
    n.mesh = int(i);
    n.skin = 0;
    m.nodes.push_back(n);
    mesh_nodes.push_back(int(m.nodes.size() - 1));
  }
  tinygltf::Scene scene;
  scene.name = "Scene";
  scene.nodes = {0};
  scene.nodes.insert(scene.nodes.end(), mesh_nodes.begin(), mesh_nodes.end());
  m.scenes.push_back(scene);
  m.defaultScene = 0;
  return mesh_nodes;
}

std::vector<uint8_t> WriteGlb(GltfWriter& w) {
  tinygltf::Model& m = w.model;
  // Pads the binary data with zeros to a multiple of 4, as GLB chunks require: 13 bytes become 16,
  // while 12 stay 12.
  m.buffers[0].data.resize((m.buffers[0].data.size() + 3) / 4 * 4, 0);
  tinygltf::TinyGLTF writer;
  std::ostringstream out;
  if (!writer.WriteGltfSceneToStream(&m, out, false, true)) {
    throw Error("sample avatar: the glTF writer failed");
  }
  const std::string bytes = out.str();
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace velto::testing::sample
