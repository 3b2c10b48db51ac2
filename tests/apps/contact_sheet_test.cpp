// velto inspect --picture's contact sheet, made in process: the sample
// avatar's full sheet, and avatars that lack a face mesh, expressions or a
// head bone, or have odd bounds, still giving a sheet that says so.
#include "contact_sheet.h"

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "label_font.h"
#include "platform/anim/expression_preset.h"
#include "platform/base/error.h"
#include "program.h"
#include "render/offscreen_renderer.h"
#include "sheet_test_util.h"
#include "support/output_folder.h"
#include "vrm/vrm_test_util.h"

namespace velto::cli {
namespace {

using Bytes = std::vector<uint8_t>;
using tinygltf::Value;

// Parses the sample afresh on each call, so one case's edit cannot leak into another, and writes
// it back to GLB bytes so that the sheet code goes through its normal loading.
Bytes Edited(const std::function<void(tinygltf::Model&)>& edit) {
  tinygltf::Model m = test::LoadRaw(test::SampleBytes());
  edit(m);
  return test::WriteGlb(m);
}

// Edits the VRM extension's member `key`.
void EditVrm(tinygltf::Model& m, const std::string& key,
             const std::function<void(Value::Object&)>& edit) {
  // Both objects are copies, so the edited part has to be stored in the extension and the
  // extension in the model; without either step the edit is lost.
  Value::Object vrm = test::ObjectOf(m.extensions["VRM"]);
  Value::Object part = test::ObjectOf(vrm[key]);
  edit(part);
  vrm[key] = Value(part);
  m.extensions["VRM"] = Value(vrm);
}

// Keeps the sheet's order, so comparing the result checks the order of the tiles as well as their
// names.
std::vector<std::string> Labels(const ContactSheet& s) {
  std::vector<std::string> out;
  for (const SheetTile& t : s.tiles) out.push_back(t.label);
  return out;
}

bool HasNote(const ContactSheet& s, const std::string& part) {
  return std::any_of(s.notes.begin(), s.notes.end(),
                     [&](const std::string& n) { return n.find(part) != std::string::npos; });
}

TEST_F(SheetTest, SampleAvatarShowsEveryExpressionLabelled) {
  const ContactSheet s = MakeContactSheet(test::SampleBytes(), "sample.vrm");
  ASSERT_TRUE(s.drewAvatar()) << s.error;
  // Two tiles at rest come first, then the presets in AllExpressionPresets order, then Surprise,
  // which is the sample's own expression and no preset. That makes the 20 tiles the cases below
  // count on: 2 at rest and 18 expressions.
  std::vector<std::string> expected = {"at rest", "face at rest"};
  for (ExpressionPreset p : AllExpressionPresets()) {
    if (p != ExpressionPreset::unknown) expected.emplace_back(ExpressionPresetName(p));
  }
  expected.emplace_back("Surprise");
  EXPECT_EQ(Labels(s), expected);
  // The streamed text is evaluated just when the check fails, so front() is not called on an empty
  // list.
  EXPECT_TRUE(s.notes.empty()) << s.notes.front();
  for (const SheetTile& t : s.tiles) {
    SCOPED_TRACE(t.label);
    EXPECT_FALSE(t.unchanged);
    ExpectTileDrawnAndLabelled(s.image, t);
  }
}

// One way to damage the sample and what the sheet must then show. The avatar is made by a
// function, so it is built when its test runs and not while the static table is set up.
struct BrokenCase {
  const char* name;
  std::function<Bytes()> make;
  const char* note;    // a part of one of the sheet's notes
  size_t tiles;        // how many tiles the sheet has
  bool all_unchanged;  // every expression's tile looks like the face at rest
};

// GoogleTest finds this by its name and prints the case's name with it, instead of the bytes of
// the struct.
void PrintTo(const BrokenCase& c, std::ostream* os) { *os << c.name; }

const BrokenCase kBroken[] = {
    {"NoExpressions",
     [] {
       // Without expressions there is nothing to compare a resting face with, so one tile is
       // expected and not two.
       return Edited([](tinygltf::Model& m) {
         EditVrm(m, "blendShapeMaster",
                 [](Value::Object& o) { o["blendShapeGroups"] = Value(Value::Array{}); });
       });
     },
     "no expressions", 1, false},
    {"NoFaceMesh",
     [] {
       // The groups stay but lose what they act on. Their tiles are therefore still drawn, 20 in
       // all, and each expression looks like the face at rest.
       return Edited([](tinygltf::Model& m) {
         EditVrm(m, "blendShapeMaster", [](Value::Object& o) {
           Value::Array groups = test::ArrayOf(o["blendShapeGroups"]);
           for (Value& g : groups) {
             Value::Object group = test::ObjectOf(g);
             group["binds"] = Value(Value::Array{});
             group["materialValues"] = Value(Value::Array{});
             g = Value(group);
           }
           o["blendShapeGroups"] = Value(groups);
         });
       });
     },
     "no face mesh", 20, true},
    {"NoHeadBone",
     [] {
       // Just the humanoid entry for the head goes; the node and its meshes stay, so expressions
       // still change the picture and no tile is lost.
       return Edited([](tinygltf::Model& m) {
         EditVrm(m, "humanoid", [](Value::Object& o) {
           Value::Array kept;
           for (const Value& b : test::ArrayOf(o["humanBones"])) {
             if (b.Get("bone").Get<std::string>() != "head") kept.push_back(b);
           }
           o["humanBones"] = Value(kept);
         });
       });
     },
     "no head bone", 20, false},
    // One vertex a thousand kilometres away.
    {"StrayVertex",
     [] {
       // Overwrites the first four bytes of the position data, which are the x of vertex 0. The
       // offset is that of the buffer view plus that of the accessor within it. glTF lengths are
       // in metres, so 1e6 is a thousand kilometres.
       return Edited([](tinygltf::Model& m) {
         const tinygltf::Accessor& a =
             m.accessors[size_t(m.meshes[0].primitives[0].attributes.at("POSITION"))];
         const tinygltf::BufferView& v = m.bufferViews[size_t(a.bufferView)];
         const float far = 1e6f;
         std::memcpy(m.buffers[0].data.data() + v.byteOffset + a.byteOffset, &far, 4);
       });
     },
     "huge bounds", 20, false},
    // A file may hold thousands of groups; the sheet draws 80.
    {"ManyExpressions",
     [] {
       // Copies of a working expression under new names, so the drawn ones still differ from the
       // face at rest. The 300 extra go well past the limit: 80 expressions and the 2 tiles at
       // rest make 82.
       return Edited([](tinygltf::Model& m) {
         EditVrm(m, "blendShapeMaster", [](Value::Object& o) {
           Value::Array groups = test::ArrayOf(o["blendShapeGroups"]);
           const Value::Object surprise = test::ObjectOf(groups.back());
           for (int k = 0; k < 300; ++k) {
             Value::Object g = surprise;
             g["name"] = Value("Custom " + std::to_string(k));
             groups.push_back(Value(g));
           }
           o["blendShapeGroups"] = Value(groups);
         });
       });
     },
     "more expressions are not drawn", 82, false},
};

// Joins the sheet fixture with a table row as parameter, so each row runs and fails as a test of
// its own.
class BrokenAvatar : public SheetTest, public ::testing::WithParamInterface<BrokenCase> {};

TEST_P(BrokenAvatar, StillGivesASheetThatSaysWhatIsMissing) {
  const BrokenCase c = GetParam();
  const ContactSheet s = MakeContactSheet(c.make(), c.name);
  ASSERT_TRUE(s.drewAvatar()) << s.error;
  EXPECT_TRUE(HasNote(s, c.note)) << "no note about " << c.note;
  ASSERT_EQ(s.tiles.size(), c.tiles);
  for (const SheetTile& t : s.tiles) {
    SCOPED_TRACE(t.label);
    ExpectTileDrawnAndLabelled(s.image, t);
    // The flag compares an expression with the face at rest, so the two tiles at rest are left
    // out.
    if (t.label != "at rest" && t.label != "face at rest") {
      EXPECT_EQ(t.unchanged, c.all_unchanged);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BrokenAvatar, ::testing::ValuesIn(kBroken),
                         [](const ::testing::TestParamInfo<BrokenCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here and
                           // wants each name once, so a new row's name must have no spaces and
                           // differ from the others.
                           return std::string(info.param.name);
                         });

// Sets the bind weights (0 to 100) of the VRM 0.x group `group`, and with
// `material` makes its only material bind turn that material red.
void EditGroup(tinygltf::Model& m, const std::string& group, double weight,
               const std::string& material = "") {
  EditVrm(m, "blendShapeMaster", [&](Value::Object& o) {
    Value::Array groups = test::ArrayOf(o["blendShapeGroups"]);
    for (Value& g : groups) {
      Value::Object edited = test::ObjectOf(g);
      if (edited["name"].Get<std::string>() != group) continue;
      Value::Array binds = test::ArrayOf(edited["binds"]);
      for (Value& b : binds) {
        Value::Object bind = test::ObjectOf(b);
        bind["weight"] = Value(weight);
        b = Value(bind);
      }
      edited["binds"] = Value(binds);
      if (!material.empty()) {
        edited["materialValues"] = Value(Value::Array{Value(Value::Object{
            {"materialName", Value(material)},
            {"propertyName", Value(std::string("_Color"))},
            {"targetValue", Value(Value::Array{Value(1.0), Value(0.0), Value(0.0), Value(1.0)})},
        })});
      }
      g = Value(edited);
    }
    o["blendShapeGroups"] = Value(groups);
  });
}

// Whether an expression shows is judged on the whole avatar at one size of
// its own: what changes away from the face counts, and a small change
// counts on small tiles too.
TEST_F(SheetTest, WhatShowsIsJudgedOnTheWholeAvatarWhateverTheTileSize) {
  const struct {
    const char* name;
    std::function<void(tinygltf::Model&)> edit;
    const char* label;
    bool unchanged;
    bool away_from_the_face;  // noted as showing only there
  } cases[] = {
      {"ShoesTurnRed", [](tinygltf::Model& m) { EditGroup(m, "Surprise", 0, "Shoes"); }, "Surprise",
       false, true},
      {"AMouthBarelyMoves", [](tinygltf::Model& m) { EditGroup(m, "E", 10); }, "e", false, false},
      {"NothingMoves", [](tinygltf::Model& m) { EditGroup(m, "Surprise", 0); }, "Surprise", true,
       false},
  };
  for (const auto& c : cases) {
    const Bytes avatar = Edited(c.edit);
    for (const int tile : {64, 240}) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(tile));
      ContactSheetOptions o;
      o.tile = tile;
      const ContactSheet s = MakeContactSheet(avatar, c.name, o);
      ASSERT_TRUE(s.drewAvatar()) << s.error;
      const auto t = std::find_if(s.tiles.begin(), s.tiles.end(),
                                  [&](const SheetTile& t) { return t.label == c.label; });
      ASSERT_NE(t, s.tiles.end());
      EXPECT_EQ(t->unchanged, c.unchanged);
      EXPECT_EQ(HasNote(s, std::string("show no change: ") + c.label), c.unchanged);
      EXPECT_EQ(HasNote(s, std::string("change away from the face only: ") + c.label),
                c.away_from_the_face);
    }
  }
}

// A VRM 1.0 avatar's tiles and notes use VRM 1.0's preset names,
// "surprised" among the presets.
TEST_F(SheetTest, AVrm1AvatarsPresetsGoByItsNames) {
  tinygltf::Model m = test::LoadRaw(testing::MakeSampleAvatarVrm1());
  Value::Object vrm = test::ObjectOf(m.extensions["VRMC_vrm"]);
  Value::Object ex = test::ObjectOf(vrm["expressions"]);
  Value::Object presets = test::ObjectOf(ex["preset"]);
  presets.erase("blinkLeft");
  ex["preset"] = Value(presets);
  vrm["expressions"] = Value(ex);
  m.extensions["VRMC_vrm"] = Value(vrm);
  const ContactSheet s = MakeContactSheet(test::WriteGlb(m), "vrm1.vrm");
  ASSERT_TRUE(s.drewAvatar()) << s.error;
  const std::vector<std::string> expected = {
      "at rest",  "face at rest", "neutral",   "aa",         "ih",       "ou",      "ee",
      "oh",       "blink",        "happy",     "angry",      "sad",      "relaxed", "lookUp",
      "lookDown", "lookLeft",     "lookRight", "blinkRight", "surprised"};
  EXPECT_EQ(Labels(s), expected);
  EXPECT_TRUE(HasNote(s, "missing presets: blinkLeft")) << (s.notes.empty() ? "" : s.notes[0]);
}

// An avatar a thousand times life size is framed like any other: it has
// no stray parts, so there is nothing to note.
TEST_F(SheetTest, AGiantIsFramedWhole) {
  const ContactSheet s =
      MakeContactSheet(Edited([](tinygltf::Model& m) {
                         // Scaling the root enlarges all that hangs below it alike, so the
                         // proportions stay. In StrayVertex a single point lies far from the rest.
                         m.nodes[size_t(test::NodeIndex(m, "Root"))].scale = {1000, 1000, 1000};
                       }),
                       "giant.vrm");
  ASSERT_TRUE(s.drewAvatar()) << s.error;
  // The word comes from the "huge bounds" note of StrayVertex; size alone must not bring it up.
  EXPECT_FALSE(HasNote(s, "huge")) << s.notes.front();
  for (const SheetTile& t : s.tiles) {
    SCOPED_TRACE(t.label);
    ExpectTileDrawnAndLabelled(s.image, t);
  }
}

// Names come from the file: a title of a hundred thousand letters is cut to
// the sheet's width.
TEST_F(SheetTest, AHugeTitleIsCutToFit) {
  const ContactSheet s = MakeContactSheet(
      Edited([](tinygltf::Model& m) {
        EditVrm(m, "meta", [](Value::Object& o) { o["title"] = Value(std::string(100000, 'W')); });
      }),
      "long.vrm");
  ASSERT_TRUE(s.drewAvatar()) << s.error;
  // The full count of tiles shows that the long title costs the sheet none of its pictures.
  EXPECT_EQ(s.tiles.size(), 20u);
}

// What cannot be drawn at all still gives a picture, of text, with the
// reason; never tiles.
TEST_F(SheetTest, WhatCannotBeDrawnGivesTheReason) {
  const struct {
    const char* name;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"garbage", Bytes{'n', 'o', ' ', 'a', 'v', 'a', 't', 'a', 'r'}, "not a glTF binary"},
      {"no meshes", Edited([](tinygltf::Model& m) {
         // The mesh data stays in the file, but no node shows it, so the file parses and fails
         // later than the garbage does. The expressions are emptied too, since their binds refer
         // to meshes.
         for (tinygltf::Node& n : m.nodes) n.mesh = -1;
         EditVrm(m, "blendShapeMaster",
                 [](Value::Object& o) { o["blendShapeGroups"] = Value(Value::Array{}); });
       }),
       "no vertices"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ContactSheet s = MakeContactSheet(c.bytes, c.name);
    EXPECT_FALSE(s.drewAvatar());
    EXPECT_NE(s.error.find(c.reason), std::string::npos) << s.error;
    EXPECT_TRUE(s.tiles.empty());
    // An empty image would leave HasInk nothing to search, so the size is checked first and stops
    // the test.
    ASSERT_GT(s.image.width, 0);
    ASSERT_GT(s.image.height, 0);
    EXPECT_TRUE(HasInk(s.image, 0, 0, s.image.width, s.image.height)) << "the reason is written";
  }
}

// An installed font file that has the character, as fontconfig tells;
// empty when there is none.
std::string InstalledFontWith(char32_t c) {
  FcConfig* config = FcInitLoadConfigAndFonts();
  FcPattern* pattern = FcPatternCreate();
  FcCharSet* charset = FcCharSetCreate();
  FcCharSetAddChar(charset, FcChar32(c));
  FcPatternAddCharSet(pattern, FC_CHARSET, charset);
  FcObjectSet* fields = FcObjectSetBuild(FC_FILE, nullptr);
  FcFontSet* fonts = FcFontList(config, pattern, fields);
  std::string file;
  FcChar8* name = nullptr;
  if (fonts && fonts->nfont > 0 &&
      FcPatternGetString(fonts->fonts[0], FC_FILE, 0, &name) == FcResultMatch) {
    file = reinterpret_cast<const char*>(name);
  }
  if (fonts) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(fields);
  FcCharSetDestroy(charset);
  FcPatternDestroy(pattern);
  FcConfigDestroy(config);
  return file;
}

// Katakana, which DejaVu Sans lacks; the setup installs a font with them.
std::string KatakanaFont() {
  static const std::string file = InstalledFontWith(U'\u30D5');
  return file;
}

// One line drawn on white, 64 px high.
Image Drawn(const LabelFont& font, const std::string& text) {
  Image img;
  img.width = 200;
  img.height = 64;
  img.rgba.assign(size_t(img.width) * size_t(img.height) * 4, 255);
  const uint8_t black[3] = {0, 0, 0};
  font.Draw(img, 4, 48, text, black);
  return img;
}

// The default font has no katakana (catbot's title is in katakana): they
// come from an installed font that has them, each its own glyph, not the
// box of what no font has; the font named still draws what it has.
TEST(LabelFontTest, CharactersTheFontLacksComeFromAnInstalledFont) {
  ASSERT_FALSE(KatakanaFont().empty())
      << "no installed font has katakana: scripts/install-deps.sh installs fonts-wqy-microhei";
  const LabelFont font(DefaultFontPath(), 40);
  const Image fu = Drawn(font, "\xE3\x83\x95");       // U+30D5
  const Image ri = Drawn(font, "\xE3\x83\xAA");       // U+30EA
  const Image box = Drawn(font, "\xF4\x8F\xBF\xBD");  // U+10FFFD, in no font
  EXPECT_TRUE(HasInk(fu, 0, 0, fu.width, fu.height));
  EXPECT_NE(fu.rgba, box.rgba);
  EXPECT_NE(fu.rgba, ri.rgba);
  EXPECT_EQ(font.Missing(), std::vector<char32_t>{U'\U0010FFFD'});
  EXPECT_NE(Drawn(LabelFont(KatakanaFont(), 40), "A").rgba, Drawn(font, "A").rgba);
}

// What no installed font has is drawn as boxes, and the sheet says which.
TEST_F(SheetTest, CharactersNoFontHasAreNamed) {
  const struct {
    const char* name;
    std::string title;
    const char* note;  // empty: none about fonts
  } cases[] = {
      {"Katakana", "\xE3\x83\x95\xE3\x83\xAA\xE3\x83\x83\xE3\x83\x88", ""},
      {"NoFontHasIt", "x\xF4\x8F\xBF\xBD", "no installed font has U+10FFFD: drawn as boxes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ContactSheet s = MakeContactSheet(
        Edited([&](tinygltf::Model& m) {
          EditVrm(m, "meta", [&](Value::Object& o) { o["title"] = Value(c.title); });
        }),
        "title.vrm");
    ASSERT_TRUE(s.drewAvatar()) << s.error;
    if (*c.note) {
      EXPECT_TRUE(HasNote(s, c.note)) << (s.notes.empty() ? "" : s.notes.back());
    } else {
      EXPECT_FALSE(HasNote(s, "font")) << s.notes.back();
    }
  }
}

TEST_F(SheetTest, AMissingFontIsNamedWithItsPackage) {
  ContactSheetOptions o;
  o.fontPath = "/no/such/font.ttf";
  // Unlike a broken avatar, a missing font throws and gives no sheet. The exception is caught by
  // hand because its message must name both the path and the package to install.
  try {
    MakeContactSheet(test::SampleBytes(), "sample.vrm", o);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("/no/such/font.ttf"), std::string::npos) << e.what();
    EXPECT_NE(std::string(e.what()).find("fonts-dejavu-core"), std::string::npos) << e.what();
  }
}

// The program: the sheet goes to the file, its tiles and notes to the
// terminal; a picture that shows no avatar, or none at all, exits 1.
TEST_F(SheetTest, InspectWritesThePictureAndSaysWhatItHolds) {
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/sheet-avatar.vrm", picture = dir + "/sheet.png";
  std::string out;
  ASSERT_EQ(velto_test::RunVelto("make-avatar " + avatar, &out), 0) << out;
  out.clear();
  std::remove(picture.c_str());
  EXPECT_EQ(velto_test::RunVelto("inspect " + avatar + " --picture " + picture, &out), 0) << out;
  EXPECT_NE(out.find("picture: " + picture), std::string::npos) << out;
  EXPECT_NE(out.find("tile: Surprise"), std::string::npos) << out;
  std::ifstream f(picture, std::ios::binary);
  const Bytes png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const Image sheet = DecodeImage(png.data(), png.size());
  EXPECT_GT(sheet.width, 1000);

  const std::string garbage = dir + "/sheet-garbage.vrm", text = dir + "/sheet-garbage.png";
  std::ofstream(garbage) << "this is no avatar";
  out.clear();
  EXPECT_EQ(velto_test::RunVelto("inspect " + garbage + " --picture " + text, &out), 1) << out;
  EXPECT_NE(out.find("could not be drawn"), std::string::npos) << out;
  EXPECT_TRUE(std::ifstream(text).good()) << "the reason is still pictured";

  const std::string none = dir + "/sheet-nofont.png";
  std::remove(none.c_str());
  out.clear();
  EXPECT_EQ(velto_test::RunVelto(
                "inspect " + avatar + " --picture " + none + " --font /no/such/font.ttf", &out),
            1)
      << out;
  EXPECT_NE(out.find("no picture"), std::string::npos) << out;
  EXPECT_FALSE(std::ifstream(none).good()) << "nothing is written without a font";
}

// The report holds what reading and setting up the avatar log: the
// program says each once, not also as a log line.
TEST_F(SheetTest, InspectSaysEachFindingOnce) {
  tinygltf::Model m = test::LoadRaw(testing::MakeSampleAvatarVrm1());
  Value::Object vrm = test::ObjectOf(m.extensions["VRMC_vrm"]);
  Value::Object ex = test::ObjectOf(vrm["expressions"]);
  Value::Object presets = test::ObjectOf(ex["preset"]);
  presets["grin"] = presets["happy"];
  ex["preset"] = Value(presets);
  vrm["expressions"] = Value(ex);
  m.extensions["VRMC_vrm"] = Value(vrm);
  for (const auto& [node, source] : {std::pair{"LeftLowerArmTwist", "ChestBadge"},
                                     std::pair{"ChestBadge", "LeftLowerArmTwist"}}) {
    m.nodes[size_t(test::NodeIndex(m, node))].extensions["VRMC_node_constraint"] =
        Value(Value::Object{
            {"constraint",
             Value(Value::Object{{"rotation", Value(Value::Object{
                                                  {"source", Value(test::NodeIndex(m, source))},
                                              })}})}});
  }
  const velto_test::TempFolder folder;
  const std::string dir = folder.path().string();
  const std::string avatar = dir + "/sheet-findings.vrm", picture = dir + "/sheet-findings.png";
  const Bytes bytes = test::WriteGlb(m);
  std::ofstream(avatar, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  std::string out;
  EXPECT_EQ(velto_test::RunVelto("inspect " + avatar + " --picture " + picture, &out), 0) << out;
  const auto count = [&](const std::string& what) {
    size_t n = 0;
    for (size_t at = out.find(what); at != std::string::npos; at = out.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("preset.grin: not a VRM 1.0 preset"), 1u) << out;
  EXPECT_EQ(count("refused for a circular dependency"), 1u) << out;
}

}  // namespace
}  // namespace velto::cli
