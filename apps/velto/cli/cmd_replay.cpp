#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>

#include "camera_session.h"
#include "command.h"
#include "controller/motion_dump.h"
#include "live_feed.h"
#include "paced_feed.h"
#include "progress.h"
#include "replay.h"
#include "same_file.h"
#include "session_loads.h"
#include "vmc_sender.h"

namespace velto::cli {
namespace {

struct ReplayArgs {
  std::string session;
  bool keepGoing = false;
  bool quiet = false;
  bool realtime = false;
  double fps = 30;
  double maxT = SessionLimits{}.maxTime;
  std::string preferences;
  std::string dump;
  std::string listen;
  std::string record;
  double idleTimeout = ListenOptions{}.idleTimeoutSeconds;
  std::string vmc;
  CameraArgs camera;
  std::string avatar;
  bool noSecondaryMotion = false;
  bool dumpSprings = false;
  MotionQualityConfig motionQuality;
};

// refusedLines: live, the lines refused before they could be delivered,
// which failed as surely as a command that ran and failed.
void PrintSummary(const ReplaySummary& s, uint64_t refusedLines = 0) {
  std::cout << "summary: " << s.commandsDelivered << " commands delivered, "
            << s.Failed() + refusedLines << " failed";
  if (refusedLines > 0) std::cout << " (" << refusedLines << " of them lines refused)";
  std::cout << "; " << s.steps << " steps in " << s.frames << " frames; " << s.hostEvents
            << " host events; " << s.stepFailures << " step failures";
  if (s.loadsReplaced > 0) std::cout << "; " << s.loadsReplaced << " avatar loads replaced";
  std::cout << "\n";
  for (const auto& f : s.failures) std::cout << "  failure: " << f << "\n";
  if (s.failureLines > s.failures.size()) {
    std::cout << "  ... and " << s.failureLines - s.failures.size() << " more failure lines\n";
  }
}

// The --dump file, written through a buffer of its own, so that a write
// that fails (a full disk) is known, with the system's reason, when it
// happens rather than at the end.
class DumpFile {
 public:
  ~DumpFile() {
    if (fd_ >= 0) close(fd_);
  }
  // False, with the reason told, when it cannot be made.
  bool Open(const std::string& path) {
    // A file size limit then fails the write with a message, as a full disk
    // does, instead of ending the program silently.
    std::signal(SIGXFSZ, SIG_IGN);
    path_ = path;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ >= 0) return true;
    std::cerr << "velto replay: cannot write '" << path << "': " << std::strerror(errno) << "\n";
    return false;
  }
  bool open() const { return fd_ >= 0; }
  std::ostream& out() { return buffer_; }
  // Writes what is buffered once there is enough of it, or at once; throws
  // velto::Error when the write fails.
  void Flush(bool now) {
    if (fd_ < 0 || (!now && buffer_.tellp() < kPiece)) return;
    const std::string bytes = buffer_.str();
    buffer_.str({});
    if (const int error = WriteAll(fd_, bytes)) Fail(error);
  }
  void Close() {
    Flush(true);
    const int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) Fail(errno);
  }

 private:
  static constexpr std::streamoff kPiece = 64 << 10;
  [[noreturn]] void Fail(int error) {
    throw Error("writing '" + path_ + "' failed: " + std::strerror(error));
  }

  std::string path_;
  int fd_ = -1;
  std::ostringstream buffer_;
};

// Every step to the dump; unless quiet, the first step of each second,
// summarised, to stdout. Live, the dump takes each frame as it ends.
void DumpSteps(DumpFile& dump, const ReplayArgs& args, bool live, ReplayOptions& options) {
  if (!dump.open()) return;
  options.afterStep = [&dump, springs = args.dumpSprings, quiet = args.quiet,
                       wholeSeconds = int64_t{-1}](const SDKVelto::MainController& c, int64_t step,
                                                   double time) mutable {
    SDKVelto::MotionDump::WriteStep(dump.out(), c, step, time, springs);
    const auto second = static_cast<int64_t>(time);
    if (!quiet && second != wholeSeconds) {
      wholeSeconds = second;
      std::cout << SDKVelto::MotionDump::Summary(c, time) << "\n";
    }
  };
  options.afterFrame = [&dump, live](double) { dump.Flush(live); };
}

