// Reading the glTF core from the checked JSON parse; not part of the API.
#pragma once

#include <simdjson.h>
#include <tiny_gltf.h>

#include <cstddef>
#include <vector>

#include "platform/vrm/vrm_internal.h"

namespace velto::vrm_detail {

// Fills `model` from the JSON root as tinygltf's loader reads a glTF binary,
// except that buffers hold no bytes (each starts at the binary chunk, as
// tinygltf reads them; `buffer_lengths` gets their lengths) and images keep
// no copy of theirs. Animations, cameras and lights are not read. Runs after
// CheckGlbAndJson's checks, which it relies on.
void ReadGltfCore(simdjson::dom::object root, tinygltf::Model& model,
                  std::vector<size_t>& buffer_lengths);

}  // namespace velto::vrm_detail
