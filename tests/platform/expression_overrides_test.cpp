// VRM 1.0's overrides and the lookAt's gaze weights in the expression
// controller: what the morph targets show, whatever order values come in.
#include <gtest/gtest.h>

#include <optional>

#include "platform/anim/expressions.h"

namespace velto {
namespace {

using O = ExpressionOverride;

// One row of ShowWhatTheOverridesLeave. The first word of an override field is the expression that
// overrides and the second is the group it acts on, so happyBlink is what happy does to blinking.
// The rows in kCases are filled by position: a field added in the middle would shift the later
// values of every row.
struct OverrideCase {
  const char* name;
  O happyBlink = O::kNone, angryBlink = O::kNone, blinkLeftBlink = O::kNone;
  O happyMouth = O::kNone;
  bool happyBinary = false, blinkBinary = false;
  float happy = 0, angry = 0, blinkLeft = 0;
  float blink = 1, aa = 1;            // set first
  float shownBlink = 1, shownAa = 1;  // expected morph weights
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OverrideCase; without it a failure prints the row as raw bytes.
void PrintTo(const OverrideCase& c, std::ostream* os) { *os << c.name; }

const OverrideCase kCases[] = {
    {"NoOverride", O::kNone, O::kNone, O::kNone, O::kNone, false, false, 1, 1, 0, 1, 1, 1, 1},
    {"BlockWhileShown", O::kBlock, O::kNone, O::kNone, O::kNone, false, false, 0.1f, 0, 0, 1, 1, 0,
     1},
    {"BlockAtZero", O::kBlock, O::kNone, O::kNone, O::kNone, false, false, 0, 0, 0, 1, 1, 1, 1},
    {"BlendAttenuates", O::kBlend, O::kNone, O::kNone, O::kNone, false, false, 0.25f, 0, 0, 0.8f, 1,
     0.6f, 1},
    {"BlendsAddUpToNothing", O::kBlend, O::kBlend, O::kNone, O::kNone, false, false, 0.5f, 0.75f, 0,
     1, 1, 0, 1},
    {"BlendOfAValueAboveOne", O::kBlend, O::kNone, O::kNone, O::kNone, false, false, 2, 0, 0, 1, 1,
     0, 1},
    {"BinaryOverriderBelowHalf", O::kBlend, O::kNone, O::kNone, O::kNone, true, false, 0.4f, 0, 0,
     1, 1, 1, 1},
    {"BinaryOverriderAboveHalf", O::kBlend, O::kNone, O::kNone, O::kNone, true, false, 0.6f, 0, 0,
     1, 1, 0, 1},
    {"BinaryTargetUnderAnyBlend", O::kBlend, O::kNone, O::kNone, O::kNone, false, true, 0.1f, 0, 0,
     1, 1, 0, 1},
    {"OwnGroupIsNotOverridden", O::kNone, O::kNone, O::kBlock, O::kNone, false, false, 0, 0, 1, 1,
     1, 1, 1},
    {"MouthOnly", O::kNone, O::kNone, O::kNone, O::kBlock, false, false, 1, 0, 0, 1, 1, 1, 0},
};

class Overrides : public ::testing::TestWithParam<OverrideCase> {
 protected:
  Scene scene;
  GameObject* avatar = scene.CreateObject("avatar");
  SkinnedMeshRenderer* face = nullptr;
  // Members are initialised in the order declared, so scene and avatar must stay above this line.
  ExpressionController* x = avatar->AddComponent<ExpressionController>();

