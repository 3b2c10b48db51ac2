/*
 * Flattens a scene's active canvases into per-canvas lists of rectangles in screen pixels with
 * colour, texture and uv data. Canvas and item order come from CanvasesInDrawOrder and
 * ForEachGraphic, so the list is to be drawn front to back of the vectors. The output is refilled
 * in place, which lets its storage be reused between builds.
 */
#include "platform/ui/ui_draw_list.h"

#include <algorithm>
#include <cmath>

#include "platform/scene/camera.h"
#include "platform/scene/render_data.h"
#include "platform/ui/ui.h"

namespace velto {

size_t UiDrawList::ItemCount() const {
  size_t n = 0;
  for (const auto& c : canvases) n += c.items.size();
  return n;
}

namespace {

bool FiniteRect(const PixelRect& r) {
  return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) &&
         std::isfinite(r.height) && r.width > 0 && r.height > 0;
}

// Sprite border (texture pixels) to screen pixels and uv bands, shrunk
// proportionally when the rectangle is smaller than the fixed parts.
void SetBorder(UiDrawItem& item, const ui::Graphic::Source& src, float scale) {
  const Vector4 b = src.border;
  if (!src.texture || (b.x == 0 && b.y == 0 && b.z == 0 && b.w == 0)) return;
  const float tw = float(src.texture->width()), th = float(src.texture->height());
  Vector4 px{b.x * scale, b.y * scale, b.z * scale, b.w * scale};
  // Each axis shrinks on its own: borders of 20 and 20 in a width of 30 give 0.75, so 15 each. The
  // uv bands keep their full size, so the corners are squeezed, not cropped.
  const float sx = px.x + px.z > item.rect.width ? item.rect.width / (px.x + px.z) : 1.0f;
  const float sy = px.y + px.w > item.rect.height ? item.rect.height / (px.y + px.w) : 1.0f;
  item.border = {px.x * sx, px.y * sy, px.z * sx, px.w * sy};
  item.uvBorder = {b.x / tw, b.y / th, b.z / tw, b.w / th};
}

}  // namespace

void BuildUiDrawList(const Scene& scene, const Screen& screen, UiDrawList& out) {
  std::vector<ui::Canvas*> canvases = ui::CanvasesInDrawOrder(scene);
  out.canvases.resize(canvases.size());
  for (size_t i = 0; i < canvases.size(); ++i) {
    const ui::Canvas& canvas = *canvases[i];
    UiDrawCanvas& dc = out.canvases[i];
    dc.items.clear();
    dc.sortingOrder = canvas.sortingOrder;
    if (canvas.IsCameraSpace()) {
      const Camera* cam = canvas.worldCamera.get();
      dc.kind = UiDrawCanvas::Kind::kCamera;
      dc.camera = cam;
      const float lo = cam->nearClipPlane(), hi = cam->farClipPlane();
      float d = canvas.planeDistance;
      // std::clamp would let NaN through, so non-finite distances are replaced first. With clip
      // planes 1 and 1001, a distance of 5000 then becomes 1000.9.
      if (!std::isfinite(d)) d = ui::Canvas::kDefaultPlaneDistance;
      // Just inside the clip range, so the plane is never clipped away.
      dc.planeDistance = std::clamp(d, lo + (hi - lo) * 1e-4f, hi - (hi - lo) * 1e-4f);
    } else {
      dc.kind = UiDrawCanvas::Kind::kOverlay;
      dc.camera = nullptr;
      dc.planeDistance = 0;
    }
    const float scale = canvas.scaleFactor();
    ui::ForEachGraphic(canvas, screen, [&](const ui::Graphic& g, const PixelRect& r) {
      // Rejected before an item is added; SetBorder also relies on the positive size.
      if (!FiniteRect(r)) return;
      ui::Graphic::Source src = g.source();
      UiDrawItem& item = dc.items.emplace_back();
      item.rect = r;
      item.color = g.color;
      item.uv = src.uv;
      item.border = {};
      item.uvBorder = {};
      SetBorder(item, src, scale);
      // Moved last, because SetBorder reads the texture's size from src.
      item.texture = std::move(src.texture);
    });
  }
}

}  // namespace velto
