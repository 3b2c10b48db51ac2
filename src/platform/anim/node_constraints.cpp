/*
 * Turns a list of constraint descriptions into a checked run list and plays it back. Build filters
 * the descriptions, stores what it derives from the rest pose, links each constraint to those
 * whose result it reads, and uses a search for strongly connected components both to order them
 * and to find circles. Evaluate walks the resulting list front to back, so a later constraint
 * reads the rotations the earlier ones have written. The order is fixed at Build: rearranging the
 * hierarchy or changing the rest pose takes another Build.
 */
#include "platform/anim/node_constraints.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/base/log.h"

namespace velto {

namespace {

constexpr size_t kNamesPerLine = 5;

// The shortest turn taking direction from onto direction to; identity when
// either is zero, a half turn across from when they are opposite.
Quaternion FromTo(Vector3 from, Vector3 to) {
  const Vector3 a = Normalize(from), b = Normalize(to);
  if (a == Vector3::Zero() || b == Vector3::Zero()) return Quaternion::Identity();
  const float d = Dot(a, b);
  // Here the cross product and 1 + d both approach 0, which leaves the general formula below
  // nothing to normalise. A half turn (w = 0) about an axis at right angles to a does the job;
  // Right replaces Up when a lies along Up.
  if (d < -0.999999f) {
    Vector3 p = Cross(a, Vector3::Up());
    if (p.SqrMagnitude() < 1e-8f) p = Cross(a, Vector3::Right());
    p = Normalize(p);
    return {p.x, p.y, p.z, 0};
  }
  const Vector3 c = Cross(a, b);
  // (a x b, 1 + a.b) is a multiple of the half-angle quaternion, so normalising suffices: for a
  // quarter turn d = 0 and |c| = 1, which gives w = 0.707, the cosine of 45 degrees.
  return Normalize(Quaternion{c.x, c.y, c.z, 1 + d});
}

std::string NameOf(const Transform* t) { return t ? "'" + t->gameObject()->name() + "'" : "none"; }

// The count is the full one while the list stops at kNamesPerLine: 7 skipped nodes give "(7)",
// five names and ", ...". An empty list adds no line, so BuildNotes stays empty when nothing was
// skipped.
void Note(const std::string& what, const std::vector<std::string>& names,
          std::vector<std::string>& kept) {
  if (names.empty()) return;
  std::string line = "Node constraints: " + what + " (" + std::to_string(names.size()) + "): ";
  for (size_t i = 0; i < names.size() && i < kNamesPerLine; ++i) line += (i ? ", " : "") + names[i];
  if (names.size() > kNamesPerLine) line += ", ...";
  Log::Info(line);
  kept.push_back(std::move(line));
}

// Strongly connected components of a graph given as adjacency lists, in
// the order Tarjan's algorithm closes them: each after every component it
// reaches. Without recursion, for graphs from files.
std::vector<std::vector<uint32_t>> Components(const std::vector<std::vector<uint32_t>>& edges) {
  const uint32_t n = static_cast<uint32_t>(edges.size());
  constexpr uint32_t kUnseen = UINT32_MAX;
  // index is the order of the first visit; low is the smallest index found so far among the
  // stacked nodes this one leads to.
  std::vector<uint32_t> index(n, kUnseen), low(n, 0);
  std::vector<bool> onStack(n, false);
  std::vector<uint32_t> stack;
  std::vector<std::pair<uint32_t, size_t>> calls;  // node, next edge
  std::vector<std::vector<uint32_t>> out;
  uint32_t next = 0;
  for (uint32_t root = 0; root < n; ++root) {
    if (index[root] != kUnseen) continue;
    calls.push_back({root, 0});
    index[root] = low[root] = next++;
    stack.push_back(root);
    onStack[root] = true;
    while (!calls.empty()) {
      // These are references into calls, and the push_back below may move its storage: neither v
      // nor e may be used after it, hence the continue.
      auto& [v, e] = calls.back();
      if (e < edges[v].size()) {
        const uint32_t w = edges[v][e++];
        if (index[w] == kUnseen) {
          index[w] = low[w] = next++;
          stack.push_back(w);
          onStack[w] = true;
          calls.push_back({w, 0});
        } else if (onStack[w]) {
          // A node already off the stack belongs to a closed component and cannot share a circle
          // with v, so it must not lower low[v].
          low[v] = std::min(low[v], index[w]);
        }
        continue;
      }
      // Copied first, because pop_back ends the life of the element v refers to.
      const uint32_t done = v;
      calls.pop_back();
      if (!calls.empty()) low[calls.back().first] = std::min(low[calls.back().first], low[done]);
      // done reaches nothing visited before it that is still stacked, so it and what lies above it
      // on the stack form one component. If 0 reads 1 and 1 reads nothing, 1 closes first and the
      // result is {1}, {0}: what is read precedes its reader.
      if (low[done] == index[done]) {
        std::vector<uint32_t> component;
        uint32_t w;
        do {
          w = stack.back();
          stack.pop_back();
          onStack[w] = false;
          component.push_back(w);
        } while (w != done);
        out.push_back(std::move(component));
      }
    }
  }
  return out;
}

}  // namespace

void NodeConstraints::Clear() { constraints_.clear(); }

void NodeConstraints::Build(const std::vector<NodeConstraintDesc>& desc,
                            const std::vector<const Transform*>& excluded,
                            const NodeConstraintLimits& limits) {
  Clear();
  buildNotes_.clear();
  std::unordered_set<const Transform*> protectedNodes;
  for (const Transform* t : excluded) {
    // The climb ends at the first node already in the set, since that node's ancestors went in
    // with it.
    for (; t && protectedNodes.insert(t).second; t = t->parent()) {
    }
  }

  std::vector<std::string> incomplete, selfSourced, badAxis, onHumanoid, twice, pastLimit, circle;
  std::vector<Constraint> kept;
  std::unordered_map<const Transform*, uint32_t> byDestination;
  // The first reason that applies decides which note a constraint lands in. Only kept constraints
  // enter byDestination, so a rejected one does not block a later one on the same node.
  for (const NodeConstraintDesc& d : desc) {
    const Transform* dst = d.destination.get();
    const Transform* src = d.source.get();
    if (!dst || !src) {
      incomplete.push_back(NameOf(dst));
    } else if (dst == src) {
      selfSourced.push_back(NameOf(dst));
    } else if (d.kind != NodeConstraintKind::kRotation &&
               (!IsFinite(d.axis) || Normalize(d.axis) == Vector3::Zero())) {
      badAxis.push_back(NameOf(dst));
    } else if (protectedNodes.count(dst)) {
      onHumanoid.push_back(NameOf(dst));
    } else if (byDestination.count(dst)) {
      // Constraints that turn out circular further down are already in kept and therefore use up
      // part of this limit.
      twice.push_back(NameOf(dst));
    } else if (kept.size() >= limits.maxConstraints) {
      pastLimit.push_back(NameOf(dst));
    } else {
      Constraint c;
      c.kind = d.kind;
      c.destination = d.destination;
      c.source = d.source;
      c.axis = Normalize(d.axis);
      c.weight = std::isfinite(d.weight) ? std::clamp(d.weight, 0.0f, 1.0f) : 1.0f;
      c.destinationRest = dst->localRotation();
      c.sourceRestInverse = Inverse(src->localRotation());
      c.sourceToDestination = Inverse(src->rotation()) * dst->rotation();
      const Quaternion& a = d.sourceAxes;
      // A non-finite or nearly zero quaternion cannot be normalised into a rotation; identity
      // means the source's own axes.
      c.sourceAxes = std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z) &&
                             std::isfinite(a.w) && Dot(a, a) > 1e-12f
                         ? Normalize(a)
                         : Quaternion::Identity();
      // The index in kept doubles as the constraint's node number in the graph below.
      byDestination.emplace(dst, static_cast<uint32_t>(kept.size()));
      kept.push_back(std::move(c));
    }
  }

