// Spring bones: hair, ears, tails, skirts and ribbons that swing behind the
// body they hang from.
//
// SpringBoneDesc is the plain description a loader fills (VRM 0.x and 1.0
// both map onto it); SpringBones is built from it once and then stepped.
//
// Frame: everything here is in velto's frame (left-handed, +y up), the frame
// the scene's transforms are in. Offsets and tails of colliders are in their
// node's local space; gravity directions are in world space. A loader
// converts what a file gives in glTF's frame before it fills the description.
//
// Joints. A joint pairs the node the springs turn with its tail: a node
// below it, or none for a virtual tail 0.07 m beyond the node along the
// direction from its parent to it (measured at Build, then kept in the
// node's local space). At Build each joint takes its rest local rotation and
// bone axis (the unit direction to the tail in the node's local space); each
// reset measures the bone length (in world units) and puts the tail at rest.
//
// One Step(dt), for every joint, ancestors before descendants (across chains
// too), with the joint's head where its parent's new pose puts it:
//   next = current + (current - previous) * (1 - dragForce)     inertia
//        + dt * stiffness * (parent's rotation * rest local rotation * bone axis)
//        + dt * gravityPower * gravityDir                       world space
//   next = head + normalize(next - head) * bone length
// then, for each collider of its chain (sphere, or capsule: a segment with a
// radius) that next is inside of (closer than the collider's radius plus the
// joint's hit radius), next moves to the nearest point at bone length from
// the head that touches the collider; the colliders are gone through again
// (at most four times) while one pushed. Last, the node turns: rest local
// rotation * the shortest turn from the bone axis to next in the rest frame.
// The inertia term is not scaled by the step: motion depends on the step
// length, which is the runtime's fixed step.
//
// Centre space: a chain with a centre node keeps its tails in that node's
// local space, so the centre's own motion carries no inertia; gravity and
// colliders act in world space all the same.
//
// What a step reads and writes: the parents of the chains' roots and the
// collider nodes are read from the scene as they stand when the step begins
// (a collider on a node the springs move sees the previous step's pose);
// the joints' local rotations are written as they are worked out, the step
// carrying their world poses down itself. Nothing else is touched, and Step
// allocates nothing: all scratch is sized by Build.
//
// Threads: the loop thread, like the scene.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "math/quaternion.h"
#include "math/vector.h"
#include "platform/scene/scene.h"

namespace velto {

// A joint's settings, with the VRM 1.0 defaults. Build clamps each into its
// range and gives a non-finite one its default.
struct SpringJointSettings {
  float stiffness = 1.0f;        // >= 0 (at most 10000): pull back to rest, per second
  float dragForce = 0.5f;        // [0, 1]: share of the velocity lost each step
  float gravityPower = 0.0f;     // >= 0 (at most 10000): metres per second
  Vector3 gravityDir{0, -1, 0};  // world space; normalised, none when zero
  float hitRadius = 0.0f;        // >= 0, metres: the tail's radius against colliders
};

struct SpringJointDesc {
  Ref<Transform> node;
  Ref<Transform> tail;  // a node below node; empty: a virtual tail
  SpringJointSettings settings;
};

struct SpringChainDesc {
  std::string name;
  // Joints in any order; Build steps them ancestors first.
  std::vector<SpringJointDesc> joints;
  // Indices into SpringBoneDesc::colliderGroups.
  std::vector<int> colliderGroups;
  // The centre node; empty: world space.
  Ref<Transform> center;
};

enum class SpringColliderShape : uint8_t { kSphere, kCapsule };

struct SpringColliderDesc {
  Ref<Transform> node;
  SpringColliderShape shape = SpringColliderShape::kSphere;
  Vector3 offset;  // node's local space: the sphere's centre, the capsule's start
  Vector3 tail;    // node's local space: the capsule's end
  float radius = 0;
};

struct SpringColliderGroupDesc {
  std::string name;
  std::vector<int> colliders;  // indices into SpringBoneDesc::colliders
};

struct SpringBoneDesc {
  std::vector<SpringColliderDesc> colliders;
  std::vector<SpringColliderGroupDesc> colliderGroups;
  std::vector<SpringChainDesc> chains;
  bool empty() const { return chains.empty(); }
};

// Caps Build holds a description to; what passes them is skipped with one
// log line.
struct SpringBoneLimits {
  size_t maxJoints = 4096;
  // Joint-collider tests of one step, all chains together: a chain that
  // would pass it collides with nothing.
  size_t maxColliderPairs = size_t{1} << 17;
};

// The VRM 0.x reading of a bone group's root: root and every node below it
// become joints of chain, in depth-first order, each with settings; a
// node's tail is its first child, a node without a child gets a virtual
// tail. Adds at most maxJoints (a hierarchy of any depth is walked without
// recursion); returns false when it stopped there.
bool AppendJointTree(SpringChainDesc& chain, Transform* root, const SpringJointSettings& settings,
                     size_t maxJoints);

class SpringBones {
 public:
  // Sets up from desc against the scene's current pose, which becomes the
  // rest pose; a second Build first puts the joints of the first back at rest.
  // A joint is skipped, with one log line for each kind of reason, when its
  // node is empty, is in excluded or above a node in excluded (the springs
  // never move a node that moves one of those), is already a joint (the
  // first listing wins), when its tail is not below it or is where the node
  // is (or, for a virtual tail, the node and its parent are), and past
  // limits.maxJoints. A collider group or collider index out of range, a
  // collider without a node and a centre that the springs move (a joint's
  // node or below one, except the chain's first joint's own node) are
  // skipped likewise; the chain goes on without them (in world space for
  // the centre). Settings out of range are clamped, non-finite ones
  // defaulted, one line for all. Ends with a Reset.
  void Build(const SpringBoneDesc& desc, const std::vector<const Transform*>& excluded = {},
             const SpringBoneLimits& limits = {});
  void Clear();

