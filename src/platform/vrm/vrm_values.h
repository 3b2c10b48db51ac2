// Reading the VRM extensions' JSON values as tinygltf keeps them, shared by
// the VRM 0.x and VRM 1.0 readers; not part of the API. Every reader checks
// the type of what it reads and names the path of a value at fault.
#pragma once

#include <tiny_gltf.h>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vrm/vrm_document.h"
#include "platform/vrm/vrm_internal.h"

namespace velto::vrm_detail {

std::string Idx(std::string_view array, size_t i);
// Throws "<path>: index I out of range (N <what>)" unless 0 <= index < count.
void CheckIndex(int index, size_t count, const std::string& path, std::string_view what);
// The same, -1 standing for absent.
void CheckOptionalIndex(int index, size_t count, const std::string& path, std::string_view what);
bool EqualsIgnoreCase(std::string_view a, std::string_view b);

// A member of an object; a null value for anything else.
const tinygltf::Value& Member(const tinygltf::Value& v, const std::string& key);
// A text member; empty when absent or not a text.
std::string String(const tinygltf::Value& v, const std::string& key);
// A JSON integer used as an index; -1 when absent.
int IndexValue(const tinygltf::Value& v, const std::string& key, const std::string& path);
// A number as a finite float.
float FloatValue(const tinygltf::Value& e, const std::string& path);
// The member array or object; an empty one when absent, a failure when it
// is something else.
const tinygltf::Value& ArrayOrEmpty(const tinygltf::Value& v, const std::string& key,
                                    const std::string& path);
const tinygltf::Value& ObjectOrEmpty(const tinygltf::Value& v, const std::string& key,
                                     const std::string& path);

// Throws "missing required humanoid bone(s) "a", "b"" for the bones of
// `required` the humanoid lacks, by `name`; nothing when it has them all.
void RequireBones(const VrmHumanoid& humanoid, std::span<const HumanBone> required,
                  std::string_view (*name)(HumanBone));

// VRM 1.0's extension, read into a document whose glTF parts are in place
// (module frame): meta, humanoid (then the rest pose normalised), expressions,
// lookAt, and each material's VRMC_materials_mtoon (vrm1_document.cpp).
void ReadVrm1(const tinygltf::Model& model, const ParseOptions& options, VrmDocument& doc);

// A node's world placement as the scene composes it (scene.h): position,
// rotation, and the per-axis lossy scale.
struct Placement {
  Vector3 t;
  Quaternion r;
  Vector3 s = Vector3::One();
};
// Every node's, by node index; vrm1_rest_pose.cpp.
std::vector<Placement> WorldPlacements(const VrmDocument& doc);

// Refuses a node whose world transform is not finite, and a humanoid bone,
// or a node above one, whose world transform cannot be inverted (a world
// scale of zero, or one whose inverse is no float): the passes and the rig
// would turn them into NaN motion. Once the humanoid is read.
void CheckWorldTransforms(const VrmDocument& doc);

// The warning for humanoid bones whose node is not below the node of their
// humanoid parent (the nearest one the avatar maps), bones named by `name`;
// empty when the humanoid follows the skeleton. Such a map (hips and head
// swapped) loads, but the passes then turn the wrong parts.
std::string HumanoidOrderWarning(const VrmDocument& doc, std::string_view (*name)(HumanBone));

// The rest-pose normalisation of VRM 1.0 avatars (see vrm_document.h), once
// the humanoid is read; vrm1_rest_pose.cpp.
void NormaliseRestPose(VrmDocument& doc);

}  // namespace velto::vrm_detail
