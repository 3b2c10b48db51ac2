/*
 * Checks how an expression controller turns the values set on it into morph weights and material
 * colours on a face renderer. The fixture builds a small scene in code, with one avatar, one face
 * and five expressions, and each test sets values by preset key or by name, then reads the result
 * back from the renderer, its materials or the controller. The parameterised tests at the end put
 * a second controller on the same avatar and compare what shows with a sum worked out by hand from
 * the binds.
 */
#include "platform/anim/expressions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velto {
namespace {

// A face renderer with three morphs and a material with _Color, and an
// expression controller on the avatar root.
class ExpressionFixture : public ::testing::Test {
 protected:
  // The order of these members matters: they are initialised top to bottom, and MakeFace uses both
  // scene and avatar, so it has to run after them.
  Scene scene;
  GameObject* avatar = scene.CreateObject("avatar");
  SkinnedMeshRenderer* face = MakeFace();
  ExpressionController* expressions = avatar->AddComponent<ExpressionController>();

  SkinnedMeshRenderer* MakeFace() {
    GameObject* o = scene.CreateObject("Face");
    o->SetParent(avatar, false);
    auto* r = o->AddComponent<SkinnedMeshRenderer>();
    auto mesh = std::make_shared<Mesh>();
    mesh->positions = {0, 0, 0};
    // The morphs carry no deltas, because the tests read weights and never deformed vertices.
    // Binds refer to them by position: 0 is joy, 1 is eyes, 2 is mouth.
    for (const char* n : {"joy", "eyes", "mouth"}) mesh->morphTargets.push_back({n, {}, {}, {}});
    r->SetMesh(mesh);
    auto m = std::make_shared<Material>("VRM/MToon");
    m->SetColor("_Color", {1, 1, 1, 1});
    r->SetSharedMaterials({m});
    return r;
  }
  void SetUp() override {
    expressions->AddExpression({"Joy", ExpressionPreset::joy, false, {{face, 0, 1}}, {}, {}, {}});
    // Blink and Blink_L drive the same morph with different weights, 0.5 and 1, which is what lets
    // a test see two expressions add up.
    expressions->AddExpression(
        {"Blink", ExpressionPreset::blink, false, {{face, 1, 0.5f}}, {}, {}, {}});
    expressions->AddExpression(
        {"Blink_L", ExpressionPreset::blink_l, false, {{face, 1, 1}}, {}, {}, {}});
    // The only expression with the third field set, which makes it show 0 or 1. It has no preset
    // of its own, so tests reach it by name.
    expressions->AddExpression(
        {"Surprised", ExpressionPreset::unknown, true, {{face, 2, 1}}, {}, {}, {}});
    // Moves only a colour and no morph, so material binds can be checked apart from morph weights.
    expressions->AddExpression({"Angry",
                                ExpressionPreset::angry,
                                false,
                                {},
                                {{{{face, 0}}, "_Color", {1, 0, 0, 1}, 4}},
                                {},
                                {}});
  }
  ExpressionKey Key(ExpressionPreset p) { return expressions->GetKey(p); }
};

TEST_F(ExpressionFixture, EveryPresetHasAKeyAndUndefinedOnesReadZero) {
  // SetUp defines just four of these presets, so the loop also covers keys for presets the avatar
  // lacks.
  for (ExpressionPreset p : AllExpressionPresets()) {
    ExpressionKey k = Key(p);
    EXPECT_EQ(k.preset, p);
    EXPECT_EQ(k.name, ExpressionPresetName(p));
  }
  EXPECT_FALSE(expressions->Has(Key(ExpressionPreset::sorrow)));
  expressions->SetValue(Key(ExpressionPreset::sorrow), 1);  // no-op
  EXPECT_EQ(expressions->GetValue(Key(ExpressionPreset::sorrow)), 0);
  expressions->SetValue("Surprise", 1);  // not this avatar's name: no-op
  EXPECT_EQ(expressions->GetValue("Surprise"), 0);
}

TEST_F(ExpressionFixture, SetValueAppliesMorphWeightsAtOnce) {
  expressions->SetValue(Key(ExpressionPreset::joy), 0.3f);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(0), 0.3f);
  EXPECT_FLOAT_EQ(expressions->GetValue(Key(ExpressionPreset::joy)), 0.3f);
  // Two expressions on one morph add up (value * bind weight), clamped to 1.
  expressions->SetValue(Key(ExpressionPreset::blink), 0.4f);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(1), 0.2f);
  expressions->SetValue(Key(ExpressionPreset::blink_l), 0.5f);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(1), 0.7f);
  // The sum is now 1 x 1 + 0.4 x 0.5 = 1.2, which shows as 1. Setting blink_l back to 0 must then
  // give 0.2 again: the clamp applies to what shows and must not eat into blink's share.
  expressions->SetValue(Key(ExpressionPreset::blink_l), 1);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(1), 1);
  expressions->SetValue(Key(ExpressionPreset::blink_l), 0);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(1), 0.2f);
}

