// VRM 1.0 (VRMC_vrm, VRMC_materials_mtoon) onto the VRM 0.x data of
// vrm_document.h. Every index the extension holds is checked against the
// document before use; what a broken file gets wrong is refused when
// loading it would drive the wrong thing, and read past with a warning
// where other loaders read past it too (an unknown name or option).
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/scene/material.h"
#include "platform/vrm/vrm_secondary.h"
#include "platform/vrm/vrm_values.h"

namespace velto::vrm_detail {
namespace {

using tinygltf::Value;

// An absent key gives the fallback, but a key that is present must hold a real boolean: 1 or
// "true" ends in Fail, not in a conversion. The code after each Fail call in these readers counts
// on Fail not returning.
bool BoolValue(const Value& v, const std::string& key, const std::string& path, bool fallback) {
  if (!v.Has(key)) return fallback;
  const Value& e = Member(v, key);
  if (!e.IsBool()) Fail(path + "." + key + ": not true or false");
  return e.Get<bool>();
}

// The fallback covers only an absent key. A key that is present goes through FloatValue, with the
// full path passed along for its message.
float FloatOr(const Value& v, const std::string& key, const std::string& path, float fallback) {
  return v.Has(key) ? FloatValue(Member(v, key), path + "." + key) : fallback;
}

// A fixed-length list of numbers; `fallback` when absent.
template <size_t N>
std::array<float, N> Floats(const Value& v, const std::string& key, const std::string& path,
                            std::array<float, N> fallback) {
  if (!v.Has(key)) return fallback;
  const Value& e = Member(v, key);
  const std::string p = path + "." + key;
  // The length must match exactly, with no padding or cutting: for N = 3, lists of 2 or 4 numbers
  // both fail. The loop below can then read N entries without a further bounds check.
  if (!e.IsArray() || e.ArrayLen() != N) Fail(p + ": " + std::to_string(N) + " numbers expected");
  std::array<float, N> out{};
  for (size_t k = 0; k < N; ++k) out[k] = FloatValue(e.Get(int(k)), p);
  return out;
}

// Joins the strings of a list with ", " and passes over entries of other types, so ["A", 3, "B"]
// gives "A, B". A value that is not a list has length 0 and gives an empty string.
std::string Join(const Value& list) {
  std::string out;
  for (size_t i = 0; i < list.ArrayLen(); ++i) {
    const Value& e = list.Get(int(i));
    if (!e.IsString()) continue;
    if (!out.empty()) out += ", ";
    out += e.Get<std::string>();
  }
  return out;
}

// Flattens a JSON value to display text. An object or null has no text form here and gives an
// empty string.
std::string Text(const Value& v) {
  if (v.IsString()) return v.Get<std::string>();
  if (v.IsBool()) return v.Get<bool>() ? "true" : "false";
  if (v.IsNumber()) {
    const double d = v.GetNumberAsDouble();
    // Whole numbers print without decimals: 3.0 gives "3", while 0.5 takes the line below and
    // gives "0.500000". The 1e15 bound also keeps the cast within the range of long long.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return std::to_string(d);
  }
  if (v.IsArray()) return Join(v);
  return {};
}

// Reads one model into a VrmDocument, in place. The document's nodes, meshes, materials, textures
// and images must be filled beforehand, because indices are checked against those lists. The
// reader holds references only, so all three constructor arguments must outlive it.
class Vrm1Reader {
 public:
  Vrm1Reader(const tinygltf::Model& model, const ParseOptions& options, VrmDocument& doc)
      : model_(model), options_(options), doc_(doc) {}

