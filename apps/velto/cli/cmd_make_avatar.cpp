// velto make-avatar OUT.vrm [--vrm1]: writes the sample avatar.
#include <iostream>
#include <string>

#include "command.h"
#include "testing/sample_avatar.h"

namespace velto::cli {
namespace {

struct MakeAvatarArgs {
  std::string out;
  bool large = false;
  bool vrm1 = false;
};

const CommandRegistration kRegistration([](CLI::App& app) {
  auto args = std::make_shared<MakeAvatarArgs>();
  CLI::App* cmd =
      app.add_subcommand("make-avatar", "Write velto's sample avatar (a VRM 0.x file) to OUT.vrm");
  cmd->add_option("OUT", args->out, "output file")->required();
  cmd->add_flag("--vrm1", args->vrm1, "write it as a VRM 1.0 file (VRMC_vrm, MToon 1.0)");
  cmd->add_flag("--large", args->large,
                "the large variant (about 20 MB, tens of thousands of vertices)");
  cmd->callback([args] {
    // --large picks the options and --vrm1 picks the writer, so the two flags are independent and
    // give four possible files.
    const testing::SampleAvatarOptions options =
        args->large ? testing::LargeSampleAvatarOptions() : testing::SampleAvatarOptions{};
    const std::vector<uint8_t> bytes =
        args->vrm1 ? testing::MakeSampleAvatarVrm1(options) : testing::MakeSampleAvatar(options);
    // A view of the bytes, not a copy, so the vector must outlive it. The explicit length matters
    // because the file is binary and may hold zero bytes.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // A nonzero result is the failure and becomes the exit code as it is; the "wrote" line is
    // reached only after a successful write.
    if (const int code = WriteOutputFile(args->out, text, std::cerr, "velto make-avatar")) {
      throw Exit{code};
    }
    std::cout << "wrote " << args->out << " (" << bytes.size() << " bytes)\n";
  });
});

}  // namespace
}  // namespace velto::cli
