// Replays a session on a virtual clock and renders every frame offscreen.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "replay.h"
#include "session.h"

namespace velto::cli {

struct PlayOptions {
  std::string avatarPath;  // loaded at t = 0, before the session's own lines
  int width = 720;
  int height = 1280;
  double fps = 30;
  // A folder for PNG frames, or a .mp4 file (frames go beside it, in
  // FILE.frames/; the video is made when the ffmpeg program is present).
  std::string out = "out/play";
  std::ostream* log = nullptr;       // host events and log lines
  std::ostream* progress = nullptr;  // progress bar or lines
  bool terminal = false;             // progress as a redrawn bar
  // The player's scene gives the controller the loaded avatar as its default
  // model, so that SetHairColor shows on it (the default scene's own default
  // model is an empty object).
  bool hairTargetIsAvatar = true;
  bool secondaryMotion = true;  // RuntimeConfig::secondaryMotion
};

struct PlayResult {
  ReplaySummary summary;
  std::string framesDir;
  int64_t framesWritten = 0;
  std::string video;       // empty when no video was made
  std::string videoError;  // why a video that was asked for was not made
  std::string glRenderer;
  double seconds = 0;  // wall time of the rendering
};

// Throws velto::Error when rendering cannot start or a frame cannot be
// written, SessionError at a malformed session line.
PlayResult Play(SessionSource& session, const PlayOptions& options);

}  // namespace velto::cli
