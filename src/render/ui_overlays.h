// The UI's pictures (the scene's canvases, through the UI draw list) as the
// renderer's overlay quads.
//
// Camera canvases go behind the 3D scene: in velto's scene both lie behind
// the avatar (the background's plane near the far clip, the back stickers'
// at 100 m, the avatar about 5 m away), so drawing them first, without
// depth, shows the same as a depth test would. Overlay canvases go in front.
// 9-slice items become nine quads.
#pragma once

#include "platform/scene/scene.h"
#include "platform/scene/screen.h"
#include "platform/ui/ui_draw_list.h"
#include "render/scene_renderer.h"

namespace velto {

class UiOverlays {
 public:
  // Rebuilt on every call, reusing its buffers. The UI is laid out on the
  // screen; frameWidth x frameHeight (0: the screen's) is the picture drawn,
  // to which the quads are scaled.
  const Overlays& Build(const Scene& scene, const Screen& screen, int frameWidth = 0,
                        int frameHeight = 0);

 private:
  UiDrawList list_;
  Overlays overlays_;
};

// Appends item to out as one quad, or nine for a 9-slice item.
void AppendUiItem(const UiDrawItem& item, std::vector<ScreenQuad>& out);

}  // namespace velto
