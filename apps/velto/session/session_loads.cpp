/*
 * Hands session entries on one at a time, changing or refusing those that name a file. With an
 * avatar option set, Next first gives a load of its own, then puts that avatar into later loads
 * and drops one that falls in the same frame as the load before it. Without the option, a load of
 * a file the run writes throws. InputSession covers the same avatars ahead of the run, by a
 * separate pass over the session.
 */
#include "session_loads.h"

#include <algorithm>
#include <cmath>

namespace velto::cli {

void InputSession(FileRoles& files, const std::string& path, const SessionReadOptions& read,
                  bool itsAvatars) {
  files.Input("the session", path);
  if (!itsAvatars) return;
  for (const SessionFileUse& use : ScanFileUses(path, read)) {
    files.Input("the session's avatar (line " + std::to_string(use.line) + ")", use.path);
  }
}

std::function<void(const SessionEntry&)> TellReplaced(std::ostream& err, const std::string& program,
                                                      const std::string& given) {
  return [&err, program, given](const SessionEntry& line) {
    err << program + ": note: " + given + " is loaded in place of the session's avatar '" +
               line.arg + "' (line " + std::to_string(line.line) + "), and of any it loads later\n";
  };
}

// The frame that delivers a line at t, as SessionFeed decides it: the first
// whose end is not before t.
int64_t SessionLoads::FrameOf(double t) const {
  // At 30 frames a second t = 0.1 gives ceil(2.99999997) = 3; without the 1e-9, rounding could
  // push it into frame 4. t = 0 is raised to frame 1.
  const double dt = 1.0 / options_.frameRate;
  return std::max<int64_t>(1, static_cast<int64_t>(std::ceil((t - 1e-9) / dt)));
}

std::optional<SessionEntry> SessionLoads::Next() {
  if (!started_) {
    started_ = true;
    if (!options_.avatar.empty()) {
      SessionEntry load;
      load.command = "LoadVrm";
      load.arg = options_.avatar;
      lastLoadFrame_ = FrameOf(0);
      return load;
    }
  }
  for (;;) {
    std::optional<SessionEntry> e = session_.Next();
    if (!e || !NamesFile(*e)) return e;
    if (!options_.avatar.empty()) {
      if (!told_ && options_.onReplaced) options_.onReplaced(*e);
      told_ = true;
      const int64_t frame = FrameOf(e->t);
      // At 30 frames a second a load at t = 0.02 shares frame 1 with the opening one and is
      // dropped.
      if (frame == lastLoadFrame_) continue;
      lastLoadFrame_ = frame;
      e->arg = options_.avatar;
      return e;
    }
    if (options_.files && !e->arg.empty()) {
      const std::string output = options_.files->OutputAt(e->arg);
      if (!output.empty()) {
        throw SessionError("line " + std::to_string(e->line) + ": refused to load '" + e->arg +
                           "': it is " + output + ", which this run writes");
      }
    }
    return e;
  }
}

}  // namespace velto::cli
