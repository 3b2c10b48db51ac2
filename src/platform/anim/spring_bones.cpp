/*
 * Makes chains of joints trail behind the movement of their avatar by simulating one point per
 * joint, the bone's tail, and turning the node toward it. Build checks the description, fills
 * arrays that share indices (joints_ with setup_, colliders_ with shapes_) and sorts the entries
 * so that parents come first. Reset puts the joints at rest and leaves placing the tails to the
 * next Step. Step reads centres, seats the tails if that is pending, reads colliders, then walks
 * the entries once, each taking its parent's fresh pose from the parent's entry. Tails of a chain
 * with a centre are stored in the centre's space.
 */
#include "platform/anim/spring_bones.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "platform/base/log.h"

namespace velto {

namespace {

// World length of the bone assumed for a joint that names no tail node.
constexpr float kVirtualTailLength = 0.07f;
constexpr float kMinLength = 1e-6f;
// Longer bones would square past float range in the step.
constexpr float kMaxBoneLength = 1e18f;
// Caps stiffness and gravity power, and the hit and collider radii as well.
constexpr float kMaxForce = 10000.0f;
// Leaving one collider can push a tail into another, so the list is walked again, at most this
// many times.
constexpr int kCollisionPasses = 4;
constexpr size_t kNamesPerLine = 5;

// An axis scaled to 0 has lost its coordinate; 0 is returned for it instead of an infinity that
// would spread through the step.
Vector3 DivideSafe(Vector3 a, Vector3 b) {
  return {b.x != 0 ? a.x / b.x : 0, b.y != 0 ? a.y / b.y : 0, b.z != 0 ? a.z / b.z : 0};
}

Vector3 AnyPerpendicular(Vector3 v) {
  Vector3 p = Cross(v, Vector3::Up());
  // Up yields almost nothing for a v along it, and Right is then well away from v. A zero v has no
  // perpendicular, so callers must pass a real direction.
  if (p.SqrMagnitude() < 1e-8f) p = Cross(v, Vector3::Right());
  return Normalize(p);
}

// q * v for unit q, inline: the step turns three vectors a joint.
inline Vector3 Rotate(Quaternion q, Vector3 v) {
  const Vector3 u{q.x, q.y, q.z};
  const Vector3 t = Cross(u, v) * 2.0f;
  return v + t * q.w + Cross(u, t);
}

// Kept out of line: the step's hot path should not carry it.
[[gnu::noinline]] Quaternion HalfTurnAcross(Vector3 a) {
  const Vector3 p = AnyPerpendicular(a);
  return {p.x, p.y, p.z, 0};
}

// The shortest turn taking unit a onto unit b; a half turn across a when b
// points back along it.
inline Quaternion TurnOnto(Vector3 a, Vector3 bn) {
  const float d = Dot(a, bn);
  if (d < -0.999999f) return HalfTurnAcross(a);
  // (a x b, 1 + a.b) has length sqrt(2 (1 + a.b)) for unit a and b.
  const float s = std::sqrt((1 + d) * 2);
  const Vector3 c = Cross(a, bn) * (1.0f / s);
  // The half angle's cosine is s / 2: for a and b at right angles s = 1.414, so w = 0.707. No
  // further normalising is needed as long as both inputs are unit.
  return {c.x, c.y, c.z, s * 0.5f};
}

// head + the direction of p from head at length; along fallback when p is
// on the head.
Vector3 AtLength(Vector3 head, Vector3 p, float length, Vector3 fallback) {
  const Vector3 d = p - head;
  const float d2 = d.SqrMagnitude();
  if (d2 > 1e-20f) return head + d * (length / std::sqrt(d2));
  return head + fallback * length;
}

// The point at length from head, nearest to tail, that is radius from
// centre: the tail slides over its reach until it touches the sphere. When
// the whole reach is inside, the point farthest from the centre.
Vector3 PushOut(Vector3 head, float length, Vector3 tail, Vector3 centre, float radius) {
  Vector3 w = centre - head;
  const float dist = w.Magnitude();
  if (dist < kMinLength) return tail;  // every direction is as deep
  w = w * (1.0f / dist);
  // Law of cosines for the angle at head between the directions to centre and to the new tail.
  // With length, dist and radius all 1 the cosine is 0.5: the tail goes 60 degrees off the
  // centre's direction, which is exactly 1 from the centre. length must not be 0.
  const float cosine = (length * length + dist * dist - radius * radius) / (2 * length * dist);
  // Reached when radius is at least length + dist, so that no point of the reach touches the
  // surface.
  if (cosine <= -1) return head - w * length;
  // The sphere is too small or too far from the reach to cross it, so there is nothing to slide
  // to.
  if (cosine >= 1) return tail;
  const Vector3 u = tail - head;
  // The part of the tail's direction across w keeps the tail on the side it came from; a tail on
  // the line through the centre has no side, and any perpendicular serves.
  Vector3 v = u - w * Dot(u, w);
  const float vl = v.Magnitude();
  v = vl > kMinLength * length ? v * (1.0f / vl) : AnyPerpendicular(w);
  // Rounding can take the value under the root slightly below 0, which would give NaN.
  const float sine = std::sqrt(std::max(0.0f, 1 - cosine * cosine));
  return head + (w * cosine + v * sine) * length;
}

// Strictly below: a node is not below itself, so a joint cannot be its own tail.
bool IsBelow(const Transform* node, const Transform* ancestor) {
  for (const Transform* t = node->parent(); t; t = t->parent()) {
    if (t == ancestor) return true;
  }
  return false;
}

// Computed in double because a value such as 1e30 squares to 1e60, past float range.
double Length(Vector3 scale, Vector3 p) {
  const double x = double(scale.x) * p.x, y = double(scale.y) * p.y, z = double(scale.z) * p.z;
  return std::sqrt(x * x + y * y + z * z);
}

// The bone's world length as its nodes' own values give it: what the world
// positions show, unless they lie too far out for float precision (a bone
// beside a 1e30 one) or the length is past float range. 0 for a bone that
// is really of zero length.
double IntendedLength(const Transform* node, const Transform* tail) {
  if (tail) {
    Vector3 p = tail->localPosition();
    // Carries the tail's position up through the nodes in between, ending in node's local space;
    // for a direct child the loop does not run. tail must be below node, or the climb would go on
    // to the root.
    for (const Transform* a = tail->parent(); a && a != node; a = a->parent()) {
      const Vector3 s = a->localScale();
      p = a->localPosition() + a->localRotation() * Vector3(s.x * p.x, s.y * p.y, s.z * p.z);
    }
    return Length(node->lossyScale(), p);
  }
  // The assumed bone continues the line from parent to node, so without a parent, or with the node
  // on its parent, there is no direction and 0 is returned. Build's use of node->parent() for such
  // joints relies on this.
  const Transform* parent = node->parent();
  if (!parent || Length(parent->lossyScale(), node->localPosition()) < kMinLength) return 0;
  return kVirtualTailLength;
}

std::string NameOf(const Transform* t) { return t ? "'" + t->gameObject()->name() + "'" : "none"; }

// What Build skipped or changed: one log line for each kind, naming the
// first few, also kept in `kept`.
class Notes {
 public:
  explicit Notes(std::vector<std::string>& kept) : kept_(kept) {}
  // kinds_ keeps the order in which kinds first appeared, while index_ finds a kind by its text.
  // count goes on rising after the names stop being stored.
  void Add(const std::string& kind, std::string what) {
    auto [it, fresh] = index_.try_emplace(kind, kinds_.size());
    if (fresh) kinds_.push_back({kind, 0, {}});
    Kind& k = kinds_[it->second];
    ++k.count;
    if (k.names.size() < kNamesPerLine) k.names.push_back(std::move(what));
  }
  // The lines are written only when the object goes out of scope, so kept_ must outlive it and is
  // incomplete until then.
  ~Notes() {
    for (const Kind& k : kinds_) {
      std::string line = "Spring bones: " + k.kind + " (" + std::to_string(k.count) + "): ";
      for (size_t i = 0; i < k.names.size(); ++i) line += (i ? ", " : "") + k.names[i];
      if (k.count > k.names.size()) line += ", ...";
      Log::Info(line);
      kept_.push_back(std::move(line));
    }
  }

