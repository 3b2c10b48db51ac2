// The UI's pictures (canvases of the platform scene) as the renderer's
// overlay quads.
#pragma once

#include "platform/scene.h"
#include "platform/screen.h"
#include "render/scene_renderer.h"

namespace velto {

class UiOverlays {
 public:
  // Rebuilt on every call, reusing its buffers.
  const Overlays& Build(const Scene& scene, const Screen& screen);

 private:
  Overlays overlays_;
};

}  // namespace velto
