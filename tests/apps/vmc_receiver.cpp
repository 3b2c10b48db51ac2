/*
 * Collects VMC messages sent over UDP to the loopback address and sorts them into frames a test
 * can look at. A background thread takes one datagram at a time, notes its size and hands it to
 * liblo, which calls back on that same thread for each message decoded. The callback appends to
 * the newest frame, and waiting callers are woken once the datagram is done. One mutex guards the
 * frames, sizes and malformed count, and the getters return copies taken under it.
 */
#include "apps/vmc_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace velto_test {

namespace {

// liblo's arguments are 4-byte aligned, less than its union asks for: read
// through bytes.
float FloatArg(lo_arg* a) {
  float f;
  std::memcpy(&f, a, sizeof f);
  return f;
}
int32_t IntArg(lo_arg* a) {
  int32_t i;
  std::memcpy(&i, a, sizeof i);
  return i;
}
const char* TextArg(lo_arg* a) { return reinterpret_cast<const char*>(a); }

}  // namespace

// Without an avatar exactly two messages must have come; a frame whose OK value was never read
// keeps ok at -1 and is not complete.
bool VmcFrame::Complete() const {
  if (ok == 0) return paths.size() == 2;
  return ok == 1 && applied && !roots.empty();
}

// The pointer is into this frame's own vector, so the frame must outlive it; the first match wins.
const VmcPose* VmcFrame::Bone(const std::string& name) const {
  for (const VmcPose& b : bones) {
    if (b.name == name) return &b;
  }
  return nullptr;
}

const float* VmcFrame::Blend(const std::string& name) const {
  for (const auto& [n, v] : blends) {
    if (n == name) return &v;
  }
  return nullptr;
}

VmcReceiver::VmcReceiver(int port) {
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  // Room for a burst from a replay that runs far faster than real time (as
  // root the system's cap does not apply).
  const int room = 32 << 20;
  if (setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &room, sizeof room) != 0) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &room, sizeof room);
  }
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd_);
    throw std::runtime_error(std::string("bind: ") + std::strerror(errno));
  }
  // With port 0 the real port is known only after bind, so it is read back here.
  socklen_t length = sizeof a;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
  port_ = ntohs(a.sin_port);
  // liblo's server only decodes here: its own socket is a Unix one, unused.
  dispatchPath_ = "/tmp/velto_vmc_" + std::to_string(getpid()) + "_" + std::to_string(port_);
  // A socket file left at this path would make the server's bind fail.
  unlink(dispatchPath_.c_str());
  server_ = lo_server_new_with_proto(dispatchPath_.c_str(), LO_UNIX, nullptr);
  if (!server_) {
    close(fd_);
    throw std::runtime_error("lo_server_new_with_proto failed");
  }
  // Null path and null types match every message, so OnMessage sees them all.
  lo_server_add_method(server_, nullptr, nullptr, &VmcReceiver::OnMessage, this);
  // Started last, because Run uses the socket and the server at once.
  thread_ = std::thread([this] { Run(); });
}

VmcReceiver::~VmcReceiver() {
  stop_ = true;
  // Joined before the server and socket are released, as Run may still be using them; an idle poll
  // ends within about 20 ms.
  thread_.join();
  lo_server_free(server_);
  unlink(dispatchPath_.c_str());
  close(fd_);
}

void VmcReceiver::Run() {
  std::vector<char> buffer(65536);
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) continue;
    std::lock_guard<std::mutex> lock(mutex_);
    sizes_.push_back(static_cast<size_t>(n));
    // OnMessage runs inside this call with mutex_ already held, so it must not lock it again.
    if (lo_server_dispatch_data(server_, buffer.data(), static_cast<size_t>(n)) < 0) ++malformed_;
    changed_.notify_all();
  }
}

// Under the lock, from Run.
int VmcReceiver::OnMessage(const char* path, const char* types, lo_arg** argv, int argc, lo_message,
                           void* self) {
  auto& r = *static_cast<VmcReceiver*>(self);
  const std::string p = path;
  if (p == "/VMC/Ext/OK") r.frames_.emplace_back();
  // Messages ahead of the first OK belong to no frame and are dropped.
  if (r.frames_.empty()) return 0;
  VmcFrame& f = r.frames_.back();
  f.paths.push_back(p);
  f.types.push_back(types);
  const std::string t = types;
  if (p == "/VMC/Ext/OK" && t == "i") {
    f.ok = IntArg(argv[0]);
  } else if (p == "/VMC/Ext/T" && t == "f") {
    f.t = FloatArg(argv[0]);
  } else if ((p == "/VMC/Ext/Root/Pos" || p == "/VMC/Ext/Bone/Pos") && t == "sfffffff") {
    float v[7];
    for (int i = 0; i < 7; ++i) v[i] = FloatArg(argv[i + 1]);
    VmcPose pose{TextArg(argv[0]), {v[0], v[1], v[2]}, {v[3], v[4], v[5], v[6]}};
    (p == "/VMC/Ext/Root/Pos" ? f.roots : f.bones).push_back(std::move(pose));
  } else if (p == "/VMC/Ext/Blend/Val" && t == "sf") {
    f.blends.emplace_back(TextArg(argv[0]), FloatArg(argv[1]));
  } else if (p == "/VMC/Ext/Blend/Apply" && argc == 0) {
    f.applied = true;
  }
  return 0;
}

bool VmcReceiver::WaitForFrames(size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  // The newest frame may still lack messages if its later datagrams have not come.
  return changed_.wait_for(lock, timeout, [&] { return frames_.size() >= n; });
}

std::vector<VmcFrame> VmcReceiver::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<size_t> VmcReceiver::datagramSizes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sizes_;
}

size_t VmcReceiver::malformed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return malformed_;
}

}  // namespace velto_test
