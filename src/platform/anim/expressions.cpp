/*
 * Turns expression values into morph weights and material properties. Adding an expression sorts
 * its binds into slots, one per morph target or per material set and property, and a slot lists
 * what its expressions contribute to it. Setting a value or the gaze weights stores the new state
 * first, then recomputes the affected slots in full from those lists, so expressions that share a
 * slot add up instead of overwriting each other. What is shown is the stored value after gaze,
 * binary rounding and the damping by overriding expressions. Slots and expressions refer to each
 * other by index.
 */
#include "platform/anim/expressions.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace velto {

namespace {

// Folds ASCII letters only, independent of the locale; other bytes must match exactly.
bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Looks the material up afresh on each call, so a renderer that has gone or a list that has shrunk
// gives null instead of a stale pointer.
Material* InstanceOf(const MaterialBinding::Slot& slot) {
  Renderer* r = slot.renderer.get();
  if (!r || slot.materialIndex < 0) return nullptr;
  const auto& mats = r->materials();
  return size_t(slot.materialIndex) < mats.size() ? mats[slot.materialIndex].get() : nullptr;
}

Vector4 operator+(Vector4 a, Vector4 b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vector4 operator*(Vector4 a, float s) { return {a.x * s, a.y * s, a.z * s, a.w * s}; }

float Saturate(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }

// A sum of many float binds, kept a finite float: past the largest float,
// any shown value but 0 drives the target to its limit either way.
float FloatWithin(double d) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Limited before the cast, because converting a double beyond float's range is undefined.
  return static_cast<float>(d > kMax ? kMax : (d < -kMax ? -kMax : d));
}

}  // namespace

// Presets outside these three groups, custom expressions included, give nullopt and are never
// damped by overrides.
std::optional<ProceduralGroup> ProceduralGroupOf(ExpressionPreset preset) {
  using P = ExpressionPreset;
  switch (preset) {
    case P::blink:
    case P::blink_l:
    case P::blink_r:
      return ProceduralGroup::kBlink;
    case P::lookup:
    case P::lookdown:
    case P::lookleft:
    case P::lookright:
      return ProceduralGroup::kLookAt;
    case P::a:
    case P::i:
    case P::u:
    case P::e:
    case P::o:
      return ProceduralGroup::kMouth;
    default:
      return std::nullopt;
  }
}

ExpressionKey ExpressionKey::ForPreset(ExpressionPreset preset) {
  return {preset, std::string(ExpressionPresetName(preset))};
}

ExpressionKey ExpressionKey::ForName(std::string_view name) {
  return {ExpressionPreset::unknown, std::string(name)};
}

