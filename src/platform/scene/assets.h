// Asset lifetime: meshes, textures and materials are shared objects
// (std::shared_ptr). Renderers hold the meshes and materials they draw;
// materials hold their textures.
//
// An asset made with NewAsset() is also kept resident by the process-wide
// registry, so it survives the scene object that used it until
// UnloadUnusedAssets() drops every resident asset nothing else holds. Assets
// made with std::make_shared (per-renderer material instances) are not
// resident: they go with their last owner.
//
// LiveAssets() counts every mesh, texture and material alive in the process,
// resident or not, so a soak test can check that loading and destroying
// avatars returns to a steady level.
//
// Threads: the registry and the counters may be used from any thread; the
// assets themselves belong to the loop thread once they are in the scene.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

namespace velto {

enum class AssetKind { kMesh, kTexture, kMaterial };

// Base of every asset: counts itself in LiveAssets().
class Asset {
 public:
  virtual ~Asset();
  AssetKind kind() const { return kind_; }

 protected:
  explicit Asset(AssetKind kind);
  Asset(const Asset& other);
  Asset& operator=(const Asset&) { return *this; }

 private:
  AssetKind kind_;
};

struct AssetCounts {
  size_t meshes = 0;
  size_t textures = 0;
  size_t materials = 0;
  size_t total() const { return meshes + textures + materials; }
};

// Assets alive in the process now.
AssetCounts LiveAssets();
// Assets the registry keeps resident now (a subset of LiveAssets()).
AssetCounts ResidentAssets();

// Makes the asset resident (idempotent); nullptr is ignored.
void KeepResident(std::shared_ptr<Asset> asset);

// Drops every resident asset that nothing but the registry holds, repeating
// until none is left (a material freed this way can free its textures).
// Returns the number dropped. Assets a scene object still uses stay.
size_t UnloadUnusedAssets();

// std::make_shared<T>(args...), made resident.
template <class T, class... A>
std::shared_ptr<T> NewAsset(A&&... args) {
  auto p = std::make_shared<T>(std::forward<A>(args)...);
  KeepResident(p);
  return p;
}

}  // namespace velto
