/*
 * Turns a VRM document into scene objects and shared assets, and wraps that step in a loader that
 * starts from a file. Builder makes textures, materials and meshes first, then nodes, then the
 * renderers that join them, and last the components on the root. The stages meet through lists
 * that mostly keep the document's order, so a glTF index finds its object directly. If a stage
 * throws, the root is destroyed and the error goes on to the caller. ImportVrm leaves its document
 * as it was; VrmImporter loads once and uses its document up.
 */
#include "platform/vrm/vrm_import.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>

#include "math/matrix.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/anim/look_at.h"
#include "platform/base/color_space.h"
#include "platform/base/error.h"
#include "platform/base/files.h"
#include "platform/base/log.h"
#include "platform/base/memory.h"
#include "platform/vrm/vrm_internal.h"
#include "platform/vrm/vrm_secondary.h"

namespace velto {

namespace {

// A linear colour as the sRGB names hold it (material.h).
Vector4 Encoded(float r, float g, float b, float a) {
  // Only the colour channels are encoded; alpha is passed as it is.
  return {LinearToSrgb(r), LinearToSrgb(g), LinearToSrgb(b), a};
}

std::string Idx(const char* what, size_t i) {
  return std::string(what) + "[" + std::to_string(i) + "]";
}

// Refuses negative indices too, so callers must deal with an index that may be absent before they
// come here.
void CheckIndex(int index, size_t count, const std::string& what) {
  if (index < 0 || size_t(index) >= count) {
    throw Error(what + ": index " + std::to_string(index) + " out of range (" +
                std::to_string(count) + ")");
  }
}

struct Parts {
  Ref<GameObject> root;
  std::vector<Ref<GameObject>> nodes;
  std::vector<Ref<Renderer>> renderers;
};

// Everything one import makes, so a failure can take it all back.
class Builder {
 public:
  // With `consume` (the document imported, the same object), pixels and
  // vertex data move into the scene's assets and the document keeps none.
  Builder(const VrmDocument& doc, Scene& scene, const VrmImportOptions& options,
          VrmDocument* consume = nullptr)
      : doc_(doc), scene_(scene), options_(options), consume_(consume) {}

  // The order is fixed by what each stage reads: Materials needs images_, Renderers needs
  // materials_, meshes_ and nodes_, and Expressions needs renderers_ as well. The root comes first
  // so that Abandon has it when a later stage throws.
  Parts Build() {
    Parts out;
    root_ = scene_.CreateObject(doc_.meta.title.empty() ? "VRM" : doc_.meta.title);
    out.root = root_;
    Textures();
    Materials();
    Meshes();
    Nodes(out);
    Renderers(out);
    Humanoid();
    Expressions();
    LookAtOf();
    vrm_detail::AddSecondaryMotion(doc_, *root_, nodes_);
    // Reached only when every stage has succeeded, so a failed import passes none of its assets
    // on.
    for (const auto& a : made_) KeepResident(a);
    return out;
  }

  // root_ is still null when creating it was what failed. Nodes are put below the root as they are
  // made, so the root is the one object to destroy.
  void Abandon() {
    if (root_) {
      root_->SetActive(false);
      scene_.Destroy(root_);
    }
  }

 private:
  struct RendererInfo {
    Renderer* renderer;
    int mesh;
    int node;
  };

  // Makes one Texture per image, not per glTF texture. If textures 0 and 2 both name image 1, the
  // first fills images_[1] and the second finds it and moves on. An image that no texture names
  // stays null.
  void Textures() {
    images_.resize(doc_.images.size());
    for (size_t t = 0; t < doc_.textures.size(); ++t) {
      const VrmTexture& vt = doc_.textures[t];
      if (vt.image < 0) continue;
      CheckIndex(vt.image, doc_.images.size(), Idx("textures", t) + ".source");
      auto& tex = images_[size_t(vt.image)];
      if (tex) continue;
      const VrmImage& img = doc_.images[size_t(vt.image)];
      Image pixels;
      // Empty rgba means the picture is not decoded yet, as may be the case in a document given to
      // ImportVrm; LoadSync runs DecodeImages first.
      if (img.rgba.empty()) {
        pixels = DecodeImage(img.encoded.data(), img.encoded.size());
      } else if (consume_ != nullptr) {
        pixels.width = img.width;
        pixels.height = img.height;
        pixels.rgba = std::move(consume_->images[size_t(vt.image)].rgba);
      } else {
        pixels.width = img.width;
        pixels.height = img.height;
        pixels.rgba = img.rgba;
      }
      tex = std::make_shared<Texture>(std::move(pixels));
      tex->name = img.name.empty() ? vt.name : img.name;
      tex->magFilter = vt.mag_filter;
      tex->minFilter = vt.min_filter;
      tex->wrapS = vt.wrap_s;
      tex->wrapT = vt.wrap_t;
      made_.push_back(tex);
    }
  }

  // Null stands for no texture and for a texture without an image. The image index is not checked
  // again: Textures has gone over all glTF textures and thrown on a bad one.
  std::shared_ptr<Texture> TextureOf(int texture, const std::string& what) {
    if (texture < 0) return nullptr;
    CheckIndex(texture, doc_.textures.size(), what);
    const int image = doc_.textures[size_t(texture)].image;
    return image < 0 ? nullptr : images_[size_t(image)];
  }

