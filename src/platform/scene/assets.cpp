/*
 * Counts live assets by kind in atomics, and keeps a mutex-guarded list of shared pointers that
 * holds resident assets alive. The two are independent: constructors and the destructor move the
 * counters, while KeepResident and UnloadUnusedAssets change the list.
 */
#include "platform/scene/assets.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace velto {

namespace {

// Indexed by AssetKind's numeric value; LiveAssets relies on the order mesh, texture, material.
std::atomic<size_t> g_live[3];

struct Registry {
  std::mutex mutex;
  std::vector<std::shared_ptr<Asset>> resident;
};

Registry& TheRegistry() {
  // Leaked on purpose: assets in static storage elsewhere may outlive it.
  static Registry* r = new Registry;
  return *r;
}

}  // namespace

Asset::Asset(AssetKind kind) : kind_(kind) { ++g_live[static_cast<int>(kind)]; }
// A copy is one more live object, balancing the decrement its destructor will make.
Asset::Asset(const Asset& other) : kind_(other.kind_) { ++g_live[static_cast<int>(kind_)]; }
Asset::~Asset() { --g_live[static_cast<int>(kind_)]; }

AssetCounts LiveAssets() { return {g_live[0].load(), g_live[1].load(), g_live[2].load()}; }

AssetCounts ResidentAssets() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  AssetCounts c;
  for (const auto& a : r.resident) {
    switch (a->kind()) {
      case AssetKind::kMesh:
        ++c.meshes;
        break;
      case AssetKind::kTexture:
        ++c.textures;
        break;
      case AssetKind::kMaterial:
        ++c.materials;
        break;
    }
  }
  return c;
}

void KeepResident(std::shared_ptr<Asset> asset) {
  if (!asset) return;
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  if (std::find(r.resident.begin(), r.resident.end(), asset) == r.resident.end()) {
    r.resident.push_back(std::move(asset));
  }
}

size_t UnloadUnusedAssets() {
  Registry& r = TheRegistry();
  size_t dropped = 0;
  for (;;) {
    // Freed outside the lock: a destructor may release further assets.
    std::vector<std::shared_ptr<Asset>> unused;
    {
      std::lock_guard lock(r.mutex);
      // A use count of 1 means the list holds the only reference.
      auto it = std::stable_partition(r.resident.begin(), r.resident.end(),
                                      [](const auto& a) { return a.use_count() > 1; });
      unused.assign(std::make_move_iterator(it), std::make_move_iterator(r.resident.end()));
      r.resident.erase(it, r.resident.end());
    }
    if (unused.empty()) return dropped;
    // With a texture held only by the list and a resident material, round one drops the material,
    // round two the texture, round three finds nothing, and 2 is returned.
    dropped += unused.size();
  }
}

}  // namespace velto
