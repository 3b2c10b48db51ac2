// Decoding an avatar's images, apart from parsing: load time is mostly
// picture decoding, so it is spread over a few threads by the work each
// picture is, its pixel count as its header gives it (a small PNG of flat
// colour can hold more pixels than a large photo).
#include <algorithm>
#include <atomic>
#include <exception>
#include <numeric>
#include <span>
#include <thread>
#include <vector>

#include "platform/base/error.h"
#include "platform/base/image.h"
#include "platform/vrm/vrm_document.h"
#include "platform/vrm/vrm_internal.h"

namespace velto {

namespace {

// Some tenths of a millisecond of decoding (10 to 20 ns a pixel, PNG or
// JPEG); starting a thread costs a few tens of microseconds.
constexpr uint64_t kPixelsPerWorker = uint64_t{1} << 15;

}  // namespace

std::span<const uint8_t> vrm_detail::EncodedBytes(const VrmImage& image,
                                                  std::span<const uint8_t> file) {
  if (!image.encoded.empty()) return image.encoded;
  if (image.file_size == 0 || image.file_offset > file.size() ||
      image.file_size > file.size() - image.file_offset) {
    return {};
  }
  return file.subspan(image.file_offset, image.file_size);
}

namespace {

size_t PlanDecode(const VrmDocument& document, int threads, const ImageLimits& limits,
                  std::vector<size_t>* order, std::span<const uint8_t> file) {
  const size_t count = document.images.size();
  std::vector<uint64_t> pixels(count);
  uint64_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const VrmImage& img = document.images[i];
    // A header that lies only misplans; the decoder checks the limits.
    const std::span<const uint8_t> bytes = vrm_detail::EncodedBytes(img, file);
    pixels[i] = std::min(PeekImageSize(bytes.data(), bytes.size()).pixels(), limits.maxPixels + 1);
    total += pixels[i];
  }
  if (order != nullptr) {
    // Largest first: the longest decode starts at once and the others fill
    // in beside it.
    order->resize(count);
    std::iota(order->begin(), order->end(), size_t{0});
    std::stable_sort(order->begin(), order->end(),
                     [&](size_t a, size_t b) { return pixels[a] > pixels[b]; });
  }
  const uint64_t by_work = std::max<uint64_t>(1, total / kPixelsPerWorker);
  return size_t(std::min<uint64_t>({uint64_t(std::max(threads, 1)), count, by_work}));
}

}  // namespace

size_t PlanVrmImageDecode(const VrmDocument& document, int threads, const ImageLimits& limits,
                          std::vector<size_t>* order) {
  return PlanDecode(document, threads, limits, order, {});
}

void DecodeVrmImages(VrmDocument& document, int threads, const ImageLimits& limits) {
  vrm_detail::DecodeImages(document, threads, limits, false);
}

void vrm_detail::DecodeImages(VrmDocument& document, int threads, const ImageLimits& limits,
                              bool release_encoded, std::span<const uint8_t> file) {
  const size_t count = document.images.size();
  if (count == 0) return;
  // Only the bytes the document was built over (by their size) hold its
  // images' places.
  if (file.size() != document.images_in_file) file = {};
  std::vector<size_t> order;
  const size_t workers = PlanDecode(document, threads, limits, &order, file);
  std::vector<std::string> errors(count);
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t k = next++; k < count; k = next++) {
      const size_t i = order[k];
      VrmImage& img = document.images[i];
      try {
        const std::span<const uint8_t> bytes = vrm_detail::EncodedBytes(img, file);
        if (bytes.empty()) throw Error("its bytes are in a file this decode was not given");
        Image decoded = DecodeImage(bytes.data(), bytes.size(), limits);
        img.width = decoded.width;
        img.height = decoded.height;
        img.rgba = std::move(decoded.rgba);
        if (release_encoded) std::vector<uint8_t>().swap(img.encoded);
      } catch (const std::exception& e) {
        errors[i] = e.what();
        if (errors[i].empty()) errors[i] = "decoding failed";
      }
    }
  };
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
