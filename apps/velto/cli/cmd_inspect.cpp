// velto inspect FILE.vrm [--picture OUT.png]: what is in an avatar file and
// whether it loads; with --picture, a contact sheet of it.
#include <iostream>
#include <string>
#include <string_view>

#include "command.h"
#include "platform/base/files.h"
#include "platform/base/log.h"
#include "platform/vrm/vrm_inspect.h"
#include "same_file.h"
#ifdef VELTO_HAVE_RENDER
#include "contact_sheet.h"
#include "render/offscreen_renderer.h"
#endif

namespace velto::cli {
namespace {

// The report says all that reading and setting up the avatar logs (its
// warnings, what set-up skips): the log stays quiet meanwhile, so nothing
// is said twice.
class QuietLog : public LogSink {
 public:
  // SetLogSink hands back the sink it replaces. Keeping it lets the destructor restore whatever
  // was active before, so these objects must be destroyed in the reverse order of their making.
  QuietLog() : previous_(SetLogSink(this)) {}
  ~QuietLog() override { SetLogSink(previous_); }
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;
  void Write(LogLevel, std::string_view) override {}

 private:
  LogSink* previous_;
};

struct InspectArgs {
  std::string path;
  std::string picture;
  std::string font;
  int tile = 240;
};

// Writes the sheet; false when it could not be made or shows no avatar.
bool WritePicture(const std::vector<uint8_t>& bytes, const InspectArgs& args) {
#ifdef VELTO_HAVE_RENDER
  // Whatever goes wrong in drawing, encoding or writing becomes a message and false here, so the
  // callback can still end with exit code 1.
  try {
    ContactSheetOptions options;
    options.tile = args.tile;
    options.fontPath = args.font;
    // The part after the last slash: "a/b.vrm" gives "b.vrm". Without a slash find_last_of returns
    // npos, and npos + 1 wraps to 0, which keeps the whole path.
    const std::string name = args.path.substr(args.path.find_last_of('/') + 1);
    // The lambda confines the quiet log to the drawing: the former sink is back before the PNG is
    // written, and the sheet can still be const.
    const ContactSheet sheet = [&] {
      const QuietLog quiet;
      return MakeContactSheet(bytes, name, options);
    }();
    // Written before drewAvatar() is asked, so a sheet without the avatar still leaves its PNG
    // behind although the command then fails.
    WriteFileBytes(args.picture, EncodePng(sheet.image, 9));
    std::cout << "picture: " << args.picture << " (" << sheet.image.width << "x"
              << sheet.image.height << ", " << sheet.tiles.size() << " tiles)\n";
    for (const SheetTile& t : sheet.tiles) {
      std::cout << "  tile: " << t.label << (t.unchanged ? " (no change)" : "") << "\n";
    }
    for (const std::string& n : sheet.notes) std::cout << "  note: " << n << "\n";
    if (!sheet.drewAvatar()) {
      std::cout << "  the avatar could not be drawn: " << sheet.error << "\n";
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    std::cerr << "velto inspect: no picture: " << Clause(e.what()) << "\n";
    return false;
  }
#else
  (void)bytes;
  std::cerr << "velto inspect: no picture: this velto was built without the renderer\n";
  // The callback calls this only with a picture path, so the result here is false and the command
  // ends with exit code 1, its report already printed.
  return args.picture.empty();
#endif
}

const CommandRegistration kRegistration([](CLI::App& app) {
  // Parsing fills these fields after this function has returned. The callback's copy of the
  // shared_ptr keeps them alive until then.
  auto args = std::make_shared<InspectArgs>();
  CLI::App* cmd =
      app.add_subcommand("inspect",
                         "Show an avatar file's humanoid, expressions, materials and meshes, and "
                         "whether velto would load it (exit code 1 if not)");
  cmd->add_option("FILE", args->path, "a .vrm file")->required();
  cmd->add_option("--picture", args->picture,
                  "also draw a contact sheet to this PNG: the avatar at rest and its face with "
                  "each expression (exit code 1 when the avatar could not be drawn)");
  cmd->add_option("--font", args->font,
                  "TrueType font of the picture's labels (default: $VELTO_FONT, else DejaVu Sans); "
                  "what it lacks comes from the installed fonts that have it");
  cmd->add_option("--tile", args->tile, "side of the picture's tiles in pixels")
      ->check(CLI::Range(64, 1024));
  cmd->callback([args] {
    FileRoles files;
    files.Input("the avatar file", args->path);
    files.Input("--font", args->font);
    files.Output("--picture", args->picture);
    // Checked before anything is read or written, so that --picture cannot overwrite the avatar or
    // the font it is drawn from.
    if (const std::string clash = files.Clash(); !clash.empty()) {
      std::cerr << "velto inspect: " << clash << "\n";
      throw Exit{2};
    }
    // The same reading, checks and limit as LoadVrm's.
    const VrmLimits limits;
    std::vector<uint8_t> bytes;
    try {
      bytes = ReadFile(args->path, limits.max_file_bytes);
    } catch (const std::exception& e) {
      std::cerr << "velto inspect: " << Clause(e.what()) << "\n";
      throw Exit{2};
    }
    const VrmInspection report = [&] {
      const QuietLog quiet;
      return InspectVrm(bytes, limits);
    }();
    std::cout << "file: " << args->path << " (" << bytes.size() << " bytes)\n"
              << FormatVrmInspection(report);
    // No --picture counts as success, and the short circuit then skips the drawing. A picture that
    // was asked for is tried even when report.loads is false, since the two results are joined
    // only in the next line.
    const bool pictured = args->picture.empty() || WritePicture(bytes, *args);
    if (!report.loads || !pictured) throw Exit{1};
  });
});

}  // namespace
}  // namespace velto::cli
