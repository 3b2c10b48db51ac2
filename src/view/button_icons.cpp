/*
 * Draws round button icons in code, with no image assets. Each maker supplies a function giving
 * the distance to its strokes in a unit square, and Draw samples it per pixel, turning distance
 * into antialiased light strokes on a dark translucent disc.
 */
#include "view/button_icons.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/base/error.h"
#include "platform/scene/render_data.h"
#include "platform/ui/sprite.h"

namespace SDKVelto {

namespace {

// Distance from p to the segment a-b.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by) {
  // Projects p onto the line and clamps to the ends, so beyond them the distance is to the end
  // point, which rounds the stroke caps. The ends must differ, as the squared length is the
  // divisor.
  const float dx = bx - ax, dy = by - ay;
  const float t = std::clamp(((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy), 0.0f, 1.0f);
  return std::hypot(px - (ax + t * dx), py - (ay + t * dy));
}

// glyph(x, y) is the distance to the white strokes in a unit square (0..1).
std::shared_ptr<velto::Sprite> Draw(int size, float strokeWidth,
                                    const std::function<float(float, float)>& glyph) {
  if (size < 8 || size > 512) throw velto::Error("button icon size must be in 8..512");
  velto::Image image;
  image.width = image.height = size;
  image.rgba.resize(static_cast<size_t>(size) * size * 4);
  const float px = 1.0f / static_cast<float>(size);
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      const float u = (static_cast<float>(x) + 0.5f) * px, v = (static_cast<float>(y) + 0.5f) * px;
      // Opacity fades to 0 over the last pixel inside the circle's edge.
      const float disc = std::clamp((0.5f - std::hypot(u - 0.5f, v - 0.5f)) / px, 0.0f, 1.0f);
      // The stroke edge blends over one pixel, half on each side. At size 100 and width 0.08,
      // distance 0.035 gives 1, 0.04 gives 0.5 and 0.045 gives 0.
      const float stroke = std::clamp((strokeWidth * 0.5f - glyph(u, v)) / px + 0.5f, 0.0f, 1.0f);
      const float grey = 40.0f + (255.0f - 40.0f) * stroke;
      uint8_t* p = image.rgba.data() + (static_cast<size_t>(y) * size + x) * 4;
      p[0] = p[1] = p[2] = static_cast<uint8_t>(grey);
      // Inside the disc alpha runs from 200 on bare background to 255 under a full stroke.
      p[3] = static_cast<uint8_t>(std::lround(disc * (200.0f + 55.0f * stroke)));
    }
  }
  return velto::Sprite::Create(std::make_shared<velto::Texture>(std::move(image)));
}

}  // namespace

std::shared_ptr<velto::Sprite> MakeCloseButtonIcon(int size) {
  return Draw(size, 0.09f, [](float u, float v) {
    // The smaller of the two distances joins both strokes into one cross.
    return std::min(SegmentDistance(u, v, 0.3f, 0.3f, 0.7f, 0.7f),
                    SegmentDistance(u, v, 0.3f, 0.7f, 0.7f, 0.3f));
  });
}

std::shared_ptr<velto::Sprite> MakeScaleButtonIcon(int size) {
  return Draw(size, 0.08f, [](float u, float v) {
    // A diagonal with arrow heads at both ends.
    float d = SegmentDistance(u, v, 0.3f, 0.3f, 0.7f, 0.7f);
    // Each head is two arms 0.18 long, running from the diagonal's end along the axes.
    d = std::min(d, SegmentDistance(u, v, 0.3f, 0.3f, 0.48f, 0.3f));
    d = std::min(d, SegmentDistance(u, v, 0.3f, 0.3f, 0.3f, 0.48f));
    d = std::min(d, SegmentDistance(u, v, 0.7f, 0.7f, 0.52f, 0.7f));
    d = std::min(d, SegmentDistance(u, v, 0.7f, 0.7f, 0.7f, 0.52f));
    return d;
  });
}

}  // namespace SDKVelto