  // A glTF textureInfo into a slot: the texture, that glTF texture's own
  // sampler (an image shared by several glTF textures has one Texture) and
  // the transform.
  void FillSlot(TextureSlot& slot, const VrmTextureRef& ref, const std::string& what) {
    slot.texture = TextureOf(ref.texture, what);
    // Without a texture the slot's sampler and transform stay as they were, whatever the reference
    // says.
    if (!slot.texture) return;
    const VrmTexture& vt = doc_.textures[size_t(ref.texture)];
    slot.sampler = TextureSampler{vt.mag_filter, vt.min_filter, vt.wrap_s, vt.wrap_t};
    slot.transform.offset = {ref.offset[0], ref.offset[1]};
    slot.transform.rotation = ref.rotation;
    slot.transform.scale = {ref.scale[0], ref.scale[1]};
    slot.transform.texCoord = ref.tex_coord;
  }

  static AlphaMode AlphaModeOf(const std::string& mode) {
    return mode == "BLEND"  ? AlphaMode::kBlend
           : mode == "MASK" ? AlphaMode::kMask
                            : AlphaMode::kOpaque;
  }

  // A plain glTF material (VRM_USE_GLTFSHADER, or no VRM properties):
  // KHR_materials_unlit makes it unlit, else metallic-roughness.
  void GltfParams(const VrmMaterial& vm, MaterialParams& p, const std::string& path) {
    p.kind = vm.unlit ? MaterialKind::kUnlit : MaterialKind::kMetallicRoughness;
    const auto& c = vm.base_color_factor;
    p.baseColor = {c[0], c[1], c[2], c[3]};  // exactly, past the names' encoding
    FillSlot(p.slot(TextureSlotId::kBase), vm.base_color_texture, path + ".baseColorTexture");
    p.metallic = vm.metallic_factor;
    p.roughness = vm.roughness_factor;
    FillSlot(p.slot(TextureSlotId::kMetallicRoughness), vm.metallic_roughness_texture,
             path + ".metallicRoughnessTexture");
    FillSlot(p.slot(TextureSlotId::kNormal), vm.normal_texture, path + ".normalTexture");
    // slot.scale is the strength of the map, apart from slot.transform.scale, the UV scale that
    // FillSlot writes. It is set even when the slot has no texture.
    p.slot(TextureSlotId::kNormal).scale = vm.normal_scale;
    FillSlot(p.slot(TextureSlotId::kOcclusion), vm.occlusion_texture, path + ".occlusionTexture");
    p.slot(TextureSlotId::kOcclusion).scale = vm.occlusion_strength;
    FillSlot(p.slot(TextureSlotId::kEmission), vm.emissive_texture, path + ".emissiveTexture");
    p.emissive = {vm.emissive_factor[0], vm.emissive_factor[1], vm.emissive_factor[2]};
  }

  // The VRM 0.x names VRM 1.0's material binds drive (vrm_document.h), the
  // colours encoded as those names hold them, set before the typed
  // parameters so that these keep the file's values exactly.
  static void Vrm1Names(const VrmMaterial& vm, Material& m) {
    const auto& e = vm.emissive_factor;
    m.SetColor("_EmissionColor", Encoded(e[0], e[1], e[2], 1));
    const VrmTextureRef& base = vm.base_color_texture;
    // Packed as offset x, offset y, scale x, scale y. This is no colour, so it is not encoded, and
    // Expressions leaves binds on this name unencoded too.
    m.SetColor("_TextureTransform", {base.offset[0], base.offset[1], base.scale[0], base.scale[1]});
    if (!vm.has_mtoon1) return;
    const VrmMToon1& t = vm.mtoon1;
    auto rgb = [](const std::array<float, 3>& c) { return Encoded(c[0], c[1], c[2], 1); };
    m.SetColor("_ShadeColor", rgb(t.shade_color));
    m.SetColor("_RimColor", rgb(t.parametric_rim_color));
    m.SetColor("_OutlineColor", rgb(t.outline_color));
    m.SetColor("_MatcapColor", rgb(t.matcap));
    // The face's units: centimetres, or MToon 0.x's screen units; 100 x the
    // factor either way.
    m.SetFloat("_OutlineWidth", t.outline_width * 100);
  }

