// The background picture: shows a host picture in the scene's raw picture
// element, cropped to 9:16 or 16:9 when its shape disagrees with the
// orientation the host names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/base/image.h"
#include "platform/scene/scene.h"
#include "platform/ui/ui.h"

namespace velto {
class Texture;
}

namespace SDKVelto {

class Background : public velto::Component {
 public:
  // Where the background shows; set in the scene.
  velto::Ref<velto::ui::RawImage> backgroundImage;

  static constexpr float PORTRAIT_RATIO = 0.5625f;
  static constexpr float LANDSCAPE_RATIO = 1.7777778f;

  // Empty bytes change nothing. Bytes that are not a loadable picture, or
  // whose picture is over the limits, throw velto::Error and change nothing.
  void ShowBackground(bool enable, const std::vector<uint8_t>& bitmapData, bool isPortrait,
                      const velto::ImageLimits& limits = {});
  // Centred strip of full height, width h * 0.5625 (at least 1 pixel).
  std::shared_ptr<velto::Texture> CropTextureToPortrait(const velto::Texture& source);
  // Centred band of full width, height w / 1.7777778 (at least 1 pixel).
  std::shared_ptr<velto::Texture> CropTextureToLandscape(const velto::Texture& source);
  // Shows or hides tex in the element. The texture applied before is
  // destroyed when this component applied it; a texture that cannot be
  // applied (no element) is destroyed.
  void ApplyTexture(bool enable, std::shared_ptr<velto::Texture> tex);

 protected:
  // The component requires a canvas on its own object.
  void Awake() override;

 private:
  std::shared_ptr<velto::Texture> applied_;
};

}  // namespace SDKVelto
