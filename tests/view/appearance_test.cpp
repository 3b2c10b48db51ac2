/*
 * Checks how the avatar's hair is tinted and how the screen's orientation is set, both by JSON
 * messages to the controller. The hair tests hang skinned renderers under defaultVrmModel, send a
 * colour and read it back from the renderers' own material instances. A direct call to
 * SetHairColor throws on a bad message, while a posted one is handled in the next Step, where its
 * refusal shows as one logged error. So the tests of posted messages post, clear the log and step,
 * in that order.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/scene/render_data.h"
#include "platform/scene/screen.h"
#include "view/hair_color_changer.h"
#include "view/view_fixture.h"

namespace {

using velto::Vector4;

class Appearance : public velto_test::ViewTest {
 protected:
  // Returns the renderer's own instance of the first material, since the tint is written to
  // instances and not to the shared materials passed in. `shaders` needs at least one entry for
  // there to be a first.
  std::shared_ptr<velto::Material> Renderer(const char* name,
                                            std::vector<std::string> shaders = {"VRM/MToon"}) {
    velto::GameObject* o = runtime->scene().CreateObject(name);
    o->SetParent(controller->defaultVrmModel.get(), false);
    auto* r = o->AddComponent<velto::SkinnedMeshRenderer>();
    std::vector<std::shared_ptr<velto::Material>> materials;
    for (const auto& s : shaders) {
      auto m = std::make_shared<velto::Material>(s);
      // Without this the material has no _Color, and the tint would pass it by.
      m->SetColor("_Color", {0.5f, 0.5f, 0.5f, 1});
      materials.push_back(m);
    }
    r->SetSharedMaterials(materials);
    return r->materials()[0];
  }
};

TEST_F(Appearance, OnlyMToonMaterialsOfRenderersNamedHairAreTinted) {
  auto hair = Renderer("Hair_001");
  auto body = Renderer("Body");
  auto lower = Renderer("hair_back");
  velto::GameObject* two = runtime->scene().CreateObject("FrontHair");
  two->SetParent(controller->defaultVrmModel.get(), false);
  auto* r = two->AddComponent<velto::SkinnedMeshRenderer>();
  r->SetSharedMaterials({std::make_shared<velto::Material>("VRM/MToon"),
                         std::make_shared<velto::Material>("Standard")});
  // Even zeros give this instance the property, which it needs to be tinted.
  r->materials()[0]->SetColor("_Color", {});
  r->materials()[1]->SetColor("_Color", {0.5f, 0.5f, 0.5f, 1});
  auto noColor = std::make_shared<velto::Material>("VRM/MToon");
  velto::GameObject* hidden = runtime->scene().CreateObject("HairHidden");
  hidden->SetParent(controller->defaultVrmModel.get(), false);
  auto hiddenHair = Renderer("HairInside");
  hiddenHair.reset();
  hidden->SetActive(false);

  controller->SetHairColor(R"({"r": 1, "g": 0, "b": 0})");
  EXPECT_EQ(hair->GetColor("_Color"), (Vector4{1, 0, 0, 0})) << "missing alpha reads 0";
  EXPECT_EQ(body->GetColor("_Color"), (Vector4{0.5f, 0.5f, 0.5f, 1}));
  EXPECT_EQ(lower->GetColor("_Color"), (Vector4{0.5f, 0.5f, 0.5f, 1})) << "case-sensitive";
  EXPECT_EQ(r->materials()[0]->GetColor("_Color"), (Vector4{1, 0, 0, 0}));
  EXPECT_EQ(r->materials()[1]->GetColor("_Color"), (Vector4{0.5f, 0.5f, 0.5f, 1}));
  // The shared material was never given a colour, so it reads zeros; red here would mean that the
  // tint had been written through the instance.
  EXPECT_EQ(r->sharedMaterials()[0]->GetColor("_Color"), (Vector4{})) << "instances only";

  controller->SetHairColor(R"({"r": 2, "g": -1, "b": 0.25, "a": 0.5})");
  EXPECT_EQ(hair->GetColor("_Color"), (Vector4{2, -1, 0.25f, 0.5f})) << "unclamped";
}

// The colour set by name is the colour the renderer draws with, read as
// the sRGB colour a colour picker means; the name keeps what the host sent.
TEST_F(Appearance, TheHairColourIsTheDrawnBaseColourReadAsSrgb) {
  auto hair = Renderer("Hair");
  auto body = Renderer("Body");
  const Vector4 bodyBefore = body->params.baseColor;
  controller->SetHairColor(R"({"r": 0.25, "g": 0.5, "b": 1, "a": 0.75})");
  EXPECT_EQ(hair->GetColor("_Color"), (Vector4{0.25f, 0.5f, 1, 0.75f}));
  // The sRGB curve takes 0.25 to ((0.25 + 0.055) / 1.055)^2.4, about 0.0509, and 0.5 to about
  // 0.2140. 1 maps to itself, and alpha is not converted, so 0.75 stays.
  EXPECT_NEAR(hair->params.baseColor.x, 0.050876f, 1e-5f);
  EXPECT_NEAR(hair->params.baseColor.y, 0.21404f, 1e-5f);
  EXPECT_FLOAT_EQ(hair->params.baseColor.z, 1);
  EXPECT_EQ(hair->params.baseColor.w, 0.75f);
  EXPECT_EQ(body->params.baseColor, bodyBefore);
}

TEST_F(Appearance, MaterialWithoutTheColourPropertyIsLeftAlone) {
  velto::GameObject* o = runtime->scene().CreateObject("Hair");
  o->SetParent(controller->defaultVrmModel.get(), false);
  auto* r = o->AddComponent<velto::SkinnedMeshRenderer>();
  r->SetSharedMaterials({std::make_shared<velto::Material>("VRM/MToon")});
  HairColorChanger::setColor(controller->defaultVrmModel.get(), {1, 1, 1, 1});
  // Tinting must not add the property to a material that lacks it.
  EXPECT_FALSE(r->materials()[0]->HasProperty("_Color"));
  HairColorChanger::setColor(nullptr, {1, 1, 1, 1});
}

TEST_F(Appearance, BadHairMessagesChangeNothing) {
  auto hair = Renderer("Hair");
  // A message without a single channel names no colour.
  for (const char* msg : {"", "[]", R"({"r": "red"})", R"({"r": 1e39})", "{}"}) {
    // 1e39 is a valid JSON number but lies beyond a float's largest value, about 3.4e38, so it is
    // refused like the wrong types.
    runtime->Post("MainController", "SetHairColor", msg);
    log.Clear();
    Step();
    EXPECT_EQ(log.errors().size(), 1u) << msg;
    EXPECT_EQ(hair->GetColor("_Color"), (Vector4{0.5f, 0.5f, 0.5f, 1})) << msg;
  }
  // "red" is not taken for "r", and a null alpha does not count as a channel, so this message
  // names no colour either.
  EXPECT_THROW(controller->SetHairColor(R"({"red": 1, "a": null})"), velto::Error);
  EXPECT_EQ(hair->GetColor("_Color"), (Vector4{0.5f, 0.5f, 0.5f, 1}));
  controller->defaultVrmModel = nullptr;
  EXPECT_THROW(controller->SetHairColor(R"({"r": 1})"), velto::Error);
}

struct OrientationCase {
  const char* msg;
  int expected;  // 0: refused, the screen keeps Portrait... or the previous one
};

class Orientation : public velto_test::ViewTest,
                    public ::testing::WithParamInterface<OrientationCase> {};

TEST_P(Orientation, AppliesOneToFiveAndRefusesTheRest) {
  const OrientationCase& c = GetParam();
  // A known start other than the default, so that a refused message can be seen to leave the
  // orientation as it was.
  runtime->screen().SetOrientation(velto::ScreenOrientation::LandscapeRight);
  runtime->Post("MainController", "SetOrientation", c.msg);
  log.Clear();
  Step();
  if (c.expected) {
    EXPECT_TRUE(log.errors().empty());
    EXPECT_EQ(static_cast<int>(runtime->screen().orientation()), c.expected);
  } else {
    EXPECT_EQ(log.errors().size(), 1u);
    EXPECT_EQ(runtime->screen().orientation(), velto::ScreenOrientation::LandscapeRight);
  }
}

// A whole number written as 4.0 is taken, but 3.5 and the string "3" are not. 4294967299 is 2^32 +
// 3: cut to 32 bits it would pass for 3, so the range has to be checked before the value is
// narrowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, Orientation,
    ::testing::Values(
        OrientationCase{R"({"orientation": 1})", 1}, OrientationCase{R"({"orientation": 2})", 2},
        OrientationCase{R"({"orientation": 3})", 3}, OrientationCase{R"({"orientation": 4.0})", 4},
        OrientationCase{R"({"orientation": 5})", 5}, OrientationCase{R"({})", 0},
        OrientationCase{R"({"orientation": 0})", 0}, OrientationCase{R"({"orientation": 6})", 0},
        OrientationCase{R"({"orientation": -1})", 0}, OrientationCase{R"({"orientation": 3.5})", 0},
        OrientationCase{R"({"orientation": "3"})", 0},
        OrientationCase{R"({"orientation": 4294967299})", 0}, OrientationCase{"", 0}));

}  // namespace
