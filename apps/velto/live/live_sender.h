// Streams a session file to a live listener in real time, as a host tracker
// would: each line at its time (scaled by the speed), over UDP one line a
// datagram, or over one TCP connection, newline-separated.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

namespace velto::cli {

class StopSignal;

struct SendOptions {
  std::string to;  // HOST:PORT, see net_address.h
  bool tcp = false;
  double speed = 1;   // 2: twice as fast
  bool loop = false;  // start over at the end, for ever (a regular file only)
  // Ends the sending early; nullptr: it runs to its end.
  const StopSignal* stop = nullptr;
  // Lines that cannot be sent (too long for a datagram), one line each.
  std::ostream* warnings = nullptr;
};

struct SendResult {
  uint64_t sent = 0;
  uint64_t skipped = 0;  // too long for a datagram
  uint64_t rounds = 0;   // times through the file begun
  double seconds = 0;
};

// Throws SessionError at a malformed line (the listener would refuse it),
// velto::Error when the file cannot be read or the listener not reached.
SendResult SendSession(const std::string& path, const SendOptions& options);

}  // namespace velto::cli
