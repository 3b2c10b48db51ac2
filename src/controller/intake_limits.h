// Caps on the landmark commands' input, checked before anything is allocated
// for it: the text size before parsing, list lengths before reading them.
#pragma once

#include <cstddef>

namespace SDKVelto {

struct IntakeLimits {
  // A face message of 478 points and 52 scores is about 45 KB.
  size_t maxTextBytes = size_t{1} << 20;
  size_t maxPoints = 1024;  // per point list
  size_t maxScores = 256;   // expression scores
  size_t maxDepth = 32;     // nesting; the top-level object counts as 1
};

}  // namespace SDKVelto
