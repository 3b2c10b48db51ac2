/*
 * Builds sprites from checked input, so each one starts with a texture, a rect inside it and a
 * border that fits the rect. Both Create overloads end in the private constructor, which raises an
 * atomic live count that the destructor lowers.
 */
#include "platform/ui/sprite.h"

#include <atomic>
#include <cmath>
#include <string>

#include "math/mathf.h"
#include "math/vector.h"
#include "platform/base/error.h"
#include "platform/scene/render_data.h"

namespace velto {

namespace {
std::atomic<size_t> g_liveSprites{0};
}  // namespace

std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture> texture, PixelRect rect,
                                       Vector2 pivot, Vector4 border) {
  if (!texture) throw Error("sprite: no texture");
  const float w = static_cast<float>(texture->width());
  const float h = static_cast<float>(texture->height());
  // NaN makes each of the range comparisons false and would slip through them, so finiteness is
  // tested first. Touching the edge is allowed: x 192 with width 64 fits a texture 256 wide.
  if (!IsFinite(rect.x) || !IsFinite(rect.y) || !IsFinite(rect.width) || !IsFinite(rect.height) ||
      rect.width <= 0 || rect.height <= 0 || rect.x < 0 || rect.y < 0 || rect.x + rect.width > w ||
      rect.y + rect.height > h) {
    throw Error("sprite: rect (" + std::to_string(rect.x) + ", " + std::to_string(rect.y) + ", " +
                std::to_string(rect.width) + " x " + std::to_string(rect.height) +
                ") is empty or leaves the " + std::to_string(texture->width()) + " x " +
                std::to_string(texture->height()) + " texture");
  }
  if (!IsFinite(pivot)) throw Error("sprite: pivot is not finite");
  // The negated form also rejects a NaN border. Opposite sides may add up to exactly the rect's
  // size, which leaves no middle band.
  if (!(border.x >= 0 && border.y >= 0 && border.z >= 0 && border.w >= 0) ||
      border.x + border.z > rect.width || border.y + border.w > rect.height) {
    throw Error("sprite: border is negative or wider than the rect");
  }
  return std::shared_ptr<Sprite>(new Sprite(std::move(texture), rect, pivot, border));
}

std::shared_ptr<Sprite> Sprite::Create(std::shared_ptr<Texture> texture) {
  // Tested here as well, because the size is read before the other overload sees the pointer.
  if (!texture) throw Error("sprite: no texture");
  PixelRect rect{0, 0, static_cast<float>(texture->width()), static_cast<float>(texture->height())};
  return Create(std::move(texture), rect);
}

Sprite::Sprite(std::shared_ptr<Texture> texture, PixelRect rect, Vector2 pivot, Vector4 border)
    : texture_(std::move(texture)), rect_(rect), pivot_(pivot), border_(border) {
  ++g_liveSprites;
}

Sprite::~Sprite() { --g_liveSprites; }

size_t Sprite::LiveCount() { return g_liveSprites.load(); }

}  // namespace velto
