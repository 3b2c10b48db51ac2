// The two components of a picture sticker: the drag handler on its
// container and the scale handler on its scale button. Both report their
// presses to the controller, which pauses the touch camera while any is
// pressed; a handler destroyed or hidden while pressed lets go.
#pragma once

#include "math/vector.h"
#include "platform/scene/scene.h"
#include "platform/ui/ui.h"

namespace SDKVelto {

class MainController;

class ImageDragHandler : public velto::Component,
                         public velto::ui::PointerDownHandler,
                         public velto::ui::DragHandler,
                         public velto::ui::PointerUpHandler {
 public:
  velto::Ref<velto::ui::RectTransform> rectTransform;
  velto::Ref<velto::ui::Canvas> canvas;
  velto::Ref<MainController> mainController;

  void OnPointerDown(const velto::ui::PointerEventData& data) override;
  void OnDrag(const velto::ui::PointerEventData& data) override;
  void OnPointerUp(const velto::ui::PointerEventData& data) override;

 protected:
  // Takes the container's layout and the nearest canvas above.
  void Awake() override;
  void OnDestroy() override;
};

class ImageScaleHandler : public velto::Component,
                          public velto::ui::PointerDownHandler,
                          public velto::ui::DragHandler,
                          public velto::ui::PointerUpHandler {
 public:
  velto::Ref<velto::ui::RectTransform> targetImage;
  velto::Ref<velto::ui::RectTransform> closeButton;
  velto::Ref<velto::ui::RectTransform> scaleButton;
  velto::Vector2 startMousePosition;
  velto::Ref<MainController> mainController;
  velto::Ref<velto::ui::RectTransform> containerRect;
  velto::Vector2 startImageSize;
  float borderThickness = 10.0f;

  void OnPointerDown(const velto::ui::PointerEventData& data) override;
  void OnDrag(const velto::ui::PointerEventData& data) override;
  void OnPointerUp(const velto::ui::PointerEventData& data) override;
  void RepositionButtons();

 protected:
  void OnDestroy() override;

 private:
  // The border sprite's size in pixels, rebuilt only when it changes.
  int borderWidth_ = 0, borderHeight_ = 0;
};

}  // namespace SDKVelto
