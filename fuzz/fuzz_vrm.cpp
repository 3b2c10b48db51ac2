// The VRM/glTF importer on raw file bytes: parsing and validation, decoding
// every image (on the calling thread, so a fault shows where it happens),
// then the scene import; then the loader's in-place load as the module runs
// it; afterwards the scene and the assets are gone again.
#include <cstdint>
#include <vector>

#include "fuzz_support.h"
#include "platform/anim/secondary_motion.h"
#include "platform/base/error.h"
#include "platform/scene/assets.h"
#include "platform/scene/scene.h"
#include "platform/vrm/vrm_document.h"
#include "platform/vrm/vrm_import.h"

namespace {
velto::fuzz::DropLog g_log;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velto::SetLogSink(&g_log);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velto::VrmDocument document;
  try {
    document = velto::ParseVrm(data, size);
  } catch (const velto::Error&) {
    return 0;
  }
  try {
    velto::DecodeVrmImages(document, 1);
  } catch (const velto::Error&) {
    // Import decodes what is left and reports the failure itself.
  }
  {
    velto::Scene scene;
    try {
      velto::LoadedVrm vrm = velto::ImportVrm(document, scene);
      vrm.ShowMeshes();
      // The file's springs and constraints set up and run a few steps.
      if (auto* motion = vrm.root()->GetComponent<velto::SecondaryMotion>()) {
        motion->Build();
        for (int i = 0; i < 3; ++i) motion->Evaluate(0.02f);
      }
    } catch (const velto::Error&) {
    }
    scene.FlushDestroyed();
  }
  {
    // The module's order: pictures decoded where they lie in the file's bytes.
    velto::Scene scene;
    try {
      const velto::GltfData file{std::vector<uint8_t>(data, data + size)};
      velto::VrmLoadOptions options;
      options.decodeThreads = 1;
      velto::VrmImporter importer(velto::BuildVrmDataInPlace(file, options), options);
      velto::LoadedVrm vrm = importer.LoadSync(scene, file);
      vrm.ShowMeshes();
    } catch (const velto::Error&) {
    }
    scene.FlushDestroyed();
  }
  velto::UnloadUnusedAssets();
  // Nothing of one input may outlive it.
  if (velto::LiveAssets().total() != 0) __builtin_trap();
  return 0;
}
