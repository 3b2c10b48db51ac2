// A session's avatar loads on their way from the file to the module: what
// --avatar puts in their place, and a refusal to load a file the run writes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "same_file.h"
#include "session.h"

namespace velto::cli {

struct SessionLoadOptions {
  // --avatar: loaded at time 0, before the session's first line, and in
  // place of the avatar of each of the session's LoadVrm lines. A line that
  // falls in the same frame as the load before it is dropped: that load has
  // not shown yet, and a second one would only replace it.
  std::string avatar;
  double frameRate = 30;  // the loop's, which decides the frames
  // Told once, with the first line whose avatar is put aside.
  std::function<void(const SessionEntry& line)> onReplaced;
  // The run's files: a line that would load one of its outputs is refused
  // as a malformed line is (SessionError), since what it would read is being
  // written. nullptr: no check.
  const FileRoles* files = nullptr;
};

// The session at `path` among a run's inputs, and with `itsAvatars` the
// avatars its lines load, as far as a pass over it before the run tells
// (ScanFileUses): a regular file's, not a pipe's.
void InputSession(FileRoles& files, const std::string& path, const SessionReadOptions& read,
                  bool itsAvatars);

// A note for onReplaced, told on `err`: "PROGRAM: note: GIVEN is loaded in place
// of the session's avatar 'b.vrm' (line 1), and of any it loads later";
// `given` names the avatar as the user gave it ("--avatar 'a.vrm'").
std::function<void(const SessionEntry&)> TellReplaced(std::ostream& err, const std::string& program,
                                                      const std::string& given);

class SessionLoads : public SessionSource {
 public:
  SessionLoads(SessionSource& session, SessionLoadOptions options)
      : session_(session), options_(std::move(options)) {}
  std::optional<SessionEntry> Next() override;
  std::optional<double> LastTime() const override { return session_.LastTime(); }

 private:
  int64_t FrameOf(double t) const;

  SessionSource& session_;
  SessionLoadOptions options_;
  bool started_ = false;
  bool told_ = false;
  int64_t lastLoadFrame_ = 0;
};

}  // namespace velto::cli
