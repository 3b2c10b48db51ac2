/*
 * Plays a session through the renderer and hands each frame to a writer for PNG files or a video,
 * or to nobody when only rendering. Play checks the options, prepares folders, video pipe,
 * renderer and writer, then lets Replay drive the loop through callbacks that capture Play's own
 * locals by reference. Failures in the loop or while finishing the output meet in one catch, which
 * abandons the output and throws again with a note on what was removed.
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

void MakeFolder(const fs::path& dir) {
  // A bare name such as play.mp4 has an empty parent path, so there is no folder to make.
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
    if (name.rfind("frame-", 0) == 0 && name.ends_with(".png") && entry.is_regular_file(ec)) {
      fs::remove(entry.path(), ec);
    }
  }
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::array<uint8_t, 3>> ParseColor(const std::string& text) {
  std::array<uint8_t, 3> rgb{};
  if (text.find(',') != std::string::npos) {
    size_t at = 0;
    for (size_t i = 0; i < 3; ++i) {
      const size_t end = i < 2 ? text.find(',', at) : text.size();
      // One to three characters a part keeps v far from overflow. The third part runs to the end
      // of the text, so in "1,2,3,4" it is "3,4", and its comma fails the digit test.
      if (end == std::string::npos || end == at || end - at > 3) return std::nullopt;
      int v = 0;
      for (size_t k = at; k < end; ++k) {
        if (text[k] < '0' || text[k] > '9') return std::nullopt;
        v = v * 10 + (text[k] - '0');
      }
      if (v > 255) return std::nullopt;
      rgb[i] = static_cast<uint8_t>(v);
      at = end + 1;
    }
    return rgb;
  }
  const std::string hex = !text.empty() && text[0] == '#' ? text.substr(1) : text;
  if (hex.size() != 6 && hex.size() != 3) return std::nullopt;
  for (char c : hex) {
    if (HexDigit(c) < 0) return std::nullopt;
  }
  for (size_t i = 0; i < 3; ++i) {
    // A short form's digit stands for itself doubled, which is times 17: "#f80" gives 255, 136, 0.
    rgb[i] = hex.size() == 6
                 ? static_cast<uint8_t>(HexDigit(hex[2 * i]) * 16 + HexDigit(hex[2 * i + 1]))
                 : static_cast<uint8_t>(HexDigit(hex[i]) * 17);
  }
  return rgb;
}

PlayResult Play(SessionSource& session, const PlayOptions& options) {
  if (options.width < 1 || options.height < 1 || options.width > 8192 || options.height > 8192) {
    throw Error("the frame size must be between 1x1 and 8192x8192");
  }
  if (options.alpha && options.background) {
    throw Error("a transparent background has no colour: give alpha or a background colour");
  }
  PlayResult result;
  const bool video = !options.renderOnly && (options.out.ends_with(".mp4") || IsWebm(options.out));
  if (!options.renderOnly) {
    // For a.mp4 this is a.mp4.frames when frames are kept, else empty, and an empty name means no
    // PNG folder is made or cleared.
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
    v.alpha = options.alpha;
    v.stallSeconds = options.videoStallSeconds;
    v.stopRequested = options.stopRequested;
    // The video program starts before the renderer exists, so one that cannot start fails before
    // anything is drawn. If a later setup step throws, the pipe's destructor stops the program and
    // removes its partial file.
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
  // Drawn over transparent black, the frame holds premultiplied colour,
  // which the writer turns back into straight alpha.
  if (options.alpha) {
    renderer.settings().clearColor = {0, 0, 0, 0};
  } else if (const auto& c = options.background) {
    renderer.settings().clearColor = {(*c)[0] / 255.0f, (*c)[1] / 255.0f, (*c)[2] / 255.0f, 1};
  }
  std::unique_ptr<FrameWriter> writer;
  if (!options.renderOnly) {
    FrameWriterOptions w;
    w.width = options.width;
    w.height = options.height;
    w.framesDir = result.framesDir;
    w.threads = options.encodeThreads;
    w.unpremultiply = options.alpha;
    // The writer owns the pipe from here on; it is null when the output is a folder.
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
    // Checked before drawing, so a stop costs no further frame. The catch below replaces this
    // message with one that gives the frame count.
    if (stopped()) throw PlayStopped("stopped");
    Camera* camera = runtime.mainCamera();
    if (!camera) throw Error("the scene has no main camera");
    if (options.hairTargetIsAvatar) UseAvatarAsHairTarget(runtime);
    renderer.settings().time = runtime.Time();
    const Image& frame = renderer.RenderScene(
        runtime.scene(), *camera,
        overlays.Build(runtime.scene(), runtime.screen(), options.width, options.height));
    if (writer) writer->Submit(frame);
    ++result.framesRendered;
    // Encoding runs behind rendering, so the bar shows frames written, which can trail those
    // rendered.
    if (progress) progress->Step(written());
  };
  try {
    result.summary = Replay(entries, replay);
    // Inside the try, since the last frames and the video's end can still fail here and need the
    // same cleanup.
    if (writer) writer->Finish();
  } catch (const std::exception& e) {
    // The bar's line ends before the error is told.
    if (progress) progress->Finish();
    // Abandon comes before the message is built, because it returns the name of the file it
    // removed.
    const std::string removed = writer ? writer->Abandon() : "";
    const std::string note = removed.empty() ? "" : " (removed the unfinished " + removed + ")";
    // Asked before looking at the exception's type: a stop noticed while waiting on the video
    // program arrives as a plain Error, yet must leave as PlayStopped.
    if (stopped()) {
      throw PlayStopped("stopped after " + std::to_string(written()) + " frames written" + note);
    }
    // Thrown anew under its own type, so a caller can still tell a bad session line from a failed
    // render or write.
    if (dynamic_cast<const SessionError*>(&e)) throw SessionError(e.what() + note);
    throw Error(e.what() + note);
  }
  result.framesWritten = writer ? writer->framesWritten() : 0;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (progress) {
    // Writes that ended after the last rendered frame's step are counted here, before the bar
    // closes.
    progress->Step(written());
    progress->Finish();
  }
  if (video) result.video = options.out;
  return result;
}

}  // namespace velto::cli
