// Replays a session on a virtual clock and renders every frame offscreen,
// into an MP4 video or a folder of PNG frames.
//
// Encoding runs off the render thread (see FrameWriter): the render thread
// draws frame n + 1 while workers encode and write the frames before it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/base/error.h"
#include "replay.h"
#include "session.h"

namespace velto::cli {

struct PlayOptions {
  std::string avatarPath;  // loaded at t = 0, before the session's own lines
  int width = 720;
  int height = 1280;
  double fps = 30;
  // A .mp4 or .webm file, made by the ffmpeg program from raw frames piped
  // to it; or a folder for PNG frames.
  std::string out = "out/play";
  // With a video: PNG frames too, in FILE.frames/.
  bool keepFrames = false;
  // The colour behind the avatar where no background picture is, as its
  // frames' bytes show it; unset: the renderer's own.
  std::optional<std::array<uint8_t, 3>> background;
  // Transparent where nothing is drawn, in the PNG frames and a WebM video
  // (straight alpha); an MP4 has none, and is refused.
  bool alpha = false;
  std::string ffmpeg = "ffmpeg";  // the video program, by name on PATH or by path
  // Seconds the video program may go without progress before it is stopped
  // as stuck (VideoOptions::stallSeconds).
  double videoStallSeconds = 30;
  // Polled between frames and while the video program is waited on (from
  // the encoding threads too): once true, the play stops (PlayStopped).
  std::function<bool()> stopRequested;
  int encodeThreads = 0;          // PNG encoding threads; 0: FrameWriter::DefaultThreads()
  // Renders every frame and writes nothing: the floor the player's speed is
  // measured against.
  bool renderOnly = false;
  std::ostream* log = nullptr;       // host events and log lines
  std::ostream* progress = nullptr;  // progress bar or lines
  bool terminal = false;             // progress as a redrawn bar
  // The player's scene gives the controller the loaded avatar as its default
  // model, so that SetHairColor shows on it (the default scene's own default
  // model is an empty object).
  bool hairTargetIsAvatar = true;
  // More outputs of the loop, after each frame is rendered (and each step).
  std::vector<LoopOutputs> outputs;
  bool secondaryMotion = true;        // RuntimeConfig::secondaryMotion
  MotionQualityConfig motionQuality;  // RuntimeConfig::motionQuality
};

struct PlayResult {
  ReplaySummary summary;
  std::string framesDir;  // empty when no PNG frames were written
  std::string video;      // empty when no video was made
  int64_t framesRendered = 0;
  int64_t framesWritten = 0;  // PNG files, or video frames when there are none
  int encodeThreads = 0;
  std::string glRenderer;
  // Wall time from the first frame until the last one is written and the
  // video is finished.
  double seconds = 0;
};

// "#rrggbb", "rrggbb", "#rgb" or "r,g,b" (each 0 to 255); nullopt for
// anything else.
std::optional<std::array<uint8_t, 3>> ParseColor(const std::string& text);

// A play ended by options.stopRequested: the frames written so far stay, an
// unfinished video does not.
class PlayStopped : public Error {
 public:
  using Error::Error;
};

// Throws velto::Error when rendering cannot start, or a frame cannot be
// written or sent to the video (a full disk, a folder that cannot be
// written, a video program that fails, ends early or is stuck): no half-made
// video is ever left, under the video's name or its temporary one, and the
// message says when one was removed. Throws SessionError at a malformed
// session line, PlayStopped once stopped.
PlayResult Play(SessionSource& session, const PlayOptions& options);

}  // namespace velto::cli
