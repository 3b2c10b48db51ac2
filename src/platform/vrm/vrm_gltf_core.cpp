// The glTF core read from the one JSON parse the checks ran on, into
// tinygltf's model types, by tinygltf's own reading rules: the readers above
// keep their tinygltf values and the file is parsed once. Buffers keep their
// bytes in the binary chunk; nothing is copied here.
#include "platform/vrm/vrm_gltf_core.h"

#include <string>

namespace velto::vrm_detail {
namespace {

using simdjson::dom::array;
using simdjson::dom::element;
using simdjson::dom::element_type;
using simdjson::dom::object;
using tinygltf::Value;

// Being noreturn, it lets the readers below go on after a failed test without an else branch.
[[noreturn]] void Invalid(const std::string& what) { Fail("not a valid glTF file: " + what); }

// A JSON value that answers member look-ups; anything but an object has no
// members, as tinygltf reads it.
class Obj {
 public:
  // Never fails: a value that is not an object just leaves ok_ false. Callers that need an object
  // ask ok(), the others see every member as absent.
  explicit Obj(element e) : ok_(e.get(o_) == simdjson::SUCCESS) {}
  explicit Obj(object o) : o_(o), ok_(true) {}
  // ok_ is tested first, so o_ is not consulted unless it refers to a real object.
  bool Find(std::string_view key, element& out) const {
    return ok_ && o_[key].get(out) == simdjson::SUCCESS;
  }
  bool ok() const { return ok_; }
  object get() const { return o_; }

