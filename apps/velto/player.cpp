/*
 * Plays a session through Replay, whose per-frame callback renders the scene offscreen and submits
 * the image to a FrameWriter. The writer owns the video pipe, so PNG files and video share one
 * queue and one cleanup path. A stop request, a bad session line and a failed write all arrive as
 * exceptions at a single handler, which abandons the unfinished output before throwing again. With
 * renderOnly there is neither writer nor output folder, and frames are only counted.
 */
#include "player.h"

#include <chrono>
#include <filesystem>
#include <memory>

#include "controller/main_controller.h"
#include "frame_writer.h"
#include "platform/base/error.h"
#include "progress.h"
#include "render/offscreen_renderer.h"
#include "render/ui_overlays.h"
#include "video_pipe.h"

namespace velto::cli {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
  // The size test comes first: without it the subtraction would wrap for a string shorter than the
  // suffix.
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void MakeFolder(const fs::path& dir) {
  if (dir.empty()) return;
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) throw Error("cannot make the folder '" + dir.string() + "': " + ec.message());
}

// Frames of an earlier, longer play must not be mistaken for this one's.
void RemoveOldFrames(const fs::path& dir) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // Only regular files named like the writer's own are removed; anything else in the folder
    // stays. Errors are ignored here.
    if (name.rfind("frame-", 0) == 0 && EndsWith(name, ".png") && entry.is_regular_file(ec)) {
      fs::remove(entry.path(), ec);
    }
  }
}

}  // namespace

PlayResult Play(SessionSource& session, const PlayOptions& options) {
  if (options.width < 1 || options.height < 1 || options.width > 8192 || options.height > 8192) {
    throw Error("the frame size must be between 1x1 and 8192x8192");
  }
  PlayResult result;
  const bool video = !options.renderOnly && EndsWith(options.out, ".mp4");
  if (!options.renderOnly) {
    // For "a.mp4" this is "a.mp4.frames" with keepFrames and empty without, which makes the writer
    // skip PNG files. Any other name is itself the folder.
    result.framesDir = !video ? options.out : options.keepFrames ? options.out + ".frames" : "";
  }
  if (!result.framesDir.empty()) {
    MakeFolder(result.framesDir);
    RemoveOldFrames(result.framesDir);
  }
  std::unique_ptr<VideoPipe> pipe;
  if (video) {
    MakeFolder(fs::path(options.out).parent_path());
    VideoOptions v;
    v.program = options.ffmpeg;
    v.path = options.out;
    v.width = options.width;
    v.height = options.height;
    v.fps = options.fps;
    v.stallSeconds = options.videoStallSeconds;
    v.stopRequested = options.stopRequested;
    pipe = std::make_unique<VideoPipe>(v);
  }

  std::vector<SessionEntry> first;
  if (!options.avatarPath.empty()) {
    SessionEntry load;
    load.command = "LoadVrm";
    load.arg = options.avatarPath;
    first.push_back(std::move(load));
  }
  PrefixedSessionSource entries(std::move(first), session);

  OffscreenRenderer renderer(options.width, options.height);
  result.glRenderer = renderer.glRenderer();
  std::unique_ptr<FrameWriter> writer;
  if (!options.renderOnly) {
    FrameWriterOptions w;
    w.width = options.width;
    w.height = options.height;
    w.framesDir = result.framesDir;
    w.threads = options.encodeThreads;
    // The pipe moves into the writer here; from now on it is finished or abandoned only through
    // it.
    writer = std::make_unique<FrameWriter>(w, std::move(pipe));
    result.encodeThreads = writer->threads();
  }
  auto written = [&] { return writer ? writer->framesWritten() : result.framesRendered; };
  std::unique_ptr<Progress> progress;
  UiOverlays overlays;
  const auto start = std::chrono::steady_clock::now();

  ReplayOptions replay;
  replay.frameRate = options.fps;
  replay.out = options.log;
  replay.outputs = options.outputs;
  replay.secondaryMotion = options.secondaryMotion;
  replay.motionQuality = options.motionQuality;
  replay.onFrameCount = [&](int64_t frames) {
    if (options.progress) {
      progress = std::make_unique<Progress>(*options.progress, frames, "frames", options.terminal);
    }
  };
  replay.onStart = [&](Runtime& runtime) {
    runtime.screen().SetSize(options.width, options.height);
  };
  auto stopped = [&options] { return options.stopRequested && options.stopRequested(); };
  replay.onFrame = [&](Runtime& runtime) {
    // Asked before each frame is drawn; the exception unwinds Replay into the handler below.
    if (stopped()) throw PlayStopped("stopped");
    Camera* camera = runtime.mainCamera();
    if (!camera) throw Error("the scene has no main camera");
    if (options.hairTargetIsAvatar) UseAvatarAsHairTarget(runtime);
    renderer.settings().time = runtime.Time();
    const Image& frame = renderer.RenderScene(
        runtime.scene(), *camera,
        overlays.Build(runtime.scene(), runtime.screen(), options.width, options.height));
    // Submit copies the image before it returns, so the renderer can draw the next frame while
    // this one is encoded. It blocks when the writer falls behind, which paces the rendering.
    if (writer) writer->Submit(frame);
    ++result.framesRendered;
    // Counts frames written, which trail those rendered by what is still in the queue.
    if (progress) progress->Step(written());
  };
  try {
    result.summary = Replay(entries, replay);
    // Inside the try, so that a failure in the last queued frames gets the same cleanup as an
    // earlier one.
    if (writer) writer->Finish();
  } catch (const std::exception& e) {
    // The bar's line ends before the error is told.
    if (progress) progress->Finish();
    // Abandon joins the workers, so the count read for the message below is final.
    const std::string removed = writer ? writer->Abandon() : "";
    const std::string note = removed.empty() ? "" : " (removed the unfinished " + removed + ")";
    // Once a stop is requested, whatever exception came first is reported as a stop, not as an
    // error.
    if (stopped()) {
      throw PlayStopped("stopped after " + std::to_string(written()) + " frames written" + note);
    }
    // Rethrown under its own type, so callers can still tell a malformed session from other
    // failures.
    if (dynamic_cast<const SessionError*>(&e)) throw SessionError(e.what() + note);
    throw Error(e.what() + note);
  }
  result.framesWritten = writer ? writer->framesWritten() : 0;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (progress) {
    // Brings the bar up to date with the frames that Finish waited for.
    progress->Step(written());
    progress->Finish();
  }
  if (video) result.video = options.out;
  return result;
}

}  // namespace velto::cli