  // The order of the steps matters: humanoid bones and secondary motion are read in the file's own
  // rest pose, then the pose is normalised, then expressions look up their meshes. Moving a step
  // across NormaliseRestPose changes the data it sees.
  void Read() {
    // at() throws std::out_of_range when the extension is absent, so callers must know that the
    // model has VRMC_vrm before they start a read.
    const Value& vrm = model_.extensions.at("VRMC_vrm");
    if (!vrm.IsObject()) Fail("extensions.VRMC_vrm: not an object");
    doc_.vrm_major = 1;
    doc_.spec_version = String(vrm, "specVersion");
    // rfind with position 0 is a prefix test: "1.0" and "1.1" pass, while "2.0", a bare "1" or an
    // empty string get the warning. Reading goes on either way.
    if (doc_.spec_version.rfind("1.", 0) != 0) {
      Warn("VRMC_vrm.specVersion: \"" + doc_.spec_version + "\", read as 1.0");
    }
    if (!vrm.Has("meta")) Warn("VRMC_vrm.meta: missing");
    Meta(ObjectOrEmpty(vrm, "meta", "VRMC_vrm"));
    Humanoid(ObjectOrEmpty(vrm, "humanoid", "VRMC_vrm"));
    MToonMaterials();
    SecondaryMotion();
    // Normalising may copy meshes, so binds find their meshes after it.
    NormaliseRestPose(doc_);
    Expressions(ObjectOrEmpty(vrm, "expressions", "VRMC_vrm"));
    // LookAt takes the whole extension object, unlike the calls above, because it tells an absent
    // lookAt from an empty one itself.
    LookAt(vrm);
  }

 private:
  // For problems that reading can get past: the line is kept in the document and the caller
  // carries on, whereas Fail is for those that must stop the load.
  void Warn(std::string line) { doc_.warnings.push_back(std::move(line)); }

  // Before the rest pose is normalised, which takes collider offsets along.
  void SecondaryMotion() {
    // Spring bones are a separate top-level extension and optional. Constraints are looked for on
    // the nodes themselves, so that call needs no such test.
    if (auto it = model_.extensions.find("VRMC_springBone"); it != model_.extensions.end()) {
      ReadVrm1Springs(it->second, doc_);
    }
    ReadVrm1Constraints(model_.nodes, doc_);
  }

  // ------------------------------------------------------------- meta

  void Meta(const Value& m) {
    // Fits the 1.0 fields into the 0.x slots where there is one. Lists such as authors become a
    // single joined string, and license_name receives the licence URL.
    VrmMeta& meta = doc_.meta;
    meta.title = String(m, "name");
    meta.version = String(m, "version");
    meta.author = Join(Member(m, "authors"));
    meta.contact_information = String(m, "contactInformation");
    meta.reference = Join(Member(m, "references"));
    meta.commercial_usage = String(m, "commercialUsage");
    meta.license_name = String(m, "licenseUrl");
    meta.other_license_url = String(m, "otherLicenseUrl");
    // The order of this table is the order of the entries in meta.vrm1.
    static const char* const kKeys[] = {
        "name",
        "version",
        "authors",
        "copyrightInformation",
        "contactInformation",
        "references",
        "thirdPartyLicenses",
        "thumbnailImage",
        "licenseUrl",
        "avatarPermission",
        "allowExcessivelyViolentUsage",
        "allowExcessivelySexualUsage",
        "commercialUsage",
        "allowPoliticalOrReligiousUsage",
        "allowAntisocialOrHateUsage",
        "creditNotation",
        "allowRedistribution",
        "modification",
        "otherLicenseUrl",
    };
    for (const char* key : kKeys) {
      // Keeps each listed key that is present as text, including those already copied into 0.x
      // fields above, so values with no 0.x slot are not lost. The boolean true is stored as
      // "true", and a thumbnail index is stored here even if the range check below rejects it.
      if (m.Has(key)) meta.vrm1.emplace_back(key, Text(Member(m, key)));
    }
    // A negative result means that no thumbnail is named, which is not worth a warning. Only an
    // index past the image list gets one.
    const int image = IndexValue(m, "thumbnailImage", "VRMC_vrm.meta");
    if (image >= 0 && size_t(image) < doc_.images.size()) {
      meta.thumbnail_image = image;
    } else if (image >= 0) {
      // It only loses the thumbnail.
      Warn("VRMC_vrm.meta.thumbnailImage: index " + std::to_string(image) + " out of range (" +
           std::to_string(doc_.images.size()) + " images); no thumbnail");
    }
  }

  // --------------------------------------------------------- humanoid

