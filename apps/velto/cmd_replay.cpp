/*
 * Turns a session file, or command lines arriving live, into one run of the fixed-step replay
 * loop, and turns its outcome into an exit code. Parsing fills a shared ReplayArgs, then the
 * callback calls RunReplay, which hands over to RunLive when the input is the network or the
 * camera page. Both paths fill a ReplayOptions with outputs and hooks, call Replay, check the dump
 * file and print the summary. Exit code 0 means a clean run, 1 that something failed during it,
 * and 2 that it could not start, the session could not be read on, or the dump could not be
 * written.
 */
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>

#include "camera_session.h"
#include "command.h"
#include "controller/motion_dump.h"
#include "live_feed.h"
#include "paced_feed.h"
#include "progress.h"
#include "replay.h"
#include "vmc_sender.h"

namespace velto::cli {
namespace {

// The option parser writes straight into these fields, so the initialisers are what holds for an
// option that was not given.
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
  // Refused lines are added to the failures and then named apart: with 3 failed commands and 2
  // refused lines this reads "5 failed (2 of them lines refused)".
  std::cout << "summary: " << s.commandsDelivered << " commands delivered, "
            << s.Failed() + refusedLines << " failed";
  if (refusedLines > 0) std::cout << " (" << refusedLines << " of them lines refused)";
  std::cout << "; " << s.steps << " steps in " << s.frames << " frames; " << s.hostEvents
            << " host events; " << s.stepFailures << " step failures";
  if (s.loadsReplaced > 0) std::cout << "; " << s.loadsReplaced << " avatar loads replaced";
  std::cout << "\n";
  for (const auto& f : s.failures) std::cout << "  failure: " << f << "\n";
  // The failure count can exceed the stored texts; with 25 counted and 20 stored, the last line
  // says 5 more. The test keeps the difference above zero.
  if (s.failureLines > s.failures.size()) {
    std::cout << "  ... and " << s.failureLines - s.failures.size() << " more failure lines\n";
  }
}

// Every step to the file; the first step of each second, summarised, to
// stdout.
ReplayOptions::StepFn DumpSteps(std::ofstream& dump, bool springs) {
  // The returned function refers to the caller's stream, so the stream must outlive the replay. It
  // carries its own last printed second, starting at -1 so that a step at time 0 already prints.
  return [&dump, springs, wholeSeconds = int64_t{-1}](const SDKVelto::MainController& c,
                                                      int64_t step, double time) mutable {
    SDKVelto::MotionDump::WriteStep(dump, c, step, time, springs);
    // The cast drops the fraction: steps at 0.98, 1.00 and 1.02 give 0, 1 and 1, so only the one
    // at 1.00 prints here.
    const auto second = static_cast<int64_t>(time);
    if (second != wholeSeconds) {
      wholeSeconds = second;
      std::cout << SDKVelto::MotionDump::Summary(c, time) << "\n";
    }
  };
}

// Without --dump this succeeds and leaves the stream closed, which is why callers test is_open()
// before installing the step hook.
bool OpenDump(const ReplayArgs& args, std::ofstream& dump) {
  if (args.dump.empty()) return true;
  dump.open(args.dump, std::ios::binary | std::ios::trunc);
  if (dump) return true;
  std::cerr << "velto replay: cannot write '" << args.dump << "'\n";
  return false;
}

bool CloseDump(const ReplayArgs& args, std::ofstream& dump) {
  if (!dump.is_open()) return true;
  // Output may still sit in the stream's buffer, so a full disk might show only at the flush;
  // testing the state before it could miss that.
  dump.flush();
  if (dump) return true;
  std::cerr << "velto replay: writing '" << args.dump << "' failed\n";
  return false;
}

// Host-command lines from the network or the camera page until SIGINT or
// SIGTERM, on frames paced by the wall clock.
int RunLive(const ReplayArgs& args) {
  // What happens should show as it happens, even through a pipe.
  std::cout.setf(std::ios::unitbuf);
  std::unique_ptr<LiveInput> live;
  try {
    if (args.camera.on) {
      live = std::make_unique<CameraSession>(args.camera, args.record, args.fps, std::cout);
    } else {
      live = std::make_unique<LiveSession>(args.listen, args.record, args.fps, args.idleTimeout,
                                           std::cout);
    }
    // The page sends landmarks only: the avatar is loaded here.
    const std::string avatar = args.camera.on ? CameraAvatar(args.avatar, std::cout) : args.avatar;
    // The load is queued before Replay starts on the feed. With neither --camera nor --avatar the
    // name is empty and nothing is queued.
    if (!avatar.empty()) {
      SessionEntry load;
      load.command = "LoadVrm";
      load.arg = avatar;
      live->feed().AddLocal(std::move(load));
    }
  } catch (const std::exception& e) {
    std::cerr << "velto replay: " << e.what() << "\n";
    return 2;
  }
  ReplayOptions options;
  options.frameRate = args.fps;
  options.out = args.quiet ? nullptr : &std::cout;
  options.preferencesPath = args.preferences;
  options.secondaryMotion = !args.noSecondaryMotion;
  options.motionQuality = args.motionQuality;
  if (!AddVmcOutput(args.vmc, VmcPace::EachStep, options.outputs, std::cout, std::cerr,
                    "velto replay")) {
    return 2;
  }
  std::ofstream dump;
  if (!OpenDump(args, dump)) return 2;
  if (dump.is_open()) options.afterStep = DumpSteps(dump, args.dumpSprings);
  const ReplaySummary s = Replay(live->feed(), options);
  // Input is stopped before the refused count, the summary and the clean state are read from it.
  live->Stop();
  if (!CloseDump(args, dump)) return 2;
  PrintSummary(s, live->Refused());
  std::cout << live->Summary() << "\n";
  // Both halves must be clean: a replay without failures still gives 1 if the live input reports
  // otherwise.
  return s.Clean() && live->Clean() ? 0 : 1;
}

// Returns the exit code instead of throwing it. The option checks come before the live branch, so
// both modes pass them before any input is opened.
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
  read.onWarning = [&args](const std::string& w) {
    std::cerr << "velto replay: warning: " << args.session << ": " << w << " (skipped)\n";
  };
  SessionReader session(*bytes, read);

