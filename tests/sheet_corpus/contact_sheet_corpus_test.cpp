// velto inspect --picture on every avatar of the shared corpus: a sheet for
// each, never a crash; the avatars velto loads are drawn (VRM 1.0 ones too),
// the others give the reason in place of tiles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "contact_sheet.h"
#include "label_font.h"
#include "platform/vrm/vrm_inspect.h"
#include "sheet_test_util.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;

fs::path CorpusDir() {
  // The environment may point elsewhere (a worktree sits beside no corpus).
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  return fs::path(env && *env ? env : VELTO_CORPUS_DIR) / "vrm";
}

std::vector<uint8_t> ReadAvatar(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

std::vector<fs::path> CorpusAvatars() {
  std::vector<fs::path> out;
  const fs::path dir = CorpusDir();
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
  if (avatars.empty()) GTEST_SKIP() << "no corpus avatars in " << CorpusDir();
  for (const fs::path& path : avatars) {
    SCOPED_TRACE(path.filename().string());
    const std::vector<uint8_t> bytes = ReadAvatar(path);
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

std::vector<std::string> Unchanged(const ContactSheet& s) {
  std::vector<std::string> out;
  for (const SheetTile& t : s.tiles) {
    if (t.unchanged) out.push_back(t.label);
  }
  return out;
}

// Which expressions show no change does not depend on the tiles' size, and
// what changes away from the face counts: the isBinary sample's expressions
// turn the colours of its meters, below the window its face tiles frame.
TEST_F(SheetTest, CorpusAvatarsShowTheSameChangesAtEveryTileSize) {
  const struct {
    const char* file;
    std::vector<std::string> unchanged;
    const char* away;  // the note of what shows away from the face only
  } cases[] = {
      {"Godette_vrm_v4.vrm", {"neutral"}, ""},
      {"vrm1_isBinary_Overrides.vrm", {}, "change away from the face only: blink happy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::vector<uint8_t> bytes = ReadAvatar(CorpusDir() / c.file);
    if (bytes.empty()) GTEST_SKIP() << "no " << c.file << " in " << CorpusDir();
    for (const int tile : {64, 240}) {
      SCOPED_TRACE(tile);
      ContactSheetOptions o;
      o.tile = tile;
      const ContactSheet s = MakeContactSheet(bytes, c.file, o);
      ASSERT_TRUE(s.drewAvatar()) << s.error;
      EXPECT_EQ(Unchanged(s), c.unchanged);
      const bool noted = std::find(s.notes.begin(), s.notes.end(), c.away) != s.notes.end();
      EXPECT_EQ(noted, *c.away != 0);
    }
  }
}

// catbot's title is in katakana, which DejaVu Sans lacks: each character is
// drawn from an installed font that has it, none as the box of what no font
// has, so the sheet notes no boxes.
TEST_F(SheetTest, AJapaneseTitleIsDrawnWithoutBoxes) {
  const std::vector<uint8_t> bytes = ReadAvatar(CorpusDir() / "catbot.vrm");
  if (bytes.empty()) GTEST_SKIP() << "no catbot.vrm in " << CorpusDir();
  const std::string title = InspectVrm(bytes).meta.title;
  const LabelFont font(DefaultFontPath(), 24);
  const auto drawn = [&](const std::string& text) {
    Image img;
    img.width = img.height = 40;
    img.rgba.assign(size_t(img.width) * size_t(img.height) * 4, 255);
    const uint8_t black[3] = {0, 0, 0};
    font.Draw(img, 4, 30, text, black);
    return img.rgba;
  };
  const auto box = drawn("\xF4\x8F\xBF\xBD");  // U+10FFFD, in no font
  for (size_t i = 0; i < title.size();) {
    const auto lead = static_cast<unsigned char>(title[i]);
    const size_t n = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    const std::string ch = title.substr(i, n);
    i += n;
    if (n > 1) {
      EXPECT_NE(drawn(ch), box) << ch << " is drawn as a box";
    }
  }
  const ContactSheet s = MakeContactSheet(bytes, "catbot.vrm");
  ASSERT_TRUE(s.drewAvatar()) << s.error;
  for (const std::string& n : s.notes) {
    EXPECT_EQ(n.find("no installed font"), std::string::npos) << n;
  }
}

}  // namespace
}  // namespace velto::cli