  void Humanoid(const Value& h) {
    const Value& bones = ObjectOrEmpty(h, "humanBones", "VRMC_vrm.humanoid");
    // A name that is not a known bone is skipped before its value is looked at, so a malformed
    // entry under an unknown name cannot stop the load.
    for (const std::string& key : bones.Keys()) {
      const std::string path = "VRMC_vrm.humanoid.humanBones." + key;
      const std::optional<HumanBone> bone = ParseVrm1HumanBone(key);
      if (!bone) {
        Warn(path + ": not a VRM 1.0 humanoid bone; ignored");
        continue;
      }
      const Value& b = Member(bones, key);
      if (!b.IsObject()) Fail(path + ": not an object");
      const int node = IndexValue(b, "node", path);
      if (node == -1) Fail(path + ".node: missing");
      CheckIndex(node, doc_.nodes.size(), path + ".node", "nodes");
      // Two bones on one node would have two rotations to take at once.
      for (HumanBone other : AllHumanBones()) {
        // Compares with the bones stored so far; this bone is stored only after the loop, so it
        // cannot clash with itself. If hips and spine both name node 3, whichever key is read
        // second fails and the message names the first.
        if (doc_.humanoid.node(other) == node) {
          Fail(path + ".node: node " + std::to_string(node) + " is already the humanoid bone \"" +
               std::string(Vrm1HumanBoneName(other)) + "\" (a node is one bone at most)");
        }
      }
      // bone_nodes is indexed by the enum's numeric value, so the array and HumanBone must stay in
      // step.
      doc_.humanoid.bone_nodes[size_t(*bone)] = node;
    }
    if (doc_.humanoid.has(HumanBone::upperChest) && !doc_.humanoid.has(HumanBone::chest)) {
      Warn("VRMC_vrm.humanoid.humanBones: upperChest without chest");
    }
    // Missing required bones matter only when the caller asks for a humanoid; otherwise a partial
    // skeleton goes on to the checks below.
    if (options_.require_humanoid) {
      RequireBones(doc_.humanoid, RequiredVrm1HumanBones(), Vrm1HumanBoneName);
    }
    // Before the rest pose is normalised, which divides by world scales.
    CheckWorldTransforms(doc_);
    // An odd bone order is reported but not refused; an empty string means that there is nothing
    // to report.
    std::string order = HumanoidOrderWarning(doc_, Vrm1HumanBoneName);
    if (!order.empty()) Warn(std::move(order));
  }

  // ------------------------------------------------------ expressions

  void Expressions(const Value& ex) {
    // Presets and custom expressions end up in the same doc_.expressions list, presets first.
    const Value& presets = ObjectOrEmpty(ex, "preset", "VRMC_vrm.expressions");
    for (const std::string& key : presets.Keys()) {
      const std::string path = "VRMC_vrm.expressions.preset." + key;
      VrmExpression e;
      e.name = key;
      e.preset_name = key;
      // This preset is stored as unknown, so it can be recognised only by its name, its
      // preset_name or the alias added here. The test comes before the general parse so that this
      // branch decides the case.
      if (key == kVrm1Surprised) {
        e.preset = ExpressionPreset::unknown;
        e.aliases.emplace_back(kSurpriseName);
      } else if (auto p = ParseVrm1ExpressionPreset(key)) {
        e.preset = *p;
      } else {
        // The entry is skipped before its body is parsed, so bad binds under an unknown preset
        // name do no harm.
        Warn(path + ": not a VRM 1.0 preset; ignored");
        continue;
      }
      Expression(Member(presets, key), path, e);
    }
    const Value& custom = ObjectOrEmpty(ex, "custom", "VRMC_vrm.expressions");
    for (const std::string& key : custom.Keys()) {
      const std::string path = "VRMC_vrm.expressions.custom." + key;
      // Both groups use the key as the expression's name in one shared list. Refusing preset names
      // here keeps a custom entry from doubling a preset's name, even when the file does not
      // define that preset.
      if (key == kVrm1Surprised || ParseVrm1ExpressionPreset(key)) {
        Warn(path + ": a custom expression may not take a preset's name; ignored");
        continue;
      }
      VrmExpression e;
      e.name = key;
      e.preset = ExpressionPreset::unknown;
      Expression(Member(custom, key), path, e);
    }
  }

