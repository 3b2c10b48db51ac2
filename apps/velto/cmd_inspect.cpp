// velto inspect FILE.vrm: what is in an avatar file and whether it loads.
#include <iostream>
#include <string>

#include "command.h"
#include "platform/base/files.h"
#include "platform/vrm/vrm_inspect.h"

namespace velto::cli {
namespace {

const CommandRegistration kRegistration([](CLI::App& app) {
  auto path = std::make_shared<std::string>();
  CLI::App* cmd =
      app.add_subcommand("inspect",
                         "Show an avatar file's humanoid, expressions, materials and meshes, and "
                         "whether velto would load it (exit code 1 if not)");
  cmd->add_option("FILE", *path, "a .vrm file")->required();
  cmd->callback([path] {
    // The same reading, checks and limit as LoadVrm's.
    const VrmLimits limits;
    std::vector<uint8_t> bytes;
    try {
      bytes = ReadFile(*path, limits.max_file_bytes);
    } catch (const std::exception& e) {
      std::cerr << "velto inspect: " << e.what() << "\n";
      throw Exit{2};
    }
    const VrmInspection report = InspectVrm(bytes, limits);
    std::cout << "file: " << *path << " (" << bytes.size() << " bytes)\n"
              << FormatVrmInspection(report);
    if (!report.loads) throw Exit{1};
  });
});

}  // namespace
}  // namespace velto::cli
