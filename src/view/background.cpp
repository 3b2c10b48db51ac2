/*
 * Turns encoded picture bytes into a texture and puts it in the scene's picture element.
 * ShowBackground decodes, crops when the shape and the requested orientation disagree, and hands
 * the result to ApplyTexture, which swaps it in and remembers it. That remembered texture is how a
 * later call tells a picture it may destroy from one the scene supplied.
 */
#include "view/background.h"

#include <algorithm>
#include <cmath>

#include "platform/base/error.h"
#include "platform/scene/render_data.h"

namespace SDKVelto {

namespace {

int FloorToInt(float v) { return static_cast<int>(std::floor(v)); }

// The block gets its own pixels, so the caller can destroy the source afterwards.
std::shared_ptr<velto::Texture> CopyBlock(const velto::Texture& source, int x, int y, int w,
                                          int h) {
  auto out = std::make_shared<velto::Texture>(w, h);
  std::vector<uint8_t> block = source.GetPixels(x, y, w, h);
  out->SetPixels(0, 0, w, h, block.data(), block.size());
  out->Apply();
  return out;
}

}  // namespace

void Background::Awake() { gameObject()->GetOrAddComponent<velto::ui::Canvas>(); }

void Background::ShowBackground(bool enable, const std::vector<uint8_t>& bitmapData,
                                bool isPortrait, const velto::ImageLimits& limits) {
  if (bitmapData.empty()) return;
  // Decoded first, with the caps, so a bad picture changes nothing.
  velto::Image image;
  try {
    velto::DecodeImage(bitmapData.data(), bitmapData.size(), image, limits);
  } catch (const velto::Error& e) {
    throw velto::Error(std::string("the background picture could not be loaded: ") + e.what());
  }
  auto loaded = std::make_shared<velto::Texture>(std::move(image));
  const float ratio = static_cast<float>(loaded->width()) / static_cast<float>(loaded->height());
  std::shared_ptr<velto::Texture> chosen = loaded;
  // A square picture has ratio 1 and counts as landscape: it is cropped for portrait and kept
  // whole otherwise. A 3:4 picture shown as portrait is not cropped to 9:16 either.
  if (ratio >= 1.0f && isPortrait) {
    chosen = CropTextureToPortrait(*loaded);
    loaded->Destroy();
  } else if (ratio < 1.0f && !isPortrait) {
    chosen = CropTextureToLandscape(*loaded);
    loaded->Destroy();
  }
  ApplyTexture(enable, std::move(chosen));
}

std::shared_ptr<velto::Texture> Background::CropTextureToPortrait(const velto::Texture& source) {
  const int w = source.width(), h = source.height();
  // For 1920 x 1080, cw is 607.5, so the strip is 607 wide and starts at floor(656.25) = 656. A
  // source narrower than cw keeps its full width, with x clamped to 0.
  const float cw = static_cast<float>(h) * PORTRAIT_RATIO;
  // At least one column, and the strip inside the picture.
  const int width = std::clamp(FloorToInt(cw), 1, w);
  const int x = std::clamp(FloorToInt((static_cast<float>(w) - cw) * 0.5f), 0, w - width);
  return CopyBlock(source, x, 0, width, h);
}

std::shared_ptr<velto::Texture> Background::CropTextureToLandscape(const velto::Texture& source) {
  const int w = source.width(), h = source.height();
  const float ch = static_cast<float>(w) / LANDSCAPE_RATIO;
  const int height = std::clamp(FloorToInt(ch), 1, h);
  const int y = std::clamp(FloorToInt((static_cast<float>(h) - ch) * 0.5f), 0, h - height);
  return CopyBlock(source, 0, y, w, height);
}

void Background::ApplyTexture(bool enable, std::shared_ptr<velto::Texture> tex) {
  velto::ui::RawImage* element = backgroundImage.get();
  if (!element || !tex) {
    // The texture applied earlier may be passed in again and is still held in applied_, so it is
    // spared here.
    if (tex && tex != applied_) tex->Destroy();
    return;
  }
  // Taken before the element is overwritten; passing the same texture again, say to toggle
  // visibility, must not destroy it.
  std::shared_ptr<velto::Texture> previous = element->texture;
  element->texture = tex;
  // Only what this component made goes: the scene's own picture stays.
  if (previous && previous == applied_ && previous != tex) previous->Destroy();
  applied_ = tex;
  element->gameObject()->SetActive(enable);
  element->color = enable ? velto::Vector4{1, 1, 1, 1} : velto::Vector4{0, 0, 0, 0};
}

}  // namespace SDKVelto