void ExpressionController::AddExpression(ExpressionDefinition def) {
  // The position this expression takes at the push_back that ends the method. Slots store it
  // instead of a pointer because growth of the vector moves its elements, so nothing may be added
  // to expressions_ in between.
  const int index = static_cast<int>(expressions_.size());
  Expression e{std::move(def.name),    def.preset,   def.isBinary, 0, {}, {},
               std::move(def.aliases), def.overrides};
  if (auto g = ProceduralGroupOf(e.preset)) e.group = static_cast<int>(*g);
  for (size_t g = 0; g < kProceduralGroupCount; ++g) {
    // An expression never overrides its own group.
    if (int(g) == e.group) e.overrides[g] = ExpressionOverride::kNone;
    // Computed after the own group is cleared, so an expression that names only its own group does
    // not count as an overrider.
    e.overrides_any |= e.overrides[g] != ExpressionOverride::kNone;
  }

  // Binds of one expression to one target are one contribution: morph
  // weights and material offsets from the base add up over the binds, so a
  // file that repeats a bind costs a step no more than one target.
  std::unordered_map<int, size_t> morphAt;  // slot -> position in e.morphSlots
  // Runs parallel to e.morphSlots: weights[k] is the total for the slot at e.morphSlots[k].
  std::vector<double> weights;
  for (const MorphBinding& b : def.morphs) {
    SkinnedMeshRenderer* r = b.renderer.get();
    if (!r || b.morphIndex < 0 || size_t(b.morphIndex) >= r->morphCount()) continue;
    auto [it, added] = morphSlotOf_.try_emplace({r, b.morphIndex}, int(morphSlots_.size()));
    // A renderer gone since, whose address came back, gets a slot anew.
    if (!added && morphSlots_[size_t(it->second)].renderer.get() != r) {
      it->second = int(morphSlots_.size());
      added = true;
    }
    if (added) morphSlots_.push_back({r, b.morphIndex, {}});
    const int slot = it->second;
    const auto [at, first] = morphAt.try_emplace(slot, e.morphSlots.size());
    if (first) {
      e.morphSlots.push_back(slot);
      weights.push_back(0);
    }
    // Binds of 0.6 and 0.7 to one morph are kept as 1.3; the limit to [0, 1] comes in ApplyMorph,
    // after the expression values are multiplied in. A non-finite weight counts as 0.
    weights[at->second] += std::isfinite(b.weight) ? b.weight : 0.0f;
  }
  for (size_t k = 0; k < e.morphSlots.size(); ++k) {
    morphSlots_[size_t(e.morphSlots[k])].from.push_back({index, FloatWithin(weights[k]), {}});
  }

  std::unordered_map<int, size_t> materialAt;
  std::vector<std::array<double, 4>> offsets;
  for (MaterialBinding& b : def.materials) {
    std::vector<MaterialBinding::Slot> slots;
    for (const auto& s : b.slots)
      if (InstanceOf(s)) slots.push_back(s);
    if (slots.empty() || b.property.empty()) continue;
    // One material slot per (set of instances, property): overlapping sets
    // are rare enough to keep apart.
    std::vector<int>& withProperty = materialSlotsOf_[b.property];
    int slot = -1;
    for (int s : withProperty) {
      const MaterialSlot& m = materialSlots_[size_t(s)];
      // The comparison goes pairwise in order, so the same instances listed in another order get a
      // slot of their own.
      if (m.slots.size() == slots.size() &&
          std::equal(slots.begin(), slots.end(), m.slots.begin(), [](const auto& x, const auto& y) {
            return x.renderer == y.renderer && x.materialIndex == y.materialIndex;
          })) {
        slot = s;
      }
    }
    if (slot < 0) {
      withProperty.push_back(int(materialSlots_.size()));
      // The first instance supplies the base for the whole set. It is read from the live material
      // once, when the slot is made, and later expressions on this slot reuse it.
      Material* first = InstanceOf(slots.front());
      const bool isFloat = b.valueCount == 1 || first->floats().contains(b.property);
      Vector4 base =
          isFloat ? Vector4{first->GetFloat(b.property), 0, 0, 0} : first->GetColor(b.property);
      slot = static_cast<int>(materialSlots_.size());
      materialSlots_.push_back({std::move(slots), b.property, isFloat ? 1 : 4, base, {}});
    }
    const Vector4 base = materialSlots_[size_t(slot)].base;
    Vector4 t = b.target;
    // One non-finite component drops the whole target: with the base in its place the offset is
    // zero and the bind changes nothing.
    if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.z) || !std::isfinite(t.w)) {
      t = base;
    }
    const auto [at, first] = materialAt.try_emplace(slot, e.materialSlots.size());
    if (first) {
      e.materialSlots.push_back(slot);
      offsets.push_back({});
    }
    std::array<double, 4>& o = offsets[at->second];
    // Stored as a difference so that contributions can be added. With base 0.2 and target 0.8 the
    // offset is 0.6, and a shown value of 0.5 gives 0.2 + 0.3 = 0.5.
    o[0] += double(t.x) - base.x;
    o[1] += double(t.y) - base.y;
    o[2] += double(t.z) - base.z;
    o[3] += double(t.w) - base.w;
  }
  for (size_t k = 0; k < e.materialSlots.size(); ++k) {
    const std::array<double, 4>& o = offsets[k];
    const Vector4 offset{FloatWithin(o[0]), FloatWithin(o[1]), FloatWithin(o[2]),
                         FloatWithin(o[3])};
    materialSlots_[size_t(e.materialSlots[k])].from.push_back({index, 0, offset});
  }

  const int p = static_cast<int>(e.preset);
  // The first expression added for a preset keeps it; a later one with the same preset does not
  // replace it.
  if (e.preset != ExpressionPreset::unknown && p > 0 && p < kExpressionPresetCount &&
      byPreset_[p] < 0) {
    byPreset_[p] = index;
  }
  if (e.group >= 0) groupMembers_[size_t(e.group)].push_back(index);
  if (e.overrides_any) overriders_.push_back(index);
  expressions_.push_back(std::move(e));
}

