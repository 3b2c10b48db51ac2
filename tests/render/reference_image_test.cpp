// Small scenes drawn offscreen and compared with reviewed pictures in
// tests/render/reference/ (see reference_image.h).
#include "reference_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include "controller/default_scene.h"
#include "controller/main_controller.h"
#include "math/quaternion.h"
#include "platform/base/base64.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "platform/ui/sprite.h"
#include "platform/ui/ui.h"
#include "render/ui_overlays.h"
#include "render_fixture.h"
#include "sample_avatar_scene.h"

namespace velto::test {
namespace {

// A PNG as the base64 text a host command carries; pixel(x, y, rgba) with
// y from the top.
template <typename F>
std::string PictureBase64(int w, int h, F pixel) {
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) pixel(x, y, &img.rgba[(static_cast<size_t>(y) * w + x) * 4]);
  }
  return EncodeBase64(EncodePng(img, 1));
}

class ReferenceImage : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    renderer_->settings() = RenderSettings{};
  }
};

// The default scene on a runtime, as the host sees it, with no avatar:
// the background and the stickers alone.
class DefaultSceneReference : public ReferenceImage {
 protected:
  void SetUp() override {
    ReferenceImage::SetUp();
    if (IsSkipped() || HasFailure()) return;
    previous_ = GetPreferenceStore();
    SetPreferenceStore(store_.get());
    installed_ = true;
    runtime_ = std::make_unique<Runtime>();
    SDKVelto::BuildDefaultScene(*runtime_);
  }
  void TearDown() override {
    runtime_.reset();
    if (installed_) SetPreferenceStore(previous_);
  }
  const Image& RenderFrame(int w, int h) {
    runtime_->screen().SetSize(w, h);
    runtime_->Frame(1.0 / 30);
    renderer_->Resize(w, h);
    return renderer_->RenderScene(runtime_->scene(), *runtime_->mainCamera(),
                                  overlays_.Build(runtime_->scene(), runtime_->screen()));
  }
  std::unique_ptr<PreferenceStore> store_ = NewMemoryPreferences();
  PreferenceStore* previous_ = nullptr;
  bool installed_ = false;
  std::unique_ptr<Runtime> runtime_;
  UiOverlays overlays_;
};

TEST_F(ReferenceImage, SampleAvatarAtRestFromTheStartUpCamera) {
  SampleAvatarScene s;
  s.camera->SetRotation(FromEuler(0, 180, 0));
  s.camera->SetPosition(SDKVelto::kCameraStartPosition);
  s.camera->SetFieldOfView(SDKVelto::kCameraStartFov);
  renderer_->Resize(180, 320);
  ExpectMatchesReference(renderer_->RenderScene(s.scene, *s.camera), "sample_avatar_start_camera");
}

TEST_F(DefaultSceneReference, AStickerAppearsWhereItIsPlaced) {
  // 40 x 40: red top-left quarter, green elsewhere, so a flipped or mirrored
  // sticker shows.
  const std::string bitmap = PictureBase64(40, 40, [](int x, int y, uint8_t* p) {
    const bool red = x < 20 && y < 20;
    p[0] = red ? 230 : 30;
    p[1] = red ? 30 : 200;
    p[2] = 40;
    p[3] = 255;
  });
  runtime_->Post("MainController", "AddImage", "{\"isFront\":true,\"bitmap\":\"" + bitmap + "\"}");
  RenderFrame(180, 320);
  GameObject* container = runtime_->scene().Find("ImageContainer");
  ASSERT_NE(container, nullptr) << "the sticker was not added";
  // From the screen's centre (90, 160) to (130, 240), y up.
  container->GetComponent<ui::RectTransform>()->anchoredPosition = {40, 80};
  const Image& frame = RenderFrame(180, 320);
  const Rgba red{230, 30, 40, 255}, green{30, 200, 40, 255};
  EXPECT_LE(Distance(PixelAt(frame, 120, 250), red), 4) << PixelAt(frame, 120, 250);
  EXPECT_LE(Distance(PixelAt(frame, 140, 230), green), 4) << PixelAt(frame, 140, 230);
  EXPECT_LE(Distance(PixelAt(frame, 140, 250), green), 4) << PixelAt(frame, 140, 250);
  // Its edges: inside at 111 and 149, 221 and 259; outside a pixel further.
  for (auto [x, y] : {std::pair{108, 240}, {152, 240}, {130, 218}, {130, 262}, {90, 160}}) {
    const Rgba p = PixelAt(frame, x, y);
    EXPECT_GT(Distance(p, green), 60) << "at " << x << ", " << y << ": " << p;
  }
  for (auto [x, y] : {std::pair{111, 230}, {148, 230}, {140, 221}, {140, 258}}) {
    EXPECT_LE(Distance(PixelAt(frame, x, y), green), 4) << "at " << x << ", " << y;
  }
  ExpectMatchesReference(frame, "sticker_at_130_240");
}