  // Edges from each constraint to those it reads the result of.
  std::vector<std::vector<uint32_t>> reads(kept.size());
  // Every constrained node strictly above t affects its world pose, so each of them becomes an
  // edge, not just the nearest.
  auto readsAbove = [&](uint32_t i, const Transform* t) {
    for (const Transform* a = t->parent(); a; a = a->parent()) {
      if (auto it = byDestination.find(a); it != byDestination.end())
        reads[i].push_back(it->second);
    }
  };
  for (uint32_t i = 0; i < kept.size(); ++i) {
    const Constraint& c = kept[i];
    if (auto it = byDestination.find(c.source.get()); it != byDestination.end()) {
      reads[i].push_back(it->second);
    }
    if (c.kind == NodeConstraintKind::kAim) {
      readsAbove(i, c.source.get());
      readsAbove(i, c.destination.get());
    }
  }
  for (const std::vector<uint32_t>& component : Components(reads)) {
    const uint32_t only = component.front();
    // A single constraint is still a circle when it reads itself: an aim whose source hangs below
    // its own destination meets that destination among the source's ancestors.
    const bool circular = component.size() > 1 || std::find(reads[only].begin(), reads[only].end(),
                                                            only) != reads[only].end();
    if (!circular) {
      constraints_.push_back(std::move(kept[only]));
      continue;
    }
    std::vector<uint32_t> members = component;
    // Components come off the stack in search order; sorting restores the order of the description
    // for the log.
    std::sort(members.begin(), members.end());
    for (uint32_t m : members) circle.push_back(NameOf(kept[m].destination.get()));
  }

