// Host commands, as a host that cannot be trusted might send them: the input
// is a list of records (fuzz_support.h), each a command choice and its text,
// delivered to a MainController on the default scene with the sample avatar
// loaded, with frames run between them. LoadVrm gets a temporary file holding
// the record's bytes. Every input starts from a fresh runtime, so a crash
// replays from its input alone.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "controller/default_scene.h"
#include "fuzz_support.h"
#include "platform/preferences.h"
#include "platform/runtime.h"

namespace {

velto::fuzz::DropLog g_log;
std::string g_avatarPath;
std::string g_inputPath;

constexpr double kFrame = 1.0 / 30;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velto::SetLogSink(&g_log);
  const std::vector<uint8_t> avatar =
      velto::testing::MakeSampleAvatar(velto::fuzz::SmallAvatarOptions());
  g_avatarPath = velto::fuzz::TempPath("avatar.vrm");
  g_inputPath = velto::fuzz::TempPath("input.vrm");
  velto::fuzz::WriteBytes(g_avatarPath, avatar.data(), avatar.size());
  std::atexit([] {
    std::remove(g_avatarPath.c_str());
    std::remove(g_inputPath.c_str());
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto records = velto::fuzz::DecodeHostRecords(data, size);
  std::unique_ptr<velto::PreferenceStore> store = velto::NewMemoryPreferences();
  velto::SetPreferenceStore(store.get());
  {
    velto::Runtime runtime;
    SDKVelto::BuildDefaultScene(runtime);
    runtime.Post("MainController", "LoadVrm", g_avatarPath);
    runtime.Frame(kFrame);
    runtime.Frame(kFrame);
    for (const auto& r : records) {
      const int command = r.command();
      if (command == static_cast<int>(velto::fuzz::kLoadVrmChoice)) {
        velto::fuzz::WriteBytes(g_inputPath, r.text.data(), r.text.size());
        runtime.Post("MainController", "LoadVrm", g_inputPath);
      } else if (command >= 0) {
        runtime.Post("MainController", std::string(velto::fuzz::kHostCommands[command]), r.text);
      }
      for (int f = 0; f < r.frames(); ++f) runtime.Frame(kFrame);
    }
    runtime.Frame(kFrame);
    runtime.Frame(kFrame);
  }
  velto::SetPreferenceStore(nullptr);
  return 0;
}
