// Decoding an avatar's images, apart from parsing: load time is mostly
// picture decoding, so it runs on a few threads.
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/image.h"
#include "platform/vrm/vrm_document.h"

namespace velto {

void DecodeVrmImages(VrmDocument& document, int threads, const ImageLimits& limits) {
  const size_t count = document.images.size();
  if (count == 0) return;
  std::vector<std::string> errors(count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      VrmImage& img = document.images[i];
      try {
        Image decoded = DecodeImage(img.encoded.data(), img.encoded.size(), limits);
        img.width = decoded.width;
        img.height = decoded.height;
        img.rgba = std::move(decoded.rgba);
      } catch (const std::exception& e) {
        errors[i] = e.what();
        if (errors[i].empty()) errors[i] = "decoding failed";
      }
    }
  };
  // Starting threads costs more than decoding a few small pictures.
  size_t encoded = 0;
  for (const VrmImage& img : document.images) encoded += img.encoded.size();
  const size_t wanted = encoded < (size_t{256} << 10) ? 1 : size_t(std::max(threads, 1));
  const size_t workers = std::min(count, wanted);
  if (workers <= 1) {
    work();
  } else {
    std::vector<std::thread> pool;
    pool.reserve(workers - 1);
    for (size_t t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
  }
  for (size_t i = 0; i < count; ++i) {
    if (!errors[i].empty()) {
      const std::string& name = document.images[i].name;
      throw Error("images[" + std::to_string(i) + "]" + (name.empty() ? "" : " \"" + name + "\"") +
                  " does not decode: " + errors[i]);
    }
  }
}

}  // namespace velto