  VrmOverride Override(const Value& v, const std::string& key, const std::string& path) {
    if (!v.Has(key)) return VrmOverride::kNone;
    const Value& e = Member(v, key);
    // A value that is not a string becomes empty, matches none of the names and reaches the
    // warning, where Text shows what was there: true is reported as "true".
    const std::string s = e.IsString() ? e.Get<std::string>() : std::string();
    if (s == "none") return VrmOverride::kNone;
    if (s == "block") return VrmOverride::kBlock;
    if (s == "blend") return VrmOverride::kBlend;
    // As other loaders read a value they do not know: the default.
    Warn(path + "." + key + ": \"" + (e.IsString() ? s : Text(e)) +
         "\" is not none, block or blend; read as none");
    return VrmOverride::kNone;
  }

  // The VRM 0.x property a colour bind drives, and its component count.
  static bool ColourTarget(const std::string& type, std::string& property, int& count) {
    struct Row {
      const char* type;
      const char* property;
      int count;
    };
    // Only "color" carries alpha, hence its count of 4. The others drive three components, though
    // the bind still stores all four target numbers.
    static constexpr Row kRows[] = {
        {"color", "_Color", 4},           {"emissionColor", "_EmissionColor", 3},
        {"shadeColor", "_ShadeColor", 3}, {"matcapColor", "_MatcapColor", 3},
        {"rimColor", "_RimColor", 3},     {"outlineColor", "_OutlineColor", 3},
    };
    // On a match both outputs are set; without one they are left untouched, so callers must test
    // the result before using them.
    for (const Row& r : kRows) {
      if (type == r.type) {
        property = r.property;
        count = r.count;
        return true;
      }
    }
    return false;
  }

