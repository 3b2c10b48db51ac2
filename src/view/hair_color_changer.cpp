/*
 * Narrows the renderers under a model by name, then their materials by shader and property, so a
 * material of another shader on a hair renderer keeps its colour.
 */
#include "view/hair_color_changer.h"

#include "platform/scene/material.h"
#include "platform/scene/render_data.h"

void HairColorChanger::setColor(velto::GameObject* model, velto::Vector4 color) {
  if (!model) return;
  for (velto::SkinnedMeshRenderer* r :
       model->GetComponentsInChildren<velto::SkinnedMeshRenderer>()) {
    if (r->name().find("Hair") == std::string::npos) continue;
    for (const auto& m : r->materials()) {
      // VRM 1.0's MToon too: its "_Color" is the same lit colour.
      if (m && velto::IsMToonShader(m->shader()) && m->HasProperty("_Color")) {
        m->SetColor("_Color", color);
      }
    }
  }
}