// What both ways of replaying run the module with.
ReplayOptions ReplayOptionsOf(const ReplayArgs& args) {
  ReplayOptions options;
  options.frameRate = args.fps;
  options.out = args.quiet ? nullptr : &std::cout;
  options.preferencesPath = args.preferences;
  options.secondaryMotion = !args.noSecondaryMotion;
  options.motionQuality = args.motionQuality;
  return options;
}

// The VMC output and the dump, which both ways of replaying open alike;
// false, told, when one cannot be opened.
bool AddOutputs(const ReplayArgs& args, bool live, ReplayOptions& options, DumpFile& dump) {
  if (!AddVmcOutput(args.vmc, VmcPace::EachStep, options.outputs, std::cout, std::cerr,
                    "velto replay")) {
    return false;
  }
  if (!args.dump.empty() && !dump.Open(args.dump)) return false;
  DumpSteps(dump, args, live, options);
  return true;
}

// The run's files by role; false, told, when an output is the same file as
// another file, or a folder it needs is missing.
bool CheckFiles(const ReplayArgs& args, const SessionReadOptions& read, FileRoles& files) {
  if (!args.preferences.empty()) {
    const std::string missing = MissingFolder(args.preferences);
    if (!missing.empty()) {
      std::cerr << "velto replay: --preferences: " << missing << "\n";
      return false;
    }
  }
  InputSession(files, args.session, read, true);
  files.Input("--avatar", args.avatar);
  files.Input("--face-model", args.camera.faceModel);
  files.InputOutput("--preferences", args.preferences);
  files.Output("--dump", args.dump);
  files.Output("--record", args.record);
  const std::string clash = files.Clash();
  if (clash.empty()) return true;
  std::cerr << "velto replay: " << clash << "\n";
  return false;
}

// Host-command lines from the network or the camera page until SIGINT or
// SIGTERM, on frames paced by the wall clock.
int RunLive(const ReplayArgs& args) {
  // What happens should show as it happens, even through a pipe.
  std::cout.setf(std::ios::unitbuf);
  FileRoles files;
  if (!CheckFiles(args, {}, files)) return 2;
  std::unique_ptr<LiveInput> live;
  try {
    live =
        OpenLiveInput(args.listen, args.idleTimeout, args.camera, args.record, args.fps, std::cout);
    // The page sends landmarks only: the avatar is loaded here.
    const std::string avatar = args.camera.on ? CameraAvatar(args.avatar, std::cout) : args.avatar;
    if (!avatar.empty()) {
      SessionEntry load;
      load.command = "LoadVrm";
      load.arg = avatar;
      live->feed().AddLocal(std::move(load));
    }
  } catch (const std::exception& e) {
    std::cerr << "velto replay: " << Clause(e.what()) << "\n";
    return 2;
  }
  ReplayOptions options = ReplayOptionsOf(args);
  DumpFile dump;
  if (!AddOutputs(args, true, options, dump)) return 2;
  ReplaySummary s;
  try {
    s = Replay(live->feed(), options);
    dump.Close();
  } catch (const std::exception& e) {
    std::cerr << "velto replay: " << Clause(e.what()) << "\n";
    return 1;
  }
  live->Stop();
  PrintSummary(s, live->Refused());
  std::cout << live->Summary() << "\n";
  return s.Clean() && live->Clean() ? 0 : 1;
}

