// The rest-pose normalisation of VRM 1.0 avatars (vrm_document.h): the
// humanoid bones and their ancestors lose their rest rotations, the rest of
// the avatar stays where it is.
#include <algorithm>
#include <cmath>
#include <vector>

#include "math/matrix.h"
#include "platform/vrm/vrm_secondary.h"
#include "platform/vrm/vrm_values.h"

namespace velto::vrm_detail {
namespace {

Vector3 Times(Vector3 a, Vector3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
Vector3 Divide(Vector3 a, Vector3 b) { return {a.x / b.x, a.y / b.y, a.z / b.z}; }
// Only the vector part is tested, so w = 1 and w = -1 both count as no rotation. The comparison is
// exact: the smallest tilt counts as a rotation.
bool IsIdentity(Quaternion q) { return q.x == 0 && q.y == 0 && q.z == 0; }

}  // namespace

// Parents first, without recursion (a chain of nodes can be as long as the
// node list).
std::vector<Placement> WorldPlacements(const VrmDocument& doc) {
  const size_t n = doc.nodes.size();
  std::vector<Placement> world(n);
  std::vector<uint8_t> done(n, 0);
  std::vector<size_t> chain;
  for (size_t i = 0; i < n; ++i) {
    chain.clear();
    // The climb stops at the first ancestor already placed, so a node enters a chain once in the
    // whole run and the cost stays linear in the nodes.
    for (int k = int(i); k >= 0 && !done[size_t(k)]; k = doc.nodes[size_t(k)].parent) {
      chain.push_back(size_t(k));
    }
    // Walked backwards, the chain runs from the topmost node down, so world[parent] is filled
    // before a child reads it.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      const VrmNode& node = doc.nodes[*it];
      Placement w{node.translation, node.rotation, node.scale};
      if (node.parent >= 0) {
        const Placement& p = world[size_t(node.parent)];
        // With a parent at (1, 0, 0), scaled by 2 and not rotated, a child at (0, 3, 0) lands at
        // (1, 6, 0).
        w.t = p.t + p.r * Times(p.s, node.translation);
        w.r = Normalize(p.r * node.rotation);
        w.s = Times(p.s, node.scale);
      }
      world[*it] = w;
      done[*it] = 1;
    }
  }
  return world;
}

namespace {

bool Uniform(Vector3 s) {
  const float lo = std::fmin(s.x, std::fmin(s.y, s.z));
  const float hi = std::fmax(s.x, std::fmax(s.y, s.z));
  return hi <= lo * 1.0001f;
}

void Turn(std::vector<float>& v, size_t stride, const Matrix4x4& m) {
  for (size_t i = 0; i + 2 < v.size(); i += stride) {
    const Vector3 p = m.MultiplyVector({v[i], v[i + 1], v[i + 2]});
    v[i] = p.x;
    v[i + 1] = p.y;
    v[i + 2] = p.z;
  }
}

// Normals take the rotation alone; under a uniform scale S^-1 R S is R anyway. A stride of 4 steps
// over a tangent's w, which a rotation leaves as it is.
void TurnNormals(std::vector<float>& v, size_t stride, Quaternion r) {
  for (size_t i = 0; i + 2 < v.size(); i += stride) {
    const Vector3 p = r * Vector3(v[i], v[i + 1], v[i + 2]);
    v[i] = p.x;
    v[i + 1] = p.y;
    v[i + 2] = p.z;
  }
}

}  // namespace

void NormaliseRestPose(VrmDocument& doc) {
  const size_t n = doc.nodes.size();
  std::vector<uint8_t> on_path(n, 0);
  for (HumanBone b : AllHumanBones()) {
    for (int k = doc.humanoid.node(b); k >= 0 && !on_path[size_t(k)];
         k = doc.nodes[size_t(k)].parent) {
      on_path[size_t(k)] = 1;
    }
  }
  // Taken before any node changes: the deltas, the skins and the meshes below all need the old
  // rotations.
  const std::vector<Placement> world = WorldPlacements(doc);
  bool changes = false;
  bool warned = false;
  for (size_t i = 0; i < n; ++i) {
    if (!on_path[i]) continue;
    const Vector3 s = doc.nodes[i].scale;
    // Infinity is no positive scale either.
    if (!(s.x > 0 && s.y > 0 && s.z > 0) || !IsFinite(s)) {
      Fail(Idx("nodes", i) + " \"" + doc.nodes[i].name + "\": scale (" + std::to_string(s.x) +
           ", " + std::to_string(s.y) + ", " + std::to_string(s.z) +
           "): humanoid bones and the nodes above them need a positive scale");
    }
    if (!warned && !Uniform(world[i].s)) {
      doc.warnings.push_back(Idx("nodes", i) + " \"" + doc.nodes[i].name +
                             "\": a scale that is not uniform on the humanoid's bones; their "
                             "rest pose is approximated");
      warned = true;
    }
    // The world rotation decides, so a bone without a rotation of its own still counts when a node
    // above it is turned.
    changes |= !IsIdentity(world[i].r);
  }
  // A file already at rest without rotations is left exactly as it is.
  if (!changes) return;

  std::vector<Placement> rest = world;
  for (size_t i = 0; i < n; ++i) {
    if (on_path[i]) rest[i].r = Quaternion::Identity();
  }
  for (size_t i = 0; i < n; ++i) {
    VrmNode& node = doc.nodes[i];
    if (node.parent < 0) {
      node.translation = rest[i].t;
      node.rotation = rest[i].r;
      node.scale = rest[i].s;
      continue;
    }
    const Placement& p = rest[size_t(node.parent)];
    const Quaternion inv = Inverse(p.r);
    // This undoes the composition in WorldPlacements. A node off the path under a bone that lost a
    // 90 degree turn gets that turn into its own rotation, and so keeps its world placement.
    node.translation = Divide(inv * (rest[i].t - p.t), p.s);
    node.rotation = Normalize(inv * rest[i].r);
    node.scale = Divide(rest[i].s, p.s);
  }

  // What a node's old frame is in its new one: S^-1 R S, R the rotation it
  // lost and S its world scale.
  auto delta = [&](size_t i) {
    // A point p of the old frame lies at t + R S p in the world and must equal t + S q in the new
    // one, hence q = S^-1 R S p.
    const Vector3 s = world[i].s;
    return Matrix4x4::TRS({}, Quaternion::Identity(), Divide(Vector3::One(), s)) *
           Matrix4x4::TRS({}, world[i].r, Vector3::One()) *
           Matrix4x4::TRS({}, Quaternion::Identity(), s);
  };
  for (VrmSkin& skin : doc.skins) {
    for (size_t j = 0; j < skin.joints.size() && (j + 1) * 16 <= skin.inverse_bind_matrices.size();
         ++j) {
      const size_t k = size_t(skin.joints[j]);
      // A negative joint becomes a huge size_t in the cast, so k >= n skips it too.
      if (k >= n || !on_path[k] || IsIdentity(world[k].r)) continue;
      Matrix4x4 ibm;
      std::copy_n(&skin.inverse_bind_matrices[j * 16], 16, ibm.m.begin());
      // Multiplied from the left, the delta makes up for the joint's lost rotation: T S (S^-1 R S)
      // IBM is the old T R S IBM, so skinned vertices stay put at rest.
      const Matrix4x4 moved = delta(k) * ibm;
      std::copy_n(moved.m.begin(), 16, &skin.inverse_bind_matrices[j * 16]);
    }
  }

  for (size_t i = 0; i < n; ++i) {
    if (!on_path[i] || IsIdentity(world[i].r)) continue;
    const Matrix4x4 d = delta(i);
    TakeAlong(
        doc, int(i), [&](Vector3 p) { return d.MultiplyPoint(p); }, world[i].r);
  }

  // A mesh drawn at the node itself (no skin) turns with the node's frame.
  std::vector<int> users(doc.meshes.size(), 0);
  for (const VrmNode& node : doc.nodes) {
    if (node.mesh >= 0 && size_t(node.mesh) < doc.meshes.size()) ++users[size_t(node.mesh)];
  }
  for (size_t i = 0; i < n; ++i) {
    VrmNode& node = doc.nodes[i];
    if (!on_path[i] || node.skin >= 0 || node.mesh < 0 || IsIdentity(world[i].r)) continue;
    CheckIndex(node.mesh, doc.meshes.size(), Idx("nodes", i) + ".mesh", "meshes");
    // Nodes may share a mesh, and turning it in place would turn it for the others. With three
    // meshes and mesh 0 used twice, this node gets a copy as mesh 3 and users[0] drops to 1.
    if (users[size_t(node.mesh)] > 1) {
      --users[size_t(node.mesh)];
      doc.meshes.push_back(doc.meshes[size_t(node.mesh)]);
      node.mesh = int(doc.meshes.size() - 1);
      users.push_back(1);
    }
    const Matrix4x4 d = delta(i);
    const Quaternion r = world[i].r;
    for (VrmPrimitive& p : doc.meshes[size_t(node.mesh)].primitives) {
      Turn(p.positions, 3, d);
      TurnNormals(p.normals, 3, r);
      TurnNormals(p.tangents, 4, r);
      for (VrmMorphTarget& t : p.morph_targets) {
        Turn(t.position_deltas, 3, d);
        TurnNormals(t.normal_deltas, 3, r);
        TurnNormals(t.tangent_deltas, 3, r);
      }
    }
  }
}

}  // namespace velto::vrm_detail
