// A receiver of the VMC protocol for the tests: a UDP socket on 127.0.0.1,
// read on a thread of its own; each datagram's size is kept, and its OSC is
// decoded by liblo's server (lo_server_dispatch_data). Messages are gathered
// into frames, each from a /VMC/Ext/OK on.
#pragma once

#include <lo/lo.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "math/quaternion.h"
#include "math/vector.h"

namespace velto_test {

struct VmcPose {
  std::string name;
  velto::Vector3 position;
  velto::Quaternion rotation;
};

struct VmcFrame {
  int ok = -1;
  float t = -1;
  std::vector<std::string> paths;  // every message's path, in order
  std::vector<std::string> types;  // and its OSC type tags
  std::vector<VmcPose> roots, bones;
  std::vector<std::pair<std::string, float>> blends;
  bool applied = false;

  // Nothing missing: only OK and T without an avatar, else everything up to
  // the Apply (a datagram lost on the way leaves a frame incomplete).
  bool Complete() const;
  const VmcPose* Bone(const std::string& name) const;
  const float* Blend(const std::string& name) const;
};

class VmcReceiver {
 public:
  // port 0: one the system picks.
  explicit VmcReceiver(int port = 0);
  ~VmcReceiver();
  VmcReceiver(const VmcReceiver&) = delete;
  VmcReceiver& operator=(const VmcReceiver&) = delete;

  int port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // Waits until at least n frames have begun, or the time is over; whether
  // they came.
  bool WaitForFrames(size_t n, std::chrono::milliseconds timeout);
  std::vector<VmcFrame> frames() const;
  std::vector<size_t> datagramSizes() const;
  size_t malformed() const;

 private:
  void Run();
  static int OnMessage(const char* path, const char* types, lo_arg** argv, int argc,
                       lo_message message, void* self);

  int fd_ = -1;
  int port_ = 0;
  std::string dispatchPath_;
  lo_server server_ = nullptr;  // decodes, on a socket of its own that is never used
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<VmcFrame> frames_;
  std::vector<size_t> sizes_;
  size_t malformed_ = 0;
  std::thread thread_;
};

}  // namespace velto_test
