// Touch input: the fingers on the screen, as a snapshot the host (or a
// session's touch lines) replaces whenever it has news, and that the fixed
// steps and the event system poll.
//
// Positions are screen pixels, origin at the bottom-left corner, y up. A
// position off the screen is kept (a finger dragged past the edge), but every
// coordinate is clamped to +-kMaxCoordinate, so a huge value from the host
// cannot overflow what is computed from it; a non-finite one is refused.
//
// Phases age at the end of every frame (Runtime calls EndFrame): began and
// moved become stationary, ended and cancelled touches are removed. So a
// phase set before a frame is seen by every fixed step and by the event
// system of that frame, and a finger the host does not mention again rests
// where it was.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "math/vector.h"

namespace velto {

enum class TouchPhase { Began, Moved, Stationary, Ended, Canceled };

// "began", "moved", "stationary", "ended", "cancelled" (also "canceled");
// std::nullopt for anything else.
std::optional<TouchPhase> ParseTouchPhase(std::string_view text);
const char* TouchPhaseName(TouchPhase phase);

struct Touch {
  int fingerId = 0;
  TouchPhase phase = TouchPhase::Began;
  Vector2 position;
};

class TouchInput {
 public:
  static constexpr size_t kMaxTouches = 10;
  static constexpr float kMaxCoordinate = 1e6f;

  // The touches down now, in the order given (touch 0 is the first finger).
  size_t touchCount() const { return touches_.size(); }
  // Throws velto::Error when index >= touchCount().
  const Touch& GetTouch(size_t index) const;
  const std::vector<Touch>& touches() const { return touches_; }

  // Replaces the snapshot. Throws velto::Error, changing nothing, for more
  // than kMaxTouches touches, a finger id given twice, or a coordinate that
  // is not finite.
  void SetTouches(std::span<const Touch> touches);
  // The checks of SetTouches alone, for readers that refuse early.
  static void CheckTouches(std::span<const Touch> touches);
  // Drops every touch (no ended phase is reported).
  void Clear() { touches_.clear(); }
  // Ages the phases; see the top of the file.
  void EndFrame();

 private:
  std::vector<Touch> touches_;
};

}  // namespace velto
