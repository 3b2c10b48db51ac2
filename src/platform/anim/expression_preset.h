// The expression (blend-shape) presets of VRM 0.x, in their fixed numbering.
// `unknown` is also the preset of every custom expression, which is then
// addressed by its name.
#pragma once

#include <optional>
#include <span>
#include <string_view>

namespace velto {

enum class ExpressionPreset : int {
  unknown = 0,
  neutral = 1,
  a = 2,
  i = 3,
  u = 4,
  e = 5,
  o = 6,
  blink = 7,
  joy = 8,
  angry = 9,
  sorrow = 10,
  fun = 11,
  lookup = 12,
  lookdown = 13,
  lookleft = 14,
  lookright = 15,
  blink_l = 16,
  blink_r = 17,
};

inline constexpr int kExpressionPresetCount = 18;

// All presets in numeric order, `unknown` first.
std::span<const ExpressionPreset, kExpressionPresetCount> AllExpressionPresets();

// The lower-case name VRM 0.x writes as presetName ("blink_l"); empty for
// out-of-range values.
std::string_view ExpressionPresetName(ExpressionPreset preset);

// Case-insensitive: files write both "Blink_L" and "blink_l". Unknown names
// give nullopt (a caller reading a file treats them as `unknown`).
std::optional<ExpressionPreset> ParseExpressionPreset(std::string_view name);

// VRM 1.0's preset names for the same expressions: "aa" is a, "happy" joy,
// "sad" sorrow, "relaxed" fun, "blinkLeft" blink_l, "lookUp" lookup, ...
// Empty for `unknown`. VRM 1.0's "surprised" has no VRM 0.x preset: see
// kVrm1Surprised.
std::string_view Vrm1ExpressionPresetName(ExpressionPreset preset);
// Exact names only (VRM 1.0 keys are case-sensitive); nullopt otherwise,
// "surprised" included.
std::optional<ExpressionPreset> ParseVrm1ExpressionPreset(std::string_view name);

// The VRM 1.0 preset with no VRM 0.x counterpart, and the custom
// expression name VRM 0.x avatars give surprise, which the facial pass
// drives: a 1.0 avatar's "surprised" answers to both.
inline constexpr std::string_view kVrm1Surprised = "surprised";
inline constexpr std::string_view kSurpriseName = "Surprise";

}  // namespace velto