constexpr int kMinifiedEdgeDifference = 40;

// The frame as a texture of the rectangle's full size: white where
// x < t, x >= w - t, y < t or y >= h - t, transparent inside.
std::shared_ptr<Sprite> FullSizeFrame(int w, int h, int t) {
  Image img;
  img.width = w;
  img.height = h;
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t v = (x < t || x >= w - t || y < t || y >= h - t) ? 255 : 0;
      std::fill_n(&img.rgba[(static_cast<size_t>(y) * w + x) * 4], 4, v);
    }
  }
  return Sprite::Create(std::make_shared<Texture>(std::move(img)));
}

// The sticker frame's small 9-sliced texture against the full-size one it
// replaced: the same pixels wherever the frame is drawn at its size or
// larger, on either canvas, at half-pixel places too.
TEST_F(DefaultSceneReference, TheSlicedFrameDrawsWhatAFullSizeFrameDrew) {
  auto* controller = runtime_->scene().FindObjectOfType<SDKVelto::MainController>();
  ASSERT_NE(controller, nullptr);
  controller->showImageButtons = true;
  const std::string bitmap = PictureBase64(40, 30, [](int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(x * 6);
    p[1] = static_cast<uint8_t>(y * 8);
    p[2] = 90;
    p[3] = 255;
  });
  for (const char* front : {"true", "false"}) {
    runtime_->Post("MainController", "AddImage",
                   std::string("{\"isFront\":") + front + ",\"bitmap\":\"" + bitmap + "\"}");
  }
  RenderFrame(180, 320);
  std::vector<GameObject*> stickers;
  for (GameObject* canvas : {controller->frontCanvasObj.get(), controller->backCanvasObj.get()}) {
    ASSERT_NE(canvas, nullptr);
    GameObject* s = canvas->children().back();
    // The buttons would cover a frame this small.
    s->FindChild("CloseButton")->SetActive(false);
    s->FindChild("ScaleButton")->SetActive(false);
    stickers.push_back(s);
  }
  stickers[0]->GetComponent<ui::RectTransform>()->anchoredPosition = {-30, 60};
  stickers[1]->GetComponent<ui::RectTransform>()->anchoredPosition = {25, -70};

  // As added, then stretched to odd sizes, each on a frame of the screen's
  // size and on one half as large again.
  const Vector2 pictures[] = {{40, 30}, {71, 33}, {13, 97}};
  for (const Vector2 picture : pictures) {
    for (GameObject* s : stickers) {
      s->FindChild("DynamicImage")->GetComponent<ui::RectTransform>()->sizeDelta = picture;
      s->GetComponent<ui::RectTransform>()->sizeDelta = picture + Vector2(20, 20);
    }
    for (const std::pair<int, int>& frame : {std::pair{180, 320}, {270, 480}, {117, 208}}) {
      // Plain names: clang 14 cannot capture structured bindings.
      const int fw = frame.first, fh = frame.second;
      auto render = [&] {
        runtime_->screen().SetSize(180, 320);
        renderer_->Resize(fw, fh);
        return renderer_->RenderScene(
            runtime_->scene(), *runtime_->mainCamera(),
            overlays_.Build(runtime_->scene(), runtime_->screen(), fw, fh));
      };
      std::vector<std::pair<ui::Image*, std::shared_ptr<Sprite>>> sliced;
      for (GameObject* s : stickers) {
        auto* border = s->FindChild("Border")->GetComponent<ui::Image>();
        border->sprite = controller->CreateBorderSprite(static_cast<int>(picture.x) + 20,
                                                        static_cast<int>(picture.y) + 20, 10);
        sliced.emplace_back(border, border->sprite);
      }
      const Image small = render();
      for (auto& [border, sprite] : sliced) {
        border->sprite =
            FullSizeFrame(static_cast<int>(picture.x) + 20, static_cast<int>(picture.y) + 20, 10);
        border->type = ui::Image::Type::Simple;
      }
      const Image full = render();
      for (auto& [border, sprite] : sliced) {
        border->sprite = sprite;
        border->type = ui::Image::Type::Sliced;
      }
      ASSERT_EQ(small.rgba.size(), full.rgba.size());
      size_t differing = 0;
      int worst = 0;
      for (size_t i = 0; i < small.rgba.size(); i += 4) {
        int d = 0;
        for (int c = 0; c < 4; ++c) d = std::max(d, std::abs(small.rgba[i + c] - full.rgba[i + c]));
        differing += d > 0;
        worst = std::max(worst, d);
      }
      const std::string what = std::to_string(static_cast<int>(picture.x)) + " x " +
                               std::to_string(static_cast<int>(picture.y)) + " on " +
                               std::to_string(fw) + " x " + std::to_string(fh);
      if (fw >= 180) {
        EXPECT_EQ(differing, 0u) << what;
      } else {
        // Drawn smaller, the full-size texture's mipmaps grey the frame's
        // edge pixels a little, which the small texture's do not.
        EXPECT_LE(worst, kMinifiedEdgeDifference) << what;
      }
    }
  }
}

