// Picture stickers: AddImage builds a small tree of screen elements on the
// front (overlay) or back (camera) canvas; the handlers drag and scale it,
// the close button removes it.
#include <cstdint>
#include <string>
#include <vector>

#include "controller/main_controller.h"
#include "platform/base/base64.h"
#include "platform/base/error.h"
#include "platform/base/image.h"
#include "platform/base/json.h"
#include "platform/base/log.h"
#include "platform/scene/camera.h"
#include "platform/scene/render_data.h"
#include "platform/scene/runtime.h"
#include "platform/ui/sprite.h"
#include "platform/ui/ui.h"
#include "view/image_handlers.h"

namespace SDKVelto {

namespace {

// Has to match the default of ImageScaleHandler::borderThickness: AddImage leaves that field
// alone, and a resize computes the frame from it.
constexpr float kBorderThickness = 10.0f;
constexpr float kButtonSize = 100.0f;

using velto::ui::RectTransform;

velto::GameObject* CreateChild(velto::Scene& scene, velto::GameObject* parent, std::string name) {
  velto::GameObject* o = scene.CreateObject(std::move(name));
  o->SetParent(parent, false);
  return o;
}

}  // namespace

// Returns the canvas of the chosen side, building it on first use. The slot is filled last, so a
// throw on the way does not leave a half-built canvas to be found by the next call.
velto::GameObject* MainController::CreateCavasObj(bool isFront) {
  velto::Ref<velto::GameObject>& slot = isFront ? frontCanvasObj : backCanvasObj;
  if (velto::GameObject* existing = slot.get()) return existing;
  velto::Scene& sc = *scene();
  velto::GameObject* o = sc.CreateObject(isFront ? "FrontDynamicCanvas" : "BackDynamicCanvas");
  auto* canvas = o->AddComponent<velto::ui::Canvas>();
  if (isFront) {
    canvas->renderMode = velto::ui::RenderMode::ScreenSpaceOverlay;
  } else {
    canvas->renderMode = velto::ui::RenderMode::ScreenSpaceCamera;
    if (velto::Runtime* rt = runtime()) canvas->worldCamera = rt->mainCamera();
  }
  o->AddComponent<velto::ui::CanvasScaler>();
  o->AddComponent<velto::ui::GraphicRaycaster>();
  slot = o;
  return o;
}

// Draws a white frame around a transparent middle. The limits are checked against the full size
// asked for, although the texture made is often far smaller, and a refusal comes before pixels are
// allocated. AddImage uses it for a new sticker and ImageScaleHandler::OnDrag for a resized one.
std::shared_ptr<velto::Sprite> MainController::CreateBorderSprite(int width, int height,
                                                                  int borderThickness) {
  velto::ImageLimits limits;
  if (velto::Runtime* rt = runtime()) limits = rt->config().imageLimits;
  // The sides are known to be positive before the product is taken, and 64 bits hold it: 50,000 x
  // 50,000 would overflow an int.
  if (width < 1 || height < 1 || width > limits.maxWidth || height > limits.maxHeight ||
      static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > limits.maxPixels) {
    throw velto::Error("border sprite of " + std::to_string(width) + " x " +
                       std::to_string(height) + " pixels is outside the picture limits");
  }
  const int t = std::max(borderThickness, 0);
  // Along a side longer than that, the texture keeps the two frames with a
  // transparent pixel inside each and one between them; 9-slicing stretches
  // the middle pixel. The slices end a pixel inside the frame, so that
  // filtering at the frame's inner edge blends it with transparent pixels
  // just as a full-size texture does, at any scale. A shorter side is kept
  // whole and drawn as it is.
  const int kept = 2 * (t + 1) + 1;
  // With t = 10, kept is 23: a 320 x 15 border becomes a 23 x 15 texture, sliced along x and whole
  // along y.
  const bool sliceX = width > kept, sliceY = height > kept;
  velto::Image image;
  image.width = sliceX ? kept : width;
  image.height = sliceY ? kept : height;
  const int w = image.width, h = image.height;
  image.rgba.assign(static_cast<size_t>(w) * static_cast<size_t>(h) * 4, 0);
  // The frame is symmetric, so the row order of the buffer does not matter.
  const size_t stride = static_cast<size_t>(w) * 4;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = image.rgba.data() + static_cast<size_t>(y) * stride;
    // When h is at most 2 * t, the top and bottom bands meet and the whole texture is white.
    if (y < t || y >= h - t) {
      std::fill(row, row + stride, uint8_t{255});
      continue;
    }
    // The clamps keep both fills inside a narrow row. With t = 10 and w = 15, edge and right are
    // both 10, so the fills cover 0 to 10 and 10 to 15; with w = 6 both are 6 and the second fill
    // is empty.
    const int edge = std::min(t, w);
    std::fill(row, row + static_cast<size_t>(edge) * 4, uint8_t{255});
    const int right = std::max(w - t, edge);
    std::fill(row + static_cast<size_t>(right) * 4, row + stride, uint8_t{255});
  }
  auto texture = std::make_shared<velto::Texture>(std::move(image));
  // Margins of t + 1 on both sides of a kept length of 2 * (t + 1) + 1 leave one pixel to stretch.
  // An axis kept whole has no margins.
  const float bx = sliceX ? static_cast<float>(t + 1) : 0;
  const float by = sliceY ? static_cast<float>(t + 1) : 0;
  return velto::Sprite::Create(texture, {0, 0, static_cast<float>(w), static_cast<float>(h)},
                               {0.5f, 0.5f}, {bx, by, bx, by});
}

