// velto view: the avatar in a window, playing a session or idling, with the
// mouse standing in for touch (see mouse_touches.h).
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "camera_session.h"
#include "command.h"
#include "controller/default_scene.h"
#include "controller/main_controller.h"
#include "live_feed.h"
#include "mouse_touches.h"
#include "platform/base/error.h"
#include "platform/scene/runtime.h"
#include "platform/store/preferences.h"
#include "player.h"
#include "render/offscreen_renderer.h"
#include "render/scene_renderer.h"
#include "render/ui_overlays.h"
#include "render/window/glfw_window.h"
#include "replay.h"
#include "same_file.h"
#include "session_loads.h"
#include "vmc_sender.h"

namespace velto::cli {
namespace {

struct ViewArgs {
  std::string avatar;
  std::string session;
  std::string size;  // empty: not given
  double fps = 30;
  int frames = 0;
  std::string screenshot;
  std::string listen;
  std::string record;
  double idleTimeout = ListenOptions{}.idleTimeoutSeconds;
  std::string vmc;
  CameraArgs camera;
  bool noSecondaryMotion = false;
  MotionQualityConfig motionQuality;
};

class HostEvents : public SDKVelto::HostEventSink {
 public:
  void OnVeltoLoaded() override { std::cout << "event: onVeltoLoaded()\n"; }
  void OnVRMLoaded(int32_t status, const std::string& desc) override {
    std::cout << "event: onVRMLoaded(" << status << ", \"" << desc << "\")\n";
  }
};

// A viewer must not change the user's stored settings: it keeps them in memory.
class MemoryStore {
 public:
  MemoryStore() : store_(NewMemoryPreferences()), previous_(GetPreferenceStore()) {
    SetPreferenceStore(store_.get());
  }
  ~MemoryStore() { SetPreferenceStore(previous_); }

