// velto's own sample avatar: a small stylised humanoid written as a VRM 0.x
// glTF binary (and as VRM 1.0, below). It is the default avatar of the demo
// and of the tests.
//
// What it holds, so tests can rely on it:
// - the full VRM 0.x humanoid: all 55 HumanBone bones (fingers, eyes, jaw,
//   upperChest, toes), one node each, named after the bone with its first
//   letter in upper case ("LeftUpperArm"), under a root node "Root"; bind
//   pose is a T-pose with identity rotations; the eye bones sit at the
//   centres of the eyeballs, which they turn;
// - facing -Z in glTF as VRM 0.x avatars do; the avatar's left is -X;
// - meshes on root nodes "Body" (skinned; skin, shirt, trousers and shoes
//   primitives), "Face" (skinned to the head and the eyes: skin, eyelids,
//   lashes, eyeballs with irises, brows, lips, the mouth's inside, teeth,
//   tongue, blush; one morph target per expression preset plus "Surprise",
//   stored sparse) and "Hair" (skinned to the head);
// - blendShapeMaster groups for the 17 presets neutral..blink_r, each bound
//   to its own Face morph target at weight 100, plus the custom group
//   "Surprise" (preset "unknown", isBinary); "Angry" also binds the Face
//   material's _Color; each shows at value 1 (tests/render checks it);
// - MToon materials ("VRM/MToon") with _OutlineWidth and _Color in plain
//   colours over near-white textures;
// - embedded PNG textures (libspng).
// It passes gltf-validator with no errors. The geometry is built format-free
// in sample_avatar_model.h; this file's writer makes the VRM 0.x file of it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velto::testing {

struct SampleAvatarOptions {
  int ring_segments = 16;  // vertices around each limb tube
  int rings_per_bone = 2;  // rings along each limb tube, beyond the first
  int head_segments = 48;  // around the head (half as many rings); the face's detail follows
  int texture_count = 2;   // 1 to 8; materials share them round-robin
  int texture_size = 64;   // pixels, square
  // 0: plain white (small PNGs); higher adds grain, as photographic
  // textures have, which makes the PNGs larger and slower to decode.
  int texture_grain = 0;
  std::string title = "velto sample avatar";
  // VRM 0.x: each expression's binds and material values written this many
  // times over, a file that repeats itself (for the importer's tests and
  // benchmarks); the bind weights are shared among the copies, the material
  // values repeat as they are.
  int bind_copies = 1;
};

// About 20 MB: tens of thousands of vertices and four 1024x1024 textures.
SampleAvatarOptions LargeSampleAvatarOptions();

// The .vrm file's bytes. Throws velto::Error if encoding fails.
std::vector<uint8_t> MakeSampleAvatar(const SampleAvatarOptions& options = {});
// The same avatar as a VRM 1.0 file (sample_avatar_vrm1.cpp): facing +Z,
// bones with rest rotations of their own, every VRM 1.0 preset bound,
// MToon 1.0 materials, a lookAt. Loaded, it moves and looks as the VRM 0.x
// one does.
std::vector<uint8_t> MakeSampleAvatarVrm1(const SampleAvatarOptions& options = {});

// Name of the Face mesh's morph target of each preset, in preset order
// (index 0 is the custom "Surprise", which stands in for `unknown`).
extern const char* const kSampleMorphNames[18];

}  // namespace velto::testing
