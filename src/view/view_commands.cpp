// The background picture and the two appearance commands.
#include <string>
#include <vector>

#include "controller/main_controller.h"
#include "platform/base/base64.h"
#include "platform/base/error.h"
#include "platform/base/json.h"
#include "platform/base/log.h"
#include "platform/scene/runtime.h"
#include "platform/scene/screen.h"
#include "view/background.h"
#include "view/hair_color_changer.h"

namespace SDKVelto {

// Parsing, decoding and finding the background all come before ShowBackground, so a throw at any
// of them leaves the shown picture alone. An empty "bitmap" is not a missing one: it decodes to no
// bytes, which ShowBackground takes as no change, whatever enable says.
void MainController::SetBackground(const std::string& json) {
  velto::Runtime* rt = runtime();
  if (!rt) throw velto::Error("SetBackground needs a runtime");
  velto::JsonObject msg = ViewReader().Parse(json);
  const bool enable = msg.GetBool("enable");
  const bool isPortrait = msg.GetBool("isPortrait");
  std::optional<std::string_view> bitmap = msg.GetTextView("bitmap");
  if (!bitmap) throw velto::Error("\"bitmap\" is missing");
  // Caps the size of the picture file itself; imageLimits below bounds the picture inside it,
  // since a small file can unpack to a huge one.
  std::vector<uint8_t> bytes = velto::DecodeBase64(*bitmap, rt->config().maxPictureFileBytes);
  Background* background = backgroundCanvas.get();
  if (!background) throw velto::Error("the scene has no background (backgroundCanvas is not set)");
  background->ShowBackground(enable, bytes, isPortrait, rt->config().imageLimits);
}

void MainController::SetHairColor(const std::string& json) {
  velto::JsonObject msg = ViewReader().Parse(json);
  // A missing channel reads 0, but a message with none names no colour at
  // all: it would turn the hair transparent black.
  if (!msg.Has("r") && !msg.Has("g") && !msg.Has("b") && !msg.Has("a")) {
    throw velto::Error(
        "the colour has none of \"r\", \"g\", \"b\" and \"a\"; the hair keeps its colour");
  }
  // Alpha reads 0 when left out, like the rest: {"r":1} gives (1, 0, 0, 0), so a host that wants
  // opaque hair has to send "a" too.
  const velto::Vector4 color{msg.GetFloat("r"), msg.GetFloat("g"), msg.GetFloat("b"),
                             msg.GetFloat("a")};
  velto::GameObject* model = defaultVrmModel.get();
  // setColor does nothing on a null model and reports nothing, so this check is what tells the
  // caller.
  if (!model) throw velto::Error("defaultVrmModel is not set in the scene; no hair to colour");
  HairColorChanger::setColor(model, color);
}

void MainController::SetOrientation(const std::string& json) {
  velto::JsonObject msg = ViewReader().Parse(json);
  const int32_t orientation = msg.GetInt("orientation");
  // Checked before the cast below, so 0 or 6 throws instead of becoming a ScreenOrientation
  // outside 1..5.
  if (!velto::IsValidScreenOrientation(orientation)) {
    throw velto::Error("orientation " + std::to_string(orientation) +
                       " is not one of 1..5; the screen keeps its orientation");
  }
  velto::Runtime* rt = runtime();
  if (!rt) throw velto::Error("SetOrientation needs a runtime");
  rt->screen().SetOrientation(static_cast<velto::ScreenOrientation>(orientation));
}

}  // namespace SDKVelto
