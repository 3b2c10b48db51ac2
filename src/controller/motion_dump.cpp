/*
 * Turns the avatar's current state into text, either as a JSON record per step or as a short line
 * for a reader. Both forms start from the controller's scene model, follow it to the skeleton and
 * the expression values, and take the hand targets from the rig. They only read, and each link may
 * be absent, so a missing part becomes null, an empty object or a left-out section. Numbers are
 * formatted in small stack buffers and then appended.
 */
#include "controller/motion_dump.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "avatar/rig_animator.h"
#include "avatar/scene_model.h"
#include "controller/main_controller.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/anim/secondary_motion.h"

namespace SDKVelto {

namespace {

using velto::Vector3;

// Degrees in (-180, 180], easier to read than [0, 360).
// -0 reads as 0.
float Signed(float degrees) { return degrees > 180 ? degrees - 360 : (degrees == 0 ? 0 : degrees); }

// Brings each angle of ToEuler into the signed range separately: 350 becomes -10, while 180 stays
// 180.
Vector3 SignedEuler(velto::Quaternion q) {
  const Vector3 e = velto::ToEuler(q);
  return {Signed(e.x), Signed(e.y), Signed(e.z)};
}

void WriteVector(std::ostream& out, Vector3 v) {
  char buf[96];
  // Six significant digits keep a float to at most 12 characters, as in -1.23457e+38, so three of
  // them with brackets and separators need 42 of the 96 bytes.
  std::snprintf(buf, sizeof buf, "[%.6g, %.6g, %.6g]", static_cast<double>(v.x),
                static_cast<double>(v.y), static_cast<double>(v.z));
  out << buf;
}

void WriteTarget(std::ostream& out, const velto::Ref<velto::Transform>& t) {
  if (const velto::Transform* p = t.get()) {
    WriteVector(out, p->position());
  } else {
    out << "null";
  }
}

// Fixed widths keep the columns of successive summary lines aligned for ordinary scene
// coordinates.
std::string Position(const velto::Ref<velto::Transform>& t) {
  if (!t) return "(none)";
  const Vector3 p = t->position();
  char buf[64];
  std::snprintf(buf, sizeof buf, "(%6.2f,%6.2f,%6.2f)", static_cast<double>(p.x),
                static_cast<double>(p.y), static_cast<double>(p.z));
  return buf;
}

}  // namespace

void MotionDump::WriteStep(std::ostream& out, const MainController& c, int64_t step, double time,
                           bool springs) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", time);
  out << "{\"step\": " << step << ", \"t\": " << buf << ", \"bones\": {";
  const SceneModel* model = c.model.get();
  // The skeleton is asked for only when an avatar is present; otherwise anim is null and the bones
  // object stays empty.
  const velto::HumanoidSkeleton* anim = model && model->VrmModel() ? model->Animator() : nullptr;
  // Tells whether a comma is due. It is cleared only after an entry is written, so skipped bones
  // leave no stray separator, and it is set again for each later object.
  bool first = true;
  if (anim) {
    for (velto::HumanBone bone : velto::AllHumanBones()) {
      const velto::Transform* t = anim->GetBoneTransform(bone);
      if (!t) continue;
      out << (first ? "" : ", ") << '"' << velto::HumanBoneName(bone) << "\": ";
      WriteVector(out, SignedEuler(t->localRotation()));
      first = false;
    }
  }
  out << "}, \"leftTarget\": ";
  // The rig comes from the controller, not from the scene model, so the targets are tested on
  // their own.
  const RigAnimator* rig = c.rigger.get();
  if (rig) {
    WriteTarget(out, rig->leftHandTarget);
    out << ", \"rightTarget\": ";
    WriteTarget(out, rig->rightHandTarget);
  } else {
    out << "null, \"rightTarget\": null";
  }
  if (springs) {
    out << ", \"springs\": {";
    const velto::GameObject* avatar = model ? model->VrmModel() : nullptr;
    const auto* motion = avatar ? avatar->GetComponent<velto::SecondaryMotion>() : nullptr;
    first = true;
    // A missing avatar or spring component ends the loop at once and leaves an empty object, so
    // the key is present whenever springs were asked for.
    for (size_t j = 0; motion && j < motion->springBones().JointCount(); ++j) {
      const velto::Transform* t = motion->springBones().Joint(j).node;
      if (!t) continue;
      out << (first ? "" : ", ") << '"' << t->gameObject()->name() << "\": ";
      WriteVector(out, SignedEuler(t->localRotation()));
      first = false;
    }
    out << "}";
  }
  out << ", \"expressions\": {";
  const velto::ExpressionController* proxy = model ? model->BlendShapeProxy() : nullptr;
  if (proxy) {
    first = true;
    for (const auto& [preset, key] : model->BlendShapes()) {
      if (preset == velto::ExpressionPreset::unknown) continue;
      std::snprintf(buf, sizeof buf, "%.6g", static_cast<double>(proxy->GetValue(key)));
      out << (first ? "" : ", ") << '"' << velto::ExpressionPresetName(preset) << "\": " << buf;
      first = false;
    }
  }
  // Closes the expressions and the record; the newline keeps one record per line.
  out << "}}\n";
}

std::string MotionDump::Summary(const MainController& c, double time) {
  char buf[160];
  const SceneModel* model = c.model.get();
  const velto::HumanoidSkeleton* anim = model && model->VrmModel() ? model->Animator() : nullptr;
  const velto::Transform* head = anim ? anim->GetBoneTransform(velto::HumanBone::head) : nullptr;
  // Also covers an avatar whose skeleton maps no head. Past this point model cannot be null, which
  // is why the expression part below uses it without a test.
  if (!head) {
    std::snprintf(buf, sizeof buf, "t=%7.2f no avatar", time);
    return buf;
  }
  const Vector3 e = SignedEuler(head->localRotation());
  std::snprintf(buf, sizeof buf, "t=%7.2f head (%6.1f,%6.1f,%6.1f)", time, static_cast<double>(e.x),
                static_cast<double>(e.y), static_cast<double>(e.z));
  std::string line = buf;
  if (const RigAnimator* rig = c.rigger.get()) {
    line += " L " + Position(rig->leftHandTarget) + " R " + Position(rig->rightHandTarget);
  }
  if (const velto::ExpressionController* proxy = model->BlendShapeProxy()) {
    std::array<std::pair<float, velto::ExpressionPreset>, velto::kExpressionPresetCount> values{};
    // Counts the filled slots, as unknown presets are skipped; the sort and the output must stay
    // within the first n.
    size_t n = 0;
    for (const auto& [preset, key] : model->BlendShapes()) {
      if (preset == velto::ExpressionPreset::unknown) continue;
      values[n++] = {proxy->GetValue(key), preset};
    }
    // Largest value first, so the loop below can stop at the first one that is too small: with
    // 0.60, 0.27 and 0.005, only the first two are printed.
    std::sort(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(n),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < std::min<size_t>(n, 3); ++i) {
      if (!(values[i].first > 0.01f)) break;
      std::snprintf(buf, sizeof buf, " %s %.2f",
                    std::string(velto::ExpressionPresetName(values[i].second)).c_str(),
                    static_cast<double>(values[i].first));
      line += buf;
    }
  }
  return line;
}

}  // namespace SDKVelto
