// The default scene with a controller, plus pictures made on the spot.
#pragma once

#include <cstdint>
#include <string>

#include "controller/controller_fixture.h"
#include "controller/main_controller.h"
#include "platform/base/base64.h"
#include "platform/base/image.h"
#include "platform/scene/input.h"
#include "platform/scene/render_data.h"

namespace velto_test {

// Pixel (x, y), y from the top as files store it, encodes its own column
// and row: r, g = x low and high byte, b, a = row-from-the-bottom low and
// high byte (alpha 255 above 255 rows would be lost, so a = 255 - high).
inline velto::Image PatternImage(int w, int h) {
  velto::Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(size_t(w) * size_t(h) * 4);
  for (int yTop = 0; yTop < h; ++yTop) {
    const int y = h - 1 - yTop;
    for (int x = 0; x < w; ++x) {
      uint8_t* p = img.rgba.data() + (size_t(yTop) * w + x) * 4;
      p[0] = uint8_t(x & 255);
      p[1] = uint8_t(x >> 8);
      p[2] = uint8_t(y & 255);
      p[3] = uint8_t(255 - (y >> 8));
    }
  }
  return img;
}

inline std::string PngBase64(int w, int h) {
  return velto::EncodeBase64(velto::EncodePng(PatternImage(w, h)));
}

// The column and row (from the bottom) that a pattern pixel came from.
inline std::pair<int, int> PatternOrigin(const velto::Texture& t, int x, int y) {
  std::vector<uint8_t> p = t.GetPixels(x, y, 1, 1);
  return {p[0] | (p[1] << 8), p[2] | ((255 - p[3]) << 8)};
}

class ViewTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    Build();
    Step();
  }
  void Touches(std::vector<velto::Touch> t) {
    runtime->input().SetTouches(t);
    Step();
  }
};

}  // namespace velto_test