int RunReplay(const ReplayArgs& args) {
  if (!CheckMotionQualityOptions(args.motionQuality, "velto replay")) return 2;
  if (!CheckRecordNeedsLive(args.record, args.listen, args.camera, "velto replay")) return 2;
  if (!args.listen.empty() || args.camera.on) return RunLive(args);
  std::unique_ptr<FileByteSource> bytes;
  try {
    bytes = std::make_unique<FileByteSource>(args.session);
  } catch (const std::exception& e) {
    std::cerr << "velto replay: " << e.what() << "\n";
    return 2;
  }
  SessionReadOptions read;
  read.keepGoing = args.keepGoing;
  read.limits.maxTime = args.maxT;
  read.fileFolder = SessionFolder(args.session);
  read.onWarning = [&args](const std::string& w) {
    // One write, so that it reaches a terminal shared with stdout whole.
    std::cerr << "velto replay: warning: " + args.session + ": " + w + " (skipped)\n";
  };
  FileRoles files;
  if (!CheckFiles(args, read, files)) return 2;
  SessionReader reader(*bytes, read);
  SessionLoadOptions loads;
  loads.files = &files;
  SessionLoads session(reader, loads);

  ReplayOptions options = ReplayOptionsOf(args);
  // Progress on a terminal, as a long idle session would otherwise run
  // silently; its length comes from a first pass over the file.
  std::unique_ptr<Progress> progress;
  if (isatty(STDERR_FILENO) && bytes->regular()) {
    reader.SetLastTime(ScanLastTime(args.session, read.limits));
    options.onFrameCount = [&progress](int64_t frames) {
      progress = std::make_unique<Progress>(std::cerr, frames, "frames", true);
    };
    options.onFrame = [&progress](Runtime& runtime) {
      if (progress) progress->Step(runtime.FrameCount());
    };
  }
  DumpFile dump;
  if (!AddOutputs(args, false, options, dump)) return 2;
  ReplaySummary s;
  std::optional<double> stoppedAt;
  try {
    if (args.realtime) {
      // What happens should show as it happens, even through a pipe.
      std::cout.setf(std::ios::unitbuf);
      StopSignal stop;
      SessionFeed file(session, options.tail);
      PacedFeed paced(file, stop);
      s = Replay(paced, options);
      stoppedAt = paced.stoppedAt();
    } else {
      s = Replay(session, options);
    }
    dump.Close();
  } catch (const SessionError& e) {
    if (progress) progress->Finish();
    std::cout << std::flush;
    std::cerr << "velto replay: " << args.session << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    if (progress) progress->Finish();
    std::cout << std::flush;
    std::cerr << "velto replay: " << Clause(e.what()) << "\n";
    return 1;
  }
  if (progress) progress->Finish();
  if (stoppedAt) {
    char at[64];
    std::snprintf(at, sizeof at, "stopped at %.3f s of the session\n", *stoppedAt);
    std::cout << at;
  }
  PrintSummary(s);
  return s.Clean() ? 0 : 1;
}

const CommandRegistration reg([](CLI::App& app) {
  auto args = std::make_shared<ReplayArgs>();
  CLI::App* sub = app.add_subcommand(
      "replay",
      "Replay a session file headlessly on a virtual clock, or with --listen take host-command "
      "lines live from the network");
  CLI::Option* session = sub->add_option("session", args->session,
                                         "Session file (JSON lines; - reads standard input)");
  AddListenOptions(*sub, session, args->listen, args->record, args->idleTimeout, "what arrived");
  AddCameraOptions(*sub, args->camera, {session, sub->get_option("--listen")});
  sub->add_option("--avatar", args->avatar,
                  "With --listen or --camera: load this avatar (.vrm) first (with --camera, the "
                  "sample avatar otherwise)")
      ->excludes(session)
      ->check(NotEmpty("a file name"));
  sub->add_flag("--keep-going", args->keepGoing, "Skip malformed lines with a warning");
  sub->add_flag("--realtime", args->realtime,
                "Pace the frames to the wall clock, as the session ran (for --vmc); SIGINT or "
                "SIGTERM ends the replay early with its summary. A --listen run always is");
  sub->add_flag("-q,--quiet", args->quiet, "Print only the summary");
  sub->add_option("--fps", args->fps, "Frames per second of the virtual loop")
      ->check(NumberIn(1, 1000));
  sub->add_option("--max-t", args->maxT,
                  "Latest time a line may have, in seconds (default and most: 604800, a week)")
      ->check(NumberIn(0, SessionLimits{}.maxTime));
  sub->add_option("--dump", args->dump,
                  "Write every step's bone rotations and expression values to FILE (JSON lines) "
                  "and, unless -q, print a summary line per second")
      ->check(NotEmpty("a file name"));
  sub->add_flag("--dump-springs", args->dumpSprings,
                "With --dump, each step's spring joints' rotations too (a \"springs\" member)")
      ->needs(sub->get_option("--dump"));
  sub->add_option("--preferences", args->preferences,
                  "Preference store file (default: in memory, leaving stored settings alone); its "
                  "folder must exist")
      ->check(NotEmpty("a file name"));
  AddVmcOption(*sub, args->vmc, "once per fixed step");
  AddSecondaryMotionFlag(*sub, args->noSecondaryMotion);
  AddMotionQualityOptions(*sub, args->motionQuality);
  sub->callback([args, sub] {
    if (args->session.empty() && args->listen.empty() && !args->camera.on) {
      throw CLI::RequiredError(sub->get_name() + ": a session file, --listen ADDR or --camera");
    }
    int code = RunReplay(*args);
    if (code != 0) throw Exit{code};
  });
});

}  // namespace
}  // namespace velto::cli
