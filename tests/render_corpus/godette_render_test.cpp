// Godette from the corpus: its logo is a KHR_materials_unlit, blended
// material and its backpack a metallic-roughness one (both
// VRM_USE_GLTFSHADER), beside MToon face and body. Each is drawn as its
// material asks, against reviewed pictures. Skipped without the corpus.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "math/quaternion.h"
#include "platform/vrm/vrm_import.h"
#include "render/reference_image.h"
#include "render/render_fixture.h"
#include "render/spring_frames.h"

namespace velto::test {
namespace {

std::filesystem::path GodettePath() {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  const std::filesystem::path dir = env && *env ? env : VELTO_CORPUS_DIR;
  return dir / "vrm" / "Godette_vrm_v4.vrm";
}

class Godette : public RenderTest {
 protected:
  void SetUp() override {
    RenderTest::SetUp();
    if (IsSkipped() || HasFailure()) return;
    if (!std::filesystem::exists(GodettePath())) {
      GTEST_SKIP() << "no " << GodettePath() << " (the corpus)";
    }
    GltfData data = ParseGltfFile(GodettePath().string());
    VrmImportOptions import;
    import.showMeshes = true;
    avatar_ = ImportVrm(BuildVrmData(data), scene_, import);
    renderer_->settings() = RenderSettings{};
  }

  // The material named `name` on the avatar's renderers.
  const Material* MaterialNamed(const std::string& name) const {
    for (const auto& r : avatar_.renderers())
      for (const auto& m : r->drawMaterials())
        if (m->name == name) return m.get();
    return nullptr;
  }

  // Mean of r + g + b over the square of side 2 * half around (x, y).
  static double Brightness(const Image& img, int x, int y, int half) {
    double sum = 0;
    int n = 0;
    for (int j = y - half; j <= y + half; ++j)
      for (int i = x - half; i <= x + half; ++i, ++n) {
        const Rgba p = PixelAt(img, i, j);
        sum += p.r + p.g + p.b;
      }
    return sum / n;
  }

  LoadedVrm avatar_;
};

// The logo, a 2 cm blended quad on the chest, straight on: the same under
// any light, unlike the toon-lit body around it.
TEST_F(Godette, LogoIsUnlit) {
  const Material* logo = MaterialNamed("GodotLogo");
  ASSERT_NE(logo, nullptr);
  EXPECT_EQ(logo->params.kind, MaterialKind::kUnlit);
  EXPECT_EQ(logo->params.alphaMode, AlphaMode::kBlend);
  camera_->SetRotation(FromEuler(0, 180, 0));
  camera_->SetPosition({0, 0.92f, 0.5f});
  camera_->SetFieldOfView(6);
  renderer_->Resize(96, 96);
  const Image front = renderer_->RenderScene(scene_, *camera_);
  ExpectMatchesReference(front, "godette_logo");
  RenderSettings& s = renderer_->settings();
  s.lightDirection = {0.3f, 0.4f, 0.9f};  // from behind the avatar
  s.ambientColor = {0.05f, 0.05f, 0.05f};
  const Image behind = renderer_->RenderScene(scene_, *camera_);
  EXPECT_LE(Distance(PixelAt(front, 48, 48), PixelAt(behind, 48, 48)), 1)
      << PixelAt(front, 48, 48) << " " << PixelAt(behind, 48, 48);
  EXPECT_GT(Brightness(front, 6, 6, 4) - Brightness(behind, 6, 6, 4), 30) << "the body is lit";
}

// The backpack from behind, lit from behind: metallic-roughness under the
// toon light's direction; turned away from the light it keeps only the
// ambient term.
TEST_F(Godette, BackpackIsMetallicRoughness) {
  const Material* backpack = MaterialNamed("Backpack");
  ASSERT_NE(backpack, nullptr);
  EXPECT_EQ(backpack->params.kind, MaterialKind::kMetallicRoughness);
  EXPECT_NE(backpack->params.slot(TextureSlotId::kMetallicRoughness).texture, nullptr);
  camera_->SetRotation(Quaternion::Identity());
  camera_->SetPosition({0, 0.75f, -1.3f});
  camera_->SetFieldOfView(30);
  renderer_->Resize(128, 128);
  RenderSettings& s = renderer_->settings();
  s.lightDirection = {-0.35f, -0.5f, 0.8f};
  const Image lit = renderer_->RenderScene(scene_, *camera_);
  ExpectMatchesReference(lit, "godette_backpack");
  s.lightDirection = {-0.35f, -0.5f, -0.8f};
  const Image away = renderer_->RenderScene(scene_, *camera_);
  EXPECT_GT(Brightness(lit, 64, 64, 6) - Brightness(away, 64, 64, 6), 30);
}

// Its hair and ribbon trail a head turn only with the springs running.
TEST_F(Godette, ItsSpringsMoveInTheFrames) {
  renderer_->Resize(160, 160);
  const auto [on, off] = SpringFramePair(*renderer_, ParseGltfFile(GodettePath().string()));
  EXPECT_GT(DifferingPixels(on, off, 24), 30);
}

}  // namespace
}  // namespace velto::test
