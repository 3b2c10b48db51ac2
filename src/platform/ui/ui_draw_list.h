// What the UI asks a renderer to draw: a flat list, rebuilt every frame from
// the scene's canvases. This is the whole contract between the UI and
// render/; the renderer needs nothing else of ui.h.
//
// Order: canvases[0] first; within a canvas, items[0] first (later items
// draw on top).
//
// Canvases of kind kCamera belong to the 3D pass: draw each item as a quad
// at view-space depth planeDistance of `camera` (already inside its clip
// range: ndc z = P(0, 0, d).z / d with P the camera's projection), depth
// tested against the scene, not writing depth, alpha blended. Because the
// quad fills the same screen rectangle at any depth, the screen rectangle is
// all it takes; the depth only decides what in the scene hides it. They come
// first in the list, back to front. Canvases of kind kOverlay draw after the
// 3D scene, without depth test, alpha blended, in list order.
//
// Items: a screen rectangle in pixels (origin at the bottom-left corner, y
// up, possibly partly off screen), the colour to multiply (RGBA as stored,
// not clamped), and a texture (nullptr: plain white, i.e. the colour alone).
// uv gives the texture coordinates of the rectangle's bottom-left corner
// (uv.x, uv.y) and top-right corner (uv.z, uv.w), with v = 0 at the bottom
// row of the texture (Texture row 0). Texture::image() stores the top row
// first, so a renderer that uploads it as is samples at (u, 1 - v).
//
// 9-slice: when `border` is not zero, the rectangle is cut into 3 x 3 parts:
// the corner parts keep the given screen-pixel sizes (x left, y bottom,
// z right, w top; already shrunk to fit the rectangle) and the uv bands
// uvBorder (same order, in uv units, measured inward from the uv corners);
// the edges stretch along one axis and the centre along both. With a zero
// border the item is one plain quad.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "math/vector.h"
#include "platform/ui/sprite.h"

namespace velto {

class Camera;
class Scene;
class Screen;
class Texture;

struct UiDrawItem {
  PixelRect rect;
  std::shared_ptr<Texture> texture;
  Vector4 color{1, 1, 1, 1};
  Vector4 uv{0, 0, 1, 1};
  Vector4 border;
  Vector4 uvBorder;
};

struct UiDrawCanvas {
  enum class Kind { kCamera, kOverlay };
  Kind kind = Kind::kOverlay;
  int sortingOrder = 0;
  // kCamera only: the camera and the view depth of the plane.
  const Camera* camera = nullptr;
  float planeDistance = 0;
  std::vector<UiDrawItem> items;
};

struct UiDrawList {
  std::vector<UiDrawCanvas> canvases;
  size_t ItemCount() const;
};

// Fills out from the scene's active canvases and graphics, reusing out's
// buffers. Items with an empty or non-finite rectangle are left out.
void BuildUiDrawList(const Scene& scene, const Screen& screen, UiDrawList& out);

}  // namespace velto