  // Fills e from the three bind lists and then moves it into the document, so the caller's e must
  // not be used afterwards. A dropped bind costs only itself, and the expression is still added
  // even if no bind is left.
  void Expression(const Value& v, const std::string& path, VrmExpression& e) {
    if (!v.IsObject()) Fail(path + ": not an object");
    e.is_binary = BoolValue(v, "isBinary", path, false);
    e.override_blink = Override(v, "overrideBlink", path);
    e.override_look_at = Override(v, "overrideLookAt", path);
    e.override_mouth = Override(v, "overrideMouth", path);
    const Value& morphs = ArrayOrEmpty(v, "morphTargetBinds", path);
    for (size_t b = 0; b < morphs.ArrayLen(); ++b) {
      const Value& bind = morphs.Get(int(b));
      const std::string bpath = path + Idx(".morphTargetBinds", b);
      if (!bind.IsObject()) Fail(bpath + ": not an object");
      VrmMorphBind mb;
      mb.node = IndexValue(bind, "node", bpath);
      // -1 is the reader's mark for an absent index. Testing it first gives "missing" as the
      // message instead of a range error.
      if (mb.node == -1) Fail(bpath + ".node: missing");
      CheckIndex(mb.node, doc_.nodes.size(), bpath + ".node", "nodes");
      mb.morph_index = IndexValue(bind, "index", bpath);
      if (mb.morph_index == -1) Fail(bpath + ".index: missing");
      mb.weight = FloatOr(bind, "weight", bpath, 1.0f);
      // The file names a node, but morph targets belong to a mesh, so the mesh is looked up
      // through the node. This has to see the mesh indices as they are after normalising.
      mb.mesh = doc_.nodes[size_t(mb.node)].mesh;
      if (mb.mesh < 0) {
        // Left over from a removed mesh; the rest of the expression works.
        Warn(bpath + ".node: node " + std::to_string(mb.node) + " \"" +
             doc_.nodes[size_t(mb.node)].name + "\" has no mesh; the bind is dropped");
        continue;
      }
      const VrmMesh& mesh = doc_.meshes[size_t(mb.mesh)];
      // The number of morph names serves as the number of targets: with 5 names, indices 0 to 4
      // pass. An absent index has already failed above, so -1 cannot wrap to a huge value in the
      // cast.
      if (size_t(mb.morph_index) >= mesh.morph_names.size()) {
        Fail(bpath + ".index: morph target " + std::to_string(mb.morph_index) +
             " out of range (mesh \"" + mesh.name + "\" has " +
             std::to_string(mesh.morph_names.size()) + ")");
      }
      e.binds.push_back(mb);
    }
    const Value& colours = ArrayOrEmpty(v, "materialColorBinds", path);
    for (size_t b = 0; b < colours.ArrayLen(); ++b) {
      const Value& bind = colours.Get(int(b));
      const std::string bpath = path + Idx(".materialColorBinds", b);
      if (!bind.IsObject()) Fail(bpath + ": not an object");
      VrmMaterialBind mv;
      mv.material = IndexValue(bind, "material", bpath);
      // An absent material has no message of its own and arrives here as -1. The check must stay
      // ahead of the next line, which indexes the list with the value.
      CheckIndex(mv.material, doc_.materials.size(), bpath + ".material", "materials");
      mv.material_name = doc_.materials[size_t(mv.material)].name;
      const std::string type = String(bind, "type");
      // The type is settled before targetValue is read, so a bind of an unknown type is dropped
      // with a warning even when its target is malformed.
      if (!ColourTarget(type, mv.property_name, mv.value_count)) {
        Warn(bpath + ".type: \"" + type + "\" is not a material colour; the bind is dropped");
        continue;
      }
      const std::array<float, 4> target = Floats<4>(bind, "targetValue", bpath, {0, 0, 0, 0});
      // The zeros passed as fallback above never reach the document: an absent target stops here,
      // since a guessed black would be a wrong colour.
      if (!bind.Has("targetValue")) Fail(bpath + ".targetValue: missing");
      mv.target_value = target;
      e.material_values.push_back(std::move(mv));
    }
    const Value& transforms = ArrayOrEmpty(v, "textureTransformBinds", path);
    for (size_t b = 0; b < transforms.ArrayLen(); ++b) {
      const Value& bind = transforms.Get(int(b));
      const std::string bpath = path + Idx(".textureTransformBinds", b);
      if (!bind.IsObject()) Fail(bpath + ": not an object");
      VrmMaterialBind mv;
      mv.material = IndexValue(bind, "material", bpath);
      CheckIndex(mv.material, doc_.materials.size(), bpath + ".material", "materials");
      mv.material_name = doc_.materials[size_t(mv.material)].name;
      mv.property_name = "_TextureTransform";
      // Scale 1 and offset 0 leave the texture coordinates unchanged, so a bind may give just one
      // of the two.
      const std::array<float, 2> scale = Floats<2>(bind, "scale", bpath, {1, 1});
      const std::array<float, 2> offset = Floats<2>(bind, "offset", bpath, {0, 0});
      // Offset comes first, then scale: scale [2, 2] with offset [0.5, 0] is stored as {0.5, 0, 2,
      // 2}. Code that applies the bind must read it in that order.
      mv.target_value = {offset[0], offset[1], scale[0], scale[1]};
      mv.value_count = 4;
      e.material_values.push_back(std::move(mv));
    }
    doc_.expressions.push_back(std::move(e));
  }

  // ----------------------------------------------------------- lookAt

  static void RangeMap(const Value& look, const char* key, const std::string& path,
                       float default_scale, VrmLookAt::RangeMap& out) {
    out.output_scale = default_scale;
    const Value& m = ObjectOrEmpty(look, key, path);
    const std::string p = path + "." + key;
    // Each field falls back on its own: for bone look-at, a map holding only inputMaxValue 45 gets
    // 45 and an output scale of 10.
    out.input_max_value = FloatOr(m, "inputMaxValue", p, 90);
    out.output_scale = FloatOr(m, "outputScale", p, default_scale);
  }