  // VRMC_materials_mtoon: MToon with MToon 1.0's ramp; an empty shade
  // texture is white, not the base texture.
  void MToon1Params(const VrmMaterial& vm, Material& m, const std::string& path) {
    const VrmMToon1& t = vm.mtoon1;
    MaterialParams& p = m.params;
    p.kind = MaterialKind::kMToon;
    p.renderQueue = -1;
    // The choice below reads alphaMode, which Materials has set by now. For a blended material
    // that writes depth, an offset of 12 becomes 9 and -3 becomes 0; without depth writes, 4
    // becomes 0 and -12 becomes -9.
    p.blendZWrite = t.transparent_with_z_write;
    // The offset counts for blended materials only, within the band of
    // their queue.
    p.renderQueueOffset = p.alphaMode != AlphaMode::kBlend ? 0
                          : t.transparent_with_z_write     ? std::clamp(t.render_queue_offset, 0, 9)
                                                       : std::clamp(t.render_queue_offset, -9, 0);
    const auto& c = vm.base_color_factor;
    p.baseColor = {c[0], c[1], c[2], c[3]};
    FillSlot(p.slot(TextureSlotId::kBase), vm.base_color_texture, path + ".baseColorTexture");
    FillSlot(p.slot(TextureSlotId::kNormal), vm.normal_texture, path + ".normalTexture");
    p.slot(TextureSlotId::kNormal).scale = vm.normal_scale;
    FillSlot(p.slot(TextureSlotId::kEmission), vm.emissive_texture, path + ".emissiveTexture");
    p.emissive = {vm.emissive_factor[0], vm.emissive_factor[1], vm.emissive_factor[2]};
    const std::string x = path + ".extensions.VRMC_materials_mtoon";
    MToonParams& mt = p.mtoon;
    mt.ramp = MToonParams::Ramp::kMToon1;
    mt.shadeUsesBaseTexture = false;
    mt.shadeColor = Vector3{t.shade_color[0], t.shade_color[1], t.shade_color[2]};
    FillSlot(p.slot(TextureSlotId::kShade), t.shade_multiply_texture, x + ".shadeMultiplyTexture");
    mt.shadingShift = t.shading_shift;
    mt.shadingToony = t.shading_toony;
    TextureSlot& shift = p.slot(TextureSlotId::kShadingShift);
    FillSlot(shift, t.shading_shift_texture, x + ".shadingShiftTexture");
    shift.scale = t.shading_shift_texture_scale;
    shift.channel = 0;  // red
    mt.rimColor = {t.parametric_rim_color[0], t.parametric_rim_color[1], t.parametric_rim_color[2]};
    mt.rimFresnelPower = t.parametric_rim_fresnel_power;
    mt.rimLift = t.parametric_rim_lift;
    mt.rimLightingMix = t.rim_lighting_mix;
    FillSlot(p.slot(TextureSlotId::kRim), t.rim_multiply_texture, x + ".rimMultiplyTexture");
    mt.matcapColor = {t.matcap[0], t.matcap[1], t.matcap[2]};
    FillSlot(p.slot(TextureSlotId::kMatcap), t.matcap_texture, x + ".matcapTexture");
    mt.uvScrollSpeed = {t.uv_animation_scroll_x, t.uv_animation_scroll_y};
    mt.uvRotationSpeed = t.uv_animation_rotation;
    TextureSlot& mask = p.slot(TextureSlotId::kUvAnimationMask);
    FillSlot(mask, t.uv_animation_mask_texture, x + ".uvAnimationMaskTexture");
    mask.channel = 2;  // blue
    OutlineParams& ol = p.outline;
    // Any other text turns the outline off. A factor of 0.02 stays 0.02 in world mode and becomes
    // 0.01 in screen mode, while the _OutlineWidth set in Vrm1Names is 2 for both.
    ol.widthMode = t.outline_width_mode == "worldCoordinates"    ? OutlineWidthMode::kWorld
                   : t.outline_width_mode == "screenCoordinates" ? OutlineWidthMode::kScreen
                                                                 : OutlineWidthMode::kNone;
    // Screen mode: MToon 1.0's factor pushes the outline that far in
    // normalised device coordinates, which span the screen height twice.
    ol.width = ol.widthMode == OutlineWidthMode::kScreen ? t.outline_width / 2 : t.outline_width;
    ol.color = {t.outline_color[0], t.outline_color[1], t.outline_color[2], 1};
    ol.lightingMix = t.outline_lighting_mix;
    TextureSlot& width = p.slot(TextureSlotId::kOutlineWidth);
    FillSlot(width, t.outline_width_multiply_texture, x + ".outlineWidthMultiplyTexture");
    width.channel = 1;  // green
  }