// Goes from strict to loose: exact name, exact alias, preset name in any case, then expression
// name in any case. A match with a preset name ends the search even if no expression holds that
// preset, and the result is then -1.
int ExpressionController::FindName(std::string_view name) const {
  for (size_t i = 0; i < expressions_.size(); ++i)
    if (expressions_[i].name == name) return static_cast<int>(i);
  for (size_t i = 0; i < expressions_.size(); ++i) {
    for (const std::string& alias : expressions_[i].aliases)
      if (alias == name) return static_cast<int>(i);
  }
  for (ExpressionPreset p : AllExpressionPresets()) {
    if (p != ExpressionPreset::unknown && EqualsIgnoringCase(ExpressionPresetName(p), name)) {
      return byPreset_[static_cast<int>(p)];
    }
  }
  for (size_t i = 0; i < expressions_.size(); ++i)
    if (EqualsIgnoringCase(expressions_[i].name, name)) return static_cast<int>(i);
  return -1;
}

// A preset key ignores its name; only `unknown` keys search by name. The result -1 makes getters
// return 0 and Set do nothing.
int ExpressionController::Find(const ExpressionKey& key) const {
  const int p = static_cast<int>(key.preset);
  if (key.preset != ExpressionPreset::unknown) {
    return p > 0 && p < kExpressionPresetCount ? byPreset_[p] : -1;
  }
  return FindName(key.name);
}

// Gives the value as stored, without gaze, binary rounding or overrides; GetShownValue includes
// them.
float ExpressionController::GetValue(const ExpressionKey& key) const {
  const int i = Find(key);
  return i < 0 ? 0.0f : expressions_[i].value;
}

float ExpressionController::GetValue(std::string_view name) const {
  const int i = FindName(name);
  return i < 0 ? 0.0f : expressions_[i].value;
}

void ExpressionController::SetValue(const ExpressionKey& key, float value) {
  Set(Find(key), value);
}
void ExpressionController::SetValue(std::string_view name, float value) {
  Set(FindName(name), value);
}

// Clears stored values only. Gaze weights stay in force, so look presets go on showing them.
void ExpressionController::ResetValues() {
  for (size_t i = 0; i < expressions_.size(); ++i) Set(static_cast<int>(i), 0);
}

float ExpressionController::GetShownValue(const ExpressionKey& key) const {
  const int i = Find(key);
  return i < 0 ? 0.0f : Shown(expressions_[size_t(i)]);
}

// The value before overrides: binary rounding, and the gaze weights for
// the look presets while they are set.
float ExpressionController::Own(const Expression& e) const {
  // Gaze stands in for the stored value without changing it, so the stored value shows again once
  // the gaze is cleared.
  float v = e.value;
  if (gaze_) {
    using P = ExpressionPreset;
    switch (e.preset) {
      case P::lookleft:
        v = gaze_->lookLeft;
        break;
      case P::lookright:
        v = gaze_->lookRight;
        break;
      case P::lookup:
        v = gaze_->lookUp;
        break;
      case P::lookdown:
        v = gaze_->lookDown;
        break;
      default:
        break;
    }
  }
  if (!e.isBinary) return v;
  // Strictly above one half: 0.5 shows as 0, 0.51 as 1.
  return v > 0.5f ? 1.0f : 0.0f;
}

