// Host commands, as a host that cannot be trusted might send them: the input
// is a list of records (fuzz_support.h), each a command choice and its text,
// delivered to a MainController on the default scene with the sample avatar
// loaded, with frames run between them. LoadVrm gets a temporary file holding
// the record's bytes.
//
// Building the scene and loading the avatar costs far more than most inputs,
// so the world is kept from input to input. It is built afresh after an
// input that loaded a file or added pictures (which change or grow it), and
// every 64 inputs; with VELTO_FUZZ_FRESH=1 (the regression replay), before
// every input, so that an input replays alone.
//
// Beyond the sanitizers' checks: no placement in the scene may become NaN
// or infinite, whatever the host sends, and the stickers' textures keep to
// their budget (set small here, so that a few pictures reach it).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "controller/default_scene.h"
#include "controller/main_controller.h"
#include "fuzz_support.h"
#include "platform/scene/assets.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"

namespace {

constexpr double kFrame = 1.0 / 30;

velto::fuzz::DropLog g_log;
std::string g_avatarPath;
std::string g_inputPath;
bool g_alwaysFresh = false;

constexpr size_t kStickerBudget = size_t{1} << 20;

struct World {
  std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
  std::unique_ptr<velto::Runtime> runtime;
  SDKVelto::MainController* controller = nullptr;

  World() {
    velto::SetPreferenceStore(store.get());
    velto::RuntimeConfig config;
    config.maxStickerTextureBytes = kStickerBudget;
    runtime = std::make_unique<velto::Runtime>(config);
    controller = SDKVelto::BuildDefaultScene(*runtime);
    runtime->Post("MainController", "LoadVrm", g_avatarPath);
    runtime->Frame(kFrame);
    runtime->Frame(kFrame);
  }
  ~World() {
    runtime.reset();
    velto::UnloadUnusedAssets();
    velto::SetPreferenceStore(nullptr);
  }
};

std::unique_ptr<World> g_world;

bool Finite(velto::Vector3 v) {
  return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
bool Finite(velto::Quaternion q) {
  return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

void CheckFinite(const velto::GameObject* object) {
  const velto::Transform* t = object->transform();
  if (!Finite(t->localPosition()) || !Finite(t->localRotation()) || !Finite(t->localScale())) {
    std::fprintf(stderr, "object \"%s\" has a non-finite placement\n", object->name().c_str());
    __builtin_trap();
  }
  for (const velto::GameObject* child : object->children()) CheckFinite(child);
}
int g_inputsSinceBuild = 0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velto::SetLogSink(&g_log);
  const char* fresh = std::getenv("VELTO_FUZZ_FRESH");
  g_alwaysFresh = fresh && fresh[0] == '1';
  const std::vector<uint8_t> avatar =
      velto::testing::MakeSampleAvatar(velto::fuzz::SmallAvatarOptions());
  g_avatarPath = velto::fuzz::TempPath("avatar.vrm");
  g_inputPath = velto::fuzz::TempPath("input.vrm");
  velto::fuzz::WriteBytes(g_avatarPath, avatar.data(), avatar.size());
  std::atexit([] {
    g_world.reset();
    std::remove(g_avatarPath.c_str());
    std::remove(g_inputPath.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto records = velto::fuzz::DecodeHostRecords(data, size);
  if (!g_world || g_alwaysFresh || g_inputsSinceBuild >= 64) {
    g_world.reset();
    g_world = std::make_unique<World>();
    g_inputsSinceBuild = 0;
  }
  ++g_inputsSinceBuild;
  velto::Runtime& runtime = *g_world->runtime;
  bool changesWorld = false;
  for (const auto& r : records) {
    const int command = r.command();
    if (command == static_cast<int>(velto::fuzz::kLoadVrmChoice)) {
      velto::fuzz::WriteBytes(g_inputPath, r.text.data(), r.text.size());
      runtime.Post("MainController", "LoadVrm", g_inputPath);
      changesWorld = true;
    } else if (command >= 0) {
      const std::string_view name = velto::fuzz::kHostCommands[command];
      runtime.Post("MainController", std::string(name), r.text);
      changesWorld |= name == "AddImage" || name == "SetBackground";
    }
    for (int f = 0; f < r.frames(); ++f) runtime.Frame(kFrame);
  }
  runtime.Frame(kFrame);
  for (const velto::GameObject* root : runtime.scene().roots()) CheckFinite(root);
  if (g_world->controller->StickerTextureBytes() > kStickerBudget) {
    std::fprintf(stderr, "the stickers hold more than their budget\n");
    __builtin_trap();
  }
  if (changesWorld) g_inputsSinceBuild = 64;
  return 0;
}