  Note("skipped without a destination or a source", incomplete, buildNotes_);
  Note("skipped whose source is their destination", selfSourced, buildNotes_);
  Note("skipped without an axis", badAxis, buildNotes_);
  Note("skipped on humanoid bones or above one", onHumanoid, buildNotes_);
  Note("skipped on a node already constrained (the first kept)", twice, buildNotes_);
  Note("skipped past the limit of " + std::to_string(limits.maxConstraints), pastLimit,
       buildNotes_);
  Note("refused for a circular dependency, the avatar runs without them", circle, buildNotes_);
}

// Targets start from the stored rest rotations, never from the destination's present rotation, so
// nothing accumulates from one step to the next.
void NodeConstraints::Evaluate() {
  for (const Constraint& c : constraints_) {
    Transform* dst = c.destination.get();
    const Transform* src = c.source.get();
    if (!dst || !src) continue;
    Quaternion target;
    switch (c.kind) {
      case NodeConstraintKind::kRotation:
        target = c.destinationRest * (Inverse(c.sourceAxes) *
                                      (c.sourceRestInverse * src->localRotation()) * c.sourceAxes);
        break;
      case NodeConstraintKind::kRoll: {
        const Quaternion turn = c.sourceRestInverse * src->localRotation();
        // Conjugating by the rest difference expresses the same physical turn in the destination's
        // axes instead of the source's.
        const Quaternion inDestination =
            Inverse(c.sourceToDestination) * turn * c.sourceToDestination;
        // A 30 degree turn about the axis leaves the axis in place, so swing is identity and all
        // 30 degrees stay; a turn purely across the axis equals its swing and leaves nothing.
        const Quaternion swing = FromTo(c.axis, inDestination * c.axis);
        target = c.destinationRest * (Inverse(swing) * inDestination);
        break;
      }
      case NodeConstraintKind::kAim: {
        const Transform* parent = dst->parent();
        const Quaternion up = parent ? parent->rotation() : Quaternion::Identity();
        const Vector3 from = (up * c.destinationRest) * c.axis;
        const Vector3 to = src->position() - dst->position();
        // FromTo gives a world-space turn; wrapping it in the parent's rotation makes it a local
        // one. With the source exactly on the destination, to is zero, FromTo returns identity and
        // the rest rotation results.
        target = Inverse(up) * FromTo(from, to) * up * c.destinationRest;
        break;
      }
    }
    dst->SetLocalRotation(c.weight >= 1 ? Normalize(target)
                                        : Slerp(c.destinationRest, target, c.weight));
  }
}

}  // namespace velto
