/*
 * Checks how AppendUiItem turns one UiDrawItem into ScreenQuads: one quad without a border, nine
 * with one.
 */
#include "render/ui_overlays.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

TEST(UiOverlays, APlainItemIsOneQuadWithItsUvRect) {
  UiDrawItem item;
  item.rect = {10, 20, 100, 50};
  item.uv = {0.25f, 0.5f, 0.75f, 1.0f};
  std::vector<ScreenQuad> out;
  AppendUiItem(item, out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].position, Vector2(10, 20));
  EXPECT_EQ(out[0].size, Vector2(100, 50));
  // The item gives uv as two corners, the quad as origin and size: 0.75 - 0.25 = 0.5.
  EXPECT_EQ(out[0].uvRect, Vector4(0.25f, 0.5f, 0.5f, 0.5f));
}

TEST(UiOverlays, A9SliceItemKeepsItsCornersAndTilesTheRect) {
  UiDrawItem item;
  item.rect = {0, 0, 100, 60};
  item.border = {4, 6, 8, 10};  // left, bottom, right, top
  item.uvBorder = {0.1f, 0.1f, 0.2f, 0.2f};
  std::vector<ScreenQuad> out;
  AppendUiItem(item, out);
  ASSERT_EQ(out.size(), 9u);
  float area = 0;
  for (const auto& q : out) area += q.size.x * q.size.y;
  // A gap or an overlap alone would move the sum off 6000.
  EXPECT_FLOAT_EQ(area, 100 * 60);
  // Bottom-left corner keeps its pixel size and uv band; top-right too.
  EXPECT_EQ(out[0].size, Vector2(4, 6));
  EXPECT_FLOAT_EQ(out[0].uvRect.z, 0.1f);
  // The far corner less the right and top borders: 100 - 8 = 92, 60 - 10 = 50.
  EXPECT_EQ(out[8].position, Vector2(92, 50));
  EXPECT_EQ(out[8].size, Vector2(8, 10));
  EXPECT_FLOAT_EQ(out[8].uvRect.x, 0.8f);
  EXPECT_FLOAT_EQ(out[8].uvRect.x + out[8].uvRect.z, 1.0f);
}

}  // namespace
}  // namespace velto