TEST_F(ExpressionFixture, NamesFindPresetsIgnoringCaseAndCustomExpressions) {
  expressions->SetValue("blink_l", 0.5f);
  EXPECT_FLOAT_EQ(expressions->GetValue(Key(ExpressionPreset::blink_l)), 0.5f);
  EXPECT_FLOAT_EQ(expressions->GetValue("BLINK_L"), 0.5f);
  expressions->SetValue(ExpressionKey::ForName("JOY"), 0.25f);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(0), 0.25f);
  expressions->SetValue("Surprised", 1);
  EXPECT_FLOAT_EQ(face->GetMorphWeight(2), 1);
  EXPECT_FLOAT_EQ(expressions->GetValue("surprised"), 1);
}

TEST_F(ExpressionFixture, NonFiniteValuesCountAsZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (float bad : {nan, inf, -inf}) {
    // A good value goes in first, so reading 0 afterwards proves that the bad value replaced it
    // and was not merely ignored.
    expressions->SetValue(Key(ExpressionPreset::joy), 0.5f);
    expressions->SetValue(Key(ExpressionPreset::joy), bad);
    EXPECT_EQ(expressions->GetValue(Key(ExpressionPreset::joy)), 0);
    EXPECT_EQ(face->GetMorphWeight(0), 0);
  }
}

// Binary expressions show 0 or 1, yet keep the value set, so that easing
// toward 1 (10% of the way per step) gets past the threshold.
TEST_F(ExpressionFixture, BinaryExpressionsShowRoundedValues) {
  struct Case {
    float value, shown;
  };
  // The threshold is exclusive: 0.5 still shows 0, while 0.51 shows 1. GetValue returns the number
  // as set in each case.
  for (Case k : {Case{0.3f, 0}, Case{0.5f, 0}, Case{0.51f, 1}, Case{1, 1}, Case{0, 0}}) {
    expressions->SetValue("Surprised", k.value);
    EXPECT_EQ(face->GetMorphWeight(2), k.shown) << k.value;
    EXPECT_FLOAT_EQ(expressions->GetValue("Surprised"), k.value);
  }
  // Starts from 0, which the last case above left set. After n steps the value is 1 - 0.9^n: about
  // 0.47 after six, 0.52 after seven and 0.65 after ten. If GetValue returned the rounded value,
  // every step would read 0 and set 0.1 again.
  float v = 0;
  for (int step = 0; step < 10; ++step) {
    v = expressions->GetValue("Surprised");
    expressions->SetValue("Surprised", v + (1 - v) * 0.1f);
  }
  EXPECT_EQ(face->GetMorphWeight(2), 1);
}

TEST_F(ExpressionFixture, MaterialValuesGoOnTheRenderersOwnInstance) {
  // Fetched before any value is set, to keep hold of the material MakeFace assigned and show below
  // that it stays white.
  const auto shared = face->sharedMaterials()[0];
  expressions->SetValue(Key(ExpressionPreset::angry), 0.5f);
  // Halfway from white to the target (1, 0, 0, 1): green and blue are 1 + (0 - 1) x 0.5 = 0.5,
  // while red and alpha do not move.
  const Vector4 c = face->materials()[0]->GetColor("_Color");
  EXPECT_FLOAT_EQ(c.x, 1);
  EXPECT_FLOAT_EQ(c.y, 0.5f);
  EXPECT_FLOAT_EQ(c.z, 0.5f);
  EXPECT_FLOAT_EQ(c.w, 1);
  EXPECT_EQ(shared->GetColor("_Color"), Vector4(1, 1, 1, 1));
  expressions->ResetValues();
  EXPECT_EQ(face->materials()[0]->GetColor("_Color"), Vector4(1, 1, 1, 1));
  EXPECT_EQ(face->GetMorphWeight(0), 0);
}

