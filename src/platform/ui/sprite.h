// A sprite: a rectangle of a texture with a pivot and a 9-slice border.
// Shared like the textures it points at (std::shared_ptr); "destroying" a
// sprite is dropping the last pointer to it, which leaves the texture alone.
#pragma once

#include <cstddef>
#include <memory>

#include "math/vector.h"

namespace velto {

class Texture;

// A rectangle in pixels: x, y of its bottom-left corner (y counted from the
// bottom), width and height.
struct PixelRect {
  float x = 0, y = 0, width = 0, height = 0;
  constexpr bool operator==(const PixelRect&) const = default;
};

class Sprite {
 public:
  // Throws velto::Error for a null texture, a rect that is empty or leaves
  // the texture, or a border that is negative or wider than the rect.
  static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture> texture, PixelRect rect,
                                        Vector2 pivot = {0.5f, 0.5f}, Vector4 border = {});
  // The whole texture, pivot at its centre, no border.
  static std::shared_ptr<Sprite> Create(std::shared_ptr<Texture> texture);
  ~Sprite();
  Sprite(const Sprite&) = delete;
  Sprite& operator=(const Sprite&) = delete;

  const std::shared_ptr<Texture>& texture() const { return texture_; }
  PixelRect rect() const { return rect_; }
  // Normalised within rect: (0, 0) bottom-left, (0.5, 0.5) the centre.
  Vector2 pivot() const { return pivot_; }
  // 9-slice border in pixels: x left, y bottom, z right, w top.
  Vector4 border() const { return border_; }

  // Sprites alive in the process (for leak tests).
  static size_t LiveCount();

 private:
  Sprite(std::shared_ptr<Texture> texture, PixelRect rect, Vector2 pivot, Vector4 border);

  std::shared_ptr<Texture> texture_;
  PixelRect rect_;
  Vector2 pivot_;
  Vector4 border_;
};

}  // namespace velto
