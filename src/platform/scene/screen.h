// The screen the module draws to: size in pixels, orientation, and the frame
// rate the host loop should aim for. The runtime owns one; the host (or a
// session's screen lines) sets its size.
#pragma once

#include <string>

#include "platform/base/error.h"

namespace velto {

enum class ScreenOrientation : int {
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  AutoRotation = 5,
};

inline bool IsValidScreenOrientation(int value) { return value >= 1 && value <= 5; }

class Screen {
 public:
  static constexpr int kMaxSide = 16384;

  Screen(int width, int height) { SetSize(width, height); }

  // The check of SetSize alone.
  static void CheckSize(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSide || height > kMaxSide) {
      throw Error("Screen size " + std::to_string(width) + "x" + std::to_string(height) +
                  " is outside 1.." + std::to_string(kMaxSide));
    }
  }

  int width() const { return width_; }
  int height() const { return height_; }
  // Throws velto::Error unless both sides are in [1, kMaxSide].
  void SetSize(int width, int height) {
    CheckSize(width, height);
    width_ = width;
    height_ = height;
  }

  // Recorded for the host; the size does not change with it (a rotated device
  // reports its new size through SetSize).
  ScreenOrientation orientation() const { return orientation_; }
  // Throws velto::Error for a value outside the enumeration.
  void SetOrientation(ScreenOrientation o) {
    if (!IsValidScreenOrientation(static_cast<int>(o))) {
      throw Error("Screen orientation " + std::to_string(static_cast<int>(o)) +
                  " is not one of 1..5");
    }
    orientation_ = o;
  }

  // Frames per second the host loop aims for; -1 means unset (the host's own
  // pace). The runtime does not pace itself: whoever calls Frame reads this.
  int targetFrameRate() const { return targetFrameRate_; }
  // Throws velto::Error unless fps is -1 or in [1, 1000].
  void SetTargetFrameRate(int fps) {
    if (fps != -1 && (fps < 1 || fps > 1000)) {
      throw Error("Target frame rate " + std::to_string(fps) + " is not -1 or 1..1000");
    }
    targetFrameRate_ = fps;
  }

 private:
  int width_ = 1;
  int height_ = 1;
  ScreenOrientation orientation_ = ScreenOrientation::Portrait;
  int targetFrameRate_ = -1;
};

}  // namespace velto