TEST_F(ExpressionFixture, BindingsToMissingPartsAreDroppedAndGoneRenderersIgnored) {
  // None of these binds has a target: the mesh has three morphs, the second renderer is null, and
  // the face has one material. The expression itself must still exist and hold its value.
  expressions->AddExpression({"Sorrow",
                              ExpressionPreset::sorrow,
                              false,
                              {{face, 7, 1}, {nullptr, 0, 1}},
                              {{{{face, 3}}, "_Color", {}, 4}},
                              {},
                              {}});
  expressions->SetValue(Key(ExpressionPreset::sorrow), 1);
  EXPECT_FLOAT_EQ(expressions->GetValue(Key(ExpressionPreset::sorrow)), 1);
  // From here on face must not be used, so the checks read only the controller. Joy and angry are
  // both set in order to exercise a morph bind and a material bind whose renderer is gone.
  scene.Destroy(face->gameObject());
  scene.FlushDestroyed();
  expressions->SetValue(Key(ExpressionPreset::joy), 1);
  expressions->SetValue(Key(ExpressionPreset::angry), 1);
  EXPECT_FLOAT_EQ(expressions->GetValue(Key(ExpressionPreset::joy)), 1);
}

TEST_F(ExpressionFixture, FirstExpressionOfAPresetWins) {
  // Shares joy's preset but drives morph 2, so the weights tell which of the two answered. The
  // later one stays reachable by its own name.
  expressions->AddExpression({"Joy2", ExpressionPreset::joy, false, {{face, 2, 1}}, {}, {}, {}});
  expressions->SetValue(Key(ExpressionPreset::joy), 1);
  EXPECT_EQ(face->GetMorphWeight(0), 1);
  EXPECT_EQ(face->GetMorphWeight(2), 0);
  expressions->SetValue("Joy2", 1);
  EXPECT_EQ(face->GetMorphWeight(2), 1);
}

// Binds repeated within an expression are merged into one per target; what
// shows is what their one-by-one sum gives: a morph's weight is the sum over
// binds of value x weight, clamped to [0, 1]; a colour is the base plus the
// sum over binds of (target - base) x value.
struct RepeatedBindsCase {
  const char* name;
  struct Expression {
    std::vector<std::pair<int, float>> morphs;  // morph index, weight
    std::vector<Vector4> colours;               // _Color targets
    float value;
  };
  std::vector<Expression> expressions;
  std::vector<size_t> morphTargets;  // distinct morph targets, per expression
};
void PrintTo(const RepeatedBindsCase& c, std::ostream* os) { *os << c.name; }

class RepeatedBinds : public ExpressionFixture,
                      public ::testing::WithParamInterface<RepeatedBindsCase> {
 protected:
  static std::string Name(size_t e) {
    std::string n = "e";
    n += std::to_string(e);
    return n;
  }
};