  // Sets the named properties first and calls MToon1Params or GltfParams after them, so that the
  // linear values these write are what remains. A VRM 0.x material with another shader gets
  // neither call and is described by its named properties.
  void Materials() {
    for (size_t i = 0; i < doc_.materials.size(); ++i) {
      const VrmMaterial& vm = doc_.materials[i];
      const std::string path = Idx("materials", i);
      // MToon 1.0 wins over VRM 0.x properties, and a material with neither is plain glTF. The
      // name also decides below whether GltfParams runs.
      const std::string shader = vm.has_mtoon1           ? std::string(kMToon1Shader)
                                 : vm.has_vrm_properties ? vm.shader
                                                         : "VRM_USE_GLTFSHADER";
      auto m = std::make_shared<Material>(shader);
      m->name = vm.name;
      MaterialParams& p = m->params;
      p.alphaMode = AlphaModeOf(vm.alpha_mode);
      p.alphaCutoff = vm.alpha_cutoff;
      p.doubleSided = vm.double_sided;
      p.renderQueue = vm.render_queue;
      for (const auto& [k, v] : vm.keywords) m->keywords[k] = v;
      for (const auto& [k, v] : vm.tags) m->tags[k] = v;
      // The glTF colour and texture under their MToon names, which VRM
      // properties then override; the factor is linear, the names sRGB.
      const auto& c = vm.base_color_factor;
      m->SetColor("_Color", Encoded(c[0], c[1], c[2], c[3]));
      // _MainTex is left unset when there is no texture, while the loop over texture_properties
      // also sets null, so a VRM property can take the glTF texture away.
      if (auto t = TextureOf(vm.base_color_texture.texture, path + ".baseColorTexture")) {
        m->SetTexture("_MainTex", t);
      }
      for (const auto& [k, v] : vm.float_properties) m->SetFloat(k, v);
      for (const auto& [k, v] : vm.vector_properties) m->SetColor(k, {v[0], v[1], v[2], v[3]});
      for (const auto& [k, v] : vm.texture_properties) {
        m->SetTexture(k, TextureOf(v, path + ".textureProperties." + k));
      }
      if (doc_.vrm_major >= 1) Vrm1Names(vm, *m);
      if (vm.has_mtoon1) {
        MToon1Params(vm, *m, path);
      } else if (shader == "VRM_USE_GLTFSHADER") {
        GltfParams(vm, p, path);
      }
      // Pushed in document order, so a primitive's material index fits. The default material stays
      // out of this list and shifts nothing.
      materials_.push_back(m);
      made_.push_back(m);
    }
  }

  // glTF's default material: white, metallic-roughness.
  std::shared_ptr<Material> DefaultMaterial() {
    // Made for the first primitive without a material and shared by the later ones; a file that
    // needs none never gets it.
    if (!default_) {
      default_ = std::make_shared<Material>("VRM_USE_GLTFSHADER");
      default_->name = "default";
      default_->SetColor("_Color", {1, 1, 1, 1});
      default_->params.kind = MaterialKind::kMetallicRoughness;
      made_.push_back(default_);
    }
    return default_;
  }

