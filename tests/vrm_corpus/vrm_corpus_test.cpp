// Real avatar files from the shared corpus (see its SOURCES.md); skipped
// where the corpus is absent.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/vrm/vrm_document.h"
#include "platform/vrm/vrm_inspect.h"
#include "vrm/vrm_test_util.h"

namespace velto {
namespace {

// Gives the file's whole content, or an empty vector when it cannot be opened. Callers take empty
// to mean absent and skip, so a file of zero bytes is skipped too rather than failed.
std::vector<uint8_t> ReadCorpus(const std::string& name) {
  // The environment may point elsewhere (a worktree sits beside no corpus).
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  // A variable that is unset (null) or set to an empty string falls back to the macro of the same
  // name, fixed at build time. Files are looked up in the vrm folder below either root.
  const std::filesystem::path path =
      std::filesystem::path(env && *env ? env : VELTO_CORPUS_DIR) / "vrm" / name;
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

// One file and what its inspection must give. With loads false only file and error are used, and
// the counts and lists are ignored.
struct CorpusCase {
  const char* file;
  bool loads;
  size_t bones;
  size_t presets;
  // Compared as a whole list, so order and spelling count.
  std::vector<std::string> custom;
  // Bones that must be among the missing ones; the list need not be complete, as the exact check
  // is the count in bones.
  std::vector<HumanBone> absent;
  // A part of the expected message, searched for within the reported one.
  const char* error;
};

void PrintTo(const CorpusCase& c, std::ostream* os) { *os << c.file; }

class Corpus : public ::testing::TestWithParam<CorpusCase> {};

TEST_P(Corpus, InspectReportsWhatTheFileHolds) {
  const CorpusCase& c = GetParam();
  const std::vector<uint8_t> bytes = ReadCorpus(c.file);
  // The skip returns from the test body, so nothing below sees empty bytes.
  if (bytes.empty()) GTEST_SKIP() << "corpus file " << c.file << " not found";
  const VrmInspection r = InspectVrm(bytes);
  EXPECT_EQ(r.loads, c.loads) << r.error;
  if (!c.loads) {
    EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
    return;
  }
  EXPECT_EQ(r.bones_found.size(), c.bones);
  EXPECT_EQ(r.presets_found.size(), c.presets);
  EXPECT_EQ(r.custom_expressions, c.custom);
  for (HumanBone b : c.absent) {
    EXPECT_NE(std::find(r.bones_missing.begin(), r.bones_missing.end(), b), r.bones_missing.end())
        << HumanBoneName(b);
  }
  // The document itself: every bind and index resolved, images decode.
  VrmDocument doc = ParseVrm(bytes.data(), bytes.size());
  DecodeVrmImages(doc, 3);
  for (const VrmImage& img : doc.images) EXPECT_GT(img.width, 0);
  // Node 0 is a valid index, so only a negative result fails.
  const int hand = doc.humanoid.node(HumanBone::leftHand);
  ASSERT_GE(hand, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Files, Corpus,
    ::testing::Values(CorpusCase{"Godette_vrm_v4.vrm",
                                 true,
                                 45,
                                 17,
                                 {},
                                 {HumanBone::upperChest, HumanBone::leftEye, HumanBone::jaw,
                                  HumanBone::leftRingProximal},
                                 ""},
                      CorpusCase{"catbot.vrm", true, 54, 17, {"Surprised"}, {HumanBone::jaw}, ""},
                      CorpusCase{"triangle.vrm", true, 17, 17, {}, {HumanBone::upperChest}, ""},
                      CorpusCase{"vrm1_isBinary_Overrides.vrm",
                                 true,
                                 22,
                                 2,
                                 {},
                                 {HumanBone::leftEye, HumanBone::leftThumbProximal},
                                 ""},
                      // VRM 1.0 has 18 presets, "surprised" among them.
                      CorpusCase{"vrm1_look_at_preview_enabled.vrm",
                                 true,
                                 53,
                                 18,
                                 {},
                                 {HumanBone::jaw, HumanBone::upperChest},
                                 ""},
                      CorpusCase{
                          "vrm1_mtoon1_2_20_61.vrm",
                          true,
                          17,
                          18,
                          {},
                          {HumanBone::leftShoulder, HumanBone::upperChest, HumanBone::leftEye},
                          ""},
                      CorpusCase{"Fox.glb", false, 0, 0, {}, {}, "has no VRM extension"}),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores and must differ within the suite.
      // The cut at the first dot turns "catbot.vrm" into "catbot", so two files that differ only
      // after that dot would clash.
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      for (char& ch : name) {
        // The cast matters because isalnum is undefined for negative values, which a plain char
        // can hold.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

// Each corpus avatar's glTF core, read from velto's parse, equals
// tinygltf's reading of it.
TEST(CorpusCore, EachAvatarsCoreEqualsTinygltfsReading) {
  // Counts the files really compared, so a partial corpus still tests what it has and the skip is
  // left for when none was found.
  int compared = 0;
  for (const char* file :
       {"Godette_vrm_v4.vrm", "catbot.vrm", "triangle.vrm", "vrm1_isBinary_Overrides.vrm",
        "vrm1_look_at_preview_enabled.vrm", "vrm1_mtoon1_2_20_61.vrm"}) {
    const std::vector<uint8_t> bytes = ReadCorpus(file);
    // Moves on to the next file, where a skip here would end the test for the remaining ones.
    if (bytes.empty()) continue;
    test::ExpectSameCore(bytes, file);
    ++compared;
  }
  if (compared == 0) GTEST_SKIP() << "no corpus avatars";
}

}  // namespace
}  // namespace velto
