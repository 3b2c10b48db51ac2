/*
 * Carries a camera run from its options to its summary. AddCameraOptions fills a CameraArgs,
 * CheckRecordNeedsLive tests the one combination left to it, and OpenLiveInput builds a
 * CameraSession or a LiveSession behind the same interface. In a CameraSession the feed pulls
 * lines from the server frame by frame, and both keep counters that the summary and the clean test
 * read afterwards. The avatar and browser helpers share no state with the session.
 */
#include "camera_session.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "face_model.h"
#include "option_checks.h"
#include "platform/base/error.h"
#include "testing/sample_avatar.h"

namespace velto::cli {

namespace fs = std::filesystem;

void AddCameraOptions(CLI::App& sub, CameraArgs& args, const std::vector<CLI::Option*>& excludes) {
  CLI::Option* camera =
      sub.add_flag("--camera", args.on,
                   "Track the webcam: serve the camera page (the landmark tracker runs in the "
                   "browser), open it in the default browser and take its landmarks live, until "
                   "SIGINT or SIGTERM");
  for (CLI::Option* o : excludes) camera->excludes(o);
  sub.add_option("--camera-port", args.port,
                 "With --camera: serve the page at [HOST:]PORT (loopback unless HOST says "
                 "otherwise; default 0: any free port)")
      ->needs(camera);
  sub.add_flag("--no-browser", args.noBrowser,
               "With --camera: only print the page's address, open no browser")
      ->needs(camera);
  sub.add_option("--face-model", args.faceModel,
                 "With --camera: a MediaPipe face landmarker model with blendshapes (a .task "
                 "file of your own; velto ships none), which the page runs beside its tracker so "
                 "that the avatar's emotions follow your face")
      ->needs(camera)
      ->check(NotEmpty("a .task file"));
  // --record serves --camera as it does --listen (checked by CheckRecordNeedsLive).
  if (CLI::Option* record = sub.get_option_no_throw("--record")) {
    // With this dependency gone the parser accepts --record on its own, which is why
    // CheckRecordNeedsLive has to run after parsing. The lookups do not throw, so a command
    // without either option can still take the camera options.
    if (CLI::Option* listen = sub.get_option_no_throw("--listen")) record->remove_needs(listen);
  }
}

bool CheckRecordNeedsLive(const std::string& record, const std::string& listen,
                          const CameraArgs& camera, const std::string& program) {
  if (record.empty() || !listen.empty() || camera.on) return true;
  std::cerr << program << ": --record needs --listen or --camera\n";
  return false;
}

namespace {

// Runs in the initializer of CameraSession's first member, so a bad face model throws before
// OpenLiveRecording truncates an existing recording.
CameraServerOptions Serving(const CameraArgs& args) {
  CameraServerOptions o;
  o.address = args.port;
  o.pageDir = CameraPageDir();
  o.trackerDir = CameraTrackerDir();
  if (!args.faceModel.empty()) {
    // Before anything is served: a wrong file is told here, not in the page.
    try {
      CheckFaceModel(args.faceModel);
    } catch (const Error& e) {
      // CheckFaceModel's messages name the file but not the option it came from, so the option is
      // put in front.
      throw Error(std::string("--face-model: ") + e.what());
    }
    o.tasksDir = CameraTasksDir();
    o.faceModel = args.faceModel;
  }
  return o;
}

}  // namespace

// The members are built in the order the class declares them: server, recording, stop signal,
// feed. The feed keeps references to the server and the stop signal and a bare pointer to the
// recording, so it must stay declared last, which also makes it the first destroyed.
CameraSession::CameraSession(const CameraArgs& args, const std::string& recordPath,
                             double frameRate, std::ostream& out)
    : server_(Serving(args)),
      record_(OpenLiveRecording(recordPath, frameRate)),
      feed_(server_, stop_, LiveFeedOptions{record_.get(), recordPath}) {
  server_.Start();
  out << "camera: " << server_.pageUrl() << " (open it in a browser and allow the camera)"
      << std::endl;
  if (!args.faceModel.empty()) {
    out << "camera: the page runs the face model '" << args.faceModel
        << "' for the face's expressions" << std::endl;
  }
  if (!server_.loopback()) {
    std::cerr << "velto: serving the camera page beyond this machine: whoever reaches "
              << server_.address()
              << " can drive the module, and have it load any file it can read by path\n";
  }
  if (!args.noBrowser) {
    out << (OpenInBrowser(server_.pageUrl()) ? "camera: opening the page in the default browser"
                                             : "camera: no browser to open it in found")
        << std::endl;
  }
}

// The feed or a caller of Stop may have stopped the server already, so CameraServer::Stop has to
// bear repeated calls.
CameraSession::~CameraSession() { server_.Stop(); }

std::string CameraSession::Summary() const {
  // The server's figures come from one snapshot, but the delivered count is the feed's own. The
  // totals therefore agree only once the server has stopped and the feed has finished.
  const CameraServerStats s = server_.stats();
  const auto n = [](uint64_t v) { return std::to_string(v); };
  std::string text = "live: " + n(s.lines) +
                     " lines taken over the camera page's WebSocket: " + n(feed_.delivered()) +
                     " delivered, " + n(s.refused) + " refused, " + n(s.stale) +
                     " landmark messages stale";
  if (s.dropped > 0) text += ", " + n(s.dropped) + " commands dropped";
  if (feed_.undelivered() > 0) text += ", " + n(feed_.undelivered()) + " left when the run ended";
  text += "; " + n(s.sockets) + " WebSocket connections";
  if (s.socketsRefused > 0) text += " (" + n(s.socketsRefused) + " refused)";
  text += ", " + n(s.requests) + " page requests (" + n(s.notFound) + " not found, " +
          n(s.forbidden) + " forbidden, " + n(s.badRequests) + " not HTTP)";
  if (s.connectionsRefused > 0) text += ", " + n(s.connectionsRefused) + " connections refused";
  if (feed_.localDelivered() > 0)
    text += "; " + n(feed_.localDelivered()) + " inputs of velto's own";
  return text;
}

uint64_t CameraSession::Refused() const { return server_.stats().refused; }

bool CameraSession::Clean() const {
  const CameraServerStats s = server_.stats();
  const uint64_t lines = s.refused + s.dropped;
  // Stale messages, pages not found and lines left undelivered do not count here, while a single
  // forbidden request makes the run unclean.
  const uint64_t turnedAway = s.socketsRefused + s.connectionsRefused + s.forbidden + s.badRequests;
  return lines + turnedAway == 0;
}

std::unique_ptr<LiveInput> OpenLiveInput(const std::string& listen, double idleTimeout,
                                         const CameraArgs& camera, const std::string& recordPath,
                                         double frameRate, std::ostream& out) {
  // The camera wins over `listen`, and the idle timeout applies to the listener only.
  if (camera.on) return std::make_unique<CameraSession>(camera, recordPath, frameRate, out);
  return std::make_unique<LiveSession>(listen, recordPath, frameRate, idleTimeout, out);
}

std::string CameraAvatar(const std::string& given, std::ostream& out) {
  if (!given.empty()) return given;
  fs::path folder;
  // A variable that is set but empty counts as unset. With XDG_CACHE_HOME=/c the avatar is
  // /c/velto/sample-avatar.vrm; with only HOME=/h it is /h/.cache/velto/sample-avatar.vrm.
  if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache) {
    folder = fs::path(cache) / "velto";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    folder = fs::path(home) / ".cache" / "velto";
  } else {
    folder = fs::temp_directory_path() / "velto";
  }
  const fs::path path = folder / "sample-avatar.vrm";
  const std::vector<uint8_t> bytes = testing::MakeSampleAvatar();
  std::error_code ec;
  // Rewritten only when it differs, and whole: another velto may be
  // loading it.
  if (fs::file_size(path, ec) != bytes.size() || ec) {
    // A missing file comes here too, since file_size then sets ec. A failure to create the folder
    // needs no test of its own: the stream below cannot open, and the check after its close
    // throws.
    fs::create_directories(folder, ec);
    // The process id keeps two runs from writing the same partial file. It lies beside the target,
    // so the rename stays within one file system and replaces the old file in one step.
    const fs::path part = path.string() + "." + std::to_string(getpid());
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    // Closed before the test, because buffered bytes may fail to reach the disk only when they are
    // flushed.
    file.close();
    if (!file) throw Error("cannot write the sample avatar to '" + part.string() + "'");
    fs::rename(part, path, ec);
    if (ec)
      throw Error("cannot write the sample avatar to '" + path.string() + "': " + ec.message());
  }
  out << "avatar: the sample avatar (" << path.string() << ")" << std::endl;
  return path.string();
}

