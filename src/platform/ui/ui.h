// Screen UI: canvases, rectangle layout, picture / raw picture / button
// elements and the event system that turns touches into pointer events.
//
// Units. A canvas measures in canvas units; one unit is scaleFactor() screen
// pixels, and the canvas covers the whole screen with its origin at the
// screen's bottom-left corner, y up. Every position here (layout, pointer
// events) uses that origin.
//
// Layout (RectTransform). Within the parent's rectangle P, the anchors span
//   A = [P.x + anchorMin.x * P.width, P.x + anchorMax.x * P.width] (and in y);
// the rectangle's size is |A| + sizeDelta, and its pivot point sits at
//   lerp(A.min, A.max, pivot) + anchoredPosition.
// So with coinciding anchors sizeDelta is the size, and anchors (0,0)-(1,1)
// with sizeDelta 0 fill the parent. An object under a canvas without a
// RectTransform fills its parent. The Transform of UI objects is ignored.
//
// Drawing order. Canvases: camera canvases (back to front: lower sortingOrder
// first, then the farther plane first), then overlay canvases (lower
// sortingOrder first); equal keys keep scene order. Within a canvas: depth
// first in sibling order, a parent before its children, so later siblings
// draw on top. Hit tests take the reverse order: the top-most element first.
// Only active objects take part; a canvas below another canvas draws as part
// of it.
//
// Events. The EventSystem (with its PointerInputModule on the same object)
// reads the runtime's TouchInput once per frame, in the runtime's pointer
// hooks. Each finger is one pointer:
// - began: the hit is the top-most raycast-target graphic under the finger on
//   a canvas that has a GraphicRaycaster. The press target is the nearest
//   object in the hit's ancestry (itself included) with a PointerDownHandler,
//   else the nearest with a PointerClickHandler; every down handler on it is
//   called. The drag target is the nearest object with a DragHandler.
// - moved: once the finger is pixelDragThreshold pixels from where it went
//   down, dragging starts. If the press target is not the drag target it
//   gets its pointer up then (no click follows). The drag target's handlers
//   get OnDrag with the movement since the last drag event (the first one
//   since the press, so no movement is lost to the threshold).
// - ended / cancelled (or the finger no longer reported): the press target's
//   up handlers run; the drag target's up handlers run too when it is
//   another object that received drags (that is the end of its drag). On
//   ended, a click goes to the click target when the finger is released over
//   it and no drag took the press away.
// - A press or drag target whose object goes inactive or is destroyed while
//   pressed gets its pointer up at the next processing (no click), so no
//   handler stays pressed for good.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "math/vector.h"
#include "platform/scene/input.h"
#include "platform/scene/scene.h"
#include "platform/ui/sprite.h"

namespace velto {

class Camera;
class Screen;
class Texture;
class Runtime;

namespace ui {

// A rectangle in canvas units or screen pixels (origin bottom-left, y up).
using Rect = PixelRect;
bool Contains(const Rect& r, Vector2 p);

class RectTransform : public Component {
 public:
  Vector2 anchorMin{0.5f, 0.5f};
  Vector2 anchorMax{0.5f, 0.5f};
  Vector2 anchoredPosition{0, 0};
  Vector2 sizeDelta{100, 100};
  Vector2 pivot{0.5f, 0.5f};

  void SetAnchors(Vector2 min, Vector2 max) {
    anchorMin = min;
    anchorMax = max;
  }
  // Anchors (0,0)-(1,1), size delta 0, anchored position 0.
  void Fill();

  // This rectangle inside a parent rectangle (see the top of the file).
  Rect Layout(const Rect& parent) const;
  // In its canvas's units; without a canvas above, the screen counts as one
  // with scale factor 1. Needs the runtime's screen (throws velto::Error
  // without a runtime).
  Rect CanvasRect() const;
  // In screen pixels.
  Rect ScreenRect() const;
};

enum class RenderMode { ScreenSpaceOverlay, ScreenSpaceCamera };

class Canvas : public Component {
 public:
  static constexpr float kDefaultPlaneDistance = 100.0f;

  RenderMode renderMode = RenderMode::ScreenSpaceOverlay;
  // The camera of a camera canvas; without one it draws as an overlay.
  Ref<Camera> worldCamera;
  // View-space distance of a camera canvas's plane, kept inside the
  // camera's clip range when drawn.
  float planeDistance = kDefaultPlaneDistance;
  int sortingOrder = 0;

  // From the CanvasScaler on the same object, else 1; always > 0.
  float scaleFactor() const;
  // Draws as a camera canvas (camera mode with a live camera).
  bool IsCameraSpace() const;
  // The canvas's own rectangle in canvas units: (0, 0, W / s, H / s).
  Rect CanvasRectFor(const Screen& screen) const;

  uint64_t creationIndex() const { return creationIndex_; }

 protected:
  void Awake() override;