  ReplayOptions options;
  options.frameRate = args.fps;
  options.out = args.quiet ? nullptr : &std::cout;
  options.preferencesPath = args.preferences;
  options.secondaryMotion = !args.noSecondaryMotion;
  options.motionQuality = args.motionQuality;
  // Progress on a terminal, as a long idle session would otherwise run
  // silently; its length comes from a first pass over the file.
  std::unique_ptr<Progress> progress;
  // The scan opens the session by name for a pass of its own, which a pipe could not survive: what
  // it read would be gone for the replay. Hence the test for a regular file.
  if (isatty(STDERR_FILENO) && bytes->regular()) {
    session.SetLastTime(ScanLastTime(args.session, read.limits));
    // The bar is created only once the frame total is known, so the per-frame hook has to allow
    // for a null pointer.
    options.onFrameCount = [&progress](int64_t frames) {
      progress = std::make_unique<Progress>(std::cerr, frames, "frames", true);
    };
    options.onFrame = [&progress](Runtime& runtime) {
      if (progress) progress->Step(runtime.FrameCount());
    };
  }
  if (!AddVmcOutput(args.vmc, VmcPace::EachStep, options.outputs, std::cout, std::cerr,
                    "velto replay")) {
    return 2;
  }
  // Opening truncates an existing dump, so it waits until the session file has opened and the VMC
  // output is set up.
  std::ofstream dump;
  if (!OpenDump(args, dump)) return 2;
  if (dump.is_open()) options.afterStep = DumpSteps(dump, args.dumpSprings);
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
      // Copied out here because the paced feed ends with this block, while the message is printed
      // after it.
      stoppedAt = paced.stoppedAt();
    } else {
      s = Replay(session, options);
    }
  } catch (const SessionError& e) {
    // The progress display is ended and standard output flushed first, so that the error follows
    // what the replay already printed.
    if (progress) progress->Finish();
    std::cout << std::flush;
    std::cerr << "velto replay: " << args.session << ": " << e.what() << "\n";
    return 2;
  }
  if (progress) progress->Finish();
  if (!CloseDump(args, dump)) return 2;
  // Set only by a --realtime run that was stopped; a stop at 12.3456 prints as 12.346 s.
  if (stoppedAt) {
    char at[64];
    std::snprintf(at, sizeof at, "stopped at %.3f s of the session\n", *stoppedAt);
    std::cout << at;
  }
  PrintSummary(s);
  return s.Clean() ? 0 : 1;
}

