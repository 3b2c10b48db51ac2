/*
 * Maps expression presets to and from their names through two tables, one per VRM version, both
 * indexed by the preset's number. Going from preset to name is a range check and an array read;
 * going back is a linear scan whose matching index becomes the preset. The two parsers differ: one
 * ignores case and can return unknown, the other needs an exact match and never returns it.
 */
#include "platform/anim/expression_preset.h"

#include <array>
#include <cctype>

namespace velto {
namespace {

// The order must follow the enum's numbers, and the entries must stay lower-case because parsing
// folds only the input.
constexpr std::array<std::string_view, kExpressionPresetCount> kNames = {
    "unknown", "neutral",  "a",        "i",         "u",       "e",
    "o",       "blink",    "joy",      "angry",     "sorrow",  "fun",
    "lookup",  "lookdown", "lookleft", "lookright", "blink_l", "blink_r",
};

constexpr std::array<std::string_view, kExpressionPresetCount> kVrm1Names = {
    "",       "neutral",  "aa",       "ih",        "ou",        "ee",
    "oh",     "blink",    "happy",    "angry",     "sad",       "relaxed",
    "lookUp", "lookDown", "lookLeft", "lookRight", "blinkLeft", "blinkRight",
};

constexpr std::array<ExpressionPreset, kExpressionPresetCount> MakeAll() {
  std::array<ExpressionPreset, kExpressionPresetCount> all{};
  // Casting the index works because the presets run from 0 to 17 without gaps.
  for (int i = 0; i < kExpressionPresetCount; ++i) {
    all[static_cast<size_t>(i)] = static_cast<ExpressionPreset>(i);
  }
  return all;
}
constexpr std::array<ExpressionPreset, kExpressionPresetCount> kAll = MakeAll();

}  // namespace

std::span<const ExpressionPreset, kExpressionPresetCount> AllExpressionPresets() { return kAll; }

std::string_view ExpressionPresetName(ExpressionPreset preset) {
  const int i = static_cast<int>(preset);
  if (i < 0 || i >= kExpressionPresetCount) return {};
  return kNames[static_cast<size_t>(i)];
}

std::optional<ExpressionPreset> ParseExpressionPreset(std::string_view name) {
  for (int i = 0; i < kExpressionPresetCount; ++i) {
    const std::string_view candidate = kNames[static_cast<size_t>(i)];
    if (candidate.size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) {
      // Without the cast, a byte above 127 could reach tolower as a negative value, which is
      // undefined.
      same = std::tolower(static_cast<unsigned char>(name[k])) == candidate[k];
    }
    if (same) return static_cast<ExpressionPreset>(i);
  }
  return std::nullopt;
}

std::string_view Vrm1ExpressionPresetName(ExpressionPreset preset) {
  const int i = static_cast<int>(preset);
  if (i < 0 || i >= kExpressionPresetCount) return {};
  return kVrm1Names[static_cast<size_t>(i)];
}

std::optional<ExpressionPreset> ParseVrm1ExpressionPreset(std::string_view name) {
  if (name.empty()) return std::nullopt;
  // Starting at 1 keeps unknown from being a result.
  for (int i = 1; i < kExpressionPresetCount; ++i) {
    if (kVrm1Names[static_cast<size_t>(i)] == name) return static_cast<ExpressionPreset>(i);
  }
  return std::nullopt;
}

}  // namespace velto
