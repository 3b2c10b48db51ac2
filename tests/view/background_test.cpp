/*
 * Follows the background command from its JSON message to the texture on screen: the base64
 * picture is decoded, cropped about its centre where its shape does not suit the orientation, and
 * shown or hidden. The test pictures carry a pattern that tells where a pixel came from, so crops
 * are checked by position as well as size. Live texture counts and the destroyed flag show whether
 * replaced pictures are freed. Refused pictures must leave the current one in place and log one
 * error per message.
 */
#include "view/background.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/scene/assets.h"
#include "view/view_fixture.h"

namespace {

using velto_test::PngBase64;
using velto_test::ViewTest;

// The bitmap goes in without escaping, which works because base64 text and data URLs hold no
// quotes or backslashes.
std::string Msg(bool enable, const std::string& bitmap, bool portrait) {
  return std::string("{\"enable\": ") + (enable ? "true" : "false") + ", \"bitmap\": \"" + bitmap +
         "\", \"isPortrait\": " + (portrait ? "true" : "false") + "}";
}

// A source picture of w by h, and the part of it expected on screen: its size and the source
// position of its first pixel.
struct CropCase {
  const char* name;
  int w, h;
  bool portrait;
  int outW, outH, fromX, fromY;
};

class Crop : public ViewTest, public ::testing::WithParamInterface<CropCase> {};

TEST_P(Crop, ShowsTheCentredPartForTheOrientation) {
  const CropCase& c = GetParam();
  controller->SetBackground(Msg(true, PngBase64(c.w, c.h), c.portrait));
  velto::ui::RawImage* image = controller->backgroundCanvas->backgroundImage.get();
  ASSERT_TRUE(image->texture);
  EXPECT_EQ(image->texture->width(), c.outW);
  EXPECT_EQ(image->texture->height(), c.outH);
  EXPECT_EQ(velto_test::PatternOrigin(*image->texture, 0, 0), std::make_pair(c.fromX, c.fromY));
  // With the first pixel fixing the offset, the last one shows that the part was copied pixel for
  // pixel and not scaled.
  EXPECT_EQ(velto_test::PatternOrigin(*image->texture, c.outW - 1, c.outH - 1),
            std::make_pair(c.fromX + c.outW - 1, c.fromY + c.outH - 1));
  EXPECT_TRUE(image->gameObject()->activeSelf());
  EXPECT_EQ(image->color, (velto::Vector4{1, 1, 1, 1}));
}

// The short side of a crop is 9/16 of the long one, rounded down, and the offset comes from the
// unrounded size. For 1920x1080 in portrait the width is 607.5, so 607, and the offset (1920 -
// 607.5) / 2 = 656.25, so 656. For the 1000 square it is 562.5 and 218.75, giving 562 and 218;
// taking the offset from 562 would give 219. A square is cut in portrait but kept whole in
// landscape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Crop,
    ::testing::Values(CropCase{"landscape_in_portrait", 1920, 1080, true, 607, 1080, 656, 0},
                      CropCase{"portrait_in_landscape", 1080, 1920, false, 1080, 607, 0, 656},
                      CropCase{"square_in_portrait", 1000, 1000, true, 562, 1000, 218, 0},
                      CropCase{"square_in_landscape", 1000, 1000, false, 1000, 1000, 0, 0},
                      CropCase{"portrait_kept", 1080, 1920, true, 1080, 1920, 0, 0},
                      CropCase{"landscape_kept", 1920, 1080, false, 1920, 1080, 0, 0},
                      // Crops that would be 0 pixels keep one.
                      CropCase{"one_row_in_portrait", 3, 1, true, 1, 1, 1, 0},
                      CropCase{"one_column_in_landscape", 1, 3, false, 1, 1, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewTest, HidingStoresThePictureAndAnEmptyBitmapChangesNothing) {
  velto::ui::RawImage* image = controller->backgroundCanvas->backgroundImage.get();
  controller->SetBackground(Msg(true, PngBase64(9, 16), true));
  auto shown = image->texture;
  // An empty bitmap makes the whole message a no-op, so even enable false does not hide the
  // picture.
  controller->SetBackground(Msg(false, "", true));
  EXPECT_EQ(image->texture, shown);
  EXPECT_TRUE(image->gameObject()->activeSelf());
  // With a real picture, hiding still swaps the texture, then switches the object off and makes
  // its colour fully transparent.
  controller->SetBackground(Msg(false, PngBase64(18, 32), true));
  EXPECT_FALSE(image->gameObject()->activeSelf());
  EXPECT_EQ(image->color, (velto::Vector4{0, 0, 0, 0}));
  EXPECT_EQ(image->texture->width(), 18);
  EXPECT_TRUE(shown->destroyed()) << "the replaced picture is freed";
}

// A browser-style data URL before the base64 is harmless and taken, for the
// background and for stickers alike.
TEST_F(ViewTest, PicturesMayComeAsDataUrls) {
  const std::string url = "data:image/png;base64," + PngBase64(9, 16);
  log.Clear();
  runtime->Post("MainController", "SetBackground", Msg(true, url, true));
  runtime->Post("MainController", "AddImage", "{\"isFront\": true, \"bitmap\": \"" + url + "\"}");
  // Both posted commands run in this one step.
  Step();
  EXPECT_TRUE(log.errors().empty()) << log.errors().front();
  velto::ui::RawImage* image = controller->backgroundCanvas->backgroundImage.get();
  ASSERT_TRUE(image->texture);
  EXPECT_EQ(image->texture->width(), 9);
  ASSERT_TRUE(controller->frontCanvasObj);
  velto::GameObject* sticker = controller->frontCanvasObj->children().back();
  EXPECT_EQ(
      sticker->FindChild("DynamicImage")->GetComponent<velto::ui::RawImage>()->texture->height(),
      16);
}

TEST_F(ViewTest, RepeatedBackgroundsDoNotPileUpTextures) {
  controller->SetBackground(Msg(true, PngBase64(40, 30), true));  // cropped
  // Counted with one background already shown. Ten more follow, so an unchanged count means that
  // each replaced picture, and the full-size source of each crop, was freed.
  const size_t textures = velto::LiveAssets().textures;
  for (int i = 0; i < 5; ++i) {
    controller->SetBackground(Msg(true, PngBase64(40 + i, 30), true));
    controller->SetBackground(Msg(true, PngBase64(30, 40 + i), true));
  }
  EXPECT_EQ(velto::LiveAssets().textures, textures);
}

TEST_F(ViewTest, BadBackgroundsChangeNothingAndSaySo) {
  controller->SetBackground(Msg(true, PngBase64(9, 16), true));
  velto::ui::RawImage* image = controller->backgroundCanvas->backgroundImage.get();
  auto shown = image->texture;
  const size_t textures = velto::LiveAssets().textures;
  // Valid base64 whose bytes are not a picture, unlike "@@@@", which already fails as base64.
  const std::string notPicture = velto::EncodeBase64(std::vector<uint8_t>(100, 7));
  std::string png = velto::EncodeBase64(velto::EncodePng(velto_test::PatternImage(64, 64)));
  std::string truncated = png.substr(0, png.size() / 2);
  // Base64 comes in groups of four characters. Cutting to a multiple of four keeps the text well
  // formed, so the failure comes from the incomplete PNG.
  truncated.resize(truncated.size() / 4 * 4);
  // The messages fail at different stages: the JSON itself, a missing or mistyped field, the
  // base64, and the picture. A missing bitmap is an error, while an empty one is silently ignored.
  for (const std::string& msg :
       {std::string(""), std::string("[]"), std::string("{\"enable\": true}"),
        std::string("{\"enable\": 1, \"bitmap\": \"") + png + "\"}", std::string("{\"bitmap\": 5}"),
        Msg(true, "@@@@", true), Msg(true, notPicture, true), Msg(true, truncated, true)}) {
    runtime->Post("MainController", "SetBackground", msg);
    log.Clear();
    Step();
    EXPECT_EQ(log.errors().size(), 1u) << msg.substr(0, 60);
    EXPECT_EQ(image->texture, shown);
    EXPECT_FALSE(shown->destroyed());
    EXPECT_TRUE(image->gameObject()->activeSelf());
    EXPECT_EQ(velto::LiveAssets().textures, textures);
  }
}

TEST(BackgroundLimits, APictureOverTheLimitsIsRefusedBeforeDecoding) {
  auto store = velto::NewMemoryPreferences();
  // The store is passed as a plain pointer, so it is declared outside the block and outlives the
  // runtime.
  velto::SetPreferenceStore(store.get());
  {
    velto::RuntimeConfig config;
    config.imageLimits.maxWidth = 64;
    config.maxPictureFileBytes = 4096;
    velto::Runtime rt(config);
    SDKVelto::MainController* mc = SDKVelto::BuildDefaultScene(rt);
    // Runs before the log is captured, so anything logged while the scene starts is not counted.
    rt.Frame(0.02);
    velto::CapturedLog log;
    // Each of the two messages breaks one limit: 65 pixels of width against 64, then 8000 bytes
    // against 4096.
    rt.Post("MainController", "SetBackground", Msg(true, PngBase64(65, 8), true));
    std::vector<uint8_t> big(8000, 1);
    rt.Post("MainController", "SetBackground", Msg(true, velto::EncodeBase64(big), true));
    rt.Frame(0.02);
    EXPECT_EQ(log.errors().size(), 2u);
    EXPECT_FALSE(mc->backgroundCanvas->backgroundImage->texture);
  }
  // The runtime is gone by now. The pointer is cleared before the store is destroyed, so later
  // tests do not find a dangling one.
  velto::SetPreferenceStore(nullptr);
}

}  // namespace