  // One mesh asset per glTF mesh: the primitives' vertices one after the
  // other, a sub-mesh each. Attributes some primitives lack are zero-filled
  // (joints 0 with weight 1, so a part without skin data follows joint 0).
  void Meshes() {
    for (size_t mi = 0; mi < doc_.meshes.size(); ++mi) {
      const VrmMesh& vm = doc_.meshes[mi];
      const std::string path = Idx("meshes", mi);
      auto mesh = std::make_shared<Mesh>();
      mesh->name = vm.name;
      // A first pass over the primitives settles the layout: one primitive with normals gives the
      // whole mesh normals, and the totals set the reservations.
      bool normals = false, tangents = false, uvs = false, skin = false;
      size_t vertices = 0, indices = 0, morphs = 0;
      for (const VrmPrimitive& p : vm.primitives) {
        normals |= !p.normals.empty();
        tangents |= !p.tangents.empty();
        uvs |= !p.uvs.empty();
        skin |= !p.joints.empty();
        vertices += p.vertex_count();
        indices += p.indices.size();
        morphs = std::max(morphs, p.morph_targets.size());
      }
      // Base vertex, index start and counts are narrowed to uint32_t below, so larger totals must
      // stop here.
      if (vertices > UINT32_MAX || indices > UINT32_MAX) {
        throw Error(path + ": too many vertices or indices for one mesh");
      }
      mesh->positions.reserve(vertices * 3);
      mesh->indices.reserve(indices);
      // The primitive with the most targets sets the count. Targets past the given names are
      // called by position: with two names, the third is morph2.
      mesh->morphTargets.resize(morphs);
      for (size_t t = 0; t < morphs; ++t) {
        mesh->morphTargets[t].name =
            t < vm.morph_names.size() ? vm.morph_names[t] : "morph" + std::to_string(t);
      }
      bool morphNormals = false, morphTangents = false;
      for (const VrmPrimitive& p : vm.primitives) {
        for (const VrmMorphTarget& t : p.morph_targets) {
          morphNormals |= !t.normal_deltas.empty();
          morphTangents |= !t.tangent_deltas.empty();
        }
      }
      // Every array at its final size up front: pages are only taken as they
      // are written, while the document's arrays go as they are copied.
      if (normals) mesh->normals.reserve(vertices * 3);
      if (tangents) mesh->tangents.reserve(vertices * 4);
      if (uvs) mesh->uvs.reserve(vertices * 2);
      if (skin) {
        mesh->joints.reserve(vertices * 4);
        mesh->weights.reserve(vertices * 4);
      }
      for (MorphTarget& t : mesh->morphTargets) {
        t.positionDeltas.reserve(vertices * 3);
        if (morphNormals) t.normalDeltas.reserve(vertices * 3);
        if (morphTangents) t.tangentDeltas.reserve(vertices * 3);
      }
      for (size_t pi = 0; pi < vm.primitives.size(); ++pi) {
        const VrmPrimitive& p = vm.primitives[pi];
        // The same primitive, when the document is consumed.
        VrmPrimitive* own = consume_ != nullptr ? &consume_->meshes[mi].primitives[pi] : nullptr;
        // Takes a member pointer, so that one line after each copy frees that array in the
        // consumed document. With a borrowed document it does nothing.
        auto release = [own, this](auto member) {
          if (own != nullptr) Release(own->*member);
        };
        const size_t n = p.vertex_count();
        // The vertices of earlier primitives. It is read before this one's positions go in, and
        // added to each index: after a primitive of 100 vertices, index 7 becomes 107.
        const uint32_t base = static_cast<uint32_t>(mesh->vertexCount());
        // Adds exactly n * per values, from the file or as fill. An array of any other size counts
        // as missing, since a short one would shift the data of the primitives behind it.
        auto append = [n](std::vector<float>& to, const std::vector<float>& from, size_t per,
                          float fill) {
          if (from.size() == n * per) {
            to.insert(to.end(), from.begin(), from.end());
          } else {
            to.insert(to.end(), n * per, fill);
          }
        };
        mesh->positions.insert(mesh->positions.end(), p.positions.begin(), p.positions.end());
        release(&VrmPrimitive::positions);  // n holds the vertex count from here on
        if (normals) append(mesh->normals, p.normals, 3, 0);
        release(&VrmPrimitive::normals);
        if (tangents) append(mesh->tangents, p.tangents, 4, 0);
        release(&VrmPrimitive::tangents);
        if (uvs) append(mesh->uvs, p.uvs, 2, 0);
        release(&VrmPrimitive::uvs);
        if (skin) {
          // Joints and weights are taken together or not at all; one without the other would pair
          // real data with filler.
          if (p.joints.size() == n * 4 && p.weights.size() == n * 4) {
            mesh->joints.insert(mesh->joints.end(), p.joints.begin(), p.joints.end());
            mesh->weights.insert(mesh->weights.end(), p.weights.begin(), p.weights.end());
          } else {
            mesh->joints.insert(mesh->joints.end(), n * 4, 0);
            for (size_t v = 0; v < n; ++v) mesh->weights.insert(mesh->weights.end(), {1, 0, 0, 0});
          }
        }
        release(&VrmPrimitive::joints);
        release(&VrmPrimitive::weights);
        const uint32_t start = static_cast<uint32_t>(mesh->indices.size());
        // Checked against this primitive's own count: once base is added, a bad index could land
        // in another primitive's vertices unnoticed.
        for (uint32_t i : p.indices) {
          if (i >= n) {
            throw Error(path + Idx(".primitives", pi) + ".indices: vertex " + std::to_string(i) +
                        " out of range (" + std::to_string(n) + " vertices)");
          }
          mesh->indices.push_back(base + i);
        }
        mesh->submeshes.push_back({start, static_cast<uint32_t>(p.indices.size())});
        release(&VrmPrimitive::indices);
        for (size_t t = 0; t < morphs; ++t) {
          // Stands in for the targets this primitive lacks: its empty arrays make append write
          // zeros.
          static const VrmMorphTarget kNone;
          const VrmMorphTarget& src = t < p.morph_targets.size() ? p.morph_targets[t] : kNone;
          MorphTarget& dst = mesh->morphTargets[t];
          append(dst.positionDeltas, src.position_deltas, 3, 0);
          if (morphNormals) append(dst.normalDeltas, src.normal_deltas, 3, 0);
          if (morphTangents) append(dst.tangentDeltas, src.tangent_deltas, 3, 0);
          // Frees the target only after all its arrays are copied, as src refers to the same
          // object. The primitive may have fewer targets than the mesh, hence the size test.
          if (own != nullptr && t < own->morph_targets.size()) {
            VrmMorphTarget& gone = own->morph_targets[t];
            Release(gone.position_deltas);
            Release(gone.normal_deltas);
            Release(gone.tangent_deltas);
          }
        }
      }
      mesh->RecalculateBounds();
      mesh->Validate();
      meshes_.push_back(mesh);
      made_.push_back(mesh);
    }
  }

  // A document array, copied into a mesh, goes with its pages: the
  // allocator would keep those of a block freed mid-heap, and the build
  // would add the vertices' size again to the load's peak. What the pages
  // of a block cannot take (small arrays, the ends of the others) goes back
  // once it adds up (a few times for the large sample).
  template <typename T>
  void Release(std::vector<T>& array) {
    // Capacity, not size, as the whole allocation is given up. ReturnPages runs while the block is
    // still owned, and what it does not report as returned adds to kept_. If each array leaves
    // 8192 bytes, the 64th brings kept_ to 524288 and triggers ReturnFreeMemory.
    const size_t bytes = array.capacity() * sizeof(T);
    kept_ += bytes - ReturnPages(array.data(), bytes);
    std::vector<T>().swap(array);
    if (kept_ < kKeptAtMost) return;
    ReturnFreeMemory();
    kept_ = 0;
  }
  static constexpr size_t kKeptAtMost = size_t{512} << 10;

