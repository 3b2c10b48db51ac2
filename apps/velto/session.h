// Session files: one JSON object a line, read into timed entries.
//   {"t": 0.5, "command": "LoadVrm", "arg": "avatar.vrm"}
//   {"t": 0.5, "object": "MainController", "command": "...", "arg": "..."}
//   {"t": 1.0, "screen": [1920, 1080]}
//   {"t": 1.0, "touch": [{"id": 0, "phase": "began", "x": 10, "y": 20}]}
// Blank lines and lines starting with '#' are skipped. Entries keep file
// order; their times must not decrease.
#pragma once

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

namespace velto::cli {

struct TouchPoint {
  int id = 0;
  std::string phase;  // began, moved, stationary, ended, cancelled
  float x = 0, y = 0;  // pixels, origin bottom-left, y up
};

struct SessionEntry {
  enum class Kind { Command, Screen, Touch };
  Kind kind = Kind::Command;
  size_t line = 0;  // 1-based line number in the file
  double t = 0;
  std::string object = "MainController";
  std::string command;
  std::string arg;
  int screenWidth = 0, screenHeight = 0;
  std::vector<TouchPoint> touches;
};

struct SessionLimits {
  size_t maxLineBytes = size_t{16} << 20;
  size_t maxEntries = size_t{10} << 20;
  double maxTime = 7 * 24 * 3600.0;
};

// Throws velto::Error("line N: reason") for a malformed line, unless
// keepGoing, which skips it and appends the same text to warnings.
std::vector<SessionEntry> ReadSession(std::istream& in, bool keepGoing,
                                      std::vector<std::string>* warnings,
                                      const SessionLimits& limits = {});

}  // namespace velto::cli