 private:
  uint64_t creationIndex_ = 0;
};

// Constant pixel size: one canvas unit is scaleFactor pixels. A factor that
// is not finite and positive counts as 1.
class CanvasScaler : public Component {
 public:
  float scaleFactor = 1.0f;
};

// Lets the event system hit the canvas's graphics.
class GraphicRaycaster : public Component {};

// Something a canvas draws: a coloured rectangle, maybe textured.
class Graphic : public Component {
 public:
  // RGBA, multiplies the texture; stored as given.
  Vector4 color{1, 1, 1, 1};
  // Whether pointer hits stop at it.
  bool raycastTarget = true;

  // What it samples: texture (nullptr: plain white) and its uv corners
  // (u0, v0, u1, v1; v = 0 is the bottom row).
  struct Source {
    std::shared_ptr<Texture> texture;
    Vector4 uv{0, 0, 1, 1};
    Vector4 border;  // 9-slice in texture pixels (x left, y bottom, z right, w top)
  };
  virtual Source source() const { return {}; }
};

// Picture element: a sprite (plain white without one).
class Image : public Graphic {
 public:
  enum class Type { Simple, Sliced };
  std::shared_ptr<Sprite> sprite;
  Type type = Type::Simple;
  Source source() const override;
};

// Raw picture element: a whole texture (plain white without one).
class RawImage : public Graphic {
 public:
  std::shared_ptr<Texture> texture;
  // Normalised part of the texture shown: x, y, width, height.
  Rect uvRect{0, 0, 1, 1};
  Source source() const override;
};

struct PointerEventData {
  int pointerId = 0;
  Vector2 position;           // pixels
  Vector2 delta;              // pixels since the last drag event (zero otherwise)
  Vector2 pressPosition;      // pixels, where the finger went down
  GameObject* hit = nullptr;  // the graphic hit at the press
};

class PointerDownHandler {
 public:
  virtual ~PointerDownHandler() = default;
  virtual void OnPointerDown(const PointerEventData& data) = 0;
};
class DragHandler {
 public:
  virtual ~DragHandler() = default;
  virtual void OnDrag(const PointerEventData& data) = 0;
};
class PointerUpHandler {
 public:
  virtual ~PointerUpHandler() = default;
  virtual void OnPointerUp(const PointerEventData& data) = 0;
};
class PointerClickHandler {
 public:
  virtual ~PointerClickHandler() = default;
  virtual void OnPointerClick(const PointerEventData& data) = 0;
};

// Button: calls its click listeners, in the order added. It takes the press
// itself, so presses on it do not reach handlers above it.
class Button : public Component,
               public PointerDownHandler,
               public PointerUpHandler,
               public PointerClickHandler {
 public:
  using Listener = std::function<void()>;
  void AddListener(Listener listener) { listeners_.push_back(std::move(listener)); }
  void RemoveAllListeners() { listeners_.clear(); }
  // Runs the listeners as a click does.
  void Click();

  void OnPointerDown(const PointerEventData&) override {}
  void OnPointerUp(const PointerEventData&) override {}
  void OnPointerClick(const PointerEventData&) override { Click(); }

 private:
  std::vector<Listener> listeners_;
};

// The standard pointer input module: with it on its object, the event
// system processes the touches.
class PointerInputModule : public Component {};

class EventSystem : public Component {
 public:
  // Pixels a finger travels from its press before dragging starts.
  float pixelDragThreshold = 10.0f;

  // The scene's event system: the first active one.
  static EventSystem* Current(const Scene& scene);

  // One round of pointer events from touches; the runtime's pointer hook
  // calls it with the runtime's input and screen. Does nothing unless this
  // is the current event system with a PointerInputModule.
  void Process(const std::vector<Touch>& touches, const Screen& screen);

  // The top-most raycast-target graphic's object under a screen position.
  static GameObject* Raycast(const Scene& scene, const Screen& screen, Vector2 position);

  // Pointers pressed now (for tests).
  size_t PressedCount() const { return presses_.size(); }

 protected:
  void Start() override;
  void OnDestroy() override;

 private:
  struct Press {
    Ref<GameObject> hit, press, drag, click;
    Vector2 pressPosition, lastPosition, lastDragPosition;
    bool dragging = false;
    bool dragReceived = false;
  };
  void Down(int id, Vector2 pos, const Scene& scene, const Screen& screen);
  void Move(int id, Press& p, Vector2 pos);
  void Up(int id, Press& p, Vector2 pos, bool ended, const Scene& scene, const Screen& screen);

  std::map<int, Press> presses_;
  uint64_t hook_ = 0;
};

// Canvases that draw (root canvases on active objects) in drawing order.
std::vector<Canvas*> CanvasesInDrawOrder(const Scene& scene);

// Calls visit(graphic, screenRect) for every active graphic of canvas, in
// drawing order (see the top of the file).
void ForEachGraphic(const Canvas& canvas, const Screen& screen,
                    const std::function<void(const Graphic&, const Rect&)>& visit);

}  // namespace ui
}  // namespace velto