 private:
  std::vector<std::string>& kept_;
  struct Kind {
    std::string kind;
    size_t count;
    std::vector<std::string> names;
  };
  std::vector<Kind> kinds_;
  std::map<std::string, size_t> index_;
};

// changed is only ever raised, so one flag can gather the result of several calls.
float Setting(float v, float fallback, float lo, float hi, bool& changed) {
  if (!std::isfinite(v)) {
    changed = true;
    return fallback;
  }
  const float c = std::clamp(v, lo, hi);
  changed = changed || c != v;
  return c;
}

SpringJointSettings Checked(const SpringJointSettings& s, bool& changed) {
  const SpringJointSettings d;
  SpringJointSettings r;
  r.stiffness = Setting(s.stiffness, d.stiffness, 0, kMaxForce, changed);
  r.dragForce = Setting(s.dragForce, d.dragForce, 0, 1, changed);
  r.gravityPower = Setting(s.gravityPower, d.gravityPower, 0, kMaxForce, changed);
  r.hitRadius = Setting(s.hitRadius, d.hitRadius, 0, kMaxForce, changed);
  if (IsFinite(s.gravityDir)) {
    // Bringing the direction to unit length does not count as a change, so it causes no note.
    r.gravityDir = Normalize(s.gravityDir);
  } else {
    changed = true;
    r.gravityDir = d.gravityDir;
  }
  return r;
}

}  // namespace

// Adds root and everything below it, parents before children, each joint aimed at its node's first
// child; a leaf gets no tail. A root with children A and B gives root (tail A), A with its
// subtree, then B. False means the limit stopped it with nodes left over; the joints already added
// stay in the chain. maxJoints counts this call's additions alone.
bool AppendJointTree(SpringChainDesc& chain, Transform* root, const SpringJointSettings& settings,
                     size_t maxJoints) {
  if (!root) return true;
  size_t added = 0;
  std::vector<Transform*> stack{root};
  while (!stack.empty()) {
    Transform* t = stack.back();
    stack.pop_back();
    if (added == maxJoints) return false;
    const std::vector<GameObject*>& children = t->gameObject()->children();
    chain.joints.push_back(
        {t, children.empty() ? nullptr : children.front()->transform(), settings});
    ++added;
    // Pushed in reverse so that the first child is popped first.
    for (auto it = children.rbegin(); it != children.rend(); ++it)
      stack.push_back((*it)->transform());
  }
  return true;
}

// ---- Chain ----

Vector3 SpringBones::Chain::ToWorld(Vector3 p) const {
  return position + rotation * Scale(scale, p);
}

// Undoes ToWorld, except along an axis the centre scales to 0, where the coordinate comes back as
// 0.
Vector3 SpringBones::Chain::ToCenter(Vector3 p) const {
  return DivideSafe(Inverse(rotation) * (p - position), scale);
}

// ---- set-up ----

void SpringBones::Clear() {
  // Undoing the springs' rotations comes first, while joints_ and entries_ still exist; a repeated
  // Build then captures the same rest pose instead of a swung one.
  for (const JointState& j : joints_) {
    if (Transform* t = entries_[j.entry].node.get()) t->SetLocalRotation(j.restLocal);
  }
  entries_.clear();
  joints_.clear();
  setup_.clear();
  chains_.clear();
  colliders_.clear();
  shapes_.clear();
  chainColliders_.clear();
  pairs_ = 0;
  seatPending_ = false;
}

void SpringBones::Build(const SpringBoneDesc& desc, const std::vector<const Transform*>& excluded,
                        const SpringBoneLimits& limits) {
  Clear();
  buildNotes_.clear();
  // Declared here so that its destructor adds the lines to buildNotes_ as Build returns.
  Notes notes(buildNotes_);

  // The springs never move what the excluded nodes hang from.
  std::unordered_set<const Transform*> protectedNodes;
  for (const Transform* t : excluded) {
    for (; t && protectedNodes.insert(t).second; t = t->parent()) {
    }
  }

  // Colliders; index of each in colliders_, or -1.
  std::vector<int32_t> colliderIndex(desc.colliders.size(), -1);
  for (size_t i = 0; i < desc.colliders.size(); ++i) {
    const SpringColliderDesc& c = desc.colliders[i];
    if (!c.node) {
      notes.Add("colliders without a node skipped", "collider " + std::to_string(i));
      continue;
    }
    Collider k;
    k.node = c.node;
    k.capsule = c.shape == SpringColliderShape::kCapsule;
    bool changed = false;
    k.radius = Setting(c.radius, 0, 0, kMaxForce, changed);
    k.offset = IsFinite(c.offset) ? c.offset : Vector3{};
    // A capsule whose tail is not finite collapses onto its offset and acts as a sphere.
    k.tail = IsFinite(c.tail) ? c.tail : k.offset;
    // The comparison with the input also detects values replaced for being non-finite, as NaN
    // differs from everything. A sphere's tail is ignored.
    if (changed || k.offset != c.offset || (k.capsule && k.tail != c.tail)) {
      notes.Add("collider settings clamped or defaulted", "collider " + std::to_string(i));
    }
    colliderIndex[i] = static_cast<int32_t>(colliders_.size());
    colliders_.push_back(std::move(k));
    // shapes_ grows in step with colliders_, as ReadColliders fills it by the same index.
    shapes_.emplace_back();
  }
  std::vector<std::vector<uint32_t>> groups(desc.colliderGroups.size());
  for (size_t g = 0; g < desc.colliderGroups.size(); ++g) {
    for (int c : desc.colliderGroups[g].colliders) {
      if (c < 0 || static_cast<size_t>(c) >= desc.colliders.size()) {
        notes.Add("collider indices out of range skipped",
                  "group " + std::to_string(g) + ": " + std::to_string(c));
      } else if (colliderIndex[static_cast<size_t>(c)] >= 0) {
        // Translates a description index into one in colliders_. A collider skipped above is
        // dropped without a second note.
        groups[g].push_back(static_cast<uint32_t>(colliderIndex[static_cast<size_t>(c)]));
      }
    }
  }

  // Joints.
  std::unordered_map<const Transform*, uint32_t> jointOf;
  std::vector<std::vector<uint32_t>> chainColliderSets(desc.chains.size());
  std::vector<size_t> chainJoints(desc.chains.size(), 0);
  std::vector<const Transform*> chainFirst(desc.chains.size(), nullptr);
  chains_.resize(desc.chains.size());
  for (size_t ci = 0; ci < desc.chains.size(); ++ci) {
    const SpringChainDesc& chain = desc.chains[ci];
    const std::string chainName = "'" + chain.name + "'";
    for (int g : chain.colliderGroups) {
      if (g < 0 || static_cast<size_t>(g) >= groups.size()) {
        notes.Add("collider group indices out of range skipped",
                  chainName + ": " + std::to_string(g));
        continue;
      }
      const std::vector<uint32_t>& group = groups[static_cast<size_t>(g)];
      chainColliderSets[ci].insert(chainColliderSets[ci].end(), group.begin(), group.end());
    }
    // A joint must pass every test before it enters jointOf, so a rejected listing leaves its node
    // free for a later one.
    for (const SpringJointDesc& jd : chain.joints) {
      Transform* node = jd.node.get();
      if (!node) {
        notes.Add("joints without a node skipped", chainName);
        continue;
      }
      if (protectedNodes.count(node)) {
        notes.Add("joints skipped on humanoid bones or above one", NameOf(node));
        continue;
      }
      if (jointOf.count(node)) {
        notes.Add("joints listed twice skipped (the first listing kept)", NameOf(node));
        continue;
      }
      const Transform* tailNode = jd.tail.get();
      if (tailNode && !IsBelow(tailNode, node)) {
        notes.Add("joints skipped whose tail is not below them", NameOf(node));
        continue;
      }
      const Vector3 head = node->position();
      // Tests the length before any world position is used, so a truly empty bone is told apart
      // from one that float precision merely flattens.
      const double intended = IntendedLength(node, tailNode);
      if (intended < kMinLength) {
        notes.Add("joints skipped with a bone of zero length", NameOf(node));
        continue;
      }
      Vector3 tailWorld;
      if (tailNode) {
        tailWorld = tailNode->position();
      } else {
        // Extends the line from the parent through the node; the parent exists because a node
        // without one had an intended length of 0.
        tailWorld = head + Normalize(head - node->parent()->position()) * kVirtualTailLength;
      }
      const Vector3 tailLocal = node->InverseTransformPoint(tailWorld);
      const float length = Distance(head, tailWorld), local = tailLocal.Magnitude();
      // Negated so that NaN is caught too.
      if (!std::isfinite(intended) || !(length >= kMinLength && length <= kMaxBoneLength) ||
          !(local >= kMinLength && local <= kMaxBoneLength)) {
        notes.Add("joints skipped with a bone too long or too far out for floats", NameOf(node));
        continue;
      }
      if (joints_.size() >= limits.maxJoints) {
        notes.Add("joints skipped past the limit of " + std::to_string(limits.maxJoints),
                  NameOf(node));
        continue;
      }
      bool changed = false;
      const SpringJointSettings settings = Checked(jd.settings, changed);
      if (changed) notes.Add("joint settings clamped or defaulted", NameOf(node));
      JointState j;
      j.chain = static_cast<uint32_t>(ci);
      j.restLocal = node->localRotation();
      j.boneAxis = Normalize(tailLocal);
      j.stiffness = settings.stiffness;
      // Share of the last step's movement that is carried on: a drag of 0.4 leaves 0.6.
      j.keep = 1 - settings.dragForce;
      j.hitRadius = settings.hitRadius;
      j.gravity = settings.gravityDir * settings.gravityPower;
      // Pushed together with the entry in joints_ below; Seat and Joint use one index for both.
      setup_.push_back({tailLocal, settings});
      jointOf.emplace(node, static_cast<uint32_t>(joints_.size()));
      if (!chainFirst[ci]) chainFirst[ci] = node;
      ++chainJoints[ci];
      Entry entry;
      entry.node = node;
      entry.joint = static_cast<int32_t>(joints_.size());
      entries_.push_back(std::move(entry));
      joints_.push_back(j);
    }
  }

  // Centres, colliders per chain, and the cap on collider tests.
  for (size_t ci = 0; ci < desc.chains.size(); ++ci) {
    Chain& chain = chains_[ci];
    if (const Transform* center = desc.chains[ci].center.get()) {
      bool moved = false;
      // A centre is refused if it, or a node above it, is a joint of any chain. The one exception
      // is the centre being this chain's own first kept joint, and even then its ancestors are
      // checked.
      for (const Transform* t = center; t && !moved; t = t->parent()) {
        moved = jointOf.count(t) && !(t == center && t == chainFirst[ci]);
      }
      if (moved) {
        notes.Add("centres the springs move ignored (world space)",
                  "'" + desc.chains[ci].name + "'");
      } else {
        chain.center = desc.chains[ci].center;
      }
    }
    std::vector<uint32_t>& set = chainColliderSets[ci];
    // A collider reached through two groups would otherwise be tested twice and counted twice
    // against the limit.
    std::sort(set.begin(), set.end());
    set.erase(std::unique(set.begin(), set.end()), set.end());
    const size_t pairs = set.size() * chainJoints[ci];
    // The limit costs a chain all its colliders or none. With a limit of 100 and 60 used, 5
    // colliders on 10 joints (50) are dropped, while a later chain with 2 on 10 (20) still fits.
    if (pairs > 0 && pairs_ + pairs > limits.maxColliderPairs) {
      notes.Add("chains without colliders past the limit of " +
                    std::to_string(limits.maxColliderPairs) + " collider tests a step",
                "'" + desc.chains[ci].name + "'");
      set.clear();
    }
    pairs_ += set.size() * chainJoints[ci];
    // Each chain's colliders are the half-open range from colliderBegin to colliderEnd in this
    // shared list.
    chain.colliderBegin = static_cast<uint32_t>(chainColliders_.size());
    chainColliders_.insert(chainColliders_.end(), set.begin(), set.end());
    chain.colliderEnd = static_cast<uint32_t>(chainColliders_.size());
  }

  // The nodes between a joint and the nearest joint above it carry the
  // upper joint's new pose down; a joint with none above reads its parent.
  std::unordered_map<const Transform*, int32_t> entryOf;
  for (size_t e = 0; e < entries_.size(); ++e) {
    entryOf.emplace(entries_[e].node.get(), static_cast<int32_t>(e));
  }
  std::unordered_set<const Transform*> noJointAbove;
  std::vector<Transform*> path;
  // Fixed beforehand because the loop appends entries that are not joints and need no climb of
  // their own.
  const size_t jointEntries = entries_.size();
  for (size_t e = 0; e < jointEntries; ++e) {
    path.clear();
    Transform* t = entries_[e].node->parent();
    // Stops at a known entry or at a node already found to have no joint above. For joint A, plain
    // node B below it and joint C below B, the climb from C collects B and stops at A, so B
    // becomes an entry.
    while (t && !entryOf.count(t) && !noJointAbove.count(t)) {
      path.push_back(t);
      t = t->parent();
    }
    if (t && entryOf.count(t)) {
      for (Transform* between : path) {
        entryOf.emplace(between, static_cast<int32_t>(entries_.size()));
        Entry entry;
        entry.node = between;
        entries_.push_back(std::move(entry));
      }
    } else {
      // Remembered so that other joints under the same nodes end their climb here.
      noJointAbove.insert(path.begin(), path.end());
    }
  }
  for (Entry& e : entries_) {
    if (Transform* parent = e.node->parent()) {
      if (auto it = entryOf.find(parent); it != entryOf.end()) e.parent = it->second;
    }
  }
  // Parents first: by depth below the topmost entry, listing order kept.
  std::vector<int32_t> depth(entries_.size(), -1);
  std::vector<int32_t> up;
  for (size_t e = 0; e < entries_.size(); ++e) {
    up.clear();
    int32_t at = static_cast<int32_t>(e);
    // Climbs to an entry of known depth or past the topmost one, then numbers the way back down.
    // If C below B below A is listed first, up holds C, B, A and they get 2, 1, 0.
    while (at >= 0 && depth[static_cast<size_t>(at)] < 0) {
      up.push_back(at);
      at = entries_[static_cast<size_t>(at)].parent;
    }
    int32_t d = at >= 0 ? depth[static_cast<size_t>(at)] : -1;
    for (auto it = up.rbegin(); it != up.rend(); ++it) depth[static_cast<size_t>(*it)] = ++d;
  }
  std::vector<uint32_t> order(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t a, uint32_t b) { return depth[a] < depth[b]; });
  // Maps an entry's old index to its sorted one; parent links and each joint's entry index are
  // rewritten with it, since both would otherwise point at the old places.
  std::vector<int32_t> position(entries_.size());
  for (size_t i = 0; i < order.size(); ++i) position[order[i]] = static_cast<int32_t>(i);
  std::vector<Entry> sorted;
  sorted.reserve(entries_.size());
  for (uint32_t old : order) {
    Entry e = entries_[old];
    if (e.parent >= 0) e.parent = position[static_cast<size_t>(e.parent)];
    if (e.joint >= 0)
      joints_[static_cast<size_t>(e.joint)].entry = static_cast<uint32_t>(sorted.size());
    sorted.push_back(std::move(e));
  }
  entries_ = std::move(sorted);
  Reset();
}