 private:
  // Must stay declared before ok_. Members are initialised in this order, and the first
  // constructor fills o_ while computing ok_; swapped, o_ would be reset afterwards.
  object o_;
  bool ok_ = false;
};

// JSON integers become ints, cut to 32 bits as tinygltf does.
bool AsInt(element e, int& out) {
  if (e.type() == element_type::INT64) {
    // Keeps the low 32 bits: 4294967297, which is 2^32 + 1, becomes 1.
    out = static_cast<int>(int64_t(e.get_int64().value_unsafe()));
    return true;
  }
  // simdjson uses this type only for integers too large for int64_t, so ordinary positive numbers
  // take the branch above.
  if (e.type() == element_type::UINT64) {
    out = static_cast<int>(static_cast<int64_t>(uint64_t(e.get_uint64().value_unsafe())));
    return true;
  }
  // A number written with a fraction or exponent, such as 3.0, is a double to simdjson and is not
  // taken as an int. out keeps its value.
  return false;
}

// Takes integers and doubles alike, so a factor may be written 1 or 1.0. The switch on the type is
// what makes value_unsafe valid, since that call skips simdjson's own error check.
bool AsNumber(element e, double& out) {
  switch (e.type()) {
    case element_type::INT64:
      out = double(int64_t(e.get_int64().value_unsafe()));
      return true;
    case element_type::UINT64:
      out = double(uint64_t(e.get_uint64().value_unsafe()));
      return true;
    case element_type::DOUBLE:
      out = double(e.get_double().value_unsafe());
      return true;
    default:
      return false;
  }
}

// Converts a JSON subtree recursively and returns false when the result is null. Null entries are
// left out of their parent, and a container left with nothing becomes null itself: {"a": null,
// "b": []} has no members left, so it returns false. out is overwritten in either case.
bool ToValue(element e, Value& out) {
  Value v;
  switch (e.type()) {
    case element_type::OBJECT: {
      Value::Object members;
      for (auto field : object(e)) {
        Value entry;
        if (ToValue(field.value, entry)) members.emplace(std::string(field.key), std::move(entry));
      }
      if (!members.empty()) v = Value(std::move(members));
      break;
    }
    case element_type::ARRAY: {
      const array a(e);
      Value::Array items;
      items.reserve(a.size());
      for (element x : a) {
        Value entry;
        // Dropped entries close up the list, so [1, null, 3] becomes [1, 3] and positions can
        // differ from the file.
        if (ToValue(x, entry)) items.push_back(std::move(entry));
      }
      if (!items.empty()) v = Value(std::move(items));
      break;
    }
    case element_type::STRING:
      v = Value(std::string(std::string_view(e.get_string().value_unsafe())));
      break;
    case element_type::BOOL:
      v = Value(bool(e.get_bool().value_unsafe()));
      break;
    case element_type::INT64:
    case element_type::UINT64: {
      // AsInt cannot fail for these two types, so its result is not needed.
      int i = 0;
      AsInt(e, i);
      v = Value(i);
      break;
    }
    case element_type::DOUBLE:
      v = Value(double(e.get_double().value_unsafe()));
      break;
    case element_type::NULL_VALUE:
      break;
  }
  out = std::move(v);
  return out.Type() != tinygltf::NULL_TYPE;
}

// Returns false for a missing key or a wrong type and then leaves out alone, so the default set by
// the caller or by tinygltf stands. Unsigned, Number, Bool and String below keep the same rule. A
// caller that needs the field turns false into Invalid.
bool Int(const Obj& o, std::string_view key, int& out) {
  element e;
  return o.Find(key, e) && AsInt(e, out);
}

bool Unsigned(const Obj& o, std::string_view key, size_t& out) {
  element e;
  if (!o.Find(key, e)) return false;
  if (e.type() == element_type::UINT64) {
    out = size_t(uint64_t(e.get_uint64().value_unsafe()));
    return true;
  }
  // Where ordinary sizes arrive, because simdjson stores them as signed. Negative ones are refused
  // instead of turning into huge sizes.
  if (e.type() == element_type::INT64 && int64_t(e.get_int64().value_unsafe()) >= 0) {
    out = size_t(int64_t(e.get_int64().value_unsafe()));
    return true;
  }
  return false;
}

bool Number(const Obj& o, std::string_view key, double& out) {
  element e;
  return o.Find(key, e) && AsNumber(e, out);
}

bool Bool(const Obj& o, std::string_view key, bool& out) {
  element e;
  if (!o.Find(key, e) || e.type() != element_type::BOOL) return false;
  out = e.get_bool().value_unsafe();
  return true;
}

bool String(const Obj& o, std::string_view key, std::string& out) {
  element e;
  if (!o.Find(key, e) || e.type() != element_type::STRING) return false;
  out = std::string(std::string_view(e.get_string().value_unsafe()));
  return true;
}

// An array of numbers (or ints); what was read before a wrong entry stays,
// as in tinygltf.
template <class T, class Get>
bool ArrayOf(const Obj& o, std::string_view key, std::vector<T>& out, Get get) {
  // Three outcomes: a missing key or non-array leaves out untouched, an empty array gives true and
  // an empty out, and a wrong entry gives false with the entries before it. [1, "x", 3] ends as
  // [1] and false.
  element e;
  if (!o.Find(key, e) || e.type() != element_type::ARRAY) return false;
  out.clear();
  for (element x : array(e)) {
    T v;
    if (!get(x, v)) return false;
    out.push_back(v);
  }
  return true;
}

bool Numbers(const Obj& o, std::string_view key, std::vector<double>& out) {
  return ArrayOf(o, key, out, AsNumber);
}

// Stricter than Numbers: an entry of 2.0 ends the list, because AsInt takes no doubles.
bool Ints(const Obj& o, std::string_view key, std::vector<int>& out) {
  return ArrayOf(o, key, out, AsInt);
}

template <class T>
void ExtensionsAndExtras(const Obj& o, T& target) {
  element e;
  if (o.Find("extensions", e)) {
    object extensions;
    if (e.get(extensions) == simdjson::SUCCESS) {
      for (auto field : extensions) {
        // An extension whose value is not an object, such as true, gets no entry in the map.
        if (field.value.type() != element_type::OBJECT) continue;
        std::string key(field.key);
        // Creates the entry at once and lets ToValue write into it, so the key exists even if the
        // value turns out null.
        Value& slot = target.extensions[key];
        // An empty extension object stays an object.
        if (!ToValue(field.value, slot) && !key.empty()) slot = Value(Value::Object{});
      }
    }
  }
  // Extras may be of any JSON type, and a null or empty value simply leaves a null Value.
  if (o.Find("extras", e)) ToValue(e, target.extras);
}

// Calls `read(object, index)` for each entry of a top-level array; every
// entry must be an object.
template <class Fn>
void EachObject(const Obj& root, std::string_view key, Fn&& read) {
  // A missing key, or a value that is not an array, reads as no entries. Each callback in
  // ReadGltfCore appends exactly one element to its model vector, so an entry's index in the file
  // is also its index in the model. Cross-references depend on this, which is why a bad entry is
  // an error and is not skipped.
  element e;
  if (!root.Find(key, e) || e.type() != element_type::ARRAY) return;
  size_t i = 0;
  for (element x : array(e)) {
    const Obj o(x);
    if (!o.ok()) Invalid(std::string(key) + "[" + std::to_string(i) + "]: not a JSON object");
    read(o, i++);
  }
}

std::string At(std::string_view key, size_t i) {
  return std::string(key) + "[" + std::to_string(i) + "]";
}

template <class Info>
void TextureInfo(const Obj& parent, std::string_view key, Info& info) {
  // info keeps its defaults when the key is absent or its value is not an object, since Obj then
  // finds no index.
  element e;
  if (!parent.Find(key, e)) return;
  const Obj o(e);
  // Without its index the rest is not read, as in tinygltf.
  if (!Int(o, "index", info.index)) return;
  Int(o, "texCoord", info.texCoord);
  // Decided at compile time for each Info type: the read of scale or strength exists only where
  // the struct has that member, so one template serves all texture slots.
  if constexpr (requires { info.scale; }) Number(o, "scale", info.scale);
  if constexpr (requires { info.strength; }) Number(o, "strength", info.strength);
  ExtensionsAndExtras(o, info);
}

void Pbr(const Obj& o, tinygltf::PbrMetallicRoughness& pbr) {
  // Read into a local first, so that a list of the wrong length does not replace the default
  // colour.
  std::vector<double> base;
  if (Numbers(o, "baseColorFactor", base)) {
    // tinygltf stops reading the block here.
    if (base.size() != 4) return;
    pbr.baseColorFactor = base;
  }
  TextureInfo(o, "baseColorTexture", pbr.baseColorTexture);
  TextureInfo(o, "metallicRoughnessTexture", pbr.metallicRoughnessTexture);
  Number(o, "metallicFactor", pbr.metallicFactor);
  Number(o, "roughnessFactor", pbr.roughnessFactor);
  ExtensionsAndExtras(o, pbr);
}

// Returns false when the primitive is to be dropped; the mesh reader then discards p, so a
// half-filled one does no harm.
bool Primitive(const Obj& o, tinygltf::Primitive& p) {
  // -1 stands for no material or no indices. These are set before the reads because Int leaves
  // them alone when the key is missing.
  p.material = -1;
  p.mode = TINYGLTF_MODE_TRIANGLES;
  p.indices = -1;
  Int(o, "material", p.material);
  Int(o, "mode", p.mode);
  Int(o, "indices", p.indices);
  element e;
  // A primitive without a readable attributes object is left out.
  if (!o.Find("attributes", e) || e.type() != element_type::OBJECT) return false;
  for (auto field : object(e)) {
    int index = 0;
    // One attribute that is not an integer drops the whole primitive, whereas in a morph target
    // below only that attribute is left out.
    if (!AsInt(field.value, index)) return false;
    p.attributes[std::string(field.key)] = index;
  }
  if (o.Find("targets", e) && e.type() == element_type::ARRAY) {
    // Entries that are not objects are left out.
    for (element t : array(e)) {
      if (t.type() != element_type::OBJECT) continue;
      std::map<std::string, int> target;
      for (auto field : object(t)) {
        int index = 0;
        if (AsInt(field.value, index)) target[std::string(field.key)] = index;
      }
      p.targets.push_back(std::move(target));
    }
  }
  ExtensionsAndExtras(o, p);
  return true;
}

void Accessor(const Obj& o, size_t i, tinygltf::Accessor& a) {
  const std::string path = At("accessors", i);
  Int(o, "bufferView", a.bufferView);
  Unsigned(o, "byteOffset", a.byteOffset);
  Bool(o, "normalized", a.normalized);
  // Read into a size_t and held back until its range has been checked further down.
  size_t component_type = 0;
  if (!Unsigned(o, "componentType", component_type)) {
    Invalid(path + ".componentType: missing or not an unsigned integer");
  }
  if (!Unsigned(o, "count", a.count)) Invalid(path + ".count: missing or not an unsigned integer");
  std::string type;
  if (!String(o, "type", type)) Invalid(path + ".type: missing or not a text");
  static constexpr std::pair<std::string_view, int> kTypes[] = {
      {"SCALAR", TINYGLTF_TYPE_SCALAR}, {"VEC2", TINYGLTF_TYPE_VEC2}, {"VEC3", TINYGLTF_TYPE_VEC3},
      {"VEC4", TINYGLTF_TYPE_VEC4},     {"MAT2", TINYGLTF_TYPE_MAT2}, {"MAT3", TINYGLTF_TYPE_MAT3},
      {"MAT4", TINYGLTF_TYPE_MAT4}};
  // -1 marks that no name matched. The comparison is exact, so "vec3" is refused.
  a.type = -1;
  for (const auto& [name, value] : kTypes) {
    if (type == name) a.type = value;
  }
  if (a.type < 0) Invalid(path + ".type: unsupported type \"" + type + "\"");
  String(o, "name", a.name);
  Numbers(o, "min", a.minValues);
  Numbers(o, "max", a.maxValues);
  // Tested before the cast to int, so a value too large for an int cannot be cut down into the
  // accepted range.
  if (component_type < TINYGLTF_COMPONENT_TYPE_BYTE ||
      component_type > TINYGLTF_COMPONENT_TYPE_DOUBLE) {
    Invalid(path + ".componentType: " + std::to_string(component_type) + " is not valid");
  }
  a.componentType = int(component_type);
  ExtensionsAndExtras(o, a);
  element e;
  // Accessors without sparse data end here, so a field read added below this point would be missed
  // for them.
  if (!o.Find("sparse", e)) return;
  // If sparse is not an object, no member is found and the count check below refuses the file.
  const Obj sparse(e);
  auto& s = a.sparse;
  s.isSparse = true;
  if (!Int(sparse, "count", s.count)) Invalid(path + ".sparse.count: missing or not an integer");
  element indices_e, values_e;
  if (!sparse.Find("indices", indices_e)) Invalid(path + ".sparse: no indices");
  if (!sparse.Find("values", values_e)) Invalid(path + ".sparse: no values");
  const Obj indices(indices_e), values(values_e);
  if (!Int(indices, "bufferView", s.indices.bufferView)) {
    Invalid(path + ".sparse.indices.bufferView: missing or not an integer");
  }
  // The offset is optional, and zero is what holds when it is absent. The same goes for the values
  // below.
  s.indices.byteOffset = 0;
  Int(indices, "byteOffset", s.indices.byteOffset);
  if (!Int(indices, "componentType", s.indices.componentType)) {
    Invalid(path + ".sparse.indices.componentType: missing or not an integer");
  }
  if (!Int(values, "bufferView", s.values.bufferView)) {
    Invalid(path + ".sparse.values.bufferView: missing or not an integer");
  }
  s.values.byteOffset = 0;
  Int(values, "byteOffset", s.values.byteOffset);
}

void Material(const Obj& o, tinygltf::Material& m) {
  String(o, "name", m.name);
  if (Numbers(o, "emissiveFactor", m.emissiveFactor)) {
    // A complete list of the wrong length is an error, not a reason to fall back to the default.
    if (m.emissiveFactor.size() != 3) {
      Invalid("emissiveFactor: 3 numbers expected, found " +
              std::to_string(m.emissiveFactor.size()));
    }
  } else {
    // Also reached after a wrong entry, when ArrayOf may have left a partial list; [1, "x"] ends
    // as three zeros, not as [1].
    m.emissiveFactor = {0.0, 0.0, 0.0};
  }
  String(o, "alphaMode", m.alphaMode);
  Number(o, "alphaCutoff", m.alphaCutoff);
  Bool(o, "doubleSided", m.doubleSided);
  element e;
  // A block that is not an object is read as one without members, which leaves the defaults.
  if (o.Find("pbrMetallicRoughness", e)) Pbr(Obj(e), m.pbrMetallicRoughness);
  TextureInfo(o, "normalTexture", m.normalTexture);
  TextureInfo(o, "occlusionTexture", m.occlusionTexture);
  TextureInfo(o, "emissiveTexture", m.emissiveTexture);
  ExtensionsAndExtras(o, m);
}

}  // namespace

// Appends to the model and to buffer_lengths without clearing them, so both should come in empty.
// Failures are reported through Invalid and may leave the model partly filled.
void ReadGltfCore(simdjson::dom::object root_object, tinygltf::Model& model,
                  std::vector<size_t>& buffer_lengths) {
  const Obj root(root_object);
  element e;
  {
    tinygltf::Asset& asset = model.asset;
    element asset_e;
    if (!root.Find("asset", asset_e) || asset_e.type() != element_type::OBJECT) {
      Invalid("\"asset\" object not found or not an object");
    }
    const Obj o(asset_e);
    if (!String(o, "version", asset.version)) Invalid("asset.version: missing or not a text");
    String(o, "generator", asset.generator);
    String(o, "minVersion", asset.minVersion);
    String(o, "copyright", asset.copyright);
    ExtensionsAndExtras(o, asset);
  }
  for (std::string_view key : {"extensionsUsed", "extensionsRequired"}) {
    // The comparison works on the text of the key, so both lists share one loop body.
    auto& list = key == "extensionsUsed" ? model.extensionsUsed : model.extensionsRequired;
    if (!root.Find(key, e) || e.type() != element_type::ARRAY) continue;
    for (element x : array(e)) {
      std::string_view name;
      // An entry that is not a string becomes an empty name, so the list keeps its length. This
      // matters for extensionsUsed; the checks have already refused such entries in
      // extensionsRequired.
      if (x.get(name) != simdjson::SUCCESS) name = {};
      list.emplace_back(name);
    }
  }
  // Ranges, URIs and lengths were settled by the checks before this; what
  // tinygltf requires as an integer, the checks took in any integral form.
  EachObject(root, "buffers", [&](const Obj& o, size_t i) {
    tinygltf::Buffer& b = model.buffers.emplace_back();
    size_t length = 0;
    if (!Unsigned(o, "byteLength", length)) {
      Invalid(At("buffers", i) + ".byteLength: not an unsigned integer");
    }
    // Kept beside the model because the Buffer itself gets no data whose size could be asked.
    buffer_lengths.push_back(length);
    String(o, "name", b.name);
    ExtensionsAndExtras(o, b);
  });
  EachObject(root, "bufferViews", [&](const Obj& o, size_t i) {
    tinygltf::BufferView& v = model.bufferViews.emplace_back();
    // A buffer index written as 0.0 passed the earlier checks but is refused here, since Int takes
    // only JSON integers.
    if (!Int(o, "buffer", v.buffer)) Invalid(At("bufferViews", i) + ".buffer: not an integer");
    Unsigned(o, "byteOffset", v.byteOffset);
    if (!Unsigned(o, "byteLength", v.byteLength)) {
      Invalid(At("bufferViews", i) + ".byteLength: not an unsigned integer");
    }
    Unsigned(o, "byteStride", v.byteStride);
    int target = 0;
    Int(o, "target", target);
    // A target other than the two glTF names becomes 0, the same as an absent one.
    v.target =
        target == TINYGLTF_TARGET_ARRAY_BUFFER || target == TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER
            ? target
            : 0;
    String(o, "name", v.name);
    ExtensionsAndExtras(o, v);
  });
  EachObject(root, "accessors",
             [&](const Obj& o, size_t i) { Accessor(o, i, model.accessors.emplace_back()); });
  EachObject(root, "meshes", [&](const Obj& o, size_t) {
    tinygltf::Mesh& m = model.meshes.emplace_back();
    String(o, "name", m.name);
    element prims;
    if (o.Find("primitives", prims) && prims.type() == element_type::ARRAY) {
      for (element x : array(prims)) {
        tinygltf::Primitive p;
        // Dropped primitives close up, so a primitive's position in the model can differ from the
        // file.
        if (Primitive(Obj(x), p)) m.primitives.push_back(std::move(p));
      }
    }
    Numbers(o, "weights", m.weights);
    ExtensionsAndExtras(o, m);
  });
  // Has to follow the reading of accessors, buffer views and meshes, as it compares their indices.
  // With 7 accessors, indices 6 passes and 7 is refused; a negative value means the primitive has
  // no indices.
  for (size_t mi = 0; mi < model.meshes.size(); ++mi) {
    for (const tinygltf::Primitive& p : model.meshes[mi].primitives) {
      if (p.indices < 0) continue;
      if (size_t(p.indices) >= model.accessors.size()) {
        Invalid(At("meshes", mi) + ": primitive indices accessor " + std::to_string(p.indices) +
                " out of bounds");
      }
      const int view = model.accessors[size_t(p.indices)].bufferView;
      // An accessor used for indices must have a buffer view of its own, even though the accessor
      // reader lets it be absent.
      if (view < 0 || size_t(view) >= model.bufferViews.size()) {
        Invalid(At("accessors", size_t(p.indices)) + ": invalid bufferView for indices");
      }
    }
  }
  EachObject(root, "nodes", [&](const Obj& o, size_t) {
    tinygltf::Node& n = model.nodes.emplace_back();
    String(o, "name", n.name);
    Int(o, "skin", n.skin);
    // A readable matrix wins: rotation, scale and translation are then not read, even if the node
    // has them.
    if (!Numbers(o, "matrix", n.matrix)) {
      Numbers(o, "rotation", n.rotation);
      Numbers(o, "scale", n.scale);
      Numbers(o, "translation", n.translation);
    }
    Int(o, "camera", n.camera);
    Int(o, "mesh", n.mesh);
    Ints(o, "children", n.children);
    Numbers(o, "weights", n.weights);
    ExtensionsAndExtras(o, n);
  });
  EachObject(root, "scenes", [&](const Obj& o, size_t) {
    tinygltf::Scene& s = model.scenes.emplace_back();
    Ints(o, "nodes", s.nodes);
    String(o, "name", s.name);
    ExtensionsAndExtras(o, s);
  });
  // Without an integer scene key, defaultScene keeps the value the model came with.
  Int(root, "scene", model.defaultScene);
  EachObject(root, "materials",
             [&](const Obj& o, size_t) { Material(o, model.materials.emplace_back()); });
  EachObject(root, "images", [&](const Obj& o, size_t i) {
    tinygltf::Image& img = model.images.emplace_back();
    String(o, "name", img.name);
    ExtensionsAndExtras(o, img);
    if (!Int(o, "bufferView", img.bufferView)) {
      Invalid(At("images", i) + ".bufferView: not an integer");
    }
    String(o, "mimeType", img.mimeType);
    // Zero unless the file itself carries these keys, because the image data is not opened here to
    // find its size.
    img.width = img.height = 0;
    Int(o, "width", img.width);
    Int(o, "height", img.height);
    // Tells users of the model that the image is still in its encoded form.
    img.as_is = true;
  });
  EachObject(root, "textures", [&](const Obj& o, size_t) {
    tinygltf::Texture& t = model.textures.emplace_back();
    Int(o, "sampler", t.sampler);
    Int(o, "source", t.source);
    ExtensionsAndExtras(o, t);
    String(o, "name", t.name);
  });
  EachObject(root, "skins", [&](const Obj& o, size_t i) {
    tinygltf::Skin& s = model.skins.emplace_back();
    String(o, "name", s.name);
    // The one required field of a skin. An empty list passes, but one with a non-integer entry
    // does not.
    if (!Ints(o, "joints", s.joints)) Invalid(At("skins", i) + ".joints: not a list of integers");
    Int(o, "skeleton", s.skeleton);
    Int(o, "inverseBindMatrices", s.inverseBindMatrices);
    ExtensionsAndExtras(o, s);
  });
  EachObject(root, "samplers", [&](const Obj& o, size_t) {
    tinygltf::Sampler& s = model.samplers.emplace_back();
    String(o, "name", s.name);
    Int(o, "minFilter", s.minFilter);
    Int(o, "magFilter", s.magFilter);
    Int(o, "wrapS", s.wrapS);
    Int(o, "wrapT", s.wrapT);
    ExtensionsAndExtras(o, s);
  });
  // The top-level extensions hold the VRM or VRMC_vrm object that KindOf looked for, so this is
  // how the avatar data reaches the model. It passes through ToValue, so nulls and empty
  // containers inside it are gone.
  ExtensionsAndExtras(root, model);
}

}  // namespace velto::vrm_detail
