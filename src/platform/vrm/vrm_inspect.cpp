/*
 * Reports on a VRM file from its raw bytes without keeping an avatar, and prints that report as
 * text. InspectVrm probes the kind of file, parses it without demanding the required bones, and
 * lets Describe copy the details into the report. It then goes through the steps of a real load: a
 * strict parse, image decoding, and a trial import into a throwaway scene for the set-up notes.
 * Failures end up as text in the report. FormatVrmInspection sees the report and not the document,
 * so whatever it prints has to be copied there first.
 */
#include "platform/vrm/vrm_inspect.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <set>
#include <span>
#include <sstream>

#include "platform/anim/secondary_motion.h"
#include "platform/scene/material.h"
#include "platform/vrm/vrm_import.h"
#include "platform/vrm/vrm_internal.h"

namespace velto {
namespace {

// How the importer will draw it (vrm_import.h).
std::string KindOf(const VrmMaterial& m) {
  MaterialKind kind;
  // Tested first, so a material with the VRM 1.0 extension is MToon whatever its shader name or
  // unlit flag says.
  if (m.has_mtoon1) {
    kind = MaterialKind::kMToon;
  } else if (m.has_vrm_properties && m.shader != "VRM_USE_GLTFSHADER") {
    kind = KindOfShader(m.shader);
  } else {
    kind = m.unlit ? MaterialKind::kUnlit : MaterialKind::kMetallicRoughness;
  }
  switch (kind) {
    case MaterialKind::kMToon:
      return "MToon";
    case MaterialKind::kUnlit:
      return "unlit";
    case MaterialKind::kMetallicRoughness:
      return "metallic-roughness";
  }
  // Reached just for a value that has no case above; a new kind added without a case would print
  // as an empty name.
  return {};
}

const char* OverrideName(VrmOverride o) {
  return o == VrmOverride::kBlock ? "block" : o == VrmOverride::kBlend ? "blend" : "none";
}

// An input maximum of 90 with an output scale of 10 reads "90 -> 10".
std::string RangeText(const VrmLookAt::RangeMap& m) {
  std::ostringstream o;
  o << m.input_max_value << " -> " << m.output_scale;
  return o.str();
}

// Expects a fresh report: the lists are appended to and the totals added to, so a second call on
// the same report would double them.
void Describe(const VrmDocument& doc, VrmInspection& r) {
  r.has_details = true;
  r.vrm_major = doc.vrm_major;
  r.spec_version = doc.spec_version;
  r.exporter_version = doc.exporter_version;
  r.generator = doc.generator;
  r.meta = doc.meta;
  const bool vrm1 = doc.vrm_major >= 1;
  const std::span<const HumanBone> required =
      vrm1 ? RequiredVrm1HumanBones() : RequiredHumanBones();
  for (HumanBone b : AllHumanBones()) {
    if (doc.humanoid.has(b)) {
      r.bones_found.push_back(b);
    } else {
      r.bones_missing.push_back(b);
      // A missing required bone goes into both lists, so bones_missing stays complete and found
      // plus missing covers the whole bone list.
      if (std::find(required.begin(), required.end(), b) != required.end()) {
        r.required_missing.push_back(b);
      }
    }
  }
  for (ExpressionPreset p : AllExpressionPresets()) {
    // unknown marks an expression that matches no preset, so it must not be counted as a preset
    // itself.
    if (p == ExpressionPreset::unknown) continue;
    (doc.FindExpression(p) ? r.presets_found : r.presets_missing)
        .emplace_back(ExpressionPresetNameIn(doc.vrm_major, p));
  }
  // VRM 1.0's "surprised" is a preset there, though VRM 0.x has none.
  const auto surprised = [&](const VrmExpression& e) {
    // Such an expression has the unknown preset value, so it can be told from a custom one just by
    // the preset name kept beside it.
    return vrm1 && e.preset == ExpressionPreset::unknown && e.preset_name == kVrm1Surprised;
  };
  if (vrm1) {
    const bool has = std::any_of(doc.expressions.begin(), doc.expressions.end(), surprised);
    (has ? r.presets_found : r.presets_missing).emplace_back(kVrm1Surprised);
  }
  for (const VrmExpression& e : doc.expressions) {
    // Without the second test "surprised" would be listed twice in a VRM 1.0 report, as a preset
    // and as a custom expression.
    if (e.preset == ExpressionPreset::unknown && !surprised(e)) {
      r.custom_expressions.push_back(e.name);
    }
  }
  for (const VrmExpression& e : doc.expressions) {
    // Filled by position, so these values must stay in the order of the report struct's fields.
    // Binds are reduced to their counts.
    r.expressions.push_back({e.name, e.preset, e.is_binary, e.aliases, e.override_blink,
                             e.override_look_at, e.override_mouth, e.binds.size(),
                             e.material_values.size()});
  }
  r.look_at = doc.look_at;
  for (const VrmMaterial& m : doc.materials) {
    VrmInspection::Material out{m.name, m.shader, KindOf(m),
                                m.float_properties.count("_OutlineWidth") > 0};
    if (m.has_mtoon1) {
      // Replaces the property test above for VRM 1.0 materials. Both conditions must hold: a width
      // of 0.005 with mode "none" has no outline.
      out.has_outline = m.mtoon1.outline_width_mode != "none" && m.mtoon1.outline_width > 0;
    }
    r.materials.push_back(std::move(out));
  }
  r.warnings = doc.warnings;
  // glTF puts the skin on the node, not on the mesh, so the nodes are scanned first. A mesh drawn
  // by several nodes counts as skinned if at least one of them has a skin.
  std::set<int> skinned;
  for (const VrmNode& n : doc.nodes) {
    if (n.mesh >= 0 && n.skin >= 0) skinned.insert(n.mesh);
  }
  for (size_t i = 0; i < doc.meshes.size(); ++i) {
    const VrmMesh& m = doc.meshes[i];
    VrmInspection::Mesh out;
    out.name = m.name;
    out.primitives = m.primitives.size();
    out.morph_targets = m.morph_names.size();
    out.skinned = skinned.count(int(i)) > 0;
    for (const VrmPrimitive& p : m.primitives) {
      out.vertices += p.vertex_count();
      // Three indices make one triangle, so 36 indices add 12.
      out.triangles += p.indices.size() / 3;
    }
    r.total_vertices += out.vertices;
    r.meshes.push_back(out);
  }
  r.node_count = doc.nodes.size();
  r.springs = doc.springs;
  r.constraints = doc.constraints;
  // Kept in glTF node order, unnamed nodes included, because the spring and constraint text looks
  // names up by node index.
  for (const VrmNode& n : doc.nodes) r.node_names.push_back(n.name);
  r.image_count = doc.images.size();
  // Sums the encoded pictures as the document holds them, not the size of their pixels.
  for (const VrmImage& img : doc.images) r.image_bytes += img.encoded.size();
}

// name may return a string, a string view or a C string, since the result is converted explicitly.
template <typename T, typename Name>
std::string List(const std::vector<T>& items, Name name) {
  if (items.empty()) return "none";
  std::string s;
  for (const T& item : items) {
    if (!s.empty()) s += ", ";
    s += std::string(name(item));
  }
  return s;
}

std::string Num(float v) {
  std::ostringstream o;
  o << (v == 0 ? 0.0f : v);  // no "-0"
  return o.str();
}

std::string Vec(Vector3 v) { return "(" + Num(v.x) + ", " + Num(v.y) + ", " + Num(v.z) + ")"; }

void FormatSecondaryMotion(const VrmInspection& r, std::ostringstream& o) {
  // Real nodes are quoted and a negative or out-of-range index gives a bare world, so a node that
  // is itself named "world" still reads differently.
  const auto node = [&r](int i) {
    if (i < 0 || size_t(i) >= r.node_names.size()) return std::string("world");
    std::string quoted(1, '"');
    quoted += r.node_names[size_t(i)];
    quoted += '"';
    return quoted;
  };
  const VrmSpringBones& s = r.springs;
  o << "spring groups: " << s.chains.size() << ", " << s.joint_count() << " joints\n";
  for (size_t c = 0; c < s.chains.size(); ++c) {
    const VrmSpringChain& chain = s.chains[c];
    o << "  " << c;
    if (!chain.name.empty()) o << " \"" << chain.name << "\"";
    o << ": " << chain.joints.size() << " joints";
    if (!chain.roots.empty()) o << " from roots " << List(chain.roots, node);
    o << "; collider groups "
      << List(chain.collider_groups, [](int i) { return std::to_string(i); }) << "; center "
      << node(chain.center) << "\n";
    for (const VrmSpringJoint& j : chain.joints) {
      // The tail's sign is checked before the lookup, which would otherwise print a negative tail
      // as world.
      o << "    " << node(j.node) << " -> " << (j.tail < 0 ? "virtual tail" : node(j.tail))
        << ": stiffness " << Num(j.stiffness) << ", drag " << Num(j.drag_force) << ", gravity "
        << Num(j.gravity_power) << " " << Vec(j.gravity_dir) << ", hit radius " << Num(j.hit_radius)
        << "\n";
    }
  }
  o << "spring colliders: " << s.colliders.size() << " in " << s.collider_groups.size()
    << " groups\n";
  for (size_t g = 0; g < s.collider_groups.size(); ++g) {
    const VrmSpringColliderGroup& group = s.collider_groups[g];
    o << "  group " << g;
    if (!group.name.empty()) o << " \"" << group.name << "\"";
    o << ":";
    if (group.colliders.empty()) o << " none";
    o << "\n";
    for (int i : group.colliders) {
      // Used as an index without a check, unlike node indices, so the groups must hold valid
      // collider positions by the time they get here.
      const VrmSpringCollider& c = s.colliders[size_t(i)];
      o << "    " << (c.capsule ? "capsule" : "sphere") << " on " << node(c.node) << ", radius "
        << Num(c.radius) << ", offset " << Vec(c.offset);
      if (c.capsule) o << ", tail " << Vec(c.tail);
      o << "\n";
    }
  }
  o << "node constraints: " << r.constraints.size() << "\n";
  for (const VrmNodeConstraint& c : r.constraints) {
    const char* kind = c.kind == VrmNodeConstraint::Kind::kRoll  ? "roll"
                       : c.kind == VrmNodeConstraint::Kind::kAim ? "aim"
                                                                 : "rotation";
    o << "  " << kind << " " << node(c.node) << " from " << node(c.source);
    if (!c.axis_name.empty()) o << ", axis " << c.axis_name;
    o << ", weight " << Num(c.weight) << "\n";
  }
}

// What the secondary motion's set-up skips, from the set-up itself, as a
// load runs it: on the avatar as imported, its humanoid bones kept out.
std::vector<std::string> SetupNotes(const VrmDocument& doc) {
  // Lives for this call alone. The notes are returned as copied strings, so nothing in the result
  // points into the scene once it is gone.
  Scene scene;
  const LoadedVrm avatar = ImportVrm(doc, scene);
  auto* motion = avatar.root()->GetComponent<SecondaryMotion>();
  // No component means the file has neither spring bones nor node constraints, so there is nothing
  // to skip.
  if (!motion) return {};
  // The set-up normally runs when the avatar starts. This scene is never run, so it is built by
  // hand before the notes are read.
  motion->Build();
  std::vector<std::string> notes = motion->nodeConstraints().BuildNotes();
  const std::vector<std::string>& springs = motion->springBones().BuildNotes();
  notes.insert(notes.end(), springs.begin(), springs.end());
  return notes;
}

// The framing's magic and a whole header: a glTF binary, however broken
// the rest.
bool StartsAsGlb(const uint8_t* data, size_t size) {
  // The size test comes first so that memcmp never reads past a short buffer; 12 bytes is the
  // length of the glTF binary header.
  return size >= 12 && std::memcmp(data, "glTF", 4) == 0;
}

}  // namespace

std::string_view ExpressionPresetNameIn(int vrm_major, ExpressionPreset preset) {
  return vrm_major >= 1 ? Vrm1ExpressionPresetName(preset) : ExpressionPresetName(preset);
}

// Exceptions derived from std::exception do not leave this function. They end the inspection
// early, and what was filled in before them stays in the report.
VrmInspection InspectVrm(const uint8_t* data, size_t size, const VrmLimits& limits) {
  VrmInspection r;
  try {
    switch (vrm_detail::ProbeAvatarKind(data, size, limits)) {
      case vrm_detail::AvatarKind::kVrm0:
        r.format = "VRM 0.x";
        break;
      case vrm_detail::AvatarKind::kVrm1:
        r.format = "VRM 1.0";
        break;
      case vrm_detail::AvatarKind::kPlainGltf:
        r.format = "glTF without VRM";
        break;
    }
  } catch (const std::exception& e) {
    // One reason: a truncated or malformed glTF binary is still one.
    r.format = StartsAsGlb(data, size) ? "glTF binary" : "not a glTF binary";
    // With has_details still false, the printed report comes down to the format, the "loads: no"
    // line and this reason.
    r.error = e.what();
    return r;
  }
  try {
    // Parsed leniently first, so an avatar lacking a required bone still gets its details listed.
    // The strict parse below then throws for it, which leaves loads false and gives the reason.
    VrmDocument doc = vrm_detail::ParseVrmWith(data, size, limits, {.require_humanoid = false});
    Describe(doc, r);
    (void)ParseVrm(data, size, limits);  // the humanoid's required bones
    DecodeVrmImages(doc, 4);
    // Set after the strict parse and the decoding have passed, and before the trial import, which
    // just gathers notes.
    r.loads = true;
    r.setup_notes = SetupNotes(doc);
  } catch (const std::exception& e) {
    // error explains why loads is false, so an exception from gathering the notes is not recorded.
    if (!r.loads) r.error = e.what();
  }
  return r;
}

// Gives the caller the same lenient document that InspectVrm describes, so required bones may be
// absent. Parse errors are thrown here, not reported.
VrmDocument ParseVrmForInspection(const uint8_t* data, size_t size, const VrmLimits& limits) {
  return vrm_detail::ParseVrmWith(data, size, limits, {.require_humanoid = false});
}

std::string FormatVrmInspection(const VrmInspection& r) {
  std::ostringstream o;
  o << "format: " << r.format;
  if (!r.spec_version.empty()) o << " (specVersion " << r.spec_version << ")";
  o << "\n";
  if (r.has_details) {
    if (!r.meta.title.empty()) o << "title: " << r.meta.title << "\n";
    if (!r.meta.author.empty()) o << "author: " << r.meta.author << "\n";
    if (!r.meta.version.empty()) o << "model version: " << r.meta.version << "\n";
    if (!r.exporter_version.empty()) o << "exporter: " << r.exporter_version << "\n";
    for (const auto& [key, value] : r.meta.vrm1) {
      if (key != "name" && key != "version") o << "meta " << key << ": " << value << "\n";
    }
    // Names as the file's version writes them (VRM 1.0 renames the thumbs).
    const bool vrm1 = r.vrm_major >= 1;
    const auto bone = [vrm1](HumanBone b) {
      return vrm1 ? Vrm1HumanBoneName(b) : HumanBoneName(b);
    };
    const auto text = [](const std::string& s) { return s; };
    // VRM 0.x files get the count and the missing names; the found names are listed for VRM 1.0
    // alone.
    o << "humanoid bones: " << r.bones_found.size() << " of " << kHumanBoneCount << "\n";
    if (vrm1) o << "  found: " << List(r.bones_found, bone) << "\n";
    o << "  missing: " << List(r.bones_missing, bone) << "\n";
    if (!r.required_missing.empty()) {
      o << "  missing required: " << List(r.required_missing, bone) << "\n";
    }
    // The total is found plus missing, not a constant, because VRM 1.0 has one more preset to
    // count: 15 found and 3 missing reads "15 of 18".
    o << "expression presets: " << r.presets_found.size() << " of "
      << r.presets_found.size() + r.presets_missing.size() << ": " << List(r.presets_found, text)
      << "\n";
    o << "  missing: " << List(r.presets_missing, text) << "\n";
    o << "custom expressions: " << List(r.custom_expressions, text) << "\n";
    if (vrm1) {
      for (const auto& e : r.expressions) {
        o << "  " << e.name;
        for (const std::string& a : e.aliases) o << " (also \"" << a << "\")";
        o << ": " << e.morph_binds << " morph, " << e.material_binds << " material binds"
          << (e.is_binary ? ", binary" : "") << "; overrides blink "
          << OverrideName(e.override_blink) << ", lookAt " << OverrideName(e.override_look_at)
          << ", mouth " << OverrideName(e.override_mouth) << "\n";
      }
      if (r.look_at.type == VrmLookAt::Type::kNone) {
        o << "lookAt: none\n";
      } else {
        o << "lookAt: " << (r.look_at.type == VrmLookAt::Type::kBone ? "bone" : "expression")
          << ", horizontal inner " << RangeText(r.look_at.horizontal_inner) << ", outer "
          << RangeText(r.look_at.horizontal_outer) << ", vertical down "
          << RangeText(r.look_at.vertical_down) << ", up " << RangeText(r.look_at.vertical_up)
          << "\n";
      }
    }
    o << "materials: " << r.materials.size() << "\n";
    for (const auto& m : r.materials) {
      o << "  " << m.name << ": " << m.kind << ", "
        << (m.shader.empty() ? "(no VRM shader)" : m.shader) << (m.has_outline ? ", outline" : "")
        << "\n";
    }
    o << "meshes: " << r.meshes.size() << ", " << r.total_vertices << " vertices\n";
    for (const auto& m : r.meshes) {
      o << "  " << m.name << ": " << m.primitives << " primitives, " << m.vertices << " vertices, "
        << m.triangles << " triangles, " << m.morph_targets << " morph targets"
        << (m.skinned ? ", skinned" : "") << "\n";
    }
    FormatSecondaryMotion(r, o);
    // Notes are gathered just for a file that loads. Without this test a file whose set-up never
    // ran would claim that nothing was skipped.
    if (r.loads) {
      o << "set-up skips:" << (r.setup_notes.empty() ? " none" : "") << "\n";
      for (const std::string& n : r.setup_notes) o << "  " << n << "\n";
    }
    o << "nodes: " << r.node_count << "\n";
    o << "images: " << r.image_count << " (" << r.image_bytes << " bytes encoded)\n";
  }
  for (const std::string& w : r.warnings) o << "warning: " << w << "\n";
  o << "loads: " << (r.loads ? "yes" : "no") << "\n";
  if (!r.loads) o << "reason: " << r.error << "\n";
  return o.str();
}

}  // namespace velto