// Runs during static initialisation and only stores the function; main calls it later with the
// app. Registry() creates its list on first use, so the order in which files initialise does not
// matter.
const CommandRegistration reg([](CLI::App& app) {
  // The options keep references into this object and parsing happens after this function has
  // returned, so the callback's copy of the pointer is what keeps it alive.
  auto args = std::make_shared<ReplayArgs>();
  CLI::App* sub = app.add_subcommand(
      "replay",
      "Replay a session file headlessly on a virtual clock, or with --listen take host-command "
      "lines live from the network");
  // Not marked required, since --listen or --camera can take its place; the callback checks that
  // one of the three is there.
  CLI::Option* session = sub->add_option("session", args->session,
                                         "Session file (JSON lines; /dev/stdin reads a pipe)");
  AddListenOptions(*sub, session, args->listen, args->record, args->idleTimeout, "what arrived");
  // Must follow AddListenOptions, because get_option throws for a name not yet added. The same
  // holds for --dump-springs after --dump.
  AddCameraOptions(*sub, args->camera, {session, sub->get_option("--listen")});
  sub->add_option("--avatar", args->avatar,
                  "With --listen or --camera: load this avatar (.vrm) first (with --camera, the "
                  "sample avatar otherwise)")
      ->excludes(session);
  sub->add_flag("--keep-going", args->keepGoing, "Skip malformed lines with a warning");
  sub->add_flag("--realtime", args->realtime,
                "Pace the frames to the wall clock, as the session ran (for --vmc); SIGINT or "
                "SIGTERM ends the replay early with its summary. A --listen run always is");
  sub->add_flag("-q,--quiet", args->quiet, "Print only the summary");
  sub->add_option("--fps", args->fps, "Frames per second of the virtual loop")
      ->check(CLI::Range(1.0, 1000.0));
  // The upper bound is also the default, so the option can only lower the limit.
  sub->add_option("--max-t", args->maxT,
                  "Latest time a line may have, in seconds (default and most: 604800, a week)")
      ->check(CLI::Range(0.0, SessionLimits{}.maxTime));
  sub->add_option("--dump", args->dump,
                  "Write every step's bone rotations and expression values to FILE (JSON lines) "
                  "and print a summary line per second");
  sub->add_flag("--dump-springs", args->dumpSprings,
                "With --dump, each step's spring joints' rotations too (a \"springs\" member)")
      ->needs(sub->get_option("--dump"));
  sub->add_option("--preferences", args->preferences,
                  "Preference store file (default: in memory, leaving stored settings alone)");
  AddVmcOption(*sub, args->vmc, "once per fixed step");
  AddSecondaryMotionFlag(*sub, args->noSecondaryMotion);
  AddMotionQualityOptions(*sub, args->motionQuality);
  // Runs inside main's app.parse, so both throws land in main's handlers: the missing input as a
  // usage error with code 2, Exit with the code it carries.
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