// Adds up the pixel bytes of pictures and borders on both canvases. Walking the scene each time,
// instead of keeping a counter, means that closing or resizing a sticker needs no bookkeeping. The
// button icons are shared between stickers and are not counted.
size_t MainController::StickerTextureBytes() const {
  auto bytes = [](const velto::Texture* t) {
    return t && !t->destroyed() ? t->image().rgba.size() : size_t{0};
  };
  size_t total = 0;
  for (velto::GameObject* canvas : {frontCanvasObj.get(), backCanvasObj.get()}) {
    if (!canvas) continue;
    for (velto::GameObject* sticker : canvas->children()) {
      // A closed sticker can still be among the children while its destruction is pending; its
      // textures no longer weigh on the budget.
      if (sticker->IsDestroying()) continue;
      if (velto::GameObject* picture = sticker->FindChild("DynamicImage")) {
        if (auto* raw = picture->GetComponent<velto::ui::RawImage>())
          total += bytes(raw->texture.get());
      }
      if (velto::GameObject* border = sticker->FindChild("Border")) {
        auto* image = border->GetComponent<velto::ui::Image>();
        if (image && image->sprite) total += bytes(image->sprite->texture().get());
      }
    }
  }
  return total;
}

// Applies the current flag to the parts of one new sticker, skipping null ones.
// UpdateAllImageButtonsVisibility does the same for the stickers already there when
// ViewControlModeOn changes the flag.
void MainController::SetImageButtonsVisibility(velto::GameObject* closeButton,
                                               velto::GameObject* scaleButton,
                                               velto::GameObject* border) {
  velto::Log::Info(std::string("SetImageButtonsVisibility: ") +
                   velto::FormatBool(showImageButtons));
  for (velto::GameObject* o : {closeButton, scaleButton, border}) {
    if (o) o->SetActive(showImageButtons);
  }
}

void MainController::UpdateAllImageButtonsVisibility() {
  for (velto::GameObject* canvas : {frontCanvasObj.get(), backCanvasObj.get()}) {
    if (!canvas) continue;
    for (velto::GameObject* sticker : canvas->children()) {
      velto::GameObject* close = sticker->FindChild("CloseButton");
      velto::GameObject* scale = sticker->FindChild("ScaleButton");
      velto::GameObject* border = sticker->FindChild("Border");
      // A child lacking one of the three parts is passed over whole, so its other parts keep their
      // state.
      if (!close || !scale || !border) continue;
      close->SetActive(showImageButtons);
      scale->SetActive(showImageButtons);
      border->SetActive(showImageButtons);
    }
  }
}