// ---- stepping ----

void SpringBones::Reset() {
  for (const JointState& j : joints_) {
    if (Transform* t = entries_[j.entry].node.get()) t->SetLocalRotation(j.restLocal);
  }
  // The tails wait for the next Step, so a move of the avatar between Reset and that Step does not
  // make the springs swing.
  seatPending_ = !joints_.empty();
}

void SpringBones::ReadCenters() {
  for (Chain& c : chains_) {
    const Transform* t = c.center.get();
    c.centered = t != nullptr;
    if (!t) continue;
    c.position = t->position();
    c.rotation = t->rotation();
    c.scale = t->lossyScale();
  }
}

void SpringBones::Seat() {
  for (size_t i = 0; i < joints_.size(); ++i) {
    JointState& j = joints_[i];
    const Transform* t = entries_[j.entry].node.get();
    if (!t) continue;
    const Vector3 tail = t->TransformPoint(setup_[i].tailLocal);
    // Measured in world units with the scale of this moment and then kept; a later change of scale
    // counts only after another Reset.
    j.boneLength = Distance(t->position(), tail);
    j.inverseLength = j.boneLength > 0 ? 1.0f / j.boneLength : 0.0f;
    const Chain& c = chains_[j.chain];
    // Equal points mean no movement to carry on, so the chain starts still. ToCenter needs the
    // centre's pose, which is why ReadCenters runs before Seat.
    j.currentTail = j.prevTail = c.centered ? c.ToCenter(tail) : tail;
  }
  seatPending_ = false;
}

