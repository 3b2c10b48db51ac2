// Pictures as the host sends them: the first byte chooses base64 text (as in
// SetBackground and AddImage) or raw PNG/JPEG file bytes; either is decoded
// into a texture, which keeps its old pixels when decoding fails.
#include <cstdint>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/base/base64.h"
#include "platform/base/error.h"
#include "platform/base/image.h"
#include "platform/scene/render_data.h"

namespace {

velto::fuzz::DropLog g_log;

// Small caps keep each run quick; the limits' checks are what is fuzzed.
velto::ImageLimits Limits() {
  velto::ImageLimits l;
  l.maxWidth = 4096;
  l.maxHeight = 4096;
  l.maxPixels = uint64_t{1} << 22;
  return l;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velto::SetLogSink(&g_log);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool base64 = (data[0] & 1) != 0;
  const uint8_t* body = data + 1;
  const size_t bodySize = size - 1;
  try {
    std::vector<uint8_t> decoded;
    if (base64) {
      velto::DecodeBase64(std::string_view(reinterpret_cast<const char*>(body), bodySize), decoded,
                          size_t{4} << 20);
      body = decoded.data();
    }
    const size_t n = base64 ? decoded.size() : bodySize;
    velto::Texture texture(2, 1);
    if (texture.LoadImage(body, n, Limits())) {
      const velto::Image& image = texture.image();
      if (image.rgba.size() != static_cast<size_t>(image.width) * image.height * 4) {
        __builtin_trap();
      }
      if (image.width > 0 && image.height > 0) {
        (void)texture.GetPixels(0, 0, image.width, image.height);
      }
    } else if (texture.width() != 2 || texture.height() != 1) {
      __builtin_trap();
    }
  } catch (const velto::Error&) {
  }
  return 0;
}
