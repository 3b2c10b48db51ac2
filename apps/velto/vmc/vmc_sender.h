// The avatar's motion out to other avatar apps, in the VMC protocol: OSC
// messages in bundles over UDP, one frame of them at a time, to a receiver
// that draws an avatar of its own (usually at port 39539).
//
// A frame, in this order: /VMC/Ext/OK (int 1 while an avatar is loaded, else
// 0), /VMC/Ext/T (float engine seconds: the frame's, or headless the step's
// own); while an avatar is loaded also /VMC/Ext/Root/Pos ("root", world
// position x y z, rotation x y z w of the avatar's root, less the lift that
// puts its head level with the camera: feet on the floor),
// /VMC/Ext/Bone/Pos for every humanoid bone the avatar maps (PascalCase
// name, local position, local rotation), /VMC/Ext/Blend/Val for every
// expression (presets by the avatar's version's names: VRM 0.x's in
// PascalCase, VRM 1.0's keys as they are; custom ones by their names; the
// value in [0, 1]) and /VMC/Ext/Blend/Apply. Positions in metres,
// left-handed with y up: the protocol's frame is velto's, nothing is
// converted.
//
// The messages of a frame are packed in order into bundles of at most
// kMaxBundleBytes, so that none is split into IP fragments on a usual
// network. Sends never block: what the system cannot take at once is
// dropped. A send refused (ICMP port unreachable: nothing listens there) or
// failing otherwise is told once per kind of failure in the log, and the
// sender rests for kRestSeconds of engine time before it tries again, so a
// receiver that is not there costs next to nothing and one that starts late
// is reached within that time.
//
// The class needs liblo; OpenVmcOutput is what the program's loops use, and
// in a build without liblo it says so.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "net_address.h"
#include "platform/anim/expression_preset.h"
#include "platform/anim/human_bone.h"
#include "replay.h"

namespace SDKVelto {
class MainController;
}

namespace velto::cli {

struct VmcStats {
  uint64_t frames = 0;           // frames whose bundles were all handed to the system
  uint64_t bundles = 0;          // bundles handed to the system
  uint64_t failed = 0;           // sends that failed, each ending its frame
  uint64_t rested = 0;           // frames not sent while resting after a failure
  uint64_t skippedMessages = 0;  // messages larger than a bundle may be (a huge name)
};

class VmcSender {
 public:
  static constexpr size_t kMaxBundleBytes = 1400;
  static constexpr double kRestSeconds = 1.0;

  // address: HOST:PORT (net_address.h; "39539" alone is the loopback
  // address). Throws velto::Error for an address that is no address, port 0,
  // or a socket that cannot be opened.
  explicit VmcSender(const std::string& address);
  ~VmcSender();
  VmcSender(const VmcSender&) = delete;
  VmcSender& operator=(const VmcSender&) = delete;

  // One frame of the controller's avatar at engine time `time` (seconds).
  void Send(const SDKVelto::MainController& controller, double time);

  const NetAddress& address() const { return address_; }
  const VmcStats& stats() const { return stats_; }

 private:
  struct Messages;
  void Failed(int error, double time);

  NetAddress address_;
  int fd_ = -1;
  VmcStats stats_;
  double restUntil_ = -1;
  std::vector<int> toldErrors_;
  bool toldTooLarge_ = false;
  std::vector<uint8_t> buffer_;
};

// The protocol's names: "LeftUpperArm", "Blink_L" ("blinkLeft" for a VRM
// 1.0 avatar); empty out of range (and for `unknown`).
std::string VmcBoneName(HumanBone bone);
std::string VmcPresetName(ExpressionPreset preset, bool vrm1 = false);

enum class VmcPace {
  EachStep,   // headless: once per fixed step, after the rig
  EachFrame,  // rendered: once per frame, after it is drawn
};

// The --vmc output of a loop, sending to address: one frame of messages at
// the pace given. `resolved` gets the address as sent to ("127.0.0.1:39539").
// Throws velto::Error for a bad address, and where velto was built without
// liblo.
LoopOutputs OpenVmcOutput(const std::string& address, VmcPace pace, std::string* resolved);

// A subcommand's --vmc: nothing when address is empty; else the output
// appended to outputs and "vmc: sending to ADDR" told to out. False, with
// "PROGRAM: --vmc: why" told to err, when it cannot be.
inline bool AddVmcOutput(const std::string& address, VmcPace pace,
                         std::vector<LoopOutputs>& outputs, std::ostream& out, std::ostream& err,
                         const std::string& program) {
  if (address.empty()) return true;
  std::string resolved;
  try {
    outputs.push_back(OpenVmcOutput(address, pace, &resolved));
  } catch (const std::exception& e) {
    err << program << ": --vmc: " << e.what() << "\n";
    return false;
  }
  out << "vmc: sending to " << resolved << "\n";
  return true;
}

}  // namespace velto::cli