TEST_P(RepeatedBinds, MergeIntoOneBindPerTargetAndShowTheirSum) {
  const RepeatedBindsCase& c = GetParam();
  // A fresh controller, so that index e in the target counts below is the case's own expression
  // and does not follow the five from SetUp. Those stay at 0 and add nothing to the face.
  ExpressionController& x = *avatar->AddComponent<ExpressionController>();
  const Vector4 base{1, 1, 1, 1};
  for (size_t e = 0; e < c.expressions.size(); ++e) {
    ExpressionDefinition d;
    d.name = Name(e);
    for (const auto& [morph, weight] : c.expressions[e].morphs)
      d.morphs.push_back({face, morph, weight});
    for (const Vector4& t : c.expressions[e].colours)
      d.materials.push_back({{{face, 0}}, "_Color", t, 4});
    x.AddExpression(d);
  }
  float morph[3] = {0, 0, 0};
  Vector4 colour = base;
  for (size_t e = 0; e < c.expressions.size(); ++e) {
    const RepeatedBindsCase::Expression& wanted = c.expressions[e];
    x.SetValue(Name(e), wanted.value);
    // Summed without clamping; the limit is applied once, at the final comparison. PastOne gives
    // 0.9 x 0.8 twice, 1.44, and is expected to show 1.
    for (const auto& [m, weight] : wanted.morphs) morph[m] += wanted.value * weight;
    for (const Vector4& t : wanted.colours) {
      // Each step is measured from base, not from the colour so far, so the order of binds does
      // not matter. ColourThrice's red is 1 + (0 - 1 - 0.5) x 0.35 = 0.475.
      colour = {colour.x + (t.x - base.x) * wanted.value, colour.y + (t.y - base.y) * wanted.value,
                colour.z + (t.z - base.z) * wanted.value, colour.w + (t.w - base.w) * wanted.value};
    }
    EXPECT_EQ(x.expressionMorphTargetCount(e), c.morphTargets[e]) << "expression " << e;
    // Every colour bind in a case aims at the same material and property, so however many there
    // are they must merge into one.
    EXPECT_EQ(x.expressionMaterialTargetCount(e), wanted.colours.empty() ? 0u : 1u);
  }
  for (int m = 0; m < 3; ++m) {
    // Compared with a tolerance because adding weights before multiplying by the value can round
    // differently from adding the products.
    EXPECT_NEAR(face->GetMorphWeight(size_t(m)), std::clamp(morph[m], 0.0f, 1.0f), 1e-6f) << m;
  }
  const Vector4 shown = face->materials()[0]->GetColor("_Color");
  EXPECT_NEAR(shown.x, colour.x, 1e-6f);
  EXPECT_NEAR(shown.y, colour.y, 1e-6f);
  EXPECT_NEAR(shown.z, colour.z, 1e-6f);
  EXPECT_NEAR(shown.w, colour.w, 1e-6f);
}

// The last list of each case is the number of distinct morphs per expression: Interleaved has five
// binds on morphs 0 and 1, hence 2, and a colour-only expression has 0.
// SharedWithAnotherExpression also adds across expressions: 0.55 x 0.6 + 0.6 x 0.4 = 0.57.
INSTANTIATE_TEST_SUITE_P(
    Cases, RepeatedBinds,
    ::testing::Values(
        RepeatedBindsCase{"OneBindThrice", {{{{0, 0.3f}, {0, 0.3f}, {0, 0.3f}}, {}, 0.7f}}, {1}},
        RepeatedBindsCase{"Interleaved",
                          {{{{0, 0.1f}, {1, 0.5f}, {0, 0.25f}, {0, 0.05f}, {1, 0.2f}}, {}, 0.45f}},
                          {2}},
        RepeatedBindsCase{"PastOne", {{{{2, 0.8f}, {2, 0.8f}}, {}, 0.9f}}, {1}},
        RepeatedBindsCase{"NegativeWeights", {{{{0, 0.9f}, {0, -0.4f}, {0, 0.3f}}, {}, 1}}, {1}},
        RepeatedBindsCase{"SharedWithAnotherExpression",
                          {{{{0, 0.2f}, {0, 0.35f}}, {}, 0.6f}, {{{0, 0.5f}, {0, 0.1f}}, {}, 0.4f}},
                          {1, 1}},
        RepeatedBindsCase{"ColourThrice",
                          {{{}, {{1, 0, 0, 1}, {0, 1, 0, 1}, {0.5f, 0.25f, 0.75f, 0.5f}}, 0.35f}},
                          {0}},
        RepeatedBindsCase{"ColoursOfTwoExpressions",
                          {{{{1, 1}}, {{0.2f, 0.4f, 0.6f, 1}, {0.3f, 0.3f, 0.3f, 1}}, 0.5f},
                           {{}, {{0, 0, 0, 0}}, 0.25f}},
                          {1, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto
