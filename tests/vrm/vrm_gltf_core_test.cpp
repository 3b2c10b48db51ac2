// The glTF core is read from velto's own checked parse by tinygltf's reading
// rules: for the sample avatars and for JSON that probes those rules (nulls
// and empty values dropped, integers kept apart from reals, arrays cut at a
// wrong entry, blocks left half read), the model equals tinygltf's.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vrm_test_util.h"

namespace velto {
namespace {

// Edits apply in order to the text the earlier ones left, each replacing just the first place its
// left-hand string occurs. An empty list compares the sample as it stands.
struct CoreCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> edits;  // first match, replaced
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the raw value.
void PrintTo(const CoreCase& c, std::ostream* os) { *os << c.name; }

// The left-hand strings must match the sample's JSON character for character, spacing and digits
// included, so a change in how the sample is written can call for a change here. Inserted text
// ends in a comma where the original members go on after it.
const CoreCase kCases[] = {
    {"Unchanged", {}},
    {"ExtrasAndExtensionValues",
     {{R"("nodes":[{)",
       R"("nodes":[{"extras":{"n":null,"e":{},"a":[],"deep":[null,{"x":null},[]],"big":5000000000,)"
       R"("neg":-7,"f":1.0,"e3":1e3,"s":"\u00e9\n\"","t":true},)"
       R"("extensions":{"EXT_a":{},"EXT_b":5,"EXT_c":{"k":[1,2.5,"z"]}},)"}}},
    {"ArraysCutAtAWrongEntry",
     {{R"("name":"Hips","translation":[0.0,0.949999988079071,0.0])",
       R"("name":"Hips","translation":[1,"x",3],"scale":[2,2,2],"matrix":[1,null])"},
      {R"("nodes":[0,69,70,71])", R"("nodes":[0,69,"y",71])"},
      {R"("accessors":[{"bufferView":0,)",
       R"("accessors":[{"bufferView":0,"normalized":"yes","name":"m","min":[1,"a"],"max":[2],"extras":7,)"}}},
    {"MaterialBlocks",
     {{R"("materials":[{"name":"Skin",)",
       R"("materials":[{"name":"Skin","emissiveFactor":[0.1,0.2,0.3],"alphaMode":"MASK",)"
       R"("alphaCutoff":0.25,"doubleSided":true,"normalTexture":{"texCoord":1,"scale":2},)"
       R"("occlusionTexture":{"index":0,"strength":0.5,"extras":{}},)"
       R"("emissiveTexture":{"index":1,"texCoord":1,"extensions":{"KHR_texture_transform":{"offset":[0,1]}}},)"
       R"("extensions":{"KHR_materials_unlit":{}},)"}}},
    {"BaseColorOfThreeStopsThePbrBlock",
     {{R"("baseColorFactor":[0.5704815983772278,0.39312320947647095,0.295699805021286,1.0])",
       R"("baseColorFactor":[0.5,0.5,0.5])"}}},
    {"PrimitivesAndTargets",
     {{R"("primitives":[{"attributes")", R"("primitives":[{"material":0},{"attributes")"},
      {R"("targets":[)", R"("targets":[7,{"POSITION":"p","NORMAL":1.5},)"}}},
    {"RootFields",
     {{R"("scene":0)", R"("scene":1.5)"},
      {R"("extensionsUsed":["VRM")", R"("extensionsUsed":["VRM",3)"},
      {R"("asset":{)", R"("asset":{"copyright":"c","minVersion":"2.0","extras":{"u":[]},)"},
      {R"("samplers":[{)", R"("samplers":[{"name":"s","extensions":{"E":{"v":null}},)"},
      {R"("skins":[{)", R"("skins":[{"extras":{"k":null},)"},
      {R"("images":[{)", R"("images":[{"width":4,"height":"x",)"},
      {R"("textures":[{)", R"("textures":[{"extras":[1,[]],)"}}},
};

