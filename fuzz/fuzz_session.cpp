// The CLI's session-file reader on arbitrary text; the first byte chooses
// whether it stops at the first bad line or skips bad lines with warnings.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/base/error.h"
#include "session.h"

namespace {
velto::fuzz::DropLog g_log;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velto::SetLogSink(&g_log);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool keepGoing = (data[0] & 1) != 0;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  std::vector<std::string> warnings;
  velto::cli::SessionLimits limits;
  limits.maxLineBytes = size_t{1} << 20;
  limits.maxEntries = 100000;
  try {
    const auto entries = velto::cli::ReadSession(in, keepGoing, &warnings, limits);
    double last = 0;
    for (const auto& e : entries) {
      // Times never decrease and stay within the cap.
      if (!(e.t >= last) || e.t > limits.maxTime) __builtin_trap();
      last = e.t;
    }
  } catch (const velto::Error&) {
  }
  return 0;
}