// Decodes the picture and checks it against the limits and the budget, then builds a container
// holding border, picture and two buttons. The child names matter: StickerTextureBytes,
// UpdateAllImageButtonsVisibility and ImageScaleHandler::OnDrag find the parts by them, so a
// renamed child has to be renamed there too.
void MainController::AddImage(const std::string& json) {
  velto::Runtime* rt = runtime();
  if (!rt) throw velto::Error("AddImage needs a runtime");
  const velto::RuntimeConfig& config = rt->config();

  // Everything that can fail on the host's input comes first, so a refused
  // sticker leaves no trace in the scene.
  velto::JsonObject msg = ViewReader().Parse(json);
  const bool isFront = msg.GetBool("isFront");
  std::optional<std::string_view> bitmap = msg.GetTextView("bitmap");
  if (!bitmap) throw velto::Error("\"bitmap\" is missing");
  // Reused from sticker to sticker: the file bytes die with the command.
  static std::vector<uint8_t> bytes;
  velto::DecodeBase64(*bitmap, bytes, config.maxPictureFileBytes);
  if (bytes.empty()) throw velto::Error("\"bitmap\" is empty");
  // The container (picture + frame) must itself fit the texture limits.
  const int frame = static_cast<int>(2 * kBorderThickness);
  // With a frame of 20, a limit of 4096 leaves the picture 4076 a side. The floor of 1 keeps the
  // limit positive when the configured one is no larger than the frame.
  velto::ImageLimits pictureLimits = config.imageLimits;
  pictureLimits.maxWidth = std::max(1, pictureLimits.maxWidth - frame);
  pictureLimits.maxHeight = std::max(1, pictureLimits.maxHeight - frame);
  velto::Image image;
  try {
    velto::DecodeImage(bytes.data(), bytes.size(), image, pictureLimits);
  } catch (const velto::Error& e) {
    throw velto::Error(std::string("the sticker picture could not be loaded: ") + e.what());
  }
  const int w = image.width, h = image.height;
  // The frame can push a picture over the pixel limit: 1000 x 1000 is 1,000,000 pixels, but its
  // container of 1020 x 1020 is 1,040,400. CreateBorderSprite would refuse that size too, though
  // with a message about the border.
  if (static_cast<uint64_t>(w + frame) * static_cast<uint64_t>(h + frame) >
      config.imageLimits.maxPixels) {
    throw velto::Error("the sticker picture of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels is over the pixel limit with its frame");
  }
  auto texture = std::make_shared<velto::Texture>(std::move(image));
  std::shared_ptr<velto::Sprite> borderSprite =
      CreateBorderSprite(w + frame, h + frame, static_cast<int>(kBorderThickness));
  // Stickers pile up as the host adds them: together they keep to a budget.
  const size_t cost = texture->image().rgba.size() + borderSprite->texture()->image().rgba.size();
  const size_t inUse = StickerTextureBytes();
  if (inUse + cost > config.maxStickerTextureBytes) {
    throw velto::Error("the sticker picture of " + std::to_string(w) + " x " + std::to_string(h) +
                       " pixels needs " + std::to_string(cost) + " bytes of texture; with the " +
                       std::to_string(inUse) + " the stickers hold it would pass their budget of " +
                       std::to_string(config.maxStickerTextureBytes) + " bytes");
  }

  velto::Scene& sc = *scene();
  // Noted before CreateCavasObj runs, so that the catch block removes a canvas made by this call
  // but leaves one that may hold other stickers.
  const bool hadCanvas = static_cast<bool>(isFront ? frontCanvasObj : backCanvasObj);
  velto::GameObject* canvas = CreateCavasObj(isFront);
  // The handlers and buttons depend on pointer events, so a scene without an event system gets one
  // along with its first sticker.
  if (!velto::ui::EventSystem::Current(sc)) {
    velto::GameObject* es = sc.CreateObject("EventSystem");
    es->AddComponent<velto::ui::EventSystem>();
    es->AddComponent<velto::ui::PointerInputModule>();
  }

  velto::GameObject* container = CreateChild(sc, canvas, "ImageContainer");
  try {
    auto* containerRect = container->AddComponent<RectTransform>();
    containerRect->anchoredPosition = {0, 0};
    containerRect->sizeDelta = {static_cast<float>(w + frame), static_cast<float>(h + frame)};

    velto::GameObject* border = CreateChild(sc, container, "Border");
    // The border fills its container, so a resize sets no size on it. The picture has a size of
    // its own and is centred, which leaves the frame's 10 units free around it.
    border->AddComponent<RectTransform>()->Fill();
    auto* borderImage = border->AddComponent<velto::ui::Image>();
    borderImage->type = velto::ui::Image::Type::Sliced;
    borderImage->color = {1, 1, 1, 1};
    borderImage->sprite = std::move(borderSprite);

    velto::GameObject* picture = CreateChild(sc, container, "DynamicImage");
    auto* pictureRect = picture->AddComponent<RectTransform>();
    pictureRect->SetAnchors({0.5f, 0.5f}, {0.5f, 0.5f});
    pictureRect->sizeDelta = {static_cast<float>(w), static_cast<float>(h)};
    pictureRect->anchoredPosition = {0, 0};
    auto* raw = picture->AddComponent<velto::ui::RawImage>();
    raw->texture = std::move(texture);
    picture->SetActive(true);
    raw->color = {1, 1, 1, 1};

    // The handler's Awake looks for a RectTransform on this object and a canvas among its parents,
    // so both have to be in place by now.
    auto* drag = container->AddComponent<ImageDragHandler>();
    drag->mainController = this;

    auto makeButton = [&](const char* name, const std::shared_ptr<velto::Sprite>& icon,
                          velto::Vector2 anchor, velto::Vector2 position) {
      velto::GameObject* b = CreateChild(sc, container, name);
      auto* rect = b->AddComponent<RectTransform>();
      rect->SetAnchors(anchor, anchor);
      rect->sizeDelta = {kButtonSize, kButtonSize};
      rect->anchoredPosition = position;
      b->AddComponent<velto::ui::Image>()->sprite = icon;
      b->AddComponent<velto::ui::Button>();
      return b;
    };
    velto::GameObject* close = makeButton("CloseButton", closeButtonSprite, {1, 1},
                                          {-kBorderThickness, -kBorderThickness});
    velto::GameObject* scale =
        makeButton("ScaleButton", scaleButtonSprite, {1, 0}, {-kBorderThickness, kBorderThickness});

    // The listener keeps a Ref and tests it on each click, so it does nothing once the sticker is
    // gone. The scene is held by bare pointer and must outlive the button.
    velto::Ref<velto::GameObject> sticker = container;
    velto::Scene* scenePtr = &sc;
    close->GetComponent<velto::ui::Button>()->AddListener([sticker, scenePtr] {
      if (velto::GameObject* c = sticker.get()) scenePtr->Destroy(c);
    });

    auto* scaler = scale->AddComponent<ImageScaleHandler>();
    scaler->targetImage = pictureRect;
    scaler->closeButton = close->GetComponent<RectTransform>();
    scaler->scaleButton = scale->GetComponent<RectTransform>();
    scaler->mainController = this;
    scaler->containerRect = containerRect;

    // Comes last, when the three parts exist, so a sticker added while the buttons are switched
    // off starts without them.
    SetImageButtonsVisibility(close, scale, border);
  } catch (...) {
    sc.Destroy(container);
    // Clearing the slot along with the canvas makes the next AddImage build a new one instead of
    // reusing an object being destroyed.
    if (!hadCanvas) {
      sc.Destroy((isFront ? frontCanvasObj : backCanvasObj).get());
      (isFront ? frontCanvasObj : backCanvasObj) = nullptr;
    }
    throw;
  }
}

}  // namespace SDKVelto