  // Works in two passes, because a node may come before its parent in the list. The first puts
  // every node directly below the root, and those without a parent stay there.
  void Nodes(Parts& out) {
    const size_t count = doc_.nodes.size();
    out.nodes.reserve(count);
    nodes_.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      const VrmNode& n = doc_.nodes[i];
      GameObject* o = scene_.CreateObject(n.name.empty() ? "node" + std::to_string(i) : n.name);
      o->SetParent(root_, false);
      Transform* t = o->transform();
      t->SetLocalPosition(n.translation);
      t->SetLocalRotation(n.rotation);
      t->SetLocalScale(n.scale);
      nodes_.push_back(o);
      out.nodes.emplace_back(o);
    }
    for (size_t i = 0; i < count; ++i) {
      const int p = doc_.nodes[i].parent;
      if (p < 0) continue;
      CheckIndex(p, count, Idx("nodes", i) + ".parent");
      // SetParent refuses cycles, which the data layer already excludes.
      nodes_[i]->SetParent(nodes_[size_t(p)], false);
    }
  }

  void Renderers(Parts& out) {
    for (size_t i = 0; i < doc_.nodes.size(); ++i) {
      const VrmNode& n = doc_.nodes[i];
      if (n.mesh < 0) continue;
      const std::string path = Idx("nodes", i);
      CheckIndex(n.mesh, meshes_.size(), path + ".mesh");
      const std::shared_ptr<Mesh>& mesh = meshes_[size_t(n.mesh)];
      const VrmMesh& vm = doc_.meshes[size_t(n.mesh)];
      GameObject* o = nodes_[i];
      Renderer* r;
      // A mesh with morph targets needs the skinned renderer even without a skin, as the morph
      // weights are set on it and Expressions binds morphs only to that type.
      if (n.skin >= 0 || !mesh->morphTargets.empty()) {
        auto* s = o->AddComponent<SkinnedMeshRenderer>();
        s->SetMesh(mesh);
        if (n.skin >= 0) {
          CheckIndex(n.skin, doc_.skins.size(), path + ".skin");
          const VrmSkin& skin = doc_.skins[size_t(n.skin)];
          // The joint count is known only here. A mesh used by several skinned nodes is checked
          // against the skin of each.
          mesh->Validate(skin.joints.size());
          for (size_t j = 0; j < skin.joints.size(); ++j) {
            CheckIndex(skin.joints[j], nodes_.size(),
                       Idx("skins", size_t(n.skin)) + Idx(".joints", j));
            s->bones.emplace_back(nodes_[size_t(skin.joints[j])]->transform());
            // A skin with too few matrices leaves the default-constructed one for the rest: joint
            // 2 needs 48 floats in the array, and with 32 it goes without. bindposes gets one
            // entry per bone in either case.
            Matrix4x4 m;
            if (skin.inverse_bind_matrices.size() >= (j + 1) * 16) {
              std::memcpy(m.m.data(), &skin.inverse_bind_matrices[j * 16], sizeof(float) * 16);
            }
            s->bindposes.push_back(m);
          }
          const int rootNode = skin.skeleton >= 0 ? skin.skeleton : skin.joints.front();
          CheckIndex(rootNode, nodes_.size(), Idx("skins", size_t(n.skin)) + ".skeleton");
          s->rootBone = nodes_[size_t(rootNode)]->transform();
        } else if (!mesh->joints.empty()) {
          mesh->Validate(0);  // joints with no skin to index
        }
        // Stops at the shorter of the two lists, so surplus weights are ignored and missing ones
        // leave their morphs as they were.
        for (size_t t = 0; t < vm.default_weights.size() && t < s->morphCount(); ++t) {
          s->SetMorphWeight(t, vm.default_weights[t]);
        }
        r = s;
      } else {
        auto* m = o->AddComponent<MeshRenderer>();
        m->mesh = mesh;
        r = m;
      }
      // One entry per primitive, in the order in which Meshes pushed the sub-meshes, so slot p
      // belongs to sub-mesh p. A material used twice is listed twice.
      std::vector<std::shared_ptr<Material>> mats;
      for (size_t p = 0; p < vm.primitives.size(); ++p) {
        const int mi = vm.primitives[p].material;
        if (mi < 0) {
          mats.push_back(DefaultMaterial());
        } else {
          CheckIndex(mi, materials_.size(), path + Idx(".mesh.primitives", p) + ".material");
          mats.push_back(materials_[size_t(mi)]);
        }
      }
      r->SetSharedMaterials(std::move(mats));
      r->materials();  // the renderer's own instances, from the start
      r->SetEnabled(options_.showMeshes);
      renderers_.push_back({r, n.mesh, int(i)});
      out.renderers.emplace_back(r);
    }
  }

  // A bone the file does not map has a negative node and is skipped; the component is added even
  // if no bone is set.
  void Humanoid() {
    auto* h = root_->AddComponent<HumanoidSkeleton>();
    for (HumanBone b : AllHumanBones()) {
      const int node = doc_.humanoid.node(b);
      if (node < 0) continue;
      CheckIndex(node, nodes_.size(), "VRM.humanoid." + std::string(HumanBoneName(b)));
      h->SetBone(b, nodes_[size_t(node)]->transform());
    }
  }

