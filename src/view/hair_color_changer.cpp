#include "view/hair_color_changer.h"

#include "platform/scene/render_data.h"

void HairColorChanger::setColor(velto::GameObject* model, velto::Vector4 color) {
  if (!model) return;
  for (velto::SkinnedMeshRenderer* r :
       model->GetComponentsInChildren<velto::SkinnedMeshRenderer>()) {
    if (r->name().find("Hair") == std::string::npos) continue;
    for (const auto& m : r->materials()) {
      if (m && m->shader().find("VRM/MToon") != std::string::npos && m->HasProperty("_Color")) {
        m->SetColor("_Color", color);
      }
    }
  }
}