  // Turns every joint back to its rest local rotation now; the next Step
  // first puts every tail at rest (velocity zero) from the pose it finds,
  // then steps. For a placement that jumps: no chain whips behind it.
  void Reset();

  // One step of dt seconds (a non-finite or negative dt counts as 0).
  void Step(float dt);

  size_t JointCount() const { return joints_.size(); }
  size_t ColliderCount() const { return colliders_.size(); }
  // Joint-collider tests one step makes.
  size_t ColliderPairs() const { return pairs_; }
  // The lines the last Build logged, what it skipped or changed; empty when
  // it took the description as it stood.
  const std::vector<std::string>& BuildNotes() const { return buildNotes_; }

  struct JointView {
    Transform* node;       // nullptr once destroyed
    Vector3 tail;          // world space, where the last step left it
    Vector3 previousTail;  // world space
    Vector3 boneAxis;      // unit, the node's local space
    float boneLength;      // world units
    Quaternion restLocalRotation;
    SpringJointSettings settings;  // as used
    size_t chain;                  // index into the description's chains
  };
  JointView Joint(size_t i) const;

 private:
  // A joint's node, or a node between two joints' nodes, whose new pose
  // the step carries down to the joints below it.
  struct Entry {
    Ref<Transform> node;
    int32_t parent = -1;  // entry of the node's parent; -1: read from the scene
    int32_t joint = -1;   // index into joints_; -1: a node between joints
    // This step's world pose.
    Vector3 position;
    Quaternion rotation;
    Vector3 scale;
  };
  // What a step reads and writes of a joint, kept small.
  struct JointState {
    uint32_t entry = 0;
    uint32_t chain = 0;
    Quaternion restLocal;
    Vector3 boneAxis;  // unit, node's local space
    float boneLength = 0, inverseLength = 0;
    Vector3 prevTail, currentTail;                 // centre space
    float stiffness = 0, keep = 0, hitRadius = 0;  // keep: 1 - dragForce
    Vector3 gravity;                               // gravityDir * gravityPower
  };
  // What only set-up, resets and views read.
  struct JointSetup {
    Vector3 tailLocal;  // the rest tail, node's local space
    SpringJointSettings settings;
  };
  struct Chain {
    Ref<Transform> center;
    uint32_t colliderBegin = 0, colliderEnd = 0;  // range of chainColliders_
    // This step's centre pose.
    bool centered = false;
    Vector3 position;
    Quaternion rotation;
    Vector3 scale{1, 1, 1};
    Vector3 ToWorld(Vector3 p) const;
    Vector3 ToCenter(Vector3 p) const;
  };
  struct Collider {
    Ref<Transform> node;
    bool capsule = false;
    Vector3 offset, tail;
    float radius = 0;
  };
  // A collider's world shape this step: the segment from a to a + ab (ab
  // zero for a sphere) with a radius. Far away when its node is gone.
  struct Shape {
    Vector3 a;
    float radius = 0;
    Vector3 ab;
    float invLength2 = 0;  // 1 / |ab|^2, 0 for a sphere
  };

  void Seat();
  void ReadCenters();
  void ReadColliders();
  Vector3 Collide(uint32_t begin, uint32_t end, Vector3 head, float length, float hitRadius,
                  Vector3 next) const;

  std::vector<Entry> entries_;  // parents before children
  std::vector<JointState> joints_;
  std::vector<JointSetup> setup_;  // one per joint
  std::vector<Chain> chains_;
  std::vector<Collider> colliders_;
  std::vector<Shape> shapes_;  // one per collider
  std::vector<uint32_t> chainColliders_;
  size_t pairs_ = 0;
  bool seatPending_ = false;
  std::vector<std::string> buildNotes_;
};

}  // namespace velto
