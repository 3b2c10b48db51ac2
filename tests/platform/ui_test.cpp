/*
 * Feeds touch snapshots, rectangles and small scenes into a Runtime and compares the results with
 * values worked out by hand. The UiTest fixture joins the parts: it builds canvases and boxes on a
 * 1000 x 2000 screen, hands one touch snapshot to each frame, and lets Recorder components append
 * what they receive to one shared log. Tests then compare the log in delivery order, or build a
 * draw list from the same scene and check its order and pixel rectangles. Pixel coordinates start
 * at the bottom left, so a larger y is higher up.
 */
#include "platform/ui/ui.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "platform/scene/camera.h"
#include "platform/scene/input.h"
#include "platform/scene/render_data.h"
#include "platform/scene/runtime.h"
#include "platform/ui/sprite.h"
#include "platform/ui/ui_draw_list.h"

namespace {

using velto::Touch;
using velto::TouchPhase;
using velto::Vector2;
using velto::ui::Rect;
using velto::ui::RectTransform;

// ---- touch input ----

TEST(TouchInput, PhasesAgeAtTheEndOfEachFrame) {
  velto::Runtime rt;
  std::vector<Touch> t = {{1, TouchPhase::Began, {5, 6}}, {2, TouchPhase::Ended, {7, 8}}};
  rt.input().SetTouches(t);
  // Ending the frame turns Began into Stationary and drops the touch that had Ended. One touch is
  // left, which is why index 1 throws below.
  rt.Frame(0.02);
  ASSERT_EQ(rt.input().touchCount(), 1u);
  EXPECT_EQ(rt.input().GetTouch(0).fingerId, 1);
  EXPECT_EQ(rt.input().GetTouch(0).phase, TouchPhase::Stationary);
  EXPECT_EQ(rt.input().GetTouch(0).position, Vector2(5, 6));
  EXPECT_THROW(rt.input().GetTouch(1), velto::Error);
}

TEST(TouchInput, RefusesBadSnapshotsAndClampsHugeOnes) {
  velto::TouchInput in;
  // A valid snapshot goes in first, so that the check after the three refusals can tell whether
  // one of them overwrote it.
  in.SetTouches(std::vector<Touch>{{0, TouchPhase::Began, {1, 1}}});
  // The same finger twice in one snapshot is refused, even though the phases differ.
  std::vector<Touch> twice = {{3, TouchPhase::Began, {}}, {3, TouchPhase::Moved, {}}};
  EXPECT_THROW(in.SetTouches(twice), velto::Error);
  // NaN has no nearest valid value, so it is refused, where huge but finite numbers are clamped
  // further down.
  std::vector<Touch> nan = {{0, TouchPhase::Moved, {std::nanf(""), 0}}};
  EXPECT_THROW(in.SetTouches(nan), velto::Error);
  std::vector<Touch> many(velto::TouchInput::kMaxTouches + 1);
  // Distinct ids make sure that the count, one over the limit, is the reason for the refusal and
  // not a repeated finger.
  for (size_t i = 0; i < many.size(); ++i) many[i].fingerId = int(i);
  EXPECT_THROW(in.SetTouches(many), velto::Error);
  EXPECT_EQ(in.GetTouch(0).position, Vector2(1, 1)) << "a refused snapshot changes nothing";
  // Both values are finite floats. Each axis is clamped on its own and keeps its sign.
  std::vector<Touch> huge = {{0, TouchPhase::Moved, {1e30f, -3e38f}}};
  in.SetTouches(huge);
  EXPECT_EQ(in.GetTouch(0).position,
            Vector2(velto::TouchInput::kMaxCoordinate, -velto::TouchInput::kMaxCoordinate));
}

TEST(TouchInput, PhaseNames) {
  for (auto p : {TouchPhase::Began, TouchPhase::Moved, TouchPhase::Stationary, TouchPhase::Ended,
                 TouchPhase::Canceled}) {
    // Goes through the name and back, so the two functions cannot drift apart without a failure
    // here.
    EXPECT_EQ(velto::ParseTouchPhase(velto::TouchPhaseName(p)), p);
  }
  // Names are matched in lower case exactly; an unknown spelling such as "Began" gives nullopt and
  // does not throw.
  EXPECT_EQ(velto::ParseTouchPhase("canceled"), TouchPhase::Canceled);
  EXPECT_EQ(velto::ParseTouchPhase("Began"), std::nullopt);
}

// ---- layout ----

struct LayoutCase {
  // Becomes the suffix of the generated test's name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  Vector2 anchorMin, anchorMax, anchoredPosition, sizeDelta, pivot;
  // x and y are the lower left corner, in the same space as the parent rectangle and not relative
  // to it.
  Rect expected;
};

class Layout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(Layout, PlacesTheRectangleInItsParent) {
  const LayoutCase& c = GetParam();
  velto::Runtime rt;
  auto* rt2 = rt.scene().CreateObject("x")->AddComponent<RectTransform>();
  rt2->anchorMin = c.anchorMin;
  rt2->anchorMax = c.anchorMax;
  rt2->anchoredPosition = c.anchoredPosition;
  rt2->sizeDelta = c.sizeDelta;
  rt2->pivot = c.pivot;
  // The parent spans x 100 to 500 and y 200 to 500. Its offset origin and unequal sides expose a
  // swapped axis or a forgotten parent position.
  EXPECT_EQ(rt2->Layout({100, 200, 400, 300}), c.expected);
}

// With anchors at one point, sizeDelta is the size: in top_right the anchor is (500, 500), the
// offset moves the pivot to (490, 490), and half of 100 back from there gives 440. With anchors
// apart, sizeDelta is added to the span between them: in fill_inset 400 - 20 = 380 wide and 300 -
// 20 = 280 high, centred on (300, 350), so the corner is (110, 210).
INSTANTIATE_TEST_SUITE_P(
    Cases, Layout,
    ::testing::Values(
        LayoutCase{
            "centred", {.5f, .5f}, {.5f, .5f}, {0, 0}, {100, 50}, {.5f, .5f}, {250, 325, 100, 50}},
        LayoutCase{"fill", {0, 0}, {1, 1}, {0, 0}, {0, 0}, {.5f, .5f}, {100, 200, 400, 300}},
        LayoutCase{
            "fill_inset", {0, 0}, {1, 1}, {0, 0}, {-20, -20}, {.5f, .5f}, {110, 210, 380, 280}},
        LayoutCase{
            "top_right", {1, 1}, {1, 1}, {-10, -10}, {100, 100}, {.5f, .5f}, {440, 440, 100, 100}},
        LayoutCase{"bottom_right",
                   {1, 0},
                   {1, 0},
                   {-10, 10},
                   {100, 100},
                   {.5f, .5f},
                   {440, 160, 100, 100}},
        LayoutCase{"pivot_corner", {0, 0}, {0, 0}, {5, 5}, {10, 10}, {0, 0}, {105, 205, 10, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- a small UI fixture ----

struct Recorder : velto::Component,
                  velto::ui::PointerDownHandler,
                  velto::ui::DragHandler,
                  velto::ui::PointerUpHandler {
  // Borrowed from the fixture. It must be set before the first event, because the handlers use it
  // without a null check; Box does so as it adds the component.
  std::vector<std::string>* log = nullptr;
  void OnPointerDown(const velto::ui::PointerEventData& d) override {
    // The name is that of the object that handled the event, which may be a parent of the one hit.
    // Casting to int keeps the expected strings free of decimals.
    log->push_back(name() + " down " + std::to_string(int(d.position.x)));
  }
  void OnDrag(const velto::ui::PointerEventData& d) override {
    log->push_back(name() + " drag " + std::to_string(int(d.delta.x)) + "," +
                   std::to_string(int(d.delta.y)));
  }
  void OnPointerUp(const velto::ui::PointerEventData&) override { log->push_back(name() + " up"); }
};

class UiTest : public ::testing::Test {
 protected:
  // Config is static because it runs while rt is still being constructed, before the other members
  // exist.
  UiTest() : rt(Config()) {
    // Both components sit on one object, so deactivating es takes the event system and its input
    // module out together.
    es = rt.scene().CreateObject("EventSystem");
    es->AddComponent<velto::ui::EventSystem>();
    es->AddComponent<velto::ui::PointerInputModule>();
  }
  static velto::RuntimeConfig Config() {
    velto::RuntimeConfig c;
    // This size puts the centre at (500, 1000), where most touches of these tests land.
    c.screenWidth = 1000;
    c.screenHeight = 2000;
    return c;
  }
  // Without `camera` the canvas keeps its default render mode, which the draw list reports as an
  // overlay.
  velto::GameObject* Canvas(const char* name, bool camera = false, int order = 0) {
    velto::GameObject* o = rt.scene().CreateObject(name);
    auto* c = o->AddComponent<velto::ui::Canvas>();
    if (camera) {
      c->renderMode = velto::ui::RenderMode::ScreenSpaceCamera;
      c->worldCamera = rt.mainCamera();
    }
    c->sortingOrder = order;
    o->AddComponent<velto::ui::GraphicRaycaster>();
    return o;
  }
  // centreSize is not a corner rectangle: x and y are the offset of the box's centre from its
  // parent's centre, since the anchors and pivot keep their defaults. On an unscaled canvas {100,
  // 0, 20, 20} lands at {590, 990, 20, 20}, because 500 + 100 - 10 = 590.
  velto::GameObject* Box(velto::GameObject* parent, const char* name, Rect centreSize,
                         bool handler = false) {
    velto::GameObject* o = rt.scene().CreateObject(name);
    o->SetParent(parent, false);
    auto* r = o->AddComponent<RectTransform>();
    r->anchoredPosition = {centreSize.x, centreSize.y};
    r->sizeDelta = {centreSize.width, centreSize.height};
    o->AddComponent<velto::ui::Image>();
    if (handler) o->AddComponent<Recorder>()->log = &events;
    return o;
  }
  // A snapshot is the full set of fingers for one frame, so a finger left out counts as lifted.
  // One call runs one frame, and the events it causes are in the log on return.
  void Touches(std::vector<Touch> t) {
    rt.input().SetTouches(t);
    rt.Frame(0.02);
  }

  velto::Runtime rt;
  velto::GameObject* es;
  // Filled by all the Recorders that Box adds, so it also shows the order between different
  // objects.
  std::vector<std::string> events;
};

TEST_F(UiTest, DrawListOrdersCanvasesAndSiblings) {
  // The canvases are created in the reverse of the drawing order expected below, so creation order
  // cannot make the test pass. Camera canvases come before the overlay, and among them the lower
  // sortingOrder comes first.
  velto::GameObject* front = Canvas("front", false, 0);
  velto::GameObject* back = Canvas("back", true, 0);
  velto::GameObject* bg = Canvas("bg", true, -1);
  bg->GetComponent<velto::ui::Canvas>()->planeDistance = 2000;  // beyond far: kept inside
  Box(front, "a", {0, 0, 10, 10});
  velto::GameObject* b = Box(front, "b", {100, 0, 20, 20});
  Box(b, "b_child", {0, 0, 5, 5});
  Box(back, "c", {0, 0, 30, 30})->SetActive(false);
  Box(back, "d", {0, 0, 40, 40});
  Box(bg, "e", {0, 0, 50, 50});

  velto::UiDrawList list;
  velto::BuildUiDrawList(rt.scene(), rt.screen(), list);
  ASSERT_EQ(list.canvases.size(), 3u);
  EXPECT_EQ(list.canvases[0].kind, velto::UiDrawCanvas::Kind::kCamera);
  EXPECT_EQ(list.canvases[0].sortingOrder, -1);
  EXPECT_LT(list.canvases[0].planeDistance, rt.mainCamera()->farClipPlane());
  EXPECT_EQ(list.canvases[1].kind, velto::UiDrawCanvas::Kind::kCamera);
  EXPECT_FLOAT_EQ(list.canvases[1].planeDistance, velto::ui::Canvas::kDefaultPlaneDistance);
  EXPECT_EQ(list.canvases[2].kind, velto::UiDrawCanvas::Kind::kOverlay);
  ASSERT_EQ(list.canvases[1].items.size(), 1u) << "inactive elements are not drawn";
  EXPECT_EQ(list.canvases[1].items[0].rect, (Rect{480, 980, 40, 40}));
  const auto& items = list.canvases[2].items;
  ASSERT_EQ(items.size(), 3u);
  // Items run from back to front: a, then b, then b's child. The child is centred on b at (600,
  // 1000), so its corner is 600 - 2.5 = 597.5.
  EXPECT_EQ(items[0].rect, (Rect{495, 995, 10, 10}));
  EXPECT_EQ(items[1].rect, (Rect{590, 990, 20, 20}));
  EXPECT_EQ(items[2].rect, (Rect{597.5f, 997.5f, 5, 5})) << "children after parents";
  EXPECT_EQ(items[0].texture, nullptr) << "an image without a sprite is plain white";
  // Three items on front and one each on back and bg; the inactive c is not counted.
  EXPECT_EQ(list.ItemCount(), 5u);

  // Set-as-last-sibling moves a to the top.
  front->children()[0]->SetAsLastSibling();
  // Refills the same list object. The order on front is now b, b_child, a, so b moved down
  // together with its child.
  velto::BuildUiDrawList(rt.scene(), rt.screen(), list);
  EXPECT_EQ(list.canvases[2].items.back().rect, (Rect{495, 995, 10, 10}));
}

TEST_F(UiTest, DrawListCarriesTexturesAndUvs) {
  velto::GameObject* c = Canvas("c");
  c->AddComponent<velto::ui::CanvasScaler>()->scaleFactor = 2;
  auto tex = std::make_shared<velto::Texture>(200, 100);
  velto::GameObject* img = Box(c, "img", {0, 0, 10, 10});
  auto* image = img->GetComponent<velto::ui::Image>();
  // The sprite is the middle of a 200 x 100 texture: 50 / 200 and 25 / 100 give the lower uv
  // corner 0.25, and 150 / 200 and 75 / 100 the upper one 0.75.
  image->sprite = velto::Sprite::Create(tex, {50, 25, 100, 50}, {0.5f, 0.5f}, {10, 10, 10, 10});
  image->type = velto::ui::Image::Type::Sliced;
  image->color = {1, 0, 0, 0.5f};
  velto::GameObject* raw = rt.scene().CreateObject("raw");
  raw->SetParent(c, false);
  raw->AddComponent<RectTransform>()->Fill();
  raw->AddComponent<velto::ui::RawImage>()->texture = tex;

  velto::UiDrawList list;
  velto::BuildUiDrawList(rt.scene(), rt.screen(), list);
  const auto& items = list.canvases.at(0).items;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].rect, (Rect{490, 990, 20, 20})) << "canvas units times the scale factor";
  EXPECT_EQ(items[0].texture, tex);
  EXPECT_EQ(items[0].uv, (velto::Vector4{0.25f, 0.25f, 0.75f, 0.75f}));
  EXPECT_EQ(items[0].color, (velto::Vector4{1, 0, 0, 0.5f}));
  // Borders of 20 px each way do not fit 20 px: shrunk to half.
  EXPECT_EQ(items[0].border, (velto::Vector4{10, 10, 10, 10}));
  // The borders in the texture are not shrunk with those on screen: 10 of 200 pixels across is
  // 0.05, and 10 of 100 up is 0.1.
  EXPECT_EQ(items[0].uvBorder, (velto::Vector4{0.05f, 0.1f, 0.05f, 0.1f}));
  // Fill follows the canvas, so the scale factor does not push this image past the screen as it
  // doubles the size of the box above.
  EXPECT_EQ(items[1].rect, (Rect{0, 0, 1000, 2000}));
  EXPECT_EQ(items[1].uv, (velto::Vector4{0, 0, 1, 1}));
  // The shared pointers still hold the texture object after Destroy, so the list has to look at
  // its state and cannot rely on the pointer being null.
  tex->Destroy();
  velto::BuildUiDrawList(rt.scene(), rt.screen(), list);
  EXPECT_EQ(list.canvases[0].items[1].texture, nullptr) << "a destroyed texture draws white";
}

TEST(Sprite, RefusesRectsOutsideTheTexture) {
  auto tex = std::make_shared<velto::Texture>(10, 10);
  EXPECT_THROW(velto::Sprite::Create(nullptr, {0, 0, 1, 1}), velto::Error);
  // 5 + 6 = 11 reaches one pixel past the width of 10, while the height just fits.
  EXPECT_THROW(velto::Sprite::Create(tex, {5, 5, 6, 5}), velto::Error);
  EXPECT_THROW(velto::Sprite::Create(tex, {0, 0, 0, 5}), velto::Error);
  // The rectangle is fine here, but the left and right borders need 6 + 6 = 12 of its 10 pixels.
  EXPECT_THROW(velto::Sprite::Create(tex, {0, 0, 10, 10}, {.5f, .5f}, {6, 0, 6, 0}), velto::Error);
  // Counts are compared with this starting value, since sprites may be alive elsewhere in the
  // process.
  const size_t before = velto::Sprite::LiveCount();
  {
    // Without a rectangle the sprite covers the whole texture. Leaving the scope drops its last
    // reference, which must lower the count again.
    auto s = velto::Sprite::Create(tex);
    EXPECT_EQ(s->rect(), (velto::PixelRect{0, 0, 10, 10}));
    EXPECT_EQ(velto::Sprite::LiveCount(), before + 1);
  }
  EXPECT_EQ(velto::Sprite::LiveCount(), before);
}

TEST_F(UiTest, EventsGoToTheTopMostHitAndItsNearestHandler) {
  velto::GameObject* back = Canvas("back", true);
  velto::GameObject* front = Canvas("front");
  Box(back, "under", {0, 0, 400, 400}, true);
  velto::GameObject* parent = Box(front, "parent", {0, 0, 200, 200}, true);
  Box(parent, "child", {0, 0, 50, 50});  // no handler: the parent's handles it
  // The glass is a later sibling and so lies over parent and child. With raycastTarget off it does
  // not take the press, which reaches the child below it.
  velto::GameObject* noCast = Box(front, "glass", {0, 0, 300, 300});
  noCast->GetComponent<velto::ui::Image>()->raycastTarget = false;
  EXPECT_EQ(velto::ui::EventSystem::Current(rt.scene()),
            es->GetComponent<velto::ui::EventSystem>());

  // This first press already counts: the log opens with its down and up.
  Touches({{0, TouchPhase::Began, {500, 1000}}});  // the event system starts this frame
  Touches({{0, TouchPhase::Ended, {500, 1000}}});
  Touches({{0, TouchPhase::Began, {500, 1000}}});
  Touches({{0, TouchPhase::Moved, {505, 1000}}});  // inside the drag threshold
  // The first drag reports the whole way from the press, 530 - 500 = 30 and 990 - 1000 = -10, not
  // the 25 since the last frame. The next one reports just its own step of 10.
  Touches({{0, TouchPhase::Moved, {530, 990}}});
  Touches({{0, TouchPhase::Moved, {540, 990}}});
  Touches({{0, TouchPhase::Ended, {540, 990}}});
  Touches({{1, TouchPhase::Began, {500 + 150, 1000}}});  // only the back canvas is there
  // A cancelled touch still sends an up, so a handler can end what its down began.
  Touches({{1, TouchPhase::Canceled, {650, 1000}}});
  Touches({{2, TouchPhase::Began, {10, 10}}});  // nothing there
  Touches({{2, TouchPhase::Ended, {10, 10}}});
  std::vector<std::string> expected = {"parent down 500",    "parent up",        "parent down 500",
                                       "parent drag 30,-10", "parent drag 10,0", "parent up",
                                       "under down 650",     "under up"};
  EXPECT_EQ(events, expected);
  // No press is left behind, neither by the cancelled finger nor by the one that hit nothing.
  EXPECT_EQ(es->GetComponent<velto::ui::EventSystem>()->PressedCount(), 0u);
}

TEST_F(UiTest, ButtonClicksOnReleaseOverItUnlessADragTookThePress) {
  velto::GameObject* c = Canvas("c");
  velto::GameObject* panel = Box(c, "panel", {0, 0, 600, 600}, true);
  // The button covers 450 to 550 by 950 to 1050 and has no Recorder, so an event in the log must
  // have gone to the panel.
  velto::GameObject* b = Box(panel, "button", {0, 0, 100, 100});
  int clicks = 0;
  b->AddComponent<velto::ui::Button>()->AddListener([&] { ++clicks; });
  Touches({});
  Touches({{0, TouchPhase::Began, {500, 1000}}});
  // A few pixels of movement stay inside the drag threshold, and the release is still over the
  // button, so it clicks.
  Touches({{0, TouchPhase::Ended, {503, 1002}}});
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(events.empty()) << "the button takes the press";
  // Released elsewhere: no click.
  Touches({{0, TouchPhase::Began, {500, 1000}}});
  // Moves 200 pixels and ends in one snapshot, so the drag and the release are both delivered in
  // this frame. The panel gets them without ever having had a down, because the button took that.
  Touches({{0, TouchPhase::Ended, {500, 1200}}});
  EXPECT_EQ(clicks, 1);
  // The drag went to the panel, and so does the end of it.
  EXPECT_EQ(events, (std::vector<std::string>{"panel drag 0,200", "panel up"}));
  events.clear();
  Touches({{0, TouchPhase::Began, {500, 1000}}});
  Touches({{0, TouchPhase::Canceled, {500, 1000}}});
  EXPECT_EQ(clicks, 1) << "a cancelled touch never clicks";
}

TEST_F(UiTest, AHandlerHiddenOrDestroyedWhilePressedLetsGo) {
  velto::GameObject* c = Canvas("c");
  velto::GameObject* a = Box(c, "a", {0, 0, 100, 100}, true);
  Touches({});
  Touches({{0, TouchPhase::Began, {500, 1000}}});
  a->SetActive(false);
  // The finger has not moved or lifted; the up in the log comes from the handler having gone
  // inactive.
  Touches({{0, TouchPhase::Stationary, {500, 1000}}});
  EXPECT_EQ(events, (std::vector<std::string>{"a down 500", "a up"}));
  // A finger the host stops reporting is released too.
  a->SetActive(true);
  events.clear();
  Touches({{0, TouchPhase::Began, {500, 1000}}});
  // An empty snapshot carries no Ended phase, yet the press must end in the same way.
  Touches({});
  EXPECT_EQ(events, (std::vector<std::string>{"a down 500", "a up"}));
  EXPECT_EQ(es->GetComponent<velto::ui::EventSystem>()->PressedCount(), 0u);
}

TEST_F(UiTest, OnlyTheCurrentEventSystemWithAnInputModuleProcesses) {
  velto::GameObject* c = Canvas("c");
  Box(c, "a", {0, 0, 100, 100}, true);
  velto::GameObject* second = rt.scene().CreateObject("second");
  second->AddComponent<velto::ui::EventSystem>();
  second->AddComponent<velto::ui::PointerInputModule>();
  Touches({});
  Touches({{0, TouchPhase::Began, {500, 1000}}});
  Touches({{0, TouchPhase::Ended, {500, 1000}}});
  // One down and one up. Two systems working on the same touch would have logged four events.
  EXPECT_EQ(events.size(), 2u) << "one system, not two, delivered";
  // The role passes to the second system at once, without a frame in between.
  es->SetActive(false);
  EXPECT_EQ(velto::ui::EventSystem::Current(rt.scene()),
            second->GetComponent<velto::ui::EventSystem>());
}

}  // namespace
