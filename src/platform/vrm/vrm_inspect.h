// What a user wants to know about an avatar file, and whether velto would
// load it. Never throws on bad input: the report says why not instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vrm/vrm_document.h"

namespace velto {

struct VrmInspection {
  bool loads = false;
  std::string error;  // why it would not load; empty when it loads
  // "VRM 0.x", "VRM 1.0", "glTF without VRM", "not a glTF binary", or
  // "glTF binary" for one that cannot be read (error says why).
  std::string format;
  // The rest is filled when the glTF and its VRM extension could be read,
  // even if the file is refused for missing humanoid bones or its images.
  bool has_details = false;
  int vrm_major = 0;  // 0 or 1
  std::string spec_version, exporter_version, generator;
  VrmMeta meta;  // VRM 1.0's own fields in meta.vrm1
  // Required as the file's version requires them (VRM 1.0 asks neither
  // chest nor neck).
  std::vector<HumanBone> bones_found, bones_missing, required_missing;
  // Preset names as the file's version writes them ("blink_l", VRM 1.0
  // "blinkLeft"; VRM 1.0 has "surprised" too), in the order of
  // ExpressionPreset, "surprised" last.
  std::vector<std::string> presets_found, presets_missing;
  std::vector<std::string> custom_expressions;  // not a preset of the version
  // Every expression in file order, with what VRM 1.0 adds.
  struct Expression {
    std::string name;
    ExpressionPreset preset = ExpressionPreset::unknown;
    bool is_binary = false;
    std::vector<std::string> aliases;
    VrmOverride override_blink = VrmOverride::kNone;
    VrmOverride override_look_at = VrmOverride::kNone;
    VrmOverride override_mouth = VrmOverride::kNone;
    size_t morph_binds = 0, material_binds = 0;
  };
  std::vector<Expression> expressions;
  VrmLookAt look_at;
  struct Material {
    std::string name, shader;
    // "MToon", "unlit" or "metallic-roughness", as velto draws it.
    std::string kind;
    // VRM 0.x: "_OutlineWidth" among its float properties; VRM 1.0: an
    // outline width mode and width.
    bool has_outline = false;
  };
  std::vector<Material> materials;
  struct Mesh {
    std::string name;
    size_t primitives = 0, vertices = 0, triangles = 0, morph_targets = 0;
    bool skinned = false;
  };
  std::vector<Mesh> meshes;
  // Spring bones and node constraints as read (vrm_document.h), with the
  // node names they refer to.
  VrmSpringBones springs;
  std::vector<VrmNodeConstraint> constraints;
  std::vector<std::string> node_names;
  size_t node_count = 0, total_vertices = 0, image_count = 0, image_bytes = 0;
  std::vector<std::string> warnings;  // what the loader would log
  // What setting up its spring bones and node constraints would skip or
  // change (a circle of constraints, a joint whose tail is not below it,
  // joints on humanoid bones, ...), one line for each kind, as the set-up
  // logs it; filled for a file that loads.
  std::vector<std::string> setup_notes;
};

// Sets the avatar up in a scene of its own to find setup_notes, which logs
// as a load does (Log); a caller that shows the report may silence it.
VrmInspection InspectVrm(const uint8_t* data, size_t size, const VrmLimits& limits = {});
inline VrmInspection InspectVrm(const std::vector<uint8_t>& bytes, const VrmLimits& limits = {}) {
  return InspectVrm(bytes.data(), bytes.size(), limits);
}

// The report as plain text lines for a terminal, in the file's version's
// names of bones and presets.
std::string FormatVrmInspection(const VrmInspection& report);

// A preset's name as VRM 0.x (major 0) or VRM 1.0 writes it.
std::string_view ExpressionPresetNameIn(int vrm_major, ExpressionPreset preset);

// The avatar as the inspection reads it: every check of ParseVrm but the
// humanoid's required bones, so that an avatar lacking some can still be
// looked at. Throws velto::Error.
VrmDocument ParseVrmForInspection(const uint8_t* data, size_t size, const VrmLimits& limits = {});

}  // namespace velto