// A gradient picture (red across, green down) shows through its colours
// which part of it fills the frame.
std::string GradientBackground(int w, int h, bool isPortrait) {
  const std::string bitmap = PictureBase64(w, h, [w, h](int x, int y, uint8_t* p) {
    p[0] = static_cast<uint8_t>(std::lround(255.0 * x / (w - 1)));
    p[1] = static_cast<uint8_t>(std::lround(255.0 * y / (h - 1)));
    p[2] = 128;
    p[3] = 255;
  });
  return std::string("{\"enable\":true,\"isPortrait\":") + (isPortrait ? "true" : "false") +
         ",\"bitmap\":\"" + bitmap + "\"}";
}

struct CropCase {
  const char* name;
  int screenW, screenH;
  int pictureW, pictureH;
  bool isPortrait;
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class BackgroundCrop : public DefaultSceneReference,
                       public ::testing::WithParamInterface<CropCase> {};

TEST_P(BackgroundCrop, KeepsTheScreensAspect) {
  const CropCase c = GetParam();
  runtime_->Post("MainController", "SetBackground",
                 GradientBackground(c.pictureW, c.pictureH, c.isPortrait));
  const Image& frame = RenderFrame(c.screenW, c.screenH);
  // The part of the picture on screen, in picture pixels, from the colours
  // at the frame's edges (their centres are half a frame pixel inside).
  const int W = c.screenW, H = c.screenH;
  const double left = PixelAt(frame, 0, H / 2).r / 255.0 * (c.pictureW - 1);
  const double right = PixelAt(frame, W - 1, H / 2).r / 255.0 * (c.pictureW - 1);
  const double top = PixelAt(frame, W / 2, H - 1).g / 255.0 * (c.pictureH - 1);
  const double bottom = PixelAt(frame, W / 2, 0).g / 255.0 * (c.pictureH - 1);
  const double shownW = (right - left) * W / (W - 1);
  const double shownH = (bottom - top) * H / (H - 1);
  ASSERT_GT(shownW, 0);
  ASSERT_GT(shownH, 0);
  EXPECT_NEAR(shownW / shownH, static_cast<double>(W) / H, 0.03)
      << "shows " << shownW << " x " << shownH << " of the picture";
  // Centred: as much cut on either side, within the 2 px the crop allows.
  EXPECT_NEAR(left, (c.pictureW - 1) - right, 4.0);
  EXPECT_NEAR(top, (c.pictureH - 1) - bottom, 4.0);
  ExpectMatchesReference(frame, std::string("background_") + c.name);
}

INSTANTIATE_TEST_SUITE_P(Orientations, BackgroundCrop,
                         ::testing::Values(CropCase{"portrait", 180, 320, 400, 200, true},
                                           CropCase{"landscape", 320, 180, 200, 400, false}),
                         [](const ::testing::TestParamInfo<CropCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velto::test
