/*
 * Draws the sample avatar offscreen and judges the result from two sides: the renderer's counters
 * say what work was done, and comparing frames says whether it can be seen. The first test keeps
 * one plain frame as the baseline and changes a single thing at a time against it. The second
 * follows the GPU resource counts as the scene, and then its assets, go away.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/anim/expressions.h"
#include "platform/scene/assets.h"
#include "render_fixture.h"
#include "sample_avatar_scene.h"

namespace velto::test {
namespace {

TEST_F(RenderTest, SampleAvatarDrawsWithOutlinesAndExpressions) {
  SampleAvatarScene s;
  renderer_->Resize(180, 320);
  // Starts from default settings, so that the plain frame has its outlines whatever was set on the
  // renderer before.
  renderer_->settings() = RenderSettings{};
  const Image plain = renderer_->RenderScene(s.scene, *s.camera);
  renderer_->WriteFramePng(std::string(VELTO_BINARY_DIR) + "/render_sample_avatar.png");
  const RenderStats stats = renderer_->sceneRenderer().lastStats();
  EXPECT_GT(stats.triangles, 1000u);
  EXPECT_GT(stats.outlineDraws, 0u);
  EXPECT_EQ(stats.activeMorphs, 0u);
  // Every skinned renderer deformed once, however many draws and outlines.
  const size_t skinned = s.avatar.root()->GetComponentsInChildren<SkinnedMeshRenderer>().size();
  EXPECT_EQ(stats.deformPasses, skinned);
  // Drawing more than twice per skinned renderer while deforming once shows that the draws share
  // the deformed result.
  EXPECT_GT(stats.drawCalls, 2 * skinned);
  // The avatar fills the middle of the frame; the corners are background.
  const Rgba clear = ToRgba(RenderSettings{}.clearColor);
  EXPECT_GT(Distance(PixelAt(plain, 90, 200), clear), 10);
  // Must match exactly, so nothing has been drawn over this corner.
  EXPECT_EQ(Distance(PixelAt(plain, 1, 1), clear), 0);

  auto* expressions = s.avatar.root()->GetComponent<ExpressionController>();
  ASSERT_NE(expressions, nullptr);
  expressions->SetValue("Surprise", 1.0f);
  const Image surprised = renderer_->RenderScene(s.scene, *s.camera);
  EXPECT_GT(renderer_->sceneRenderer().lastStats().activeMorphs, 0u);
  EXPECT_GT(DifferingPixels(plain, surprised, 8), 20) << "the face changes";
  renderer_->WriteFramePng(std::string(VELTO_BINARY_DIR) + "/render_sample_avatar_surprised.png");
  // Back to rest before the next frame, or the changed face would count as a difference made by
  // the outlines.
  expressions->ResetValues();

  renderer_->settings().outlines = false;
  const Image noOutline = renderer_->RenderScene(s.scene, *s.camera);
  EXPECT_GT(DifferingPixels(plain, noOutline, 8), 50) << "outlines show";
  EXPECT_EQ(renderer_->sceneRenderer().lastStats().outlineDraws, 0u);
}

// An avatar's GPU copies live while its assets do: past its scene objects
// (the assets stay resident) until UnloadUnusedAssets lets them go.
TEST_F(RenderTest, UnloadedAvatarFreesItsGpuCopies) {
  SceneRenderer& sr = renderer_->sceneRenderer();
  // Clears what earlier tests left behind, so the base is steady. Assets go first, because the
  // renderer keeps its copies while they live.
  UnloadUnusedAssets();
  sr.ReleaseUnused();
  const GpuResourceCounts base = sr.resourceCounts();
  {
    SampleAvatarScene s;
    // Rendering is what creates the GPU copies, so without it the counts would not rise.
    renderer_->RenderScene(s.scene, *s.camera);
    EXPECT_GE(sr.resourceCounts().meshes, base.meshes + 3);
    EXPECT_GE(sr.resourceCounts().textures, base.textures + 1);
  }
  sr.ReleaseUnused();
  EXPECT_GE(sr.resourceCounts().meshes, base.meshes + 3) << "resident assets keep their copies";
  UnloadUnusedAssets();
  // Unloading alone is not relied on to lower the counts; the renderer is told to release before
  // they are read.
  sr.ReleaseUnused();
  EXPECT_EQ(sr.resourceCounts().meshes, base.meshes);
  EXPECT_EQ(sr.resourceCounts().textures, base.textures);
}

}  // namespace
}  // namespace velto::test