  void SetUp() override {
    GameObject* o = scene.CreateObject("Face");
    o->SetParent(avatar, false);
    face = o->AddComponent<SkinnedMeshRenderer>();
    auto mesh = std::make_shared<Mesh>();
    mesh->positions = {0, 0, 0};
    // The order here fixes the morph indices that the tests pass to Add and GetMorphWeight: blink
    // is 0, aa is 1, and so on up to blinkLeft at 5.
    for (const char* n : {"blink", "aa", "lookLeft", "happy", "angry", "blinkLeft"}) {
      mesh->morphTargets.push_back({n, {}, {}, {}});
    }
    face->SetMesh(mesh);
  }
  void Add(const char* name, ExpressionPreset preset, int morph, bool binary, O blink = O::kNone,
           O mouth = O::kNone) {
    ExpressionDefinition d;
    d.name = name;
    d.preset = preset;
    d.isBinary = binary;
    // With a bind weight of 1 the morph weight equals the value shown, so the tests can compare
    // the two directly.
    d.morphs = {{face, morph, 1}};
    d.overrides[size_t(ProceduralGroup::kBlink)] = blink;
    d.overrides[size_t(ProceduralGroup::kMouth)] = mouth;
    x->AddExpression(std::move(d));
  }
};

TEST_P(Overrides, ShowWhatTheOverridesLeave) {
  const OverrideCase& c = GetParam();
  Add("blink", ExpressionPreset::blink, 0, c.blinkBinary);
  Add("aa", ExpressionPreset::a, 1, false);
  Add("lookLeft", ExpressionPreset::lookleft, 2, false);
  Add("happy", ExpressionPreset::joy, 3, c.happyBinary, c.happyBlink, c.happyMouth);
  Add("angry", ExpressionPreset::angry, 4, false, c.angryBlink);
  Add("blinkLeft", ExpressionPreset::blink_l, 5, false, c.blinkLeftBlink);
  // The procedural values first: later overriders must still reach them.
  x->SetValue(x->GetKey(ExpressionPreset::blink), c.blink);
  x->SetValue(x->GetKey(ExpressionPreset::a), c.aa);
  x->SetValue(x->GetKey(ExpressionPreset::joy), c.happy);
  x->SetValue(x->GetKey(ExpressionPreset::angry), c.angry);
  x->SetValue(x->GetKey(ExpressionPreset::blink_l), c.blinkLeft);
  EXPECT_NEAR(face->GetMorphWeight(0), c.shownBlink, 1e-6f);
  EXPECT_NEAR(face->GetMorphWeight(1), c.shownAa, 1e-6f);
  EXPECT_NEAR(x->GetShownValue(x->GetKey(ExpressionPreset::blink)), c.shownBlink, 1e-6f);
  // The values set stay what they were: the facial pass eases from them.
  EXPECT_EQ(x->GetValue(x->GetKey(ExpressionPreset::blink)), c.blink);
  // The overriders gone, everything shows its own value again.
  x->SetValue(x->GetKey(ExpressionPreset::joy), 0);
  x->SetValue(x->GetKey(ExpressionPreset::angry), 0);
  x->SetValue(x->GetKey(ExpressionPreset::blink_l), 0);
  // The expected weight is rounded here as well, since a binary blink shows 0 or 1 even with
  // nothing overriding it.
  EXPECT_NEAR(face->GetMorphWeight(0), c.blinkBinary ? (c.blink > 0.5f ? 1.0f : 0.0f) : c.blink,
              1e-6f);
  EXPECT_NEAR(face->GetMorphWeight(1), c.aa, 1e-6f);
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, Overrides, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// This test and the next use TEST_F on a parameterised fixture, so they have no row and must not
// call GetParam.
TEST_F(Overrides, GazeWeightsStandInForTheLookValuesAndYieldToOverrides) {
  Add("lookLeft", ExpressionPreset::lookleft, 2, false);
  Add("happy", ExpressionPreset::joy, 3, false);
  ExpressionDefinition sad;
  sad.name = "sad";
  sad.preset = ExpressionPreset::sorrow;
  sad.overrides[size_t(ProceduralGroup::kLookAt)] = O::kBlend;
  x->AddExpression(std::move(sad));
  const ExpressionKey look = x->GetKey(ExpressionPreset::lookleft);
  x->SetValue(look, 0.2f);
  // The gaze weight of 0.7 replaces the 0.2 that was set, without being stored as the value.
  // Sorrow at 0.5 then blends it to 0.7 * (1 - 0.5) = 0.35, and clearing the weights brings the
  // 0.2 back.
  x->SetGazeWeights(GazeWeights{0.7f, 0, 0, 0});
  EXPECT_FLOAT_EQ(face->GetMorphWeight(2), 0.7f);
  EXPECT_FLOAT_EQ(x->GetValue(look), 0.2f);
  // A bind weight-less expression still overrides by its value.
  x->SetValue(x->GetKey(ExpressionPreset::sorrow), 0.5f);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(2), 0.35f);
  x->SetValue(x->GetKey(ExpressionPreset::sorrow), 0);
  x->SetGazeWeights(std::nullopt);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(2), 0.2f);
}

TEST_F(Overrides, AnAliasFindsTheExpressionAfterExactNames) {
  ExpressionDefinition d;
  d.name = "surprised";
  d.morphs = {{face, 3, 1}};
  d.aliases = {"Surprise"};
  x->AddExpression(std::move(d));
  x->SetValue("Surprise", 1);
  EXPECT_EQ(face->GetMorphWeight(3), 1.0f);
  EXPECT_EQ(x->GetValue("surprised"), 1.0f);
  // A custom expression named like the alias wins it.
  Add("Surprise", ExpressionPreset::unknown, 4, false);
  // The same string now reaches morph 4, and "surprised" keeps the 1 it was given through the
  // alias.
  x->SetValue("Surprise", 0.5f);
  EXPECT_EQ(face->GetMorphWeight(4), 0.5f);
  EXPECT_EQ(x->GetValue("surprised"), 1.0f);
}

}  // namespace
}  // namespace velto