float ExpressionController::Factor(int group) const {
  float blend = 0;
  for (int i : overriders_) {
    const Expression& o = expressions_[size_t(i)];
    const ExpressionOverride mode = o.overrides[size_t(group)];
    if (mode == ExpressionOverride::kNone) continue;
    // Own, not Shown: Shown calls Factor, so two expressions overriding each other's groups would
    // recurse without end.
    const float w = Saturate(Own(o));
    if (w <= 0) continue;
    if (mode == ExpressionOverride::kBlock) return 0;
    blend += w;
  }
  return 1 - Saturate(blend);
}

float ExpressionController::Shown(const Expression& e) const {
  const float v = Own(e);
  if (e.group < 0 || overriders_.empty()) return v;
  const float f = Factor(e.group);
  if (f >= 1) return v;
  // A binary expression has no partial state, so any damping turns it off; others scale, 0.8 at a
  // factor of 0.2 showing 0.16.
  return e.isBinary ? 0.0f : v * f;
}

void ExpressionController::Apply(const Expression& e) const {
  for (int s : e.morphSlots) ApplyMorph(morphSlots_[s]);
  for (int s : e.materialSlots) ApplyMaterial(materialSlots_[s]);
}

void ExpressionController::ApplyGroup(int group) const {
  for (int m : groupMembers_[size_t(group)]) Apply(expressions_[size_t(m)]);
}

// The value is stored before anything is applied, because the slots read it back through Shown.
// Groups this expression overrides are applied again too, since their factor may have changed
// although their own values have not.
void ExpressionController::Set(int index, float value) {
  if (index < 0) return;
  Expression& e = expressions_[index];
  e.value = std::isfinite(value) ? value : 0.0f;
  Apply(e);
  if (!e.overrides_any) return;
  for (size_t g = 0; g < kProceduralGroupCount; ++g) {
    if (e.overrides[g] != ExpressionOverride::kNone) ApplyGroup(int(g));
  }
}

void ExpressionController::SetGazeWeights(const std::optional<GazeWeights>& weights) {
  std::optional<GazeWeights> w = weights;
  if (w) {
    for (float* f : {&w->lookLeft, &w->lookRight, &w->lookUp, &w->lookDown}) {
      // Cleaned before the comparison below: NaN never equals itself, so it would defeat the early
      // return on each call.
      if (!std::isfinite(*f)) *f = 0;
    }
  }
  if (w == gaze_) return;
  gaze_ = w;
  ApplyGroup(static_cast<int>(ProceduralGroup::kLookAt));
  // Look expressions may override other groups themselves.
  for (int m : groupMembers_[size_t(ProceduralGroup::kLookAt)]) {
    const Expression& e = expressions_[size_t(m)];
    if (!e.overrides_any) continue;
    for (size_t g = 0; g < kProceduralGroupCount; ++g) {
      if (e.overrides[g] != ExpressionOverride::kNone) ApplyGroup(int(g));
    }
  }
}

void ExpressionController::ApplyMorph(const MorphSlot& slot) const {
  SkinnedMeshRenderer* r = slot.renderer.get();
  if (!r || size_t(slot.morphIndex) >= r->morphCount()) return;
  // Morphs have no base; the sum starts at 0 and is limited only at the end, so a negative weight
  // can offset a positive one: 0.7 + 0.6 - 0.5 gives 0.8, not 0.5.
  float sum = 0;
  for (const Contribution& c : slot.from) sum += Shown(expressions_[c.expression]) * c.weight;
  if (!std::isfinite(sum)) sum = 0;
  r->SetMorphWeight(size_t(slot.morphIndex), sum < 0 ? 0 : (sum > 1 ? 1 : sum));
}

// Starts from the base, so with all contributors at 0 the original value comes back. Unlike morph
// weights the result is not limited to [0, 1]. An instance that no longer resolves is skipped and
// the others are still written.
void ExpressionController::ApplyMaterial(const MaterialSlot& slot) const {
  Vector4 v = slot.base;
  for (const Contribution& c : slot.from) v = v + c.offset * Shown(expressions_[c.expression]);
  for (const auto& s : slot.slots) {
    Material* m = InstanceOf(s);
    if (!m) continue;
    if (slot.valueCount == 1) {
      m->SetFloat(slot.property, v.x);
    } else {
      m->SetColor(slot.property, v);
    }
  }
}

}  // namespace velto