  void LookAt(const Value& vrm) {
    // Without lookAt the document keeps the look_at values it came with, and no warning is added.
    if (!vrm.Has("lookAt")) return;
    const Value& look = ObjectOrEmpty(vrm, "lookAt", "VRMC_vrm");
    const std::string path = "VRMC_vrm.lookAt";
    VrmLookAt& l = doc_.look_at;
    const std::string type = String(look, "type");
    if (type == "bone") {
      l.type = VrmLookAt::Type::kBone;
    } else if (type == "expression") {
      l.type = VrmLookAt::Type::kExpression;
    } else {
      // Returning here also skips the head offset and all four range maps, so those keep their
      // earlier values.
      Warn(path + ".type: \"" + type +
           "\" is not bone or expression; the eyes take the rotation as it is given");
      return;
    }
    std::array<float, 3> offset = Floats<3>(look, "offsetFromHeadBone", path, {0, 0.06f, 0});
    // Only x changes sign: [0.01, 0.06, 0] is stored as [-0.01, 0.06, 0].
    offset[0] = -offset[0];  // the frame's mirror in x
    l.offset_from_head_bone = offset;
    // The defaults other loaders take: 10 degrees for the eye bones, full
    // weight for the expressions.
    const float scale = l.type == VrmLookAt::Type::kBone ? 10.0f : 1.0f;
    RangeMap(look, "rangeMapHorizontalInner", path, scale, l.horizontal_inner);
    RangeMap(look, "rangeMapHorizontalOuter", path, scale, l.horizontal_outer);
    RangeMap(look, "rangeMapVerticalDown", path, scale, l.vertical_down);
    RangeMap(look, "rangeMapVerticalUp", path, scale, l.vertical_up);
  }

  // ------------------------------------------------------------ MToon

  // A textureInfo inside the extension, with its KHR_texture_transform.
  VrmTextureRef TextureInfo(const Value& m, const std::string& key, const std::string& path) {
    VrmTextureRef r;
    // An absent texture gives a default-constructed reference, not an error. Once the key is
    // present, its index is required.
    if (!m.Has(key)) return r;
    const Value& t = Member(m, key);
    const std::string p = path + "." + key;
    if (!t.IsObject()) Fail(p + ": not an object");
    r.texture = IndexValue(t, "index", p);
    if (r.texture == -1) Fail(p + ".index: missing");
    CheckIndex(r.texture, doc_.textures.size(), p + ".index", "textures");
    const int tex_coord = IndexValue(t, "texCoord", p);
    // An absent texCoord comes back as -1 and becomes set 0.
    r.tex_coord = std::max(tex_coord, 0);
    const Value& ext = ObjectOrEmpty(t, "extensions", p);
    if (!ext.Has("KHR_texture_transform")) return r;
    const Value& x = ObjectOrEmpty(ext, "KHR_texture_transform", p + ".extensions");
    const std::string xp = p + ".extensions.KHR_texture_transform";
    r.offset = Floats<2>(x, "offset", xp, {0, 0});
    r.scale = Floats<2>(x, "scale", xp, {1, 1});
    r.rotation = FloatOr(x, "rotation", xp, 0);
    const int xc = IndexValue(x, "texCoord", xp);
    // A texCoord inside the transform replaces the outer one: outer 0 with inner 1 uses set 1.
    // Without an inner value, the outer choice stays.
    if (xc >= 0) r.tex_coord = xc;
    return r;
  }

