// What the avatar shows, written out for inspection: one JSON line per fixed
// step (bone rotations, IK targets, expression values) and a one-line
// summary for a person to read. For the demo and `velto replay --dump`; not
// on the hot path (both allocate).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace SDKVelto {

class MainController;

class MotionDump {
 public:
  // One line:
  //   {"step": N, "t": seconds, "bones": {"hips": [x, y, z], ...},
  //    "leftTarget": [x, y, z], "rightTarget": [x, y, z],
  //    "expressions": {"neutral": v, ...}}
  // bones: every bone the avatar maps, in HumanBone order, its local
  // rotation as Euler degrees in (-180, 180]; targets: the IK targets' world
  // positions (null before the rig is built); expressions: every preset by
  // its name. Without an avatar, bones and expressions are empty.
  // With springs, one more member before the expressions:
  //   "springs": {"HairBack0": [x, y, z], ...}
  // every spring joint's node by name, in the order the springs run, its
  // local rotation as Euler degrees (empty without springs).
  static void WriteStep(std::ostream& out, const MainController& c, int64_t step, double time,
                        bool springs = false);

  // "t=   2.00 head (  -1.2,  29.5,   0.3) L ( -0.20,  0.69,  0.09) R (...) joy 0.27 ..."
  // The head's local rotation in degrees, the IK targets' world positions and
  // the three largest expression values (above 0.01).
  static std::string Summary(const MainController& c, double time);
};

}  // namespace SDKVelto
