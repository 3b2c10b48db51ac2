// The expression controller: a component on an avatar's root that holds the
// avatar's expressions (VRM 0.x blend-shape groups) and their values.
//
// Keys: ExpressionKey::ForPreset(p) exists for each of the 18 presets, also
// those the avatar does not define; ExpressionKey::ForName(n) addresses an
// expression by name. A name key finds, in this order: an expression of that
// exact name, a preset whose name matches ignoring case ("Blink_L" is
// blink_l), an expression whose name matches ignoring case.
//
// Values: SetValue applies at once, there is no separate apply step. Every
// morph target an expression binds gets the sum, over all expressions
// binding it, of value * bind weight, clamped to [0, 1]; every material
// property it binds gets base + sum of (target - base) * value, on each
// renderer's own material instance. A non-finite value counts as 0. Values
// Binds of one expression to one target (a morph of a renderer, a property
// of a set of material instances) are merged when it is added, their
// weights and their (target - base) offsets summed, which is what the sums
// above make of them; so a step costs the distinct targets, however often a
// file repeats a bind. Values
// are not clamped: GetValue returns what was set, and that is what is shown,
// except for binary expressions, which show 1 above 0.5 and 0 otherwise
// (0.5 itself is 0, VRM 0.x rounding) while GetValue keeps the value set, so
// that easing toward 1 can cross the threshold.
// A key the avatar lacks reads 0 and ignores writes.
//
// Overrides (VRM 1.0): an expression may override the procedural groups,
// blink (blink, blink_l, blink_r), gaze (lookup, lookdown, lookleft,
// lookright) and mouth (a, i, u, e, o). Whenever values change, the shown
// value of each member of a group is its own shown value times a factor: 0
// while an expression that blocks the group shows above 0, else 1 minus
// the sum of the shown values of the expressions that blend it, clamped to
// [0, 1]. An overriding expression's weight is its shown value clamped to
// [0, 1] (binary ones 0 or 1); a binary member shows 0 under any factor
// below 1. An expression never overrides its own group, and overriding
// weights are taken before any override of their own, so overrides cannot
// chain. Without overrides (every VRM 0.x avatar) nothing changes.
//
// Steady use allocates nothing: keys of presets and short names fit the
// string's inline buffer, and look-ups compare in place.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "math/vector.h"
#include "platform/anim/expression_preset.h"
#include "platform/scene/render_data.h"
#include "platform/scene/scene.h"

namespace velto {

struct ExpressionKey {
  ExpressionPreset preset = ExpressionPreset::unknown;
  std::string name;  // the preset's name for a preset key

  static ExpressionKey ForPreset(ExpressionPreset preset);
  static ExpressionKey ForName(std::string_view name);
  bool operator==(const ExpressionKey&) const = default;
};

// One morph target of one renderer, at value 1 driven to weight (0..1; VRM
// 0.x writes 0..100, the importer divides).
struct MorphBinding {
  Ref<SkinnedMeshRenderer> renderer;
  int morphIndex = -1;
  float weight = 1;
};

// One material property, on each listed renderer's material instance of the
// given slot; at value 1 it takes target (the first valueCount components;
// 1 is a float property, else a vector/colour).
struct MaterialBinding {
  struct Slot {
    Ref<Renderer> renderer;
    int materialIndex = -1;
  };
  std::vector<Slot> slots;
  std::string property;
  Vector4 target;
  int valueCount = 4;
};

enum class ExpressionOverride : uint8_t { kNone, kBlock, kBlend };

// The procedural groups an expression may override, in this order.
enum class ProceduralGroup : uint8_t { kBlink, kLookAt, kMouth };
inline constexpr size_t kProceduralGroupCount = 3;
// The group a preset belongs to; nullopt for the rest.
std::optional<ProceduralGroup> ProceduralGroupOf(ExpressionPreset preset);

struct ExpressionDefinition {
  std::string name;
  ExpressionPreset preset = ExpressionPreset::unknown;
  bool isBinary = false;
  std::vector<MorphBinding> morphs;
  std::vector<MaterialBinding> materials;
  // More names the expression answers to, matched exactly, after the
  // exact names of all expressions.
  std::vector<std::string> aliases;
  // By ProceduralGroup.
  std::array<ExpressionOverride, kProceduralGroupCount> overrides{};
};

// The gaze weights a lookAt of the expression kind gives (look_at.h).
struct GazeWeights {
  float lookLeft = 0, lookRight = 0, lookUp = 0, lookDown = 0;
  bool operator==(const GazeWeights&) const = default;
};

class ExpressionController : public Component {
 public:
  // Adds an expression with value 0. The base of each bound material
  // property is read from the material instance now. Bindings to a missing
  // renderer, morph or material slot are dropped. A preset already defined
  // keeps its first expression; the later one stays reachable by name.
  void AddExpression(ExpressionDefinition definition);
  size_t expressionCount() const { return expressions_.size(); }
  // Definition order.
  const std::string& expressionName(size_t index) const { return expressions_.at(index).name; }
  ExpressionPreset expressionPreset(size_t index) const { return expressions_.at(index).preset; }
  bool expressionIsBinary(size_t index) const { return expressions_.at(index).isBinary; }
  ExpressionOverride expressionOverride(size_t index, ProceduralGroup group) const {
    return expressions_.at(index).overrides[static_cast<size_t>(group)];
  }
  const std::vector<std::string>& expressionAliases(size_t index) const {
    return expressions_.at(index).aliases;
  }
  // The distinct morph targets (renderer and morph) and material slots the
  // expression drives: binds repeated in a file are merged into one each.
  size_t expressionMorphTargetCount(size_t index) const {
    return expressions_.at(index).morphSlots.size();
  }
  size_t expressionMaterialTargetCount(size_t index) const {
    return expressions_.at(index).materialSlots.size();
  }

