/*
 * Lays out UI rectangles, walks canvases in drawing order and turns touches into handler calls.
 * Layout runs downwards in canvas units, from the canvas rectangle through each child's
 * RectTransform, and is scaled to pixels when a graphic is visited. Hit testing uses the same
 * ForEachGraphic walk as drawing, so the two agree on what is on top. EventSystem::Start registers
 * a hook that runs Process, which keeps one Press per finger id in presses_ and takes it through
 * Down, Move and Up until it is erased; OnDestroy removes the hook.
 */
#include "platform/ui/ui.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/base/error.h"
#include "platform/scene/camera.h"
#include "platform/scene/render_data.h"
#include "platform/scene/runtime.h"
#include "platform/scene/screen.h"

namespace velto::ui {

namespace {

std::atomic<uint64_t> g_canvasCount{0};

const Screen& ScreenOf(const Component& c) {
  Runtime* rt = c.runtime();
  if (!rt) throw Error("UI layout of '" + c.name() + "' needs a runtime's screen");
  return rt->screen();
}

Rect ScaleRect(const Rect& r, float s) { return {r.x * s, r.y * s, r.width * s, r.height * s}; }

Rect LayoutOf(const GameObject& o, const Rect& parent) {
  const RectTransform* rt = o.GetComponent<RectTransform>();
  return rt ? rt->Layout(parent) : parent;
}

bool Usable(const GameObject* o) { return o && o->activeInHierarchy() && !o->IsDestroying(); }

template <class H>
std::vector<H*> HandlersOn(GameObject* o) {
  // Handler interfaces do not derive from Component, so each component is cross-cast to the
  // interface. The matches are gathered before any handler runs, so a handler that adds a
  // component does not disturb the loop over components().
  std::vector<H*> out;
  if (!Usable(o)) return out;
  for (const auto& c : o->components()) {
    if (auto* h = dynamic_cast<H*>(c.get())) out.push_back(h);
  }
  return out;
}

template <class H>
GameObject* NearestWith(GameObject* o) {
  // An unusable object yields an empty handler list, so the search passes over it and goes on with
  // its parent.
  for (; o; o = o->parent()) {
    if (!HandlersOn<H>(o).empty()) return o;
  }
  return nullptr;
}

void SendDown(GameObject* o, const PointerEventData& d) {
  for (auto* h : HandlersOn<PointerDownHandler>(o)) h->OnPointerDown(d);
}
void SendDrag(GameObject* o, const PointerEventData& d) {
  for (auto* h : HandlersOn<DragHandler>(o)) h->OnDrag(d);
}
void SendUp(GameObject* o, const PointerEventData& d) {
  for (auto* h : HandlersOn<PointerUpHandler>(o)) h->OnPointerUp(d);
}
void SendClick(GameObject* o, const PointerEventData& d) {
  for (auto* h : HandlersOn<PointerClickHandler>(o)) h->OnPointerClick(d);
}

void Visit(const GameObject& o, const Rect& rect, float scale,
           const std::function<void(const Graphic&, const Rect&)>& visit) {
  // Only the rectangle handed to visit is in pixels; children are still laid out against the
  // unscaled one. With scale 2, {10, 10, 50, 20} is visited as {20, 20, 100, 40}. The scale is
  // passed down unchanged, so a nested canvas is drawn with the outer canvas's factor.
  if (const Graphic* g = o.GetComponent<Graphic>()) visit(*g, ScaleRect(rect, scale));
  for (const GameObject* child : o.children()) {
    // activeSelf is enough here: ForEachGraphic has checked the canvas's whole ancestry, and each
    // level below is checked on the way down.
    if (!child->activeSelf() || child->IsDestroying()) continue;
    Visit(*child, LayoutOf(*child, rect), scale, visit);
  }
}

}  // namespace

// All four edges count as inside, so neighbours that share an edge both contain a point on it.
// Empty rectangles contain nothing.
bool Contains(const Rect& r, Vector2 p) {
  return r.width > 0 && r.height > 0 && p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y &&
         p.y <= r.y + r.height;
}

// ---- RectTransform ----

void RectTransform::Fill() {
  anchorMin = {0, 0};
  anchorMax = {1, 1};
  sizeDelta = {0, 0};
  anchoredPosition = {0, 0};
}

// In a parent {0, 0, 400, 300}, the default anchors and pivot of 0.5 with size delta 100 give
// {150, 100, 100, 100}. With x anchors 0 and 1 and sizeDelta.x -20, the width is 380 and x is 10:
// a margin of 10 on both sides.
Rect RectTransform::Layout(const Rect& parent) const {
  const float ax0 = parent.x + anchorMin.x * parent.width;
  const float ax1 = parent.x + anchorMax.x * parent.width;
  const float ay0 = parent.y + anchorMin.y * parent.height;
  const float ay1 = parent.y + anchorMax.y * parent.height;
  const float w = (ax1 - ax0) + sizeDelta.x;
  const float h = (ay1 - ay0) + sizeDelta.y;
  const float px = ax0 + (ax1 - ax0) * pivot.x + anchoredPosition.x;
  const float py = ay0 + (ay1 - ay0) * pivot.y + anchoredPosition.y;
  return {px - pivot.x * w, py - pivot.y * h, w, h};
}

Rect RectTransform::CanvasRect() const {
  const Screen& screen = ScreenOf(*this);
  std::vector<const GameObject*> chain;
  const Canvas* canvas = nullptr;
  for (const GameObject* o = gameObject(); o; o = o->parent()) {
    // The loop stops before the canvas's own object is added, so a RectTransform on that object
    // does not affect the result. With no canvas above, the pointer ends up null and the screen is
    // used.
    if ((canvas = o->GetComponent<Canvas>())) break;
    chain.push_back(o);
  }
  Rect r = canvas ? canvas->CanvasRectFor(screen)
                  : Rect{0, 0, float(screen.width()), float(screen.height())};
  // The chain was gathered from this object upwards; layout needs the parent's rectangle first, so
  // it is replayed from the outermost object.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) r = LayoutOf(**it, r);
  return r;
}

Rect RectTransform::ScreenRect() const {
  const Canvas* canvas = gameObject()->GetComponentInParent<Canvas>();
  return ScaleRect(CanvasRect(), canvas ? canvas->scaleFactor() : 1.0f);
}

// ---- Canvas ----

void Canvas::Awake() { creationIndex_ = ++g_canvasCount; }

float Canvas::scaleFactor() const {
  const CanvasScaler* scaler = gameObject()->GetComponent<CanvasScaler>();
  if (!scaler) return 1.0f;
  const float s = scaler->scaleFactor;
  // CanvasRectFor divides by this value, so zero, negative and non-finite factors fall back to 1.
  return std::isfinite(s) && s > 0 ? s : 1.0f;
}

bool Canvas::IsCameraSpace() const {
  return renderMode == RenderMode::ScreenSpaceCamera && worldCamera.get() != nullptr;
}

Rect Canvas::CanvasRectFor(const Screen& screen) const {
  const float s = scaleFactor();
  // A 1920 x 1080 screen with factor 2 measures 960 x 540 units.
  return {0, 0, float(screen.width()) / s, float(screen.height()) / s};
}

// ---- elements ----

Graphic::Source Image::source() const {
  Source s;
  if (!sprite || !sprite->texture()) return s;
  const Texture& t = *sprite->texture();
  if (t.destroyed() || t.width() <= 0 || t.height() <= 0) return s;
  const float w = float(t.width()), h = float(t.height());
  const PixelRect r = sprite->rect();
  s.texture = sprite->texture();
  // Pixel edges become texture fractions: rect {64, 0, 64, 32} in a 256 x 128 texture gives uv
  // (0.25, 0, 0.5, 0.25).
  s.uv = {r.x / w, r.y / h, (r.x + r.width) / w, (r.y + r.height) / h};
  if (type == Type::Sliced) s.border = sprite->border();
  return s;
}

Graphic::Source RawImage::source() const {
  Source s;
  if (!texture || texture->destroyed() || texture->width() <= 0 || texture->height() <= 0) {
    return s;
  }
  s.texture = texture;
  // Width and height become the far corner, without clamping: {0.5, 0, 0.5, 1} gives (0.5, 0, 1,
  // 1).
  s.uv = {uvRect.x, uvRect.y, uvRect.x + uvRect.width, uvRect.y + uvRect.height};
  return s;
}

void Button::Click() {
  // A copy: a listener may destroy the button or add listeners.
  std::vector<Listener> listeners = listeners_;
  for (auto& l : listeners) {
    // Calling an empty std::function throws, so empty listeners are skipped.
    if (l) l();
  }
}

// ---- ordering and traversal ----

std::vector<Canvas*> CanvasesInDrawOrder(const Scene& scene) {
  std::vector<Canvas*> out;
  for (GameObject* root : scene.roots()) {
    if (!root->activeSelf() || root->IsDestroying()) continue;
    for (Canvas* c : root->GetComponentsInChildren<Canvas>()) {
      const GameObject* parent = c->gameObject()->parent();
      if (c->gameObject()->IsDestroying()) continue;
      if (parent && parent->GetComponentInParent<Canvas>()) continue;  // nested: drawn inline
      out.push_back(c);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const Canvas* a, const Canvas* b) {
    const bool ca = a->IsCameraSpace(), cb = b->IsCameraSpace();
    if (ca != cb) return ca;  // camera canvases first
    if (a->sortingOrder != b->sortingOrder) return a->sortingOrder < b->sortingOrder;
    // Both canvases are of the same kind by now, so testing ca covers the pair. The farther plane
    // sorts first and the nearer one draws over it; overlays ignore the distance. Remaining ties
    // go to the canvas whose Awake ran first.
    if (ca && a->planeDistance != b->planeDistance) return a->planeDistance > b->planeDistance;
    return a->creationIndex() < b->creationIndex();
  });
  return out;
}

void ForEachGraphic(const Canvas& canvas, const Screen& screen,
                    const std::function<void(const Graphic&, const Rect&)>& visit) {
  if (!canvas.gameObject()->activeInHierarchy()) return;
  Visit(*canvas.gameObject(), canvas.CanvasRectFor(screen), canvas.scaleFactor(), visit);
}

// ---- EventSystem ----

EventSystem* EventSystem::Current(const Scene& scene) {
  return scene.FindObjectOfType<EventSystem>();
}

void EventSystem::Start() {
  if (Runtime* rt = runtime()) {
    // The hook captures this, so it must be removed before the component goes away. OnDestroy does
    // that, and a hook_ of 0 means there is none to remove.
    hook_ = rt->AddPointerHook([this, rt] { Process(rt->input().touches(), rt->screen()); });
  }
}

void EventSystem::OnDestroy() {
  if (Runtime* rt = runtime(); rt && hook_) rt->RemoveHook(hook_);
  hook_ = 0;
}

GameObject* EventSystem::Raycast(const Scene& scene, const Screen& screen, Vector2 position) {
  std::vector<Canvas*> canvases = CanvasesInDrawOrder(scene);
  for (auto it = canvases.rbegin(); it != canvases.rend(); ++it) {
    const Canvas& canvas = **it;
    // A canvas without a raycaster is passed over and does not block the canvases beneath it.
    if (!canvas.gameObject()->GetComponent<GraphicRaycaster>()) continue;
    GameObject* top = nullptr;
    ForEachGraphic(canvas, screen, [&](const Graphic& g, const Rect& r) {
      // Later graphics draw on top, so each match replaces the one before and the last one wins.
      if (g.raycastTarget && Contains(r, position)) top = g.gameObject();
    });
    if (top) return top;
  }
  return nullptr;
}

void EventSystem::Process(const std::vector<Touch>& touches, const Screen& screen) {
  if (!gameObject()->GetComponent<PointerInputModule>()) return;
  const Scene& sc = *scene();
  if (Current(sc) != this) return;

  // Targets that went inactive or are being destroyed let go first. Their
  // handlers are told directly: event delivery skips inactive objects.
  const auto gone = [](const GameObject* o) {
    return o && (!o->activeInHierarchy() || o->IsDestroying());
  };
  const auto upDirect = [](GameObject* o, const PointerEventData& d) {
    for (const auto& c : o->components()) {
      if (auto* h = dynamic_cast<PointerUpHandler*>(c.get())) h->OnPointerUp(d);
    }
  };
  // Clearing the press also clears the click, so a later release cannot click. A drag target that
  // differs from the press target gets its own up, even if it has received no drag yet; when both
  // are the same object, one up serves for both.
  for (auto& [id, p] : presses_) {
    PointerEventData d{id, p.lastPosition, {}, p.pressPosition, p.hit.get()};
    GameObject* press = p.press.get();
    GameObject* drag = p.drag.get();
    if (gone(press)) {
      upDirect(press, d);
      p.press = nullptr;
      p.click = nullptr;
    }
    if (gone(drag)) {
      if (drag != press) upDirect(drag, d);
      p.drag = nullptr;
    }
    if (gone(p.click.get())) p.click = nullptr;
  }

  std::vector<int> seen;
  for (const Touch& t : touches) {
    seen.push_back(t.fingerId);
    auto it = presses_.find(t.fingerId);
    switch (t.phase) {
      case TouchPhase::Began:
        if (it != presses_.end()) {
          // A second began for a known finger means its end was missed: the old press is closed
          // without a click before the new one starts.
          Up(t.fingerId, it->second, it->second.lastPosition, false, sc, screen);
          presses_.erase(it);
        }
        Down(t.fingerId, t.position, sc, screen);
        break;
      case TouchPhase::Moved:
      case TouchPhase::Stationary:
        if (it == presses_.end()) {
          // Its began was never seen: it goes down here.
          Down(t.fingerId, t.position, sc, screen);
        } else if (!(t.position == it->second.lastPosition)) {
          Move(t.fingerId, it->second, t.position);
        }
        break;
      case TouchPhase::Ended:
      case TouchPhase::Canceled:
        if (it != presses_.end()) {
          // The final movement is delivered before the release. It may also cross the drag
          // threshold, which then rules out the click.
          if (!(t.position == it->second.lastPosition)) Move(t.fingerId, it->second, t.position);
          Up(t.fingerId, it->second, t.position, t.phase == TouchPhase::Ended, sc, screen);
          presses_.erase(t.fingerId);
        }
        break;
    }
  }
  // Fingers absent from this round's touches are released at their last position, without a click.
  for (auto it = presses_.begin(); it != presses_.end();) {
    if (std::find(seen.begin(), seen.end(), it->first) == seen.end()) {
      Up(it->first, it->second, it->second.lastPosition, false, sc, screen);
      it = presses_.erase(it);
    } else {
      ++it;
    }
  }
}

void EventSystem::Down(int id, Vector2 pos, const Scene& scene, const Screen& screen) {
  Press p;
  GameObject* hit = Raycast(scene, screen, pos);
  p.hit = hit;
  p.pressPosition = p.lastPosition = p.lastDragPosition = pos;
  GameObject* click = NearestWith<PointerClickHandler>(hit);
  GameObject* press = NearestWith<PointerDownHandler>(hit);
  // With no down handler in the ancestry, the click target still holds the press and gets the up,
  // but no down is sent.
  p.press = press ? press : click;
  p.click = click;
  p.drag = NearestWith<DragHandler>(hit);
  // Stored before any handler runs. A finger that hit nothing is stored too, so its later moves
  // are not taken for a new press.
  presses_[id] = p;
  PointerEventData d{id, pos, {}, pos, hit};
  if (press) SendDown(press, d);
}

void EventSystem::Move(int id, Press& p, Vector2 pos) {
  p.lastPosition = pos;
  if (!p.dragging) {
    // Returning here leaves lastDragPosition at the press point. With threshold 10, a press at x
    // 100 that moves to 106 sends nothing; at 112 the first drag has delta 12.
    if (Distance(pos, p.pressPosition) < pixelDragThreshold) return;
    p.dragging = true;
    GameObject* press = p.press.get();
    // This also applies when there is no drag target: moving past the threshold alone releases the
    // press and drops the click.
    if (press && press != p.drag.get()) {
      PointerEventData d{id, pos, {}, p.pressPosition, p.hit.get()};
      SendUp(press, d);
      p.press = nullptr;
      p.click = nullptr;
    }
  }
  GameObject* drag = p.drag.get();
  if (!drag) return;
  PointerEventData d{id, pos, pos - p.lastDragPosition, p.pressPosition, p.hit.get()};
  p.lastDragPosition = pos;
  p.dragReceived = true;
  SendDrag(drag, d);
}

void EventSystem::Up(int id, Press& p, Vector2 pos, bool ended, const Scene& scene,
                     const Screen& screen) {
  PointerEventData d{id, pos, {}, p.pressPosition, p.hit.get()};
  GameObject* press = p.press.get();
  GameObject* drag = p.drag.get();
  GameObject* click = p.click.get();
  if (press) SendUp(press, d);
  if (drag && p.dragReceived && drag != press) SendUp(drag, d);
  // The hit test is repeated after the up handlers, so a target they deactivated is not clicked.
  // Click targets are compared rather than graphics, so releasing over another child of the same
  // button still counts.
  if (ended && click && !p.dragging &&
      NearestWith<PointerClickHandler>(Raycast(scene, screen, pos)) == click) {
    SendClick(click, d);
  }
}

}  // namespace velto::ui
