/*
 * Replays a session and renders it into a video or PNG frames. The registration at the end binds
 * the command line to a PlayArgs, which RunPlay checks and turns into PlayOptions before it calls
 * Play. The session passes through a chain of byte source, reader and avatar loading, each built
 * on the one before, so they must all live until Play returns. Exit code 2 stands for refused
 * arguments, an output that could not be set up or a session error, 1 for a run that was stopped,
 * failed or had failures in it.
 */
#include <unistd.h>

#include <csignal>
#include <iostream>
#include <memory>

#include "command.h"
#include "player.h"
#include "same_file.h"
#include "session_loads.h"
#include "stop_signal.h"
#include "vmc_sender.h"

namespace velto::cli {
namespace {

constexpr int kMaxFrameSide = 8192;  // the player's own limit

struct PlayArgs {
  std::string session;
  std::string avatar;
  std::string size = "720x1280";
  double fps = 30;
  std::string out = "out/play";
  bool keepFrames = false;
  std::string background;
  // Told apart from an empty background, so that an explicit empty value is still parsed as a
  // colour instead of passing for an option that was not given.
  bool backgroundGiven = false;
  bool alpha = false;
  std::string ffmpeg = "ffmpeg";
  double videoTimeout = 30;
  bool quiet = false;
  std::string vmc;
  bool noSecondaryMotion = false;
  MotionQualityConfig motionQuality;
};

int RunPlay(const PlayArgs& args) {
  if (!CheckMotionQualityOptions(args.motionQuality, "velto play")) return 2;
  PlayOptions options;
  // Dereferenced without a test because the --size option has already checked any given text
  // against the same limit, and the default 720x1280 lies within it.
  const FrameSize size = *ParseFrameSize(args.size, kMaxFrameSide);
  options.width = size.width;
  options.height = size.height;
  // Put as "not in range" so that a NaN is refused as well, since comparisons with it are false. 0
  // is refused and 3600 accepted.
  if (!(args.videoTimeout > 0 && args.videoTimeout <= 3600)) {
    std::cerr << "velto play: --video-timeout must be more than 0 and at most 3600 seconds\n";
    return 2;
  }
  if (args.backgroundGiven) {
    options.background = ParseColor(args.background);
    if (!options.background) {
      std::cerr << "velto play: --background takes a colour as #rrggbb, #rgb or r,g,b (each 0 "
                   "to 255), not '"
                << args.background << "'\n";
      return 2;
    }
  }
  if (args.alpha && args.out.ends_with(".mp4")) {
    std::cerr << "velto play: --alpha cannot go into an MP4 video, whose H.264 frames have no "
                 "alpha: --out FILE.webm makes a WebM video with alpha, --out DIR PNG frames\n";
    return 2;
  }
  options.alpha = args.alpha;
  std::unique_ptr<FileByteSource> bytes;
  try {
    bytes = std::make_unique<FileByteSource>(args.session);
  } catch (const std::exception& e) {
    std::cerr << "velto play: " << e.what() << "\n";
    return 2;
  }
  SessionReadOptions read;
  read.fileFolder = SessionFolder(args.session);
  // Before anything is written: no output onto a file the run reads, or
  // onto another output. The session's avatars are read only without
  // --avatar, which loads in their place.
  FileRoles files;
  InputSession(files, args.session, read, args.avatar.empty());
  files.Input("--avatar", args.avatar);
  files.Output("--out", args.out);
  if (const std::string clash = files.Clash(); !clash.empty()) {
    std::cerr << "velto play: " << clash << "\n";
    return 2;
  }
  // Standard input can be read only once, so the extra pass below is made for a regular file
  // alone; for other input no last time is set.
  SessionReader reader(*bytes, read);
  // The progress bar's length, from a first pass over the file.
  if (bytes->regular()) reader.SetLastTime(ScanLastTime(args.session, {}));
  SessionLoadOptions loads;
  loads.avatar = args.avatar;
  loads.frameRate = args.fps;
  loads.onReplaced = TellReplaced(std::cerr, "velto play", "--avatar '" + args.avatar + "'");
  loads.files = &files;
  SessionLoads session(reader, loads);
  options.fps = args.fps;
  options.secondaryMotion = !args.noSecondaryMotion;
  options.motionQuality = args.motionQuality;
  options.out = args.out;
  options.keepFrames = args.keepFrames;
  options.ffmpeg = args.ffmpeg;
  options.videoStallSeconds = args.videoTimeout;
  options.log = args.quiet ? nullptr : &std::cout;
  // Progress goes to stderr and the results to stdout, so redirecting one leaves the other
  // readable. The terminal test below therefore asks about stderr.
  options.progress = &std::cerr;
  options.terminal = isatty(STDERR_FILENO) != 0;
  if (!AddVmcOutput(args.vmc, VmcPace::EachFrame, options.outputs, std::cout, std::cerr,
                    "velto play")) {
    return 2;
  }
  // A file size limit then fails the write with a message, as a full disk
  // does, instead of ending the program silently.
  std::signal(SIGXFSZ, SIG_IGN);
  // SIGINT and SIGTERM end the run between frames, the video program with
  // it, instead of leaving that writing on.
  StopSignal stop;
  // The lambda refers to the local stop object, which therefore has to outlive the call to Play.
  options.stopRequested = [&stop] { return stop.requested(); };
  PlayResult r;
  try {
    // A stopped run gives 1 and a session error 2. Those two are caught ahead of the general
    // handler, which would otherwise report them without the difference.
    r = Play(session, options);
  } catch (const PlayStopped& e) {
    std::cerr << "velto play: " << e.what() << "\n";
    return 1;
  } catch (const SessionError& e) {
    // Play has ended the progress bar's line.
    std::cerr << "velto play: " << args.session << ": " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "velto play: " << e.what() << "\n";
    return 1;
  }
  // The guard prints a rate of 0 instead of dividing by zero seconds. Otherwise 300 frames in 7.5
  // s print as 40 frames/s.
  std::cout << "played: " << r.framesWritten << " frames in " << r.seconds << " s ("
            << (r.seconds > 0 ? static_cast<double>(r.framesWritten) / r.seconds : 0)
            << " frames/s, " << r.glRenderer << ")\n";
  // Tested apart from the video, as a run with --keep-frames can have both to name.
  if (!r.framesDir.empty()) std::cout << "frames: " << r.framesDir << "/frame-*.png\n";
  if (!r.video.empty()) std::cout << "video: " << r.video << "\n";
  const ReplaySummary& s = r.summary;
  std::cout << "summary: " << s.commandsDelivered << " commands delivered, " << s.Failed()
            << " failed; " << s.hostEvents << " host events\n";
  for (const auto& f : s.failures) std::cout << "  failure: " << f << "\n";
  // A replay that reached its end still gives 1 when its summary is not clean, so scripts notice
  // failed commands.
  return s.Clean() ? 0 : 1;
}

const CommandRegistration reg([](CLI::App& app) {
  auto args = std::make_shared<PlayArgs>();
  CLI::App* sub = app.add_subcommand("play", "Replay a session and render every frame offscreen");
  sub->add_option("session", args->session, "Session file (JSON lines; - reads standard input)")
      ->required();
  sub->add_option("--avatar", args->avatar,
                  "Avatar file loaded at the start, and in place of any the session loads")
      ->check(NotEmpty("a file name"));
  sub->add_option("--size", args->size, "Frame size WIDTHxHEIGHT (default 720x1280)")
      ->check(FrameSizeText(kMaxFrameSide));
  sub->add_option("--fps", args->fps, "Frames per second")->check(NumberIn(1, 240));
  sub->add_option("--out", args->out,
                  "A .mp4 or .webm video (made by ffmpeg), or a folder for PNG frames")
      ->check(NotEmpty("a .mp4 or .webm file or a folder"));
  sub->add_flag("--keep-frames", args->keepFrames, "With a video, PNG frames too, in FILE.frames/");
  CLI::Option* background =
      sub->add_option("--background", args->background,
                      "The colour behind the avatar where the session sets no background "
                      "picture: #rrggbb (the # may be left out), #rgb or r,g,b, each 0 to 255")
          ->type_name("COLOR");
  // The parser itself refuses --alpha together with --background. The clash with an MP4 depends on
  // the value of --out, so RunPlay tests that.
  sub->add_flag("--alpha", args->alpha,
                "A transparent background: PNG frames with alpha, or a WebM video with alpha "
                "(VP9, yuva420p); not with an MP4")
      ->excludes(background);
  sub->add_option("--ffmpeg", args->ffmpeg, "The video program (default: ffmpeg on PATH)");
  // The parser only makes sure that the number is finite; its range is tested in RunPlay.
  sub->add_option("--video-timeout", args->videoTimeout,
                  "Seconds the video program may make no progress (take no frame data; after the "
                  "last frame, write nothing) before it is stopped as stuck (default 30)")
      ->type_name("SECONDS")
      ->check(FiniteNumber());
  sub->add_flag("-q,--quiet", args->quiet, "Print no host events or log lines");
  AddVmcOption(*sub, args->vmc, "once per rendered frame");
  AddSecondaryMotionFlag(*sub, args->noSecondaryMotion);
  AddMotionQualityOptions(*sub, args->motionQuality);
  sub->callback([args, background] {
    // Has to be set before RunPlay, which sees only args and not the parser's options. count() is
    // above 0 when the option was on the command line, whatever its value.
    args->backgroundGiven = background->count() > 0;
    int code = RunPlay(*args);
    if (code != 0) throw Exit{code};
  });
});

}  // namespace
}  // namespace velto::cli
