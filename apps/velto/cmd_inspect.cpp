// velto inspect FILE.vrm: what is in an avatar file and whether it loads.
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "command.h"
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
    std::ifstream file(*path, std::ios::binary);
    if (!file) {
      std::cerr << "velto inspect: cannot open " << *path << "\n";
      throw Exit{2};
    }
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                     std::istreambuf_iterator<char>());
    const VrmInspection report = InspectVrm(bytes);
    std::cout << "file: " << *path << " (" << bytes.size() << " bytes)\n"
              << FormatVrmInspection(report);
    if (!report.loads) throw Exit{1};
  });
});

}  // namespace
}  // namespace velto::cli
