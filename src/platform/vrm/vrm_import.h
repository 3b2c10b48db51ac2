// Scene building for VRM avatars (0.x, and 1.0 on the same data), and the
// loader the module drives.
//
// ImportVrm turns a parsed VrmDocument (already in the module's frame) into
// scene objects:
//   root "VRM" (or the meta title)            HumanoidSkeleton, ExpressionController
//     one object per glTF node, named as the node, local TRS as in the file
//       SkinnedMeshRenderer on a node with a skin or morph targets, else
//       MeshRenderer; one sub-mesh and one material slot per primitive
// Meshes, materials and textures are shared assets (assets.h), made resident
// when the import succeeds; each renderer has its own material instances
// (made at import, so expressions and removeOutline change one renderer's
// copy). A texture is made per image, with the sampler of the first texture
// that uses it; a plain glTF material's slots carry their own glTF texture's
// sampler and transform. Materials: VRM 0.x shaders through their named
// properties (material.h); VRM_USE_GLTFSHADER (or no VRM entry) as glTF
// says, unlit with KHR_materials_unlit, else metallic-roughness; VRM 1.0's
// VRMC_materials_mtoon as MToon (shader name kMToon1Shader) with MToon 1.0's
// ramp, under the VRM 0.x names its binds and the module use. A VRM 1.0
// avatar with a lookAt gets a LookAt component on its root; an avatar whose
// file has spring bones or node constraints a SecondaryMotion with them
// (built when the avatar starts). Renderers
// start disabled unless options say otherwise: LoadedVrm::ShowMeshes()
// enables them.
//
// Failures throw velto::Error with a message; a failed import leaves nothing
// behind: its root is deactivated and destroyed (at the end of the frame, as
// every destroy), and its assets are never made resident.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/image.h"
#include "platform/scene/render_data.h"
#include "platform/scene/scene.h"
#include "platform/vrm/vrm_document.h"

namespace velto {

struct VrmImportOptions {
  bool showMeshes = false;
};

class LoadedVrm;
// Images not decoded yet (rgba empty) are decoded here, on this thread.
LoadedVrm ImportVrm(const VrmDocument& document, Scene& scene,
                    const VrmImportOptions& options = {});

// The handle of an imported avatar. It refers to scene objects, owns none:
// once the scene destroys the root, root() is nullptr and ShowMeshes does
// nothing.
class LoadedVrm {
 public:
  GameObject* root() const { return root_.get(); }
  // Scene object per glTF node index.
  const std::vector<Ref<GameObject>>& nodes() const { return nodes_; }
  const std::vector<Ref<Renderer>>& renderers() const { return renderers_; }
  const std::string& title() const { return title_; }
  // 0 for VRM 0.x, 1 for VRM 1.0: whose names its expressions have.
  int vrmMajor() const { return vrmMajor_; }

  // Enables every renderer of the avatar that still exists.
  void ShowMeshes();

 private:
  friend struct LoadedVrmMaker;
  Ref<GameObject> root_;
  std::vector<Ref<GameObject>> nodes_;
  std::vector<Ref<Renderer>> renderers_;
  std::string title_;
  int vrmMajor_ = 0;
};

// ---- the loader, in the order the module uses it ----

struct VrmLoadOptions {
  VrmLimits limits;  // max_file_bytes caps the file read
  ImageLimits imageLimits;
  int decodeThreads = 4;  // worker threads decoding textures (1: none)
};

// The file's bytes, read with the size cap and checked to be a glTF binary.
// Dispose frees them; it is idempotent.
struct GltfData {
  std::vector<uint8_t> bytes;
  void Dispose() { std::vector<uint8_t>().swap(bytes); }
};

// Throws velto::Error for a missing or unreadable file, one past the size
// cap, or bytes that do not start as a glTF binary.
GltfData ParseGltfFile(const std::string& path, const VrmLoadOptions& options = {});
// The VRM data: every check of vrm_document.h. Throws velto::Error. What
// the file gets wrong that it reads past goes to the log, an information
// line "VRM warning: ..." each.
VrmDocument BuildVrmData(const GltfData& data, const VrmLoadOptions& options = {});
// BuildVrmData for a caller that keeps data's bytes until the load is done:
// the pictures keep no copy of their encoded bytes, only their place in the
// file, so they decode only in VrmImporter::LoadSync(scene, data).
VrmDocument BuildVrmDataInPlace(const GltfData& data, const VrmLoadOptions& options = {});

// Holds the VRM data until disposed. LoadSync decodes the textures on up to
// decodeThreads workers, then imports with meshes hidden; the data's
// pictures and vertices move into the avatar, so an importer loads once.
// Dispose is idempotent and also fine after a failed load; LoadSync after
// Dispose, or a second time, throws velto::Error. Data built in place loads
// with the file's bytes it was built over; without them (or after they were
// disposed) LoadSync throws velto::Error and the importer may load again.
class VrmImporter {
 public:
  explicit VrmImporter(VrmDocument document, VrmLoadOptions options = {});
  LoadedVrm LoadSync(Scene& scene);
  LoadedVrm LoadSync(Scene& scene, const GltfData& data);
  void Dispose();
  bool disposed() const { return disposed_; }

 private:
  VrmDocument document_;
  VrmLoadOptions options_;
  bool disposed_ = false;
  bool loaded_ = false;
};

// The whole sequence for one file: parse, build, import, dispose.
LoadedVrm LoadVrmFile(const std::string& path, Scene& scene, const VrmLoadOptions& options = {});

}  // namespace velto