  ExpressionKey GetKey(ExpressionPreset preset) const { return ExpressionKey::ForPreset(preset); }
  bool Has(const ExpressionKey& key) const { return Find(key) >= 0; }
  bool Has(std::string_view name) const { return FindName(name) >= 0; }

  float GetValue(const ExpressionKey& key) const;
  float GetValue(std::string_view name) const;
  void SetValue(const ExpressionKey& key, float value);
  void SetValue(std::string_view name, float value);
  // Every expression to 0.
  void ResetValues();

  // What the avatar shows of an expression now: its value after binary
  // rounding, overrides and gaze weights (what the morph targets and
  // material properties are driven with, per unit of bind weight).
  float GetShownValue(const ExpressionKey& key) const;

  // While set, lookleft, lookright, lookup and lookdown show these weights
  // in place of their values (which GetValue still returns); nullopt gives
  // their values back. A lookAt of the expression kind sets them after
  // every rig evaluation.
  void SetGazeWeights(const std::optional<GazeWeights>& weights);

 private:
  // One expression's binds to one slot, merged.
  struct Contribution {
    int expression;
    float weight;    // morph slots: the sum of the bind weights
    Vector4 offset;  // material slots: the sum of (target - base)
  };
  struct MorphTargetHash {
    size_t operator()(const std::pair<const SkinnedMeshRenderer*, int>& k) const {
      return std::hash<const void*>()(k.first) ^ (std::hash<int>()(k.second) * 0x9E3779B97F4A7C15u);
    }
  };
  struct MorphSlot {
    Ref<SkinnedMeshRenderer> renderer;
    int morphIndex;
    std::vector<Contribution> from;
  };
  struct MaterialSlot {
    std::vector<MaterialBinding::Slot> slots;
    std::string property;
    int valueCount;
    Vector4 base;
    std::vector<Contribution> from;
  };
  struct Expression {
    std::string name;
    ExpressionPreset preset;
    bool isBinary;
    float value = 0;
    std::vector<int> morphSlots;
    std::vector<int> materialSlots;
    std::vector<std::string> aliases;
    std::array<ExpressionOverride, kProceduralGroupCount> overrides{};
    int group = -1;  // ProceduralGroup, -1 for none
    bool overrides_any = false;
  };

  int Find(const ExpressionKey& key) const;
  int FindName(std::string_view name) const;
  void Set(int expression, float value);
  float Own(const Expression& e) const;
  float Shown(const Expression& e) const;
  float Factor(int group) const;
  void Apply(const Expression& e) const;
  void ApplyGroup(int group) const;
  void ApplyMorph(const MorphSlot& slot) const;
  void ApplyMaterial(const MaterialSlot& slot) const;

  std::vector<Expression> expressions_;
  std::vector<MorphSlot> morphSlots_;
  std::unordered_map<std::pair<const SkinnedMeshRenderer*, int>, int, MorphTargetHash> morphSlotOf_;
  std::vector<MaterialSlot> materialSlots_;
  std::unordered_map<std::string, std::vector<int>> materialSlotsOf_;  // by property
  std::array<int, kExpressionPresetCount> byPreset_ = MakeEmpty();
  std::array<std::vector<int>, kProceduralGroupCount> groupMembers_;
  std::vector<int> overriders_;
  std::optional<GazeWeights> gaze_;
  static std::array<int, kExpressionPresetCount> MakeEmpty() {
    std::array<int, kExpressionPresetCount> a;
    a.fill(-1);
    return a;
  }
};

}  // namespace velto
