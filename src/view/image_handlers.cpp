/*
 * Moves and resizes a picture sticker under the pointer. Dragging adds the movement of each event
 * to the container's position, while scaling starts from the size and pointer position stored at
 * the press and then fits picture, container, border sprite and buttons to the result. Both
 * handlers report a press on pointer down and again on each drag event, and withdraw it on pointer
 * up and on destruction, so the controller knows when a sticker is held.
 */
#include "view/image_handlers.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "controller/main_controller.h"
#include "platform/base/log.h"
#include "platform/scene/render_data.h"
#include "platform/scene/runtime.h"

namespace SDKVelto {

namespace {
constexpr float kMinPictureSide = 10.0f;
}

// ---- ImageDragHandler ----

void ImageDragHandler::Awake() {
  rectTransform = gameObject()->GetComponent<velto::ui::RectTransform>();
  canvas = gameObject()->GetComponentInParent<velto::ui::Canvas>();
  if (!canvas) velto::Log::Error("No Canvas component found in the parent hierarchy.");
}

// The controller lists pressed handlers by bare address, so this one has to take itself off the
// list before it goes.
void ImageDragHandler::OnDestroy() {
  if (MainController* mc = mainController.get()) mc->EndImagePress(this);
}

void ImageDragHandler::OnPointerDown(const velto::ui::PointerEventData& data) {
  if (MainController* mc = mainController.get()) mc->BeginImagePress(this);
  velto::Log::Info("Screen Position: (" + velto::FormatF2(data.position.x) + ", " +
                   velto::FormatF2(data.position.y) + ")");
  gameObject()->SetAsLastSibling();
}

void ImageDragHandler::OnDrag(const velto::ui::PointerEventData& data) {
  // Reported again here because TouchEventOn empties the list when it sees no finger; a handler
  // already listed is not added twice.
  if (MainController* mc = mainController.get()) mc->BeginImagePress(this);
  if (velto::ui::RectTransform* rt = rectTransform.get()) {
    const float s = canvas ? canvas->scaleFactor() : 1.0f;
    // Dividing by the canvas scale keeps the sticker under the pointer: at scale 2, a delta of 30
    // moves it by 15.
    rt->anchoredPosition = rt->anchoredPosition + data.delta / s;
  }
}

void ImageDragHandler::OnPointerUp(const velto::ui::PointerEventData&) {
  if (MainController* mc = mainController.get()) mc->EndImagePress(this);
}

// ---- ImageScaleHandler ----

void ImageScaleHandler::OnDestroy() {
  if (MainController* mc = mainController.get()) mc->EndImagePress(this);
}

void ImageScaleHandler::OnPointerDown(const velto::ui::PointerEventData& data) {
  if (MainController* mc = mainController.get()) mc->BeginImagePress(this);
  startMousePosition = data.position;
  // OnDrag computes from this snapshot and not from the previous event, so clamped or rounded
  // sizes do not build up during a drag.
  if (targetImage) startImageSize = targetImage->sizeDelta;
}

void ImageScaleHandler::OnDrag(const velto::ui::PointerEventData& data) {
  MainController* mc = mainController.get();
  if (mc) mc->BeginImagePress(this);
  velto::ui::RectTransform* picture = targetImage.get();
  velto::ui::RectTransform* container = containerRect.get();
  if (!picture || !container) return;
  const velto::Vector2 d = data.position - startMousePosition;
  // Width follows the pointer's x and height runs against its y: from 300 x 200, a move of (40,
  // -25) gives 340 x 225.
  velto::Vector2 size{std::max(startImageSize.x + d.x, kMinPictureSide),
                      std::max(startImageSize.y - d.y, kMinPictureSide)};
  // The container must stay a texture the border can be drawn into.
  velto::ImageLimits limits;
  if (velto::Runtime* rt = runtime()) limits = rt->config().imageLimits;
  const float frame = 2 * borderThickness;
  size.x = std::min(size.x, static_cast<float>(limits.maxWidth) - frame);
  size.y = std::min(size.y, static_cast<float>(limits.maxHeight) - frame);
  const double budget = static_cast<double>(limits.maxPixels);
  // Both sides shrink by k, hence the square root. A 2000 x 1000 container on a budget of 500,000
  // gets k = 0.5, and with a frame of 20 the picture becomes 979 x 479; the extra 1 taken off
  // absorbs rounding.
  if (static_cast<double>(size.x + frame) * static_cast<double>(size.y + frame) > budget) {
    // Keep the shape, shrink to the pixel budget.
    const double k = std::sqrt(
        budget / (static_cast<double>(size.x + frame) * static_cast<double>(size.y + frame)));
    size.x = std::max(kMinPictureSide, static_cast<float>((size.x + frame) * k) - frame - 1);
    size.y = std::max(kMinPictureSide, static_cast<float>((size.y + frame) * k) - frame - 1);
  }
  picture->sizeDelta = size;
  container->sizeDelta = {size.x + frame, size.y + frame};

  const int w = static_cast<int>(container->sizeDelta.x);
  const int h = static_cast<int>(container->sizeDelta.y);
  // Whole pixels are compared, so a change within one pixel keeps the sprite. The stored size is
  // updated after the new sprite exists; if CreateBorderSprite throws, the old sprite is still in
  // place and the next event tries again.
  if (mc && (w != borderWidth_ || h != borderHeight_)) {
    velto::GameObject* border = container->gameObject()->FindChild("Border");
    velto::ui::Image* image = border ? border->GetComponent<velto::ui::Image>() : nullptr;
    if (image) {
      std::shared_ptr<velto::Sprite> next =
          mc->CreateBorderSprite(w, h, static_cast<int>(borderThickness));
      // The old frame goes at once: one drag makes many of them.
      if (image->sprite && image->sprite->texture()) image->sprite->texture()->Destroy();
      image->sprite = std::move(next);
      borderWidth_ = w;
      borderHeight_ = h;
    }
  }
  RepositionButtons();
}

// Uses the same corners and offsets as AddImage, so the buttons sit one border thickness inside
// the container whatever its size.
void ImageScaleHandler::RepositionButtons() {
  if (velto::ui::RectTransform* c = closeButton.get()) {
    c->SetAnchors({1, 1}, {1, 1});
    c->anchoredPosition = {-borderThickness, -borderThickness};
  }
  if (velto::ui::RectTransform* s = scaleButton.get()) {
    s->SetAnchors({1, 0}, {1, 0});
    s->anchoredPosition = {-borderThickness, borderThickness};
  }
}

void ImageScaleHandler::OnPointerUp(const velto::ui::PointerEventData&) {
  if (MainController* mc = mainController.get()) mc->EndImagePress(this);
}

}  // namespace SDKVelto
