#include <fstream>
#include <iostream>

#include "command.h"
#include "controller/motion_dump.h"
#include "replay.h"

namespace velto::cli {
namespace {

struct ReplayArgs {
  std::string session;
  bool keepGoing = false;
  bool quiet = false;
  double fps = 30;
  std::string preferences;
  std::string dump;
};

int RunReplay(const ReplayArgs& args) {
  std::ifstream in(args.session, std::ios::binary);
  if (!in) {
    std::cerr << "velto replay: cannot open '" << args.session << "'\n";
    return 2;
  }
  std::vector<std::string> warnings;
  std::vector<SessionEntry> session;
  try {
    session = ReadSession(in, args.keepGoing, &warnings);
  } catch (const std::exception& e) {
    std::cerr << "velto replay: " << args.session << ": " << e.what() << "\n";
    return 2;
  }
  for (const auto& w : warnings) {
    std::cerr << "velto replay: warning: " << args.session << ": " << w << " (skipped)\n";
  }
  ReplayOptions options;
  options.frameRate = args.fps;
  options.out = args.quiet ? nullptr : &std::cout;
  options.preferencesPath = args.preferences;
  std::ofstream dump;
  if (!args.dump.empty()) {
    dump.open(args.dump, std::ios::binary | std::ios::trunc);
    if (!dump) {
      std::cerr << "velto replay: cannot write '" << args.dump << "'\n";
      return 2;
    }
    // Every step to the file; the first step of each second, summarised, to stdout.
    options.afterStep = [&dump, wholeSeconds = int64_t{-1}](const SDKVelto::MainController& c,
                                                            int64_t step, double time) mutable {
      SDKVelto::MotionDump::WriteStep(dump, c, step, time);
      const auto second = static_cast<int64_t>(time);
      if (second != wholeSeconds) {
        wholeSeconds = second;
        std::cout << SDKVelto::MotionDump::Summary(c, time) << "\n";
      }
    };
  }
  ReplaySummary s = Replay(session, options);
  if (dump.is_open()) {
    dump.flush();
    if (!dump) {
      std::cerr << "velto replay: writing '" << args.dump << "' failed\n";
      return 2;
    }
  }
  std::cout << "summary: " << s.commandsDelivered << " commands delivered, " << s.commandFailures
            << " failed; " << s.steps << " steps in " << s.frames << " frames; "
            << s.events.size() << " host events; " << s.stepFailures << " step failures\n";
  for (const auto& f : s.failures) std::cout << "  failure: " << f << "\n";
  return s.commandFailures + s.stepFailures == 0 ? 0 : 1;
}

const CommandRegistration reg([](CLI::App& app) {
  auto args = std::make_shared<ReplayArgs>();
  CLI::App* sub = app.add_subcommand("replay", "Replay a session file headlessly on a virtual clock");
  sub->add_option("session", args->session, "Session file (JSON lines)")->required();
  sub->add_flag("--keep-going", args->keepGoing, "Skip malformed lines with a warning");
  sub->add_flag("-q,--quiet", args->quiet, "Print only the summary");
  sub->add_option("--fps", args->fps, "Frames per second of the virtual loop")->check(CLI::Range(1.0, 1000.0));
  sub->add_option("--dump", args->dump,
                  "Write every step's bone rotations and expression values to FILE (JSON lines) "
                  "and print a summary line per second");
  sub->add_option("--preferences", args->preferences,
                  "Preference store file (default: in memory, leaving stored settings alone)");
  sub->callback([args] {
    int code = RunReplay(*args);
    if (code != 0) throw Exit{code};
  });
});

}  // namespace
}  // namespace velto::cli