 private:
  std::unique_ptr<PreferenceStore> store_;
  PreferenceStore* previous_;
};

void SaveScreenshot(const GlfwWindow& window, const std::string& path) {
  WriteFileBytes(path, EncodePng(window.ReadPixels(), 1));
  std::cout << "screenshot: " << path << "\n";
}

std::string NextScreenshotName() {
  for (int i = 1;; ++i) {
    char name[40];
    std::snprintf(name, sizeof name, "velto-screenshot-%03d.png", i);
    if (!std::filesystem::exists(name)) return name;
  }
}

// The window size that shows a screen of width x height whole within the
// display's room, the shape kept; never larger than the screen.
FrameSize FitIn(int width, int height, int roomWidth, int roomHeight) {
  if (roomWidth < 1 || roomHeight < 1 || (width <= roomWidth && height <= roomHeight)) {
    return {width, height};
  }
  const double scale =
      std::min(static_cast<double>(roomWidth) / width, static_cast<double>(roomHeight) / height);
  return {std::clamp(static_cast<int>(std::lround(width * scale)), 1, roomWidth),
          std::clamp(static_cast<int>(std::lround(height * scale)), 1, roomHeight)};
}

int RunView(const ViewArgs& args) {
  if (!CheckMotionQualityOptions(args.motionQuality, "velto view")) return 2;
  // A viewer runs until closed: what it prints should show as it happens.
  std::cout.setf(std::ios::unitbuf);
  // An explicit --size is the window's, and the window is the screen;
  // without one, the window fits the display and shows a session's screen
  // scaled to it.
  const bool sizeGiven = !args.size.empty();
  const FrameSize size = sizeGiven ? *ParseFrameSize(args.size, 8192) : FrameSize{540, 960};
  std::unique_ptr<FileByteSource> bytes;
  std::unique_ptr<SessionReader> reader;
  std::unique_ptr<SessionSource> session;
  SessionReadOptions read;
  read.fileFolder = SessionFolder(args.session);
  FileRoles files;
  if (!args.session.empty()) {
    try {
      bytes = std::make_unique<FileByteSource>(args.session);
    } catch (const std::exception& e) {
      std::cerr << "velto view: " << e.what() << "\n";
      return 2;
    }
    InputSession(files, args.session, read, args.avatar.empty());
    reader = std::make_unique<SessionReader>(*bytes, read);
    SessionLoadOptions loads;
    loads.avatar = args.avatar;
    loads.frameRate = args.fps;
    loads.onReplaced = TellReplaced(std::cerr, "velto view", "the avatar '" + args.avatar + "'");
    loads.files = &files;
    session = std::make_unique<SessionLoads>(*reader, loads);
  } else {
    static const std::vector<SessionEntry> none;
    session = std::make_unique<VectorSessionSource>(none);
  }
  files.Input("the avatar", args.avatar);
  files.Input("--face-model", args.camera.faceModel);
  files.Output("--record", args.record);
  files.Output("--screenshot", args.screenshot);
  if (const std::string clash = files.Clash(); !clash.empty()) {
    std::cerr << "velto view: " << clash << "\n";
    return 2;
  }
  // --frames runs a fixed number of frames on a virtual clock, as fast as it
  // can draw, so a test sees exactly what the offscreen player would.
  const bool counted = args.frames > 0;
  // Live, every frame is as long as the replay of its recording makes it,
  // and the frames keep pace with the wall clock.
  if (!CheckRecordNeedsLive(args.record, args.listen, args.camera, "velto view")) return 2;
  std::unique_ptr<LiveInput> live;
  std::string avatar = args.avatar;
  if (!args.listen.empty() || args.camera.on) {
    try {
      live = OpenLiveInput(args.listen, args.idleTimeout, args.camera, args.record, args.fps,
                           std::cout);
      if (args.camera.on) avatar = CameraAvatar(avatar, std::cout);
    } catch (const std::exception& e) {
      std::cerr << "velto view: " << Clause(e.what()) << "\n";
      return 2;
    }
  }
  SessionFeed sessionFeed(*session, 0);
  FrameFeed& feed = live ? static_cast<FrameFeed&>(live->feed()) : sessionFeed;
  // The viewer's outputs, beside the window.
  std::vector<LoopOutputs> outputs;
  if (!AddVmcOutput(args.vmc, VmcPace::EachFrame, outputs, std::cout, std::cerr, "velto view")) {
    return 2;
  }

  WindowOptions wo;
  wo.width = size.width;
  wo.height = size.height;
  wo.title = "velto view";
  wo.vsync = !counted && !live;
  GlfwWindow window(wo);
  int roomWidth = 0, roomHeight = 0;
  window.DisplayRoom(roomWidth, roomHeight);
  if (!sizeGiven) {
    const FrameSize fitted = FitIn(size.width, size.height, roomWidth, roomHeight);
    if (fitted.width != size.width || fitted.height != size.height) {
      window.SetSize(fitted.width, fitted.height);
      window.PollEvents();
    }
  }
  std::cout << "window: " << window.framebufferWidth() << "x" << window.framebufferHeight() << " ("
            << window.samples() << " samples), " << window.contextApi() << ", " << window.renderer()
            << "\n";

  MemoryStore store;
  RuntimeConfig config;
  config.secondaryMotion = !args.noSecondaryMotion;
  config.motionQuality = args.motionQuality;
  Runtime runtime(config);
  HostEvents events;
  SDKVelto::ControllerEnvironment env;
  env.events = &events;
  SDKVelto::MainController* controller = SDKVelto::BuildDefaultScene(runtime, env);
  // The viewer's own inputs: live, they go in with the next frame and into
  // the recording, as if they had arrived.
  const auto input = [&](SessionEntry e) {
    if (live) {
      live->feed().AddLocal(std::move(e));
    } else {
      ApplySessionEntry(runtime, e);
    }
  };
  const auto command = [&](const std::string& name, const std::string& arg) {
    SessionEntry e;
    e.command = name;
    e.arg = arg;
    input(std::move(e));
  };
  // The screen size asked for last: live, the screen takes it a frame later.
  int screenWidth = 0, screenHeight = 0;
  const auto screenSize = [&](int w, int h) {
    screenWidth = w;
    screenHeight = h;
    SessionEntry e;
    e.kind = SessionEntry::Kind::Screen;
    e.screenWidth = w;
    e.screenHeight = h;
    input(std::move(e));
  };
  screenSize(window.framebufferWidth(), window.framebufferHeight());
  // A session file loads it itself (SessionLoads); live, the recording
  // names it absolutely, so that it replays from anywhere.
  if (!avatar.empty() && !reader) {
    command("LoadVrm", live ? std::filesystem::absolute(avatar).string() : avatar);
  }
  // A screen line's size, once one came and the window is not the screen.
  bool screenFromSession = false;
  bool toldScreenKept = false;
  FrameLoop loop(runtime, *controller, feed, std::move(outputs));
  // With --size the window is the screen, and a screen line changes
  // neither; without, the screen takes the line's size, and the window shows
  // it whole, scaled down to fit the display.
  const FrameFeed::Apply apply = [&](const SessionEntry& e) {
    if (e.kind == SessionEntry::Kind::Screen && sizeGiven) {
      if (!toldScreenKept) {
        std::cerr << "velto view: note: --size " + args.size + " is kept: the screen line " +
                         std::to_string(e.screenWidth) + "x" + std::to_string(e.screenHeight) +
                         " (line " + std::to_string(e.line) +
                         ") and any later ones are not applied\n";
      }
      toldScreenKept = true;
    } else if (e.kind == SessionEntry::Kind::Screen) {
      const FrameSize fitted = FitIn(e.screenWidth, e.screenHeight, roomWidth, roomHeight);
      window.SetSize(fitted.width, fitted.height);
      runtime.screen().SetSize(e.screenWidth, e.screenHeight);
      screenWidth = e.screenWidth;
      screenHeight = e.screenHeight;
      screenFromSession = true;
    } else {
      ApplySessionEntry(runtime, e);
    }
  };

  SceneRenderer renderer;
  UiOverlays overlays;
  MouseTouches mouse;
  std::string screenshotPath;

  // The mouse on the window, as a finger on the screen the window shows.
  const auto onScreen = [&](Vector2 p) {
    return Vector2{p.x * static_cast<float>(screenWidth) / window.framebufferWidth(),
                   p.y * static_cast<float>(screenHeight) / window.framebufferHeight()};
  };
  WindowCallbacks cb;
  cb.button = [&](MouseButton b, bool pressed, Vector2 p) {
    if (b == MouseButton::Middle) return;
    if (pressed) {
      mouse.Press(b == MouseButton::Right, onScreen(p));
    } else {
      mouse.Release(b == MouseButton::Right, onScreen(p));
    }
  };
  cb.cursor = [&](Vector2 p) { mouse.Move(onScreen(p)); };
  cb.scroll = [&](float steps, Vector2) { mouse.Wheel(steps); };
  cb.key = [&](int key) {
    if (key == GLFW_KEY_S)
      screenshotPath = args.screenshot.empty() ? NextScreenshotName() : args.screenshot;
    if (key == GLFW_KEY_R) command("ResetCameraPosition", "");
    if (key == GLFW_KEY_ESCAPE || key == GLFW_KEY_Q) window.RequestClose();
  };
  cb.drop = [&](const std::vector<std::string>& paths) {
    // The first file dropped; the module reports a file it cannot load.
    if (paths.empty()) return;
    std::cout << "loading: " << paths.front() << "\n";
    command("LoadVrm", paths.front());
  };
  window.SetCallbacks(std::move(cb));

  const double fixedDt = 1.0 / args.fps;
  auto last = std::chrono::steady_clock::now();
  double end = 0;
  for (int frame = 1; !window.ShouldClose(); ++frame) {
    window.PollEvents();
    const int fw = window.framebufferWidth(), fh = window.framebufferHeight();
    if (!screenFromSession && (fw != screenWidth || fh != screenHeight)) screenSize(fw, fh);
    mouse.SetViewSize(screenWidth, screenHeight);

    double dt = fixedDt;
    end = static_cast<double>(frame) * fixedDt;
    if (!counted && !live) {
      const auto now = std::chrono::steady_clock::now();
      // A stall (a dragged window, a slow load) is not played as a jump.
      dt = std::min(0.25, std::chrono::duration<double>(now - last).count());
      last = now;
      end = runtime.TimeAsDouble() + dt;
    }
    if (auto touches = mouse.Next()) {
      SessionEntry e;
      e.kind = SessionEntry::Kind::Touch;
      for (const Touch& t : *touches) {
        e.touches.push_back(
            TouchPoint{t.fingerId, TouchPhaseName(t.phase), t.position.x, t.position.y});
      }
      input(std::move(e));
    }
    bool goesOn = true;
    try {
      goesOn = loop.Run(dt, end, apply);
    } catch (const SessionError& err) {
      std::cerr << "velto view: " << args.session << ": " << err.what() << "\n";
      return 2;
    }
    UseAvatarAsHairTarget(runtime);

    Camera* camera = runtime.mainCamera();
    if (!camera) throw Error("the scene has no main camera");
    window.MakeCurrent();
    window.BindFramebuffer();
    renderer.settings().time = runtime.Time();
    renderer.Render(runtime.scene(), *camera, fw, fh,
                    overlays.Build(runtime.scene(), runtime.screen(), fw, fh));
    if (counted && frame >= args.frames) {
      if (!args.screenshot.empty()) SaveScreenshot(window, args.screenshot);
      break;
    }
    if (!screenshotPath.empty()) {
      SaveScreenshot(window, screenshotPath);
      screenshotPath.clear();
    }
    window.SwapBuffers();
    // A file's session plays on after its end (the viewer idles); a live
    // one ends at SIGINT or SIGTERM.
    if (live && !goesOn) break;
  }
  // Live, the lines refused before they could be delivered failed too.
  if (live) {
    live->feed().Finish(end);
    live->Stop();
  }
  const uint64_t refused = live ? live->Refused() : 0;
  const uint64_t failures = runtime.CommandFailures() + runtime.StepFailures() + refused;
  std::cout << "viewed: " << runtime.FrameCount() << " frames, " << failures << " failures";
  if (refused > 0) std::cout << " (" << refused << " of them lines refused)";
  std::cout << "\n";
  bool clean = failures == 0;
  if (live) {
    std::cout << live->Summary() << "\n";
    clean = clean && live->Clean();
  }
  return clean ? 0 : 1;
}

const CommandRegistration reg([](CLI::App& app) {
  auto args = std::make_shared<ViewArgs>();
  CLI::App* sub = app.add_subcommand(
      "view",
      "Show the avatar in a window. Mouse: left drag = one finger, right drag = two fingers "
      "(orbit), wheel = pinch (zoom); drop a .vrm to load it; S saves a screenshot, R resets the "
      "camera, Esc quits");
  sub->add_option(
         "avatar", args->avatar,
         "Avatar file (.vrm) loaded at the start, and in place of any a session file loads")
      ->check(NotEmpty("a file name"));
  CLI::Option* session =
      sub->add_option("--session", args->session,
                      "Session file (JSON lines; - reads standard input) to play")
          ->check(NotEmpty("a file name"));
  AddListenOptions(*sub, session, args->listen, args->record, args->idleTimeout,
                   "what arrived and the viewer's own input (mouse, keys, window size)");
  AddCameraOptions(*sub, args->camera, {session, sub->get_option("--listen")});
  sub->add_option("--size", args->size,
                  "Window size WIDTHxHEIGHT, which is then the screen whatever a session says "
                  "(default: a session's screen, else 540x960, scaled down to fit the display)")
      ->check(FrameSizeText(8192));
  sub->add_option("--fps", args->fps,
                  "Frames per second of the virtual clock with --frames, and of --listen")
      ->check(NumberIn(1, 240));
  sub->add_option("--frames", args->frames,
                  "Run this many frames on a virtual clock (with --listen, at its pace), then exit")
      ->check(CLI::Range(1, 1000000));
  sub->add_option("--screenshot", args->screenshot,
                  "PNG file for the S key, and for the last frame with --frames")
      ->check(NotEmpty("a file name"));
  AddVmcOption(*sub, args->vmc, "once per frame drawn");
  AddSecondaryMotionFlag(*sub, args->noSecondaryMotion);
  AddMotionQualityOptions(*sub, args->motionQuality);
  sub->callback([args] {
    int code = 0;
    try {
      code = RunView(*args);
    } catch (const std::exception& e) {
      std::cerr << "velto view: " << e.what() << "\n";
      code = 3;
    }
    if (code != 0) throw Exit{code};
  });
});

}  // namespace
}  // namespace velto::cli