void SpringBones::ReadColliders() {
  for (size_t i = 0; i < colliders_.size(); ++i) {
    const Collider& c = colliders_[i];
    Shape& s = shapes_[i];
    const Transform* t = c.node.get();
    if (!t) {
      const float far = std::numeric_limits<float>::infinity();
      s = {{far, far, far}, 0, {}, 0};
      continue;
    }
    s.a = t->TransformPoint(c.offset);
    s.ab = c.capsule ? t->TransformPoint(c.tail) - s.a : Vector3{};
    const float l2 = s.ab.SqrMagnitude();
    // 0 marks a sphere or a capsule too short to have a direction; Collide then always takes point
    // a as the nearest.
    s.invLength2 = l2 > 1e-20f ? 1.0f / l2 : 0.0f;
    if (s.invLength2 == 0) s.ab = {};
    const Vector3 scale = t->lossyScale();
    // A sphere cannot be stretched, so the largest axis scale counts, whatever its sign: scale (1,
    // 2, -3) triples the radius.
    s.radius = c.radius * std::max({std::fabs(scale.x), std::fabs(scale.y), std::fabs(scale.z)});
  }
}

// Colliders act one after another on the same point, each push keeping the tail at length from
// head. A pass without a push ends the search early; after the last pass an overlap may remain.
Vector3 SpringBones::Collide(uint32_t begin, uint32_t end, Vector3 head, float length,
                             float hitRadius, Vector3 next) const {
  for (int pass = 0; pass < kCollisionPasses; ++pass) {
    bool pushed = false;
    for (uint32_t k = begin; k < end; ++k) {
      const Shape& c = shapes_[chainColliders_[k]];
      // The nearest point of the segment (a sphere's is its centre).
      const float t = std::clamp(Dot(next - c.a, c.ab) * c.invLength2, 0.0f, 1.0f);
      const Vector3 centre = c.a + c.ab * t;
      const float r = c.radius + hitRadius;
      if ((next - centre).SqrMagnitude() >= r * r) continue;
      next = PushOut(head, length, next, centre, r);
      pushed = true;
    }
    if (!pushed) break;
  }
  return next;
}

