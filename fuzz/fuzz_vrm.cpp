// The VRM/glTF importer on raw file bytes: parsing and validation, then
// decoding every image (on the calling thread, so a fault is reported where
// it happens).
#include <cstdint>

#include "fuzz_support.h"
#include "platform/error.h"
#include "platform/vrm/vrm_document.h"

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
  }
  return 0;
}