// True means that the launcher was forked, not that a page appeared: a failed second fork or exec
// is not reported back.
bool OpenInBrowser(const std::string& url) {
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !std::getenv("BROWSER")) {
    return false;
  }
  std::string program;
  const char* path = std::getenv("PATH");
  // PATH is searched before the fork, because building strings allocates and the child may not do
  // that. For "/a:/b" this tries /a/xdg-open, then /b/xdg-open; without a colon, substr takes all
  // that remains.
  for (std::string_view dirs = path ? path : "/usr/bin:/bin"; !dirs.empty();) {
    const size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/xdg-open";
    if (access(candidate.c_str(), X_OK) == 0) {
      program = candidate;
      break;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  if (program.empty()) return false;
  // Twice forked, so the browser is nobody's child here and leaves no
  // zombie; only async-signal-safe calls after the fork.
  const char* argv[] = {program.c_str(), url.c_str(), nullptr};
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // A session of its own keeps the terminal's Ctrl-C, meant for velto, from reaching the
    // browser.
    setsid();
    // Both the middle process and a failed fork (-1) leave here. _exit skips the exit handlers and
    // the stdio buffers copied from the parent, which would otherwise be written twice.
    if (fork() != 0) _exit(0);
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0) {
      dup2(null, STDIN_FILENO);
      dup2(null, STDOUT_FILENO);
      dup2(null, STDERR_FILENO);
    }
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  // Reaps the middle process, which exits right after its own fork, so this wait does not last as
  // long as the browser.
  waitpid(child, &status, 0);
  return true;
}

}  // namespace velto::cli