// The fixture holds no state; each case builds its own bytes from the sample.
class GltfCore : public ::testing::TestWithParam<CoreCase> {};

TEST_P(GltfCore, EqualsTinygltfsReading) {
  const CoreCase& c = GetParam();
  const std::vector<uint8_t> bytes =
      test::WithEditedJson(test::SampleBytes(), [&](std::string& json) {
        for (const auto& [from, to] : c.edits) {
          const size_t at = json.find(from);
          // ASSERT_NE returns from the lambda alone. The test is marked failed, but the comparison
          // below still runs on the partly edited JSON.
          ASSERT_NE(at, std::string::npos) << from;
          json.replace(at, from.size(), to);
        }
      });
  test::ExpectSameCore(bytes, c.name);
}

// The case name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, GltfCore, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GltfCoreSamples, EachSampleEqualsTinygltfsReading) {
  test::ExpectSameCore(testing::MakeSampleAvatarVrm1(), "VRM 1.0 sample");
  // Fewer ring segments and a single texture give a file of another shape than the default sample,
  // so the comparison does not rest on one layout.
  testing::SampleAvatarOptions coarse;
  coarse.ring_segments = 3;
  coarse.texture_count = 1;
  test::ExpectSameCore(testing::MakeSampleAvatar(coarse), "coarse sample");
}

// Failures tinygltf's loader reports are still refused, as invalid glTF.
TEST(GltfCoreSamples, WhatTinygltfRefusesIsRefused) {
  // Each row is an array of one pair, hence edit[0] below: the text to find and its replacement.
  // The last row puts .0 before a closing brace, which turns the integer written just ahead of it
  // into a real: 7 would become 7.0.
  const std::pair<const char*, const char*> cases[][1] = {
      {{R"("componentType":5126,"count":68,"type":"MAT4")", R"("count":68,"type":"MAT4")"}},
      {{R"("componentType":5126,"count":68,"type":"MAT4")",
        R"("componentType":5126,"count":68,"type":"MAT5")"}},
      {{R"("componentType":5126,"count":68,"type":"MAT4")",
        R"("componentType":5126,"count":-68,"type":"MAT4")"}},
      {{R"("joints":[1,)", R"("joints":["one",)"}},
      {{R"("generator":"velto make-avatar","version":"2.0")", R"("generator":"velto")"}},
      // Integral, but not written as integers: tinygltf requires integers.
      {{R"("images":[{"bufferView":131,)", R"("images":[{"bufferView":131.0,)"}},
      {{R"("bufferViews":[{"buffer":0,)", R"("bufferViews":[{"buffer":0.0,)"}},
      {{R"("bufferViews":[{"buffer":0,"byteLength":4352})",
        R"("bufferViews":[{"buffer":0,"byteLength":4352.0})"}},
      {{R"(}],"extensions":{"VRM")", R"(.0}],"extensions":{"VRM")"}},
  };
  for (const auto& edit : cases) {
    const std::vector<uint8_t> bytes =
        test::WithEditedJson(test::SampleBytes(), [&](std::string& json) {
          const size_t at = json.find(edit[0].first);
          // A search text that is no longer in the sample would leave the file valid, so the miss
          // is reported here with the text itself.
          ASSERT_NE(at, std::string::npos) << edit[0].first;
          json.replace(at, std::string(edit[0].first).size(), edit[0].second);
        });
    // Loading with tinygltf first shows that the refusal is its own. If it accepted the file, the
    // row would prove nothing about matching it.
    EXPECT_THROW((void)test::LoadRaw(bytes), std::runtime_error) << edit[0].second;
    try {
      (void)ParseVrm(bytes.data(), bytes.size());
      ADD_FAILURE() << "accepted: " << edit[0].second;
    } catch (const Error& e) {
      // The prefix tells a refusal of the glTF from an Error raised for some other reason.
      EXPECT_NE(std::string(e.what()).find("not a valid glTF file: "), std::string::npos)
          << e.what();
    }
  }
}

}  // namespace
}  // namespace velto