  // Turns binds that name meshes and materials by index into binds on renderers. It needs
  // renderers_ filled, and it finds materials by comparing the renderers' shared ones with the
  // document's.
  void Expressions() {
    auto* ec = root_->AddComponent<ExpressionController>();
    for (size_t e = 0; e < doc_.expressions.size(); ++e) {
      const VrmExpression& ve = doc_.expressions[e];
      const std::string path = Idx("VRM.blendShapeMaster.blendShapeGroups", e);
      ExpressionDefinition def;
      def.name = ve.name;
      def.preset = ve.preset;
      def.isBinary = ve.is_binary;
      def.aliases = ve.aliases;
      def.overrides[size_t(ProceduralGroup::kBlink)] = OverrideOf(ve.override_blink);
      def.overrides[size_t(ProceduralGroup::kLookAt)] = OverrideOf(ve.override_look_at);
      def.overrides[size_t(ProceduralGroup::kMouth)] = OverrideOf(ve.override_mouth);
      for (const VrmMorphBind& b : ve.binds) {
        CheckIndex(b.mesh, meshes_.size(), path + ".binds.mesh");
        for (const RendererInfo& ri : renderers_) {
          // Null for a plain MeshRenderer, which Renderers gives only to meshes without morph
          // targets; a bind on such a mesh adds nothing.
          auto* s = dynamic_cast<SkinnedMeshRenderer*>(ri.renderer);
          // A VRM 1.0 bind names its node; a VRM 0.x one every user of the mesh.
          if (s && ri.mesh == b.mesh && (b.node < 0 || ri.node == b.node)) {
            def.morphs.push_back({s, b.morph_index, b.weight});
          }
        }
      }
      for (const VrmMaterialBind& b : ve.material_values) {
        if (b.material < 0) continue;  // names no material of the file: nothing to drive
        CheckIndex(b.material, materials_.size(), path + ".materialValues.material");
        MaterialBinding mb;
        mb.property = b.property_name;
        const Material& shared = *materials_[size_t(b.material)];
        // Whether the shared material holds a float of that name decides the kind; a name it does
        // not know is treated as a vector of four.
        const bool isFloat = shared.floats().contains(b.property_name);
        mb.valueCount = isFloat ? 1 : 4;
        // Fills the components the bind leaves out. A bind with three values on a colour whose
        // alpha is 0.5 gets 0.5 as its fourth, so it does not move the alpha.
        const Vector4 base = shared.GetColor(b.property_name);
        const float baseArr[4] = {base.x, base.y, base.z, base.w};
        float t[4];
        for (int k = 0; k < 4; ++k)
          t[k] = k < b.value_count ? b.target_value[size_t(k)] : baseArr[k];
        // VRM 1.0's colour targets are linear; the names they drive, sRGB.
        // (Its texture transform binds drive a vector that is no colour.)
        if (doc_.vrm_major >= 1 && !isFloat && b.property_name != "_TextureTransform") {
          // Stops at value_count because components taken from the material are already encoded,
          // and at three because alpha is never encoded.
          for (int k = 0; k < 3 && k < b.value_count; ++k) t[k] = LinearToSrgb(t[k]);
        }
        mb.target = {t[0], t[1], t[2], t[3]};
        // Collects every slot that shows the material: used by primitives 0 and 3 of one mesh, it
        // gives slots 0 and 3 on each renderer of that mesh. If no renderer uses it, the binding
        // is still added, without slots.
        for (const RendererInfo& ri : renderers_) {
          const auto& shared_mats = ri.renderer->sharedMaterials();
          for (size_t s = 0; s < shared_mats.size(); ++s) {
            if (shared_mats[s] == materials_[size_t(b.material)]) {
              mb.slots.push_back({ri.renderer, int(s)});
            }
          }
        }
        def.materials.push_back(std::move(mb));
      }
      ec->AddExpression(std::move(def));
    }
  }

  static ExpressionOverride OverrideOf(VrmOverride o) {
    return o == VrmOverride::kBlock   ? ExpressionOverride::kBlock
           : o == VrmOverride::kBlend ? ExpressionOverride::kBlend
                                      : ExpressionOverride::kNone;
  }

  static LookAtRangeMap RangeOf(const VrmLookAt::RangeMap& m) {
    return {m.input_max_value, m.output_scale};
  }

  void LookAtOf() {
    const VrmLookAt& l = doc_.look_at;
    if (l.type == VrmLookAt::Type::kNone) return;
    auto* look = root_->AddComponent<LookAt>();
    look->type = l.type == VrmLookAt::Type::kBone ? LookAt::Type::kBone : LookAt::Type::kExpression;
    look->horizontalInner = RangeOf(l.horizontal_inner);
    look->horizontalOuter = RangeOf(l.horizontal_outer);
    look->verticalDown = RangeOf(l.vertical_down);
    look->verticalUp = RangeOf(l.vertical_up);
  }

  const VrmDocument& doc_;
  Scene& scene_;
  // Held by reference: LoadSync passes a temporary, which lasts until the Import call it was made
  // for has returned.
  const VrmImportOptions& options_;
  // Null when the document is only borrowed. Otherwise it is the object behind doc_, so arrays
  // emptied through it are empty there as well.
  VrmDocument* const consume_;
  GameObject* root_ = nullptr;
  std::vector<std::shared_ptr<Texture>> images_;
  std::vector<std::shared_ptr<Material>> materials_;
  std::shared_ptr<Material> default_;
  std::vector<std::shared_ptr<Mesh>> meshes_;
  std::vector<GameObject*> nodes_;
  std::vector<RendererInfo> renderers_;
  std::vector<std::shared_ptr<Asset>> made_;
  size_t kept_ = 0;  // bytes of freed document arrays the allocator still holds
};

}  // namespace