void SpringBones::Step(float dt) {
  if (joints_.empty()) return;
  // Written as a negation so that NaN fails too. With dt at 0 stiffness and gravity add nothing,
  // but the carried movement still applies.
  if (!(dt >= 0) || !std::isfinite(dt)) dt = 0;
  // Centres and colliders are read before any joint is written, so every joint of the step sees
  // the same ones, and a collider on a node the springs move is taken where the last step left it.
  ReadCenters();
  if (seatPending_) Seat();
  ReadColliders();

  for (Entry& e : entries_) {
    Transform* t = e.node.get();
    if (!t) continue;
    Vector3 pp;
    Quaternion pr;
    Vector3 ps{1, 1, 1};
    // Parents come first in entries_, so the parent's pose is already this step's. Only an entry
    // with no parent entry asks the scene for its parent's.
    if (e.parent >= 0) {
      const Entry& p = entries_[static_cast<size_t>(e.parent)];
      pp = p.position;
      pr = p.rotation;
      ps = p.scale;
    } else if (const Transform* parent = t->parent()) {
      pp = parent->position();
      pr = parent->rotation();
      ps = parent->lossyScale();
    }
    e.position = pp + Rotate(pr, Scale(ps, t->localPosition()));
    e.scale = Scale(ps, t->localScale());
    // A node between joints is not turned by the springs; it just hands the pose down to the joint
    // below.
    if (e.joint < 0) {
      e.rotation = pr * t->localRotation();
      continue;
    }

    JointState& j = joints_[static_cast<size_t>(e.joint)];
    const Chain& c = chains_[j.chain];
    // Both points go through the centre's present pose, so movement of the centre itself carries
    // the tails along and does not count as swing.
    const Vector3 current = c.centered ? c.ToWorld(j.currentTail) : j.currentTail;
    const Vector3 previous = c.centered ? c.ToWorld(j.prevTail) : j.prevTail;
    const Quaternion rest = pr * j.restLocal;
    const Vector3 restDir = Rotate(rest, j.boneAxis);
    // The last movement times keep, plus pulls toward rest and along gravity: a tail that moved
    // 0.1 with keep 0.6 moves on by 0.06, and stiffness 1 at dt 0.02 adds 0.02 along the rest
    // direction.
    Vector3 next =
        current + (current - previous) * j.keep + restDir * (j.stiffness * dt) + j.gravity * dt;
    // The sum above changes the distance from the head; this restores it before the collision
    // test, which relies on it.
    next = AtLength(e.position, next, j.boneLength, restDir);
    // PushOut divides by the length, so a bone without one must stay out of it.
    if (c.colliderBegin != c.colliderEnd && j.boneLength > 0) {
      next = Collide(c.colliderBegin, c.colliderEnd, e.position, j.boneLength, j.hitRadius, next);
    }
    // Checked along with next, because dividing by a tiny centre scale can overflow even when the
    // world point is finite.
    const Vector3 stored = c.centered ? c.ToCenter(next) : next;
    if (IsFinite(next) && IsFinite(stored)) {
      j.prevTail = j.currentTail;
      j.currentTail = stored;
    } else {
      // A pose gone non-finite: start again at rest rather than carry it on.
      next = e.position + restDir * j.boneLength;
      j.prevTail = j.currentTail = c.centered ? c.ToCenter(next) : next;
      // If even the rest position is not finite, zeros are stored so that the next step starts
      // from usable numbers.
      if (!IsFinite(j.currentTail)) j.prevTail = j.currentTail = Vector3{};
    }
    // The tail in the rest frame; its length is the bone's unless the node
    // is scaled unevenly, which bends directions too.
    Vector3 to = Rotate(Inverse(rest), next - e.position);
    Quaternion turn = Quaternion::Identity();
    // Even scaling keeps directions, and the tail lies at boneLength, so the stored inverse makes
    // the vector unit without a square root. A bone of no length keeps the identity turn.
    if (e.scale.x == e.scale.y && e.scale.y == e.scale.z) {
      if (j.inverseLength > 0) turn = TurnOnto(j.boneAxis, to * j.inverseLength);
    } else {
      // Removing the node's own scale gives the direction in local space, where boneAxis is
      // measured; its length has changed, so it is normalised afresh.
      to = DivideSafe(to, e.scale);
      const float l2 = to.SqrMagnitude();
      if (l2 > 1e-20f) turn = TurnOnto(j.boneAxis, to * (1.0f / std::sqrt(l2)));
    }
    // Matches the local rotation written below under the parent's rotation pr, so entries further
    // down can use it without reading the transform.
    e.rotation = rest * turn;
    // Parents first: the first write marks the subtree below it stale and
    // the later ones find it so already, and the step reads none of it back.
    t->SetLocalRotation(j.restLocal * turn);
  }
}

SpringBones::JointView SpringBones::Joint(size_t i) const {
  const JointState& j = joints_.at(i);
  const Chain& c = chains_[j.chain];
  // Uses the centre's pose at the time of the call, which may differ from the one the last Step
  // read.
  auto world = [&](Vector3 p) {
    const Transform* center = c.center.get();
    return center ? center->TransformPoint(p) : p;
  };
  return {entries_[j.entry].node.get(),
          world(j.currentTail),
          world(j.prevTail),
          j.boneAxis,
          j.boneLength,
          j.restLocal,
          setup_[i].settings,
          j.chain};
}

}  // namespace velto
