// Pieces of the importer shared by its source files; not part of the API.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.h"
#include "platform/vrm/vrm_document.h"

namespace tinygltf {
class Model;
}

namespace velto::vrm_detail {

// "a, b, c" or "a, b, c, and 4 more" (with ", " as the separator): a
// warning names the first few of what it is about.
inline std::string FirstFew(const std::vector<std::string>& items, std::string_view separator) {
  const size_t shown = items.size() < 4 ? items.size() : 3;
  std::string out;
  for (size_t i = 0; i < shown; ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
  if (shown < items.size()) {
    out += separator;
    out += "and " + std::to_string(items.size() - shown) + " more";
  }
  return out;
}

// The chunks of a glTF binary after its framing has been checked.
struct GlbChunks {
  size_t length = 0;  // the header's total length (<= file size)
  std::string_view json;
  const uint8_t* bin = nullptr;
  size_t bin_size = 0;
};

// The glTF extensions a file may list in extensionsRequired: every one velto
// reads, and those it can do without. The one list: an extension that velto
// comes to read is added here.
inline constexpr std::string_view kSupportedExtensions[] = {
    "VRM",      "KHR_materials_unlit",  "KHR_texture_transform", "KHR_materials_emissive_strength",
    "VRMC_vrm", "VRMC_materials_mtoon", "VRMC_springBone",       "VRMC_node_constraint"};

// Which avatar extension the JSON carries.
enum class AvatarKind { kVrm0, kVrm1, kPlainGltf };

struct Prepass {
  GlbChunks chunks;
  AvatarKind kind = AvatarKind::kPlainGltf;
  bool has_both = false;  // VRM and VRMC_vrm: read as VRM 1.0
  // Each buffer's length; its bytes start at the binary chunk.
  std::vector<size_t> buffer_lengths;
  // What the glTF core's reading drops unseen, for the document's warnings:
  // a VRM 1.0 extension that is not an object.
  std::vector<std::string> warnings;
};

// Checks the GLB header and chunks, then the JSON chunk: depth, duplicate
// keys, array lengths, buffers, buffer views and images (no URIs; every range
// inside the binary chunk), extensionsRequired. Files with neither VRM
// extension are refused here, before the rest is looked at. These are the
// parts tinygltf dereferences while it loads, so they must hold before it
// runs. With `model`, the glTF core is then read into it from the same parse
// (vrm_gltf_core.h).
Prepass CheckGlbAndJson(const uint8_t* data, size_t size, const VrmLimits& limits,
                        tinygltf::Model* model = nullptr);

// The GLB framing and JSON parse only, then which extension the file has.
AvatarKind ProbeAvatarKind(const uint8_t* data, size_t size, const VrmLimits& limits);

// Throws the refusal for a glTF file with no VRM extension.
[[noreturn]] void ThrowNotVrm();

struct ParseOptions {
  // false: a humanoid missing required bones is still read (for inspection).
  bool require_humanoid = true;
  // false: images keep their place in the file, not a copy of their bytes.
  bool copy_images = true;
};

VrmDocument ParseVrmWith(const uint8_t* data, size_t size, const VrmLimits& limits,
                         const ParseOptions& options);

// An image's encoded bytes: its copy, else its place in `file` (the bytes
// the document was built over); empty when neither holds them.
std::span<const uint8_t> EncodedBytes(const VrmImage& image, std::span<const uint8_t> file);

// DecodeVrmImages, reading images kept in place from `file`; with
// `release_encoded`, each image's encoded bytes are freed once it has decoded
// (for a document that is imported only once).
void DecodeImages(VrmDocument& document, int threads, const ImageLimits& limits,
                  bool release_encoded, std::span<const uint8_t> file = {});

[[noreturn]] inline void Fail(const std::string& message) { throw Error(message); }

}  // namespace velto::vrm_detail
