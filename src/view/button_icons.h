// velto's own sticker button icons, drawn by code: a close cross and a
// resize arrow, white on a dark disc, antialiased, transparent outside.
#pragma once

#include <memory>

namespace velto {
class Sprite;
}

namespace SDKVelto {

// size x size pixels, size in [8, 512].
std::shared_ptr<velto::Sprite> MakeCloseButtonIcon(int size = 96);
std::shared_ptr<velto::Sprite> MakeScaleButtonIcon(int size = 96);

}  // namespace SDKVelto
