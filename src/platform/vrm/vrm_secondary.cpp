/*
 * Turns the JSON of a VRM avatar's spring bones and node constraints into the document's
 * colliders, collider groups, chains and constraints. Both spring readers add colliders before the
 * groups that index them and groups before the chains that index those, then drop unusable
 * colliders in a last pass. Node indices are checked against doc.nodes, which must therefore be
 * filled first. Problems with single items gather in a Faults and become warnings when it is
 * flushed, while an Error thrown during a spring reader discards all the springs.
 */
#include "platform/vrm/vrm_secondary.h"

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/error.h"
#include "platform/vrm/vrm_values.h"

namespace velto::vrm_detail {
namespace {

using tinygltf::Value;

// What a reader left out, gathered by kind so that each kind is one warning.
class Faults {
 public:
  explicit Faults(std::string extension) : extension_(std::move(extension)) {}
  // The kind is both the map's key and the warning's text, so two places share a warning only when
  // they pass exactly the same string.
  void Add(const std::string& kind, const std::string& where) { kinds_[kind].push_back(where); }
  void Flush(VrmDocument& doc) {
    // The map is sorted, so warnings come out in the alphabetical order of their kinds, not in
    // file order. Six places of one kind are written as the first three "and 3 more".
    for (const auto& [kind, where] : kinds_) {
      doc.warnings.push_back(extension_ + ": " + kind + " (" + FirstFew(where, ", ") + ")");
    }
    kinds_.clear();
  }

