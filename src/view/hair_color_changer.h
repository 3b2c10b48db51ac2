// Tints the hair: the MToon materials of the renderers whose name holds
// "Hair" (case-sensitive) among a model and its active descendants.
#pragma once

#include "math/vector.h"
#include "platform/scene/scene.h"

class HairColorChanger : public velto::Component {
 public:
  // Uses only its arguments; a null model changes nothing. The colour is set
  // as given (no clamping, no colour-space change).
  static void setColor(velto::GameObject* model, velto::Vector4 color);
};