void LoadedVrm::ShowMeshes() {
  if (!root_) return;
  for (const Ref<Renderer>& r : renderers_)
    if (r) r->SetEnabled(true);
}

struct LoadedVrmMaker {
  static LoadedVrm Import(const VrmDocument& document, Scene& scene,
                          const VrmImportOptions& options, VrmDocument* consume) {
    // Declared outside the try block, so the handler can still reach it to undo the import.
    Builder b(document, scene, options, consume);
    try {
      Parts parts = b.Build();
      LoadedVrm out;
      out.root_ = parts.root;
      out.nodes_ = std::move(parts.nodes);
      out.renderers_ = std::move(parts.renderers);
      out.title_ = document.meta.title;
      out.vrmMajor_ = document.vrm_major;
      return out;
    } catch (...) {
      b.Abandon();
      throw;
    }
  }
};

// The null argument keeps the document whole: its data is copied, and it can be imported again.
LoadedVrm ImportVrm(const VrmDocument& document, Scene& scene, const VrmImportOptions& options) {
  return LoadedVrmMaker::Import(document, scene, options, nullptr);
}

// ---- loader ----

GltfData ParseGltfFile(const std::string& path, const VrmLoadOptions& options) {
  // Only the size and the magic are checked here; everything behind them is left to BuildFrom. The
  // length test comes first, so memcmp has its four bytes.
  GltfData d;
  d.bytes = ReadFile(path, options.limits.max_file_bytes);
  if (d.bytes.size() < 12 || std::memcmp(d.bytes.data(), "glTF", 4) != 0) {
    throw Error("not a glTF binary: the file does not start with the 'glTF' magic");
  }
  return d;
}

namespace {

VrmDocument BuildFrom(const GltfData& data, const VrmLoadOptions& options, bool copy_images) {
  if (data.bytes.empty()) throw Error("no glTF data (disposed or never parsed)");
  VrmDocument doc = vrm_detail::ParseVrmWith(data.bytes.data(), data.bytes.size(), options.limits,
                                             {.copy_images = copy_images});
  for (const std::string& w : doc.warnings) Log::Info("VRM warning: " + w);
  return doc;
}

}  // namespace

// The document gets copies of its picture bytes, so data may be disposed of before the load.
VrmDocument BuildVrmData(const GltfData& data, const VrmLoadOptions& options) {
  return BuildFrom(data, options, true);
}

// The pictures stay in data's bytes, which must therefore live until the load and be given to
// LoadSync with the scene.
VrmDocument BuildVrmDataInPlace(const GltfData& data, const VrmLoadOptions& options) {
  return BuildFrom(data, options, false);
}

VrmImporter::VrmImporter(VrmDocument document, VrmLoadOptions options)
    : document_(std::move(document)), options_(std::move(options)) {}

// For documents that hold their own pictures; one built in place throws in the call, as the empty
// data does not match its size.
LoadedVrm VrmImporter::LoadSync(Scene& scene) { return LoadSync(scene, GltfData{}); }

LoadedVrm VrmImporter::LoadSync(Scene& scene, const GltfData& data) {
  if (disposed_) throw Error("the VRM importer was disposed");
  if (loaded_) throw Error("the VRM importer has already loaded its avatar");
  const std::span<const uint8_t> file = data.bytes;
  // Compares sizes only, so it is up to the caller to pass the very bytes the document was built
  // from.
  if (document_.images_in_file != 0 && file.size() != document_.images_in_file) {
    throw Error("the VRM data's pictures lie in the file's bytes, which this load was not given");
  }
  // Set before the work starts, as decoding and importing use the document up: after a failure
  // there is nothing whole to try again with. A size mismatch throws earlier, so that load can be
  // repeated with the right bytes.
  loaded_ = true;
  // The document is imported once, so its bytes move on as they are used:
  // each picture's file bytes go once it has decoded, its pixels and the
  // vertices move into the scene's assets. The load's peak memory stays
  // near the file plus the pixels.
  vrm_detail::DecodeImages(document_, options_.decodeThreads, options_.imageLimits, true, file);
  return LoadedVrmMaker::Import(document_, scene, {}, &document_);
}

// Replacing the document lets go of its data at once, and later loads throw; objects already in
// the scene are not touched.
void VrmImporter::Dispose() {
  document_ = VrmDocument{};
  disposed_ = true;
}

LoadedVrm LoadVrmFile(const std::string& path, Scene& scene, const VrmLoadOptions& options) {
  GltfData data = ParseGltfFile(path, options);
  VrmImporter importer(BuildVrmData(data, options), options);
  // Possible because BuildVrmData copied the pictures; the file's bytes are given up before
  // decoding starts to take memory.
  data.Dispose();
  return importer.LoadSync(scene);
}

}  // namespace velto
