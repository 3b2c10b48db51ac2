// The CLI's session-file reader on arbitrary text. The first byte chooses
// whether it stops at the first bad line or skips bad lines with warnings,
// and the size of the pieces the text arrives in; whatever the pieces, the
// entries must be those of the text read whole. Every entry, written as a
// line again (as a live recording writes it), reads back as itself.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "platform/base/error.h"
#include "platform/scene/input.h"
#include "platform/scene/screen.h"
#include "session.h"

namespace {

velto::fuzz::DropLog g_log;

struct Read {
  std::vector<velto::cli::SessionEntry> entries;
  std::vector<std::string> warnings;
  std::string error;
};

Read ReadInPieces(std::string_view text, size_t piece, bool keepGoing,
                  const velto::cli::SessionLimits& limits) {
  Read r;
  velto::cli::SessionReadOptions options;
  options.keepGoing = keepGoing;
  options.limits = limits;
  options.onWarning = [&r](const std::string& w) { r.warnings.push_back(w); };
  velto::cli::MemoryByteSource bytes(text, piece);
  velto::cli::SessionReader reader(bytes, options);
  try {
    while (auto e = reader.Next()) r.entries.push_back(std::move(*e));
  } catch (const velto::cli::SessionError& e) {
    r.error = e.what();
  }
  return r;
}

bool Same(const velto::cli::SessionEntry& a, const velto::cli::SessionEntry& b) {
  return a.kind == b.kind && a.line == b.line && a.t == b.t && a.object == b.object &&
         a.command == b.command && a.arg == b.arg && a.screenWidth == b.screenWidth &&
         a.screenHeight == b.screenHeight && a.touches.size() == b.touches.size();
}

bool ReadsBackAsItself(velto::cli::SessionEntry e, const velto::cli::SessionLimits& limits) {
  velto::cli::SessionReadOptions options;
  options.limits = limits;
  // The written line may be longer than the one read (escapes), never past
  // what a recording's own reader takes.
  options.limits.maxLineBytes = 6 * limits.maxLineBytes + 256;
  const std::vector<velto::cli::SessionEntry> again =
      velto::cli::ReadSession(velto::cli::FormatSessionEntry(e) + "\n", options);
  if (again.size() != 1) return false;
  e.line = 1;
  if (!Same(e, again[0])) return false;
  for (size_t i = 0; i < e.touches.size(); ++i) {
    const auto &p = e.touches[i], &q = again[0].touches[i];
    if (p.id != q.id || p.phase != q.phase || p.x != q.x || p.y != q.y) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  velto::SetLogSink(&g_log);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool keepGoing = (data[0] & 1) != 0;
  const size_t piece = 1 + (data[0] >> 1);
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  velto::cli::SessionLimits limits;
  limits.maxLineBytes = size_t{64} << 10;
  const Read whole = ReadInPieces(text, text.size() + 1, keepGoing, limits);
  const Read pieces = ReadInPieces(text, piece, keepGoing, limits);
  if (whole.entries.size() != pieces.entries.size() || whole.error != pieces.error ||
      whole.warnings != pieces.warnings) {
    __builtin_trap();
  }
  double last = 0;
  for (size_t i = 0; i < whole.entries.size(); ++i) {
    const velto::cli::SessionEntry& e = whole.entries[i];
    if (!Same(e, pieces.entries[i])) __builtin_trap();
    // Times never decrease and stay within the cap.
    if (!(e.t >= last) || e.t > limits.maxTime) __builtin_trap();
    last = e.t;
    try {
      if (!ReadsBackAsItself(e, limits)) __builtin_trap();
    } catch (const velto::Error&) {
      __builtin_trap();
    }
    // What the reader passes, the screen and the touch input take.
    try {
      if (e.kind == velto::cli::SessionEntry::Kind::Screen) {
        velto::Screen::CheckSize(e.screenWidth, e.screenHeight);
      } else if (e.kind == velto::cli::SessionEntry::Kind::Touch) {
        std::vector<velto::Touch> touches;
        for (const auto& p : e.touches) {
          touches.push_back({p.id, *velto::ParseTouchPhase(p.phase), {p.x, p.y}});
        }
        velto::TouchInput::CheckTouches(touches);
      }
    } catch (const velto::Error&) {
      __builtin_trap();
    }
  }
  return 0;
}