  void MToonMaterials() {
    // Entry i of both lists is taken to be the same material. The loop stops at the shorter list,
    // so neither is read past its end.
    for (size_t i = 0; i < model_.materials.size() && i < doc_.materials.size(); ++i) {
      auto it = model_.materials[i].extensions.find("VRMC_materials_mtoon");
      if (it == model_.materials[i].extensions.end()) continue;
      const Value& m = it->second;
      const std::string path = Idx("materials", i) + ".extensions.VRMC_materials_mtoon";
      if (!m.IsObject()) Fail(path + ": not an object");
      VrmMaterial& vm = doc_.materials[i];
      VrmMToon1& t = vm.mtoon1;
      vm.has_mtoon1 = true;
      // Replaces whatever shader name the material had, so that later code takes it for MToon 1.0.
      // Materials without the extension keep theirs.
      vm.shader = std::string(kMToon1Shader);
      t.transparent_with_z_write = BoolValue(m, "transparentWithZWrite", path, false);
      if (m.Has("renderQueueOffsetNumber")) {
        // Read as a float and rounded, so 2.6 becomes 3 and a value written as 2.0 is accepted.
        // After clamping, -12 becomes -9.
        const float f =
            FloatValue(Member(m, "renderQueueOffsetNumber"), path + ".renderQueueOffsetNumber");
        // The format's own bounds; past them the draw order would leave
        // the alpha mode's band.
        t.render_queue_offset = int(std::clamp(std::round(f), -9.0f, 9.0f));
      }
      t.shade_color = Floats<3>(m, "shadeColorFactor", path, {0, 0, 0});
      t.shade_multiply_texture = TextureInfo(m, "shadeMultiplyTexture", path);
      t.shading_shift = FloatOr(m, "shadingShiftFactor", path, 0);
      t.shading_shift_texture = TextureInfo(m, "shadingShiftTexture", path);
      if (m.Has("shadingShiftTexture")) {
        // The scale sits inside the texture's own object and TextureInfo does not read it. That
        // call has already refused a value that is not an object, so the lookup here can rely on
        // one.
        t.shading_shift_texture_scale =
            FloatOr(Member(m, "shadingShiftTexture"), "scale", path + ".shadingShiftTexture", 1);
      }
      t.shading_toony = FloatOr(m, "shadingToonyFactor", path, 0.9f);
      t.gi_equalization = FloatOr(m, "giEqualizationFactor", path, 0.9f);
      t.matcap = Floats<3>(m, "matcapFactor", path, {1, 1, 1});
      t.matcap_texture = TextureInfo(m, "matcapTexture", path);
      t.parametric_rim_color = Floats<3>(m, "parametricRimColorFactor", path, {0, 0, 0});
      t.rim_multiply_texture = TextureInfo(m, "rimMultiplyTexture", path);
      t.rim_lighting_mix = FloatOr(m, "rimLightingMixFactor", path, 1);
      t.parametric_rim_fresnel_power = FloatOr(m, "parametricRimFresnelPowerFactor", path, 5);
      t.parametric_rim_lift = FloatOr(m, "parametricRimLiftFactor", path, 0);
      if (m.Has("outlineWidthMode")) {
        const std::string mode = String(m, "outlineWidthMode");
        // Only these three names are stored. For an unknown one the field keeps its default, which
        // is what the warning's "read as none" rests on.
        if (mode == "none" || mode == "worldCoordinates" || mode == "screenCoordinates") {
          t.outline_width_mode = mode;
        } else {
          Warn(path + ".outlineWidthMode: \"" + mode + "\" is not a mode; read as none");
        }
      }
      t.outline_width = FloatOr(m, "outlineWidthFactor", path, 0);
      t.outline_width_multiply_texture = TextureInfo(m, "outlineWidthMultiplyTexture", path);
      t.outline_color = Floats<3>(m, "outlineColorFactor", path, {0, 0, 0});
      t.outline_lighting_mix = FloatOr(m, "outlineLightingMixFactor", path, 1);
      t.uv_animation_mask_texture = TextureInfo(m, "uvAnimationMaskTexture", path);
      t.uv_animation_scroll_x = FloatOr(m, "uvAnimationScrollXSpeedFactor", path, 0);
      t.uv_animation_scroll_y = FloatOr(m, "uvAnimationScrollYSpeedFactor", path, 0);
      t.uv_animation_rotation = FloatOr(m, "uvAnimationRotationSpeedFactor", path, 0);
    }
  }

  const tinygltf::Model& model_;
  const ParseOptions& options_;
  VrmDocument& doc_;
};

}  // namespace

// The document is filled step by step, so when a read fails part-way it holds a mix of old and new
// data and should not be used as a loaded one.
void ReadVrm1(const tinygltf::Model& model, const ParseOptions& options, VrmDocument& doc) {
  Vrm1Reader(model, options, doc).Read();
}

}  // namespace velto::vrm_detail
