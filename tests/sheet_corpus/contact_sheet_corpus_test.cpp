// velto inspect --picture on every avatar of the shared corpus: a sheet for
// each, never a crash; the avatars velto loads are drawn (VRM 1.0 ones too),
// the others give the reason in place of tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "platform/vrm/vrm_inspect.h"
#include "sheet_test_util.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;

std::vector<fs::path> CorpusAvatars() {
  std::vector<fs::path> out;
  const fs::path dir = fs::path(VELTO_CORPUS_DIR) / "vrm";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string ext = e.path().extension().string();
    if (ext == ".vrm" || ext == ".glb") out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(SheetTest, EveryCorpusAvatarGivesASheet) {
  const std::vector<fs::path> avatars = CorpusAvatars();
  if (avatars.empty()) GTEST_SKIP() << "no corpus avatars in " << VELTO_CORPUS_DIR << "/vrm";
  for (const fs::path& path : avatars) {
    SCOPED_TRACE(path.filename().string());
    std::ifstream f(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                                     std::istreambuf_iterator<char>());
    const ContactSheet s = MakeContactSheet(bytes, path.filename().string());
    ASSERT_GT(s.image.width, 0);
    ASSERT_GT(s.image.height, 0);
    if (InspectVrm(bytes).loads) {
      ASSERT_TRUE(s.drewAvatar()) << s.error;
      ASSERT_FALSE(s.tiles.empty());
      EXPECT_EQ(s.tiles[0].label, "at rest");
      ExpectTileDrawnAndLabelled(s.image, s.tiles[0]);
      // An avatar whose expressions move no vertex gets its face tiles
      // framed on the head bone, where a skeleton without a mesh on it
      // (the MToon 1.0 sample) shows nothing.
      const bool bare_head = std::any_of(s.notes.begin(), s.notes.end(), [](const std::string& n) {
        return n.find("no face mesh") != std::string::npos;
      });
      for (size_t i = 1; i < s.tiles.size() && !bare_head; ++i) {
        SCOPED_TRACE(s.tiles[i].label);
        ExpectTileDrawnAndLabelled(s.image, s.tiles[i]);
      }
    } else {
      EXPECT_FALSE(s.drewAvatar());
      EXPECT_TRUE(s.tiles.empty());
      EXPECT_TRUE(HasInk(s.image, 0, 0, s.image.width, s.image.height));
    }
  }
}

}  // namespace
}  // namespace velto::cli
