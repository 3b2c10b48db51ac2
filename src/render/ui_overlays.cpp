/*
 * Turns the UI draw list into screen quads, cutting bordered items into a 3 by 3 grid. Build lays
 * the quads out in screen pixels, then scales each canvas to the picture. The returned reference
 * points at lists that the next Build clears and refills.
 */
#include "render/ui_overlays.h"

namespace velto {

void AppendUiItem(const UiDrawItem& item, std::vector<ScreenQuad>& out) {
  const PixelRect& r = item.rect;
  const Vector4& uv = item.uv;  // u0, v0, u1, v1
  if (item.border == Vector4()) {
    out.push_back(ScreenQuad{item.texture,
                             {r.x, r.y},
                             {r.width, r.height},
                             {uv.x, uv.y, uv.z - uv.x, uv.w - uv.y},
                             item.color});
    return;
  }
  // Cuts along x and y, in pixels and in uv: left/bottom band, middle, right/top band.
  const float xs[4] = {r.x, r.x + item.border.x, r.x + r.width - item.border.z, r.x + r.width};
  // With y 10, height 100, bottom border 20 and top border 30, the cuts are 10, 30, 80 and 110.
  const float ys[4] = {r.y, r.y + item.border.y, r.y + r.height - item.border.w, r.y + r.height};
  const float us[4] = {uv.x, uv.x + item.uvBorder.x, uv.z - item.uvBorder.z, uv.z};
  const float vs[4] = {uv.y, uv.y + item.uvBorder.y, uv.w - item.uvBorder.w, uv.w};
  for (int j = 0; j < 3; ++j) {
    for (int i = 0; i < 3; ++i) {
      const float w = xs[i + 1] - xs[i], h = ys[j + 1] - ys[j];
      // A zero border, or borders that leave no middle, drop those cells, so fewer than nine quads
      // may result.
      if (w <= 0 || h <= 0) continue;
      out.push_back(ScreenQuad{item.texture,
                               {xs[i], ys[j]},
                               {w, h},
                               {us[i], vs[j], us[i + 1] - us[i], vs[j + 1] - vs[j]},
                               item.color});
    }
  }
}

const Overlays& UiOverlays::Build(const Scene& scene, const Screen& screen, int frameWidth,
                                  int frameHeight) {
  overlays_.behind.clear();
  overlays_.front.clear();
  BuildUiDrawList(scene, screen, list_);
  const float sx =
      frameWidth > 0 ? static_cast<float>(frameWidth) / static_cast<float>(screen.width()) : 1.0f;
  const float sy = frameHeight > 0
                       ? static_cast<float>(frameHeight) / static_cast<float>(screen.height())
                       : 1.0f;
  for (const UiDrawCanvas& canvas : list_.canvases) {
    auto& out = canvas.kind == UiDrawCanvas::Kind::kCamera ? overlays_.behind : overlays_.front;
    // Earlier canvases in the same list are already scaled; starting here keeps them from being
    // scaled twice.
    const size_t first = out.size();
    for (const UiDrawItem& item : canvas.items) AppendUiItem(item, out);
    if (sx != 1.0f || sy != 1.0f) {
      for (size_t i = first; i < out.size(); ++i) {
        out[i].position = {out[i].position.x * sx, out[i].position.y * sy};
        out[i].size = {out[i].size.x * sx, out[i].size.y * sy};
      }
    }
  }
  return overlays_;
}

}  // namespace velto
