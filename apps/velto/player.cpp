#include "player.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "controller/main_controller.h"
#include "platform/base/error.h"
#include "progress.h"
#include "render/offscreen_renderer.h"
#include "render/ui_overlays.h"

namespace velto::cli {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool HaveProgram(const char* name) {
  const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Single-quoted for the shell.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

PlayResult Play(SessionSource& session, const PlayOptions& options) {
  if (options.width < 1 || options.height < 1 || options.width > 8192 || options.height > 8192) {
    throw Error("the frame size must be between 1x1 and 8192x8192");
  }
  PlayResult result;
  const bool video = EndsWith(options.out, ".mp4");
  result.framesDir = video ? options.out + ".frames" : options.out;
  std::error_code ec;
  fs::create_directories(result.framesDir, ec);
  if (ec) throw Error("cannot make the folder '" + result.framesDir + "': " + ec.message());
  // Frames of an earlier, longer play must not end up in this one's video.
  for (const auto& entry : fs::directory_iterator(result.framesDir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("frame-", 0) == 0 && EndsWith(name, ".png")) fs::remove(entry.path(), ec);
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
  std::unique_ptr<Progress> progress;
  UiOverlays overlays;
  const auto start = std::chrono::steady_clock::now();

  ReplayOptions replay;
  replay.frameRate = options.fps;
  replay.out = options.log;
  replay.secondaryMotion = options.secondaryMotion;
  replay.onFrameCount = [&](int64_t frames) {
    if (options.progress) {
      progress = std::make_unique<Progress>(*options.progress, frames, "frames", options.terminal);
    }
  };
  replay.onStart = [&](Runtime& runtime) {
    runtime.screen().SetSize(options.width, options.height);
  };
  replay.onFrame = [&](Runtime& runtime) {
    Camera* camera = runtime.mainCamera();
    if (!camera) throw Error("the scene has no main camera");
    if (options.hairTargetIsAvatar) UseAvatarAsHairTarget(runtime);
    renderer.RenderScene(
        runtime.scene(), *camera,
        overlays.Build(runtime.scene(), runtime.screen(), options.width, options.height));
    char name[32];
    std::snprintf(name, sizeof name, "frame-%05lld.png",
                  static_cast<long long>(result.framesWritten + 1));
    renderer.WriteFramePng((fs::path(result.framesDir) / name).string());
    ++result.framesWritten;
    if (progress) progress->Step(result.framesWritten);
  };
  result.summary = Replay(entries, replay);
  if (progress) progress->Finish();
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  if (video && !HaveProgram("ffmpeg")) {
    result.videoError = "no ffmpeg program, so no video (the Debian package ffmpeg gives one)";
  } else if (video) {
    const std::string cmd = "ffmpeg -y -loglevel error -framerate " + std::to_string(options.fps) +
                            " -i " +
                            Quote((fs::path(result.framesDir) / "frame-%05d.png").string()) +
                            " -pix_fmt yuv420p " + Quote(options.out);
    if (std::system(cmd.c_str()) == 0) {
      result.video = options.out;
    } else {
      result.videoError = "ffmpeg failed to make " + options.out;
    }
  }
  return result;
}

}  // namespace velto::cli
