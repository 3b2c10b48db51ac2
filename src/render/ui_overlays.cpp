#include "render/ui_overlays.h"

namespace velto {

const Overlays& UiOverlays::Build(const Scene&, const Screen&) {
  overlays_.behind.clear();
  overlays_.front.clear();
  return overlays_;
}

}  // namespace velto