 private:
  std::string extension_;
  std::map<std::string, std::vector<std::string>> kinds_;
};

// A number; `fallback` when absent or not a number. Too large for a float
// is kept infinite: the simulation's clamping knows what to do with it.
float Number(const Value& v, const std::string& key, const std::string& path, float fallback,
             Faults& faults) {
  // An absent setting takes its default silently; only one that is present with the wrong type is
  // noted.
  if (!v.Has(key)) return fallback;
  const Value& e = Member(v, key);
  if (!e.IsNumber()) {
    faults.Add("settings that are not numbers, read as their defaults", path + "." + key);
    return fallback;
  }
  return float(e.GetNumberAsDouble());
}

// VRM 0.x writes vectors as {x, y, z}.
Vector3 XyzObject(const Value& v, const std::string& key, const std::string& path, Vector3 fallback,
                  Faults& faults) {
  if (!v.Has(key)) return fallback;
  const Value& e = Member(v, key);
  const std::string p = path + "." + key;
  if (!e.IsObject()) {
    faults.Add("vectors that are not {x, y, z}, read as their defaults", p);
    return fallback;
  }
  // Each component falls back on its own: with a fallback of {0, -1, 0}, an object holding only x
  // = 1 gives {1, -1, 0}.
  return {Number(e, "x", p, fallback.x, faults), Number(e, "y", p, fallback.y, faults),
          Number(e, "z", p, fallback.z, faults)};
}

// VRM 1.0 writes them as [x, y, z].
Vector3 Array3(const Value& v, const std::string& key, const std::string& path, Vector3 fallback,
               Faults& faults) {
  if (!v.Has(key)) return fallback;
  const Value& e = Member(v, key);
  const std::string p = path + "." + key;
  if (!e.IsArray() || e.ArrayLen() != 3) {
    faults.Add("vectors that are not 3 numbers, read as their defaults", p);
    return fallback;
  }
  float out[3];
  for (int k = 0; k < 3; ++k) {
    const Value& c = e.Get(k);
    // One bad component gives up the whole vector, unlike XyzObject, so the result never mixes the
    // file's numbers with the fallback's.
    if (!c.IsNumber()) {
      faults.Add("vectors that are not 3 numbers, read as their defaults", p);
      return fallback;
    }
    out[k] = float(c.GetNumberAsDouble());
  }
  return {out[0], out[1], out[2]};
}

// Subtracting from 0.0f instead of negating keeps a zero component at +0. Mirroring twice gives
// the vector back, which ReadVrm0Springs uses: it hands in its default gravity already mirrored,
// so the mirroring of the result restores it.
Vector3 MirrorZ(Vector3 v) { return {v.x, v.y, 0.0f - v.z}; }
Vector3 MirrorX(Vector3 v) { return {0.0f - v.x, v.y, v.z}; }

// An index into something of `count`; -1 when absent, not an index or out
// of range (the last two noted under `kind`).
int IndexIn(const Value& v, const std::string& key, const std::string& path, size_t count,
            const std::string& kind, Faults& faults) {
  if (!v.Has(key)) return -1;
  const Value& e = Member(v, key);
  // -2 stands for a value that is not a number: it fails the range test below and is noted, while
  // a written -1 means "none" and returns silently.
  const double d = e.IsNumber() ? e.GetNumberAsDouble() : -2;
  if (d == -1) return -1;
  // The negated form refuses NaN as well. The range is tested first, so the cast only meets values
  // below count; it then catches fractions, as 2.5 becomes 2 and no longer compares equal.
  if (!(d >= 0 && d < double(count)) || d != double(int64_t(d))) {
    faults.Add(kind, path + "." + key);
    return -1;
  }
  return int(d);
}

// The same test as IndexIn's for an entry of a list, except that a written -1 has no special
// meaning here: Indices notes it like any other bad entry.
int ItemIndex(const Value& e, size_t count) {
  const double d = e.IsNumber() ? e.GetNumberAsDouble() : -1;
  if (!(d >= 0 && d < double(count)) || d != double(int64_t(d))) return -1;
  return int(d);
}

// The member list of indices into something of `count`; what is out of
// range is left out, noted under `kind`.
std::vector<int> Indices(const Value& v, const std::string& key, const std::string& path,
                         size_t count, const char* kind, Faults& faults) {
  std::vector<int> out;
  const Value& list = ArrayOrEmpty(v, key, path);
  for (size_t k = 0; k < list.ArrayLen(); ++k) {
    const int i = ItemIndex(list.Get(int(k)), count);
    if (i < 0) {
      // The path carries the entry's position in the file; the returned list closes up over what
      // was left out, so its positions can differ.
      faults.Add(kind, path + Idx("." + key, k));
    } else {
      out.push_back(i);
    }
  }
  return out;
}

// Drops what `keep` marks -1 from a list of indices, renumbering the rest.
void Renumber(std::vector<int>& list, const std::vector<int>& keep) {
  size_t out = 0;
  for (int i : list) {
    // Compacts in place: the write position never passes the entry being read. With keep {0, -1,
    // 1}, the list {2, 1, 0} becomes {1, 0}. Every index in the list must lie within keep.
    if (keep[size_t(i)] >= 0) list[out++] = keep[size_t(i)];
  }
  list.resize(out);
}

// Reads under one extension, dropping it whole (one warning) when its
// shape is broken beyond an item.
template <typename Fn>
void Guarded(VrmDocument& doc, const std::string& what, Fn&& read) {
  try {
    read();
  } catch (const Error& e) {
    // The reader may have stopped halfway, with groups or chains still missing, so what it had
    // stored so far is cleared too. Exceptions other than Error pass through.
    doc.springs = {};
    doc.warnings.push_back(std::string(e.what()) + "; the avatar loads without its " + what);
  }
}

// Colliders that lost their node, then groups left empty, are dropped.
void DropUnusable(VrmSpringBones& s) {
  // Maps each collider's old index to its new one, -1 for a dropped one.
  std::vector<int> keep(s.colliders.size(), -1);
  std::vector<VrmSpringCollider> colliders;
  for (size_t i = 0; i < s.colliders.size(); ++i) {
    if (s.colliders[i].node < 0) continue;
    keep[i] = int(colliders.size());
    colliders.push_back(s.colliders[i]);
  }
  s.colliders = std::move(colliders);
  // Groups stay in place even when their list becomes empty, because chains refer to them by
  // index.
  for (VrmSpringColliderGroup& g : s.collider_groups) Renumber(g.colliders, keep);
}

constexpr const char* kBadNode = "references to a node that does not exist, left out";
constexpr const char* kBadCollider = "references to a collider that does not exist, left out";
constexpr const char* kBadGroup = "references to a collider group that does not exist, left out";
// The number in this text has to follow kMaxSpringJoints when that changes.
constexpr const char* kTooMany = "joints past 4096 for the avatar, left out";

}  // namespace

void ReadVrm0Springs(const Value& secondary, VrmDocument& doc) {
  Faults faults("VRM.secondaryAnimation");
  Guarded(doc, "spring bones", [&] {
    if (!secondary.IsObject()) Fail("VRM.secondaryAnimation: not an object");
    const std::string base = "VRM.secondaryAnimation";
    const size_t nodes = doc.nodes.size();
    VrmSpringBones& s = doc.springs;
    const Value& groups = ArrayOrEmpty(secondary, "colliderGroups", base);
    for (size_t g = 0; g < groups.ArrayLen(); ++g) {
      const std::string path = base + Idx(".colliderGroups", g);
      const Value& group = groups.Get(int(g));
      // The node serves all colliders of the group. When it is -1 they are still added, and
      // DropUnusable removes them at the end; the group itself keeps the index by which boneGroups
      // refer to it.
      const int node = IndexIn(group, "node", path, nodes, kBadNode, faults);
      VrmSpringColliderGroup out;
      const Value& list = ArrayOrEmpty(group, "colliders", path);
      for (size_t c = 0; c < list.ArrayLen(); ++c) {
        const std::string cp = path + Idx(".colliders", c);
        VrmSpringCollider collider;
        collider.node = node;
        // Written in a left-handed frame, which is the module's already.
        collider.offset = XyzObject(list.Get(int(c)), "offset", cp, {}, faults);
        collider.radius = Number(list.Get(int(c)), "radius", cp, 0, faults);
        // Taken before the push_back below, so it is the index the collider is about to get.
        out.colliders.push_back(int(s.colliders.size()));
        s.colliders.push_back(collider);
      }
      s.collider_groups.push_back(std::move(out));
    }

    // Counts over all bone groups, since the limit is for the whole avatar.
    size_t joints = 0;
    std::vector<int> stack;
    const Value& bone_groups = ArrayOrEmpty(secondary, "boneGroups", base);
    for (size_t g = 0; g < bone_groups.ArrayLen(); ++g) {
      const std::string path = base + Idx(".boneGroups", g);
      const Value& group = bone_groups.Get(int(g));
      if (!group.IsObject()) Fail(path + ": not an object");
      VrmSpringChain chain;
      chain.name = String(group, "comment");
      // VRM 0.x sets these once for each bone group; every joint below starts as a copy and
      // differs only in node and tail.
      VrmSpringJoint settings;
      // The key is spelled this way in VRM 0.x files; a corrected spelling would not find the
      // setting.
      settings.stiffness = Number(group, "stiffiness", path, settings.stiffness, faults);
      settings.drag_force = Number(group, "dragForce", path, settings.drag_force, faults);
      settings.gravity_power = Number(group, "gravityPower", path, settings.gravity_power, faults);
      // Read in glTF's frame, as other loaders read it.
      settings.gravity_dir =
          MirrorZ(XyzObject(group, "gravityDir", path, MirrorZ(settings.gravity_dir), faults));
      settings.hit_radius = Number(group, "hitRadius", path, settings.hit_radius, faults);
      chain.center = IndexIn(group, "center", path, nodes, kBadNode, faults);
      chain.collider_groups =
          Indices(group, "colliderGroups", path, s.collider_groups.size(), kBadGroup, faults);
      chain.roots = Indices(group, "bones", path, nodes, kBadNode, faults);
      // Each root is expanded on its own, so a node below two listed roots yields two joints, and
      // both count towards the limit.
      for (const int root : chain.roots) {
        // Depth first, children in file order, without recursion.
        stack.assign(1, root);
        while (!stack.empty()) {
          const int n = stack.back();
          stack.pop_back();
          // The break leaves only this root's walk. Each later root stops here at its first node
          // and is noted too, and the assign above discards what was left on the stack.
          if (joints == kMaxSpringJoints) {
            faults.Add(kTooMany, path + ".bones");
            break;
          }
          VrmSpringJoint joint = settings;
          joint.node = n;
          const std::vector<int>& children = doc.nodes[size_t(n)].children;
          joint.tail = children.empty() ? -1 : children.front();
          chain.joints.push_back(joint);
          ++joints;
          // Pushed in reverse so that the first child is popped next: children {5, 7} are pushed
          // as 7, 5 and visited as 5, then 7.
          for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
        }
      }
      s.chains.push_back(std::move(chain));
    }
    DropUnusable(s);
  });
  faults.Flush(doc);
}

void ReadVrm1Springs(const Value& spring, VrmDocument& doc) {
  Faults faults("VRMC_springBone");
  Guarded(doc, "spring bones", [&] {
    const std::string base = "extensions.VRMC_springBone";
    if (!spring.IsObject()) Fail(base + ": not an object");
    const size_t nodes = doc.nodes.size();
    VrmSpringBones& s = doc.springs;
    const Value& colliders = ArrayOrEmpty(spring, "colliders", base);
    for (size_t c = 0; c < colliders.ArrayLen(); ++c) {
      const std::string path = base + Idx(".colliders", c);
      const Value& e = colliders.Get(int(c));
      VrmSpringCollider collider;
      collider.node = IndexIn(e, "node", path, nodes, kBadNode, faults);
      // IndexIn is silent about an absent node, but a collider cannot do without one, so the
      // absence is noted here.
      if (!e.Has("node")) faults.Add(kBadNode, path + ".node");
      const Value& shape = ObjectOrEmpty(e, "shape", path);
      const std::string sp = path + ".shape";
      collider.capsule = shape.Has("capsule");
      if (!collider.capsule && !shape.Has("sphere")) {
        faults.Add("colliders with neither a sphere nor a capsule, left out", sp);
        // Marked for DropUnusable instead of skipped: the colliders must keep their file positions
        // until the groups below have been read.
        collider.node = -1;
      }
      const Value& body = ObjectOrEmpty(shape, collider.capsule ? "capsule" : "sphere", sp);
      const std::string bp = sp + (collider.capsule ? ".capsule" : ".sphere");
      collider.offset = MirrorX(Array3(body, "offset", bp, {}, faults));
      collider.tail = MirrorX(Array3(body, "tail", bp, {}, faults));
      collider.radius = Number(body, "radius", bp, 0, faults);
      s.colliders.push_back(collider);
    }
    const Value& groups = ArrayOrEmpty(spring, "colliderGroups", base);
    for (size_t g = 0; g < groups.ArrayLen(); ++g) {
      const std::string path = base + Idx(".colliderGroups", g);
      const Value& e = groups.Get(int(g));
      VrmSpringColliderGroup group;
      group.name = String(e, "name");
      // The file's indices can be checked against s.colliders directly, as it still has one entry
      // for each collider in the file.
      group.colliders = Indices(e, "colliders", path, s.colliders.size(), kBadCollider, faults);
      s.collider_groups.push_back(std::move(group));
    }
    size_t total = 0;
    const Value& springs = ArrayOrEmpty(spring, "springs", base);
    for (size_t k = 0; k < springs.ArrayLen(); ++k) {
      const std::string path = base + Idx(".springs", k);
      const Value& e = springs.Get(int(k));
      if (!e.IsObject()) Fail(path + ": not an object");
      VrmSpringChain chain;
      chain.name = String(e, "name");
      chain.center = IndexIn(e, "center", path, nodes, kBadNode, faults);
      chain.collider_groups =
          Indices(e, "colliderGroups", path, s.collider_groups.size(), kBadGroup, faults);
      // Each joint's tail is the next joint's node; the last is a tail only.
      const Value& joints = ArrayOrEmpty(e, "joints", path);
      for (size_t j = 0; j < joints.ArrayLen(); ++j) {
        const std::string jp = path + Idx(".joints", j);
        const Value& je = joints.Get(int(j));
        VrmSpringJoint joint;
        joint.node = IndexIn(je, "node", jp, nodes, kBadNode, faults);
        if (joint.node < 0) {
          if (!je.Has("node")) faults.Add(kBadNode, jp + ".node");
          // The chain closes over a skipped joint: with nodes A, a bad one and C, the tail of A
          // becomes C.
          continue;
        }
        joint.stiffness = Number(je, "stiffness", jp, joint.stiffness, faults);
        joint.drag_force = Number(je, "dragForce", jp, joint.drag_force, faults);
        joint.gravity_power = Number(je, "gravityPower", jp, joint.gravity_power, faults);
        joint.gravity_dir = MirrorX(Array3(je, "gravityDir", jp, {0, -1, 0}, faults));
        joint.hit_radius = Number(je, "hitRadius", jp, joint.hit_radius, faults);
        // Done before the limit is checked, so the last joint kept still points at the node where
        // the chain was cut.
        if (!chain.joints.empty()) chain.joints.back().tail = joint.node;
        if (total == kMaxSpringJoints) {
          faults.Add(kTooMany, jp);
          break;
        }
        chain.joints.push_back(joint);
        ++total;
      }
      // A spring of more than one node: its last node was only the tail of
      // the one before. A spring of one node keeps it, with a virtual tail.
      if (chain.joints.size() > 1 && chain.joints.back().tail < 0) {
        chain.joints.pop_back();
        --total;
      }
      s.chains.push_back(std::move(chain));
    }
    DropUnusable(s);
  });
  // Outside Guarded, so that faults noted before an Error are still reported, after the warning
  // about the extension as a whole.
  faults.Flush(doc);
}

namespace {

void ReadConstraint(const Value& ext, int node, VrmDocument& doc, Faults& faults) {
  const std::string path = Idx("nodes", size_t(node)) + ".extensions.VRMC_node_constraint";
  const Value& c = Member(ext, "constraint");
  VrmNodeConstraint out;
  out.node = node;
  const Value* body = nullptr;
  // The first kind found wins, in the order roll, aim, rotation, when a constraint carries
  // several.
  if (c.Has("roll")) {
    out.kind = VrmNodeConstraint::Kind::kRoll;
    body = &Member(c, "roll");
  } else if (c.Has("aim")) {
    out.kind = VrmNodeConstraint::Kind::kAim;
    body = &Member(c, "aim");
  } else if (c.Has("rotation")) {
    out.kind = VrmNodeConstraint::Kind::kRotation;
    body = &Member(c, "rotation");
  }
  if (body == nullptr || !body->IsObject()) {
    faults.Add("constraints with no roll, aim or rotation, left out", path);
    return;
  }
  const std::string bp = path + ".constraint." +
                         (out.kind == VrmNodeConstraint::Kind::kRoll  ? "roll"
                          : out.kind == VrmNodeConstraint::Kind::kAim ? "aim"
                                                                      : "rotation");
  out.source = IndexIn(*body, "source", bp, doc.nodes.size(), kBadNode, faults);
  if (out.source < 0 && !body->Has("source")) faults.Add(kBadNode, bp + ".source");
  out.weight = Number(*body, "weight", bp, 1, faults);
  // Axes are in the node's local space: glTF's x is mirrored like the rest.
  static const std::pair<const char*, Vector3> kRoll[] = {
      {"X", {-1, 0, 0}}, {"Y", {0, 1, 0}}, {"Z", {0, 0, 1}}};
  static const std::pair<const char*, Vector3> kAim[] = {
      {"PositiveX", {-1, 0, 0}}, {"NegativeX", {1, 0, 0}}, {"PositiveY", {0, 1, 0}},
      {"NegativeY", {0, -1, 0}}, {"PositiveZ", {0, 0, 1}}, {"NegativeZ", {0, 0, -1}}};
  // A rotation constraint has no axis to look up, so it passes at once; the other two must match a
  // name in their table exactly, case included.
  bool axis_ok = out.kind == VrmNodeConstraint::Kind::kRotation;
  if (!axis_ok) {
    const bool roll = out.kind == VrmNodeConstraint::Kind::kRoll;
    out.axis_name = String(*body, roll ? "rollAxis" : "aimAxis");
    const std::span<const std::pair<const char*, Vector3>> names =
        roll ? std::span<const std::pair<const char*, Vector3>>(kRoll)
             : std::span<const std::pair<const char*, Vector3>>(kAim);
    for (const auto& [name, axis] : names) {
      if (out.axis_name == name) {
        out.axis = axis;
        axis_ok = true;
      }
    }
    if (!axis_ok) faults.Add("constraints with an unknown axis, left out", bp);
  }
  // Checked only here, so a constraint with both a bad source and an unknown axis is noted for
  // each.
  if (axis_ok && out.source >= 0) doc.constraints.push_back(out);
}

}  // namespace

void ReadVrm1Constraints(const std::vector<tinygltf::Node>& nodes, VrmDocument& doc) {
  Faults faults("VRMC_node_constraint");
  // The position in this list is stored as the constraint's node, so it must have the same order
  // as doc.nodes.
  for (size_t i = 0; i < nodes.size(); ++i) {
    const auto it = nodes[i].extensions.find("VRMC_node_constraint");
    if (it != nodes[i].extensions.end()) ReadConstraint(it->second, int(i), doc, faults);
  }
  faults.Flush(doc);
}

}  // namespace velto::vrm_detail

namespace velto {

size_t VrmSpringBones::joint_count() const {
  size_t n = 0;
  // Counts joints, not distinct nodes: a node that is in two chains counts twice.
  for (const VrmSpringChain& c : chains) n += c.joints.size();
  return n;
}

}  // namespace velto
