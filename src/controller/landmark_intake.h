// Decoding of the four landmark messages into reusable buffers. The reader's
// rules hold throughout (platform/base/json.h): the text must be one object, a
// missing key or null reads empty, a value of the wrong type fails, numbers
// must be finite as 32-bit floats. On top of them:
// - each point list holds at most IntakeLimits::maxPoints points and the
//   score list at most maxScores scores, checked before either is read;
// - the phoneme `index` is read leniently: a fraction, a number outside
//   int32, a string or a boolean counts as no index (the one field whose
//   type does not fail the message);
// - a list the command does not read (the pose's image points, the other
//   hand's points) is not checked beyond the text being well-formed JSON.
// A Decode either fills every buffer from the message or throws velto::Error
// and the caller stores nothing. Once the buffers have grown to the largest
// message seen, decoding allocates nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "controller/intake_limits.h"
#include "math/vector.h"
#include "platform/base/json.h"
#include "solvers/landmark_coordinate.h"

namespace SDKVelto {

class LandmarkIntake {
 public:
  explicit LandmarkIntake(const IntakeLimits& limits = {});

  // Points as (x, y, z, visibility), in list order.
  std::vector<velto::Vector4> points;

  // Face: fills points (facelandmark), scores and the phoneme.
  void DecodeFace(std::string_view text);
  // Pose: fills points with poseworldlandmark; poselandmark is not read.
  void DecodePose(std::string_view text);
  // Hand: fills points with lefthandlandmark (left) or righthandlandmark; the
  // other list is not read.
  void DecodeHand(std::string_view text, bool left);

  std::span<const LandMarkCoordinate::Blendshapes> scores() const {
    return {scores_.data(), scoreCount_};
  }
  // The phoneme's index when it is an integral number within int32 (0 when
  // missing or null, as every number reads).
  std::optional<int32_t> phonemeIndex;
  // The phoneme has a category (an empty text counts).
  bool phonemeHasCategory = false;

  const IntakeLimits& limits() const { return limits_; }

 private:
  void ReadPoints(const velto::JsonObject& root, std::string_view key,
                  std::vector<velto::Vector4>& out);

  IntakeLimits limits_;
  velto::JsonReader reader_;
  // Grown, never shrunk, so that category texts keep their buffers.
  std::vector<LandMarkCoordinate::Blendshapes> scores_;
  size_t scoreCount_ = 0;
};

}  // namespace SDKVelto
