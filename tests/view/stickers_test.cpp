/*
 * Checks picture stickers from the message that adds them to their removal: object tree, frame,
 * dragging, resizing, closing and texture budget. Msg and Add hand a JSON message with a freshly
 * made PNG straight to the controller; the tests about refusals post it through the runtime
 * instead, where Step handles it and a failure shows up as a logged error. Touch tests set the
 * finger list and run one step per list, after an earlier step has started the event system. Leaks
 * are caught by comparing object, texture and sprite counts before and after.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/scene/assets.h"
#include "platform/ui/sprite.h"
#include "platform/ui/ui.h"
#include "view/image_handlers.h"
#include "view/view_fixture.h"

namespace {

using velto::Touch;
using velto::TouchPhase;
using velto::ui::Rect;
using velto::ui::RectTransform;
using velto_test::PngBase64;

// The bitmap text goes in unescaped, which suits base64 but not a string that holds quotes or
// backslashes.
std::string Msg(bool front, const std::string& bitmap) {
  return std::string("{\"isFront\": ") + (front ? "true" : "false") + ", \"bitmap\": \"" + bitmap +
         "\"}";
}

class Stickers : public velto_test::ViewTest {
 protected:
  // Calls the controller directly, so the sticker exists on return without a step. A new sticker
  // is the last child of its side's canvas, which is why back() finds it; the picture must
  // therefore be one the controller accepts.
  velto::GameObject* Add(bool front, int w, int h) {
    controller->AddImage(Msg(front, PngBase64(w, h)));
    velto::GameObject* canvas =
        (front ? controller->frontCanvasObj : controller->backCanvasObj).get();
    return canvas->children().back();
  }
  static Rect ScreenRect(velto::GameObject* o) {
    return o->GetComponent<RectTransform>()->ScreenRect();
  }
  // The rectangle's origin is its lower-left corner with y growing upwards, so y + height is the
  // top edge.
  static velto::Vector2 Centre(const Rect& r) { return {r.x + r.width / 2, r.y + r.height / 2}; }
};

// The container is the picture plus 10 units on each side: 200 x 100 becomes 220 x 120. Centred on
// (540, 960) it runs from (430, 900) to (650, 1020), and the button checks below measure from
// those edges.
TEST_F(Stickers, A200By100PictureBuildsTheStickerTree) {
  // Set before the sticker is added, because a new sticker takes the setting as it is at that
  // moment.
  controller->showImageButtons = true;
  log.Clear();
  velto::GameObject* c = Add(true, 200, 100);
  EXPECT_EQ(c->name(), "ImageContainer");
  EXPECT_EQ(ScreenRect(c), (Rect{540 - 110, 960 - 60, 220, 120}));
  velto::GameObject* border = c->FindChild("Border");
  velto::GameObject* picture = c->FindChild("DynamicImage");
  velto::GameObject* close = c->FindChild("CloseButton");
  velto::GameObject* scale = c->FindChild("ScaleButton");
  ASSERT_TRUE(border && picture && close && scale);
  EXPECT_EQ(ScreenRect(border), ScreenRect(c));
  EXPECT_EQ(ScreenRect(picture), (Rect{440, 910, 200, 100}));
  // Button centres 10 units in from the top-right and bottom-right corners.
  EXPECT_EQ(Centre(ScreenRect(close)), velto::Vector2(650 - 10, 1020 - 10));
  EXPECT_EQ(Centre(ScreenRect(scale)), velto::Vector2(650 - 10, 900 + 10));
  EXPECT_EQ(ScreenRect(close).width, 100);
  EXPECT_EQ(close->GetComponent<velto::ui::Image>()->sprite, controller->closeButtonSprite);

  // The frame: a 23 x 23 texture, ten white pixels on each side of three
  // transparent ones, drawn 9-sliced over the whole 220 x 120 container (the
  // corners and edges keep their eleven pixels, the middle stretches).
  const velto::ui::Image* borderImage = border->GetComponent<velto::ui::Image>();
  EXPECT_EQ(borderImage->type, velto::ui::Image::Type::Sliced);
  const auto& sprite = borderImage->sprite;
  ASSERT_TRUE(sprite);
  const velto::Texture& frame = *sprite->texture();
  EXPECT_EQ(frame.width(), 23);
  EXPECT_EQ(frame.height(), 23);
  // Borders of 11 on a 23 pixel texture leave 23 - 11 - 11 = 1 pixel to stretch. That pixel is
  // transparent, so the picture is not covered however large the container gets.
  EXPECT_EQ(sprite->border(), velto::Vector4(11, 11, 11, 11));
  // Samples both sides of each colour change: along row 11, x = 9 is white, 10 and 12 are clear
  // and 13 is white again. Column 11 is probed the same way, and two opposite corners close the
  // frame.
  for (auto [x, y, opaque] : {std::tuple{0, 0, true},
                              {9, 11, true},
                              {10, 11, false},
                              {12, 11, false},
                              {13, 11, true},
                              {11, 13, true},
                              {11, 12, false},
                              {11, 9, true},
                              {22, 22, true}}) {
    std::vector<uint8_t> p = frame.GetPixels(x, y, 1, 1);
    // Clear pixels are expected to be zero in all four channels, not just in alpha.
    const uint8_t v = opaque ? 255 : 0;
    EXPECT_EQ(p, (std::vector<uint8_t>{v, v, v, v})) << x << "," << y;
  }
  EXPECT_EQ(sprite->pivot(), velto::Vector2(0.5f, 0.5f));
  EXPECT_TRUE(log.Contains("SetImageButtonsVisibility: True"));
}

// Runs with the setting untouched, so the buttons and the frame start hidden while the picture
// itself shows.
TEST_F(Stickers, HiddenButtonsAndCanvasesPerSide) {
  log.Clear();
  velto::GameObject* a = Add(true, 20, 20);
  velto::GameObject* b = Add(true, 20, 20);
  velto::GameObject* back = Add(false, 20, 20);
  EXPECT_EQ(a->parent(), b->parent());
  EXPECT_NE(a->parent(), back->parent());
  EXPECT_EQ(a->parent()->name(), "FrontDynamicCanvas");
  EXPECT_EQ(back->parent()->name(), "BackDynamicCanvas");
  EXPECT_TRUE(back->parent()->GetComponent<velto::ui::Canvas>()->IsCameraSpace());
  // One line for each of the three stickers added, whichever side it went to.
  EXPECT_EQ(log.Count("SetImageButtonsVisibility: False"), 3u);
  for (const char* n : {"CloseButton", "ScaleButton", "Border"}) {
    // The parts are built even when hidden, so FindChild must still find them; only their own
    // active flag is off.
    EXPECT_FALSE(a->FindChild(n)->activeSelf()) << n;
  }
  EXPECT_TRUE(a->FindChild("DynamicImage")->activeSelf());
  // Three stickers on two canvases must share a single event system, so it is counted among the
  // scene's roots.
  int systems = 0;
  for (velto::GameObject* r : runtime->scene().roots()) systems += r->name() == "EventSystem";
  EXPECT_EQ(systems, 1);
}

TEST_F(Stickers, BadMessagesAddNothing) {
  const std::string png = PngBase64(8, 8);
  // The cases fail at different stages: text that is not a JSON object, a missing or null bitmap,
  // an empty one, characters outside base64, valid base64 whose 64 bytes are no image, and a good
  // picture whose isFront is a string.
  for (const std::string& msg :
       {std::string(""), std::string("\"x\""), std::string("{\"isFront\": true}"),
        std::string("{\"bitmap\": null}"), Msg(true, ""), Msg(true, "!!!!"),
        Msg(true, velto::EncodeBase64(std::vector<uint8_t>(64, 3))),
        std::string("{\"isFront\": \"yes\", \"bitmap\": \"") + png + "\"}"}) {
    const size_t objects = runtime->scene().ObjectCount();
    const size_t textures = velto::LiveAssets().textures;
    const size_t sprites = velto::Sprite::LiveCount();
    runtime->Post("MainController", "AddImage", msg);
    // The message is only queued so far. Clearing here leaves just what handling it in Step logs,
    // which must be exactly one error.
    log.Clear();
    Step();
    EXPECT_EQ(log.errors().size(), 1u) << msg;
    EXPECT_EQ(runtime->scene().ObjectCount(), objects) << msg;
    EXPECT_EQ(velto::LiveAssets().textures, textures) << msg;
    EXPECT_EQ(velto::Sprite::LiveCount(), sprites) << msg;
    runtime->Frame(1.0);  // the next refusal is not part of this one's burst
    // Still null after every case, so the canvas is not created until a message has proved good.
    EXPECT_FALSE(controller->frontCanvasObj) << "not even the canvas";
  }
}

TEST_F(Stickers, DraggingMovesItToTheTopAndPausesTheCamera) {
  velto::GameObject* a = Add(true, 200, 100);
  velto::GameObject* b = Add(true, 200, 100);
  // Moves b up by 400, to y 1300..1420, so that the press at the screen centre can only land on a,
  // the older and lower of the two.
  b->GetComponent<RectTransform>()->anchoredPosition = {0, 400};
  Step();  // the event system starts
  log.Clear();
  Touches({{0, TouchPhase::Began, {540, 960}}});
  EXPECT_TRUE(controller->isImageDragging);
  EXPECT_TRUE(log.Contains("Screen Position: (540.00, 960.00)"));
  // The press alone brings a to the front: it was the first child and is now the last, the place
  // Add relies on for the topmost sticker.
  EXPECT_EQ(a->parent()->children().back(), a);
  Touches({{0, TouchPhase::Moved, {600, 900}}});
  // The sticker follows the finger one to one: from (540, 960) to (600, 900) is (60, -60),
  // starting from an anchored position of zero.
  EXPECT_EQ(a->GetComponent<RectTransform>()->anchoredPosition, velto::Vector2(60, -60));
  Touches({{0, TouchPhase::Ended, {600, 900}}});
  EXPECT_FALSE(controller->isImageDragging);
}

TEST_F(Stickers, TheScaleButtonResizesWithinBoundsWithoutLeaking) {
  controller->showImageButtons = true;
  velto::GameObject* c = Add(true, 200, 100);
  Step();
  velto::GameObject* picture = c->FindChild("DynamicImage");
  // Taken once before the press. Later positions are offsets from this point, since the button
  // itself moves as the sticker grows.
  const velto::Vector2 start = Centre(ScreenRect(c->FindChild("ScaleButton")));
  Touches({{0, TouchPhase::Began, start}});
  EXPECT_TRUE(controller->isImageDragging);
  Touches({{0, TouchPhase::Moved, start + velto::Vector2(50, -30)}});
  // Right and down enlarge: 200 + 50 = 250 and 100 + 30 = 130. The container keeps its 10 unit
  // margin, hence 270 x 150 on the next line.
  EXPECT_EQ(picture->GetComponent<RectTransform>()->sizeDelta, velto::Vector2(250, 130));
  EXPECT_EQ(c->GetComponent<RectTransform>()->sizeDelta, velto::Vector2(270, 150));
  EXPECT_EQ(ScreenRect(c->FindChild("Border")).width, 270);
  // Buttons stay on their corners.
  const Rect box = ScreenRect(c);
  EXPECT_EQ(Centre(ScreenRect(c->FindChild("CloseButton"))),
            velto::Vector2(box.x + box.width - 10, box.y + box.height - 10));
  const size_t textures = velto::LiveAssets().textures;
  const size_t sprites = velto::Sprite::LiveCount();
  // Twenty more resizes, with the finger up to (133, -57) from the start. The frame has to stretch
  // by slicing; a texture or sprite made per step would raise the counts below.
  for (int i = 0; i < 20; ++i) {
    Touches({{0, TouchPhase::Moved, start + velto::Vector2(float(i * 7), float(-i * 3))}});
  }
  EXPECT_EQ(velto::LiveAssets().textures, textures);
  EXPECT_EQ(velto::Sprite::LiveCount(), sprites);
  Touches({{0, TouchPhase::Moved, start + velto::Vector2(-5000, 5000)}});
  // The lower bound applies to the picture, 10 x 10, and the margin brings the container to 30 x
  // 30.
  EXPECT_EQ(picture->GetComponent<RectTransform>()->sizeDelta, velto::Vector2(10, 10));
  EXPECT_EQ(c->GetComponent<RectTransform>()->sizeDelta, velto::Vector2(30, 30));
  Touches({{0, TouchPhase::Moved, start + velto::Vector2(1e6f, -1e6f)}});
  // The upper bound is checked on the container, margin included, and only in width.
  EXPECT_LE(c->GetComponent<RectTransform>()->sizeDelta.x, 8192) << "fits the texture limits";
  Touches({{0, TouchPhase::Ended, start}});
  EXPECT_FALSE(controller->isImageDragging);
}

TEST_F(Stickers, CloseRemovesTheStickerAndEverythingItHeld) {
  controller->showImageButtons = true;
  // Added before the counts are taken, so that the shared objects made with the first sticker are
  // already in them and only the second sticker's own parts can make a difference.
  Add(true, 30, 30);  // the canvas and event system stay
  Step();
  const size_t objects = runtime->scene().ObjectCount();
  const size_t textures = velto::LiveAssets().textures;
  const size_t sprites = velto::Sprite::LiveCount();
  velto::GameObject* c = Add(true, 200, 100);
  const velto::Vector2 at = Centre(ScreenRect(c->FindChild("CloseButton")));
  Touches({{0, TouchPhase::Began, at}});
  // The close button lies on top of the container, so the press must not also start a drag of the
  // sticker beneath it.
  EXPECT_FALSE(controller->isImageDragging) << "the button took the press";
  Touches({{0, TouchPhase::Ended, at}});
  // Releasing over the button closes the sticker, and its objects, textures and sprites are gone
  // by the end of that same step.
  EXPECT_EQ(runtime->scene().ObjectCount(), objects);
  EXPECT_EQ(velto::LiveAssets().textures, textures);
  EXPECT_EQ(velto::Sprite::LiveCount(), sprites);
}

TEST_F(Stickers, TheirTexturesStayWithinTheBudget) {
  // Two 200 x 100 pictures fit (80,000 bytes each, with a frame of 2,116),
  // a third does not.
  velto::RuntimeConfig config;
  // With a frame for each picture, two take 2 * 82,116 = 164,232 bytes. A third would make
  // 246,348, over the limit of 210,000.
  config.maxStickerTextureBytes = 210'000;
  // The fixture's runtime goes first, so the live texture and sprite counts belong to the new one
  // alone.
  runtime.reset();
  Build({}, config);
  Step();
  velto::GameObject* first = Add(true, 200, 100);
  Add(false, 200, 100);
  const size_t objects = runtime->scene().ObjectCount();
  const size_t textures = velto::LiveAssets().textures;
  const size_t sprites = velto::Sprite::LiveCount();
  log.Clear();
  runtime->Post("MainController", "AddImage", Msg(true, PngBase64(200, 100)));
  Step();
  ASSERT_EQ(log.errors().size(), 1u);
  EXPECT_NE(log.errors()[0].find("AddImage"), std::string::npos) << log.errors()[0];
  EXPECT_NE(log.errors()[0].find("budget of 210000 bytes"), std::string::npos) << log.errors()[0];
  // A refused picture leaves nothing behind, even though its message was well formed.
  EXPECT_EQ(runtime->scene().ObjectCount(), objects);
  EXPECT_EQ(velto::LiveAssets().textures, textures);
  EXPECT_EQ(velto::Sprite::LiveCount(), sprites);
  // A smaller one still fits, and a closed sticker gives its share back.
  runtime->Post("MainController", "AddImage", Msg(true, PngBase64(100, 100)));
  Step();
  // The log is not cleared again, so a count that stays at one means no refusal after the first.
  EXPECT_EQ(log.errors().size(), 1u);
  // Gives back 82,116 bytes, leaving 124,232. The next 200 x 100 picture then brings the total to
  // 206,348 again.
  runtime->scene().Destroy(first);
  Step();
  runtime->Post("MainController", "AddImage", Msg(true, PngBase64(200, 100)));
  Step();
  EXPECT_EQ(log.errors().size(), 1u) << log.errors().back();
}

TEST_F(Stickers, HidingTheHeldScaleButtonReleasesIt) {
  controller->showImageButtons = true;
  velto::GameObject* c = Add(true, 200, 100);
  Step();
  const velto::Vector2 start = Centre(ScreenRect(c->FindChild("ScaleButton")));
  Touches({{0, TouchPhase::Began, start}});
  ASSERT_TRUE(controller->isImageDragging);
  velto::GameObject* avatar = runtime->scene().CreateObject("Avatar");
  // Hides the button while the finger is still on it, so no release over the button can end the
  // press.
  controller->ViewControlModeOn(*avatar->transform(), "{\"enable\": false}");
  EXPECT_FALSE(c->FindChild("ScaleButton")->activeSelf());
  // The finger is still down here. The flag has to clear anyway, because the camera ignores
  // touches for as long as it is set.
  Touches({{0, TouchPhase::Moved, start + velto::Vector2(40, 0)}});
  EXPECT_FALSE(controller->isImageDragging) << "touch control is not off for good";
}

TEST_F(Stickers, ViewControlModeShowsAndHidesEveryStickersButtons) {
  velto::GameObject* a = Add(true, 20, 20);
  velto::GameObject* b = Add(false, 20, 20);
  velto::GameObject* avatar = runtime->scene().CreateObject("Avatar");
  log.Clear();
  controller->ViewControlModeOn(*avatar->transform(), "{\"enable\": true}");
  for (velto::GameObject* s : {a, b}) {
    for (const char* n : {"CloseButton", "ScaleButton", "Border"}) {
      EXPECT_TRUE(s->FindChild(n)->activeSelf()) << n;
    }
  }
  // Adding a sticker logs this line, but switching all of them at once does not.
  EXPECT_FALSE(log.Contains("SetImageButtonsVisibility")) << "no line for the update of all";
  velto::GameObject* c = Add(true, 20, 20);
  EXPECT_TRUE(c->FindChild("Border")->activeSelf()) << "new stickers take the current setting";
}

}  // namespace
