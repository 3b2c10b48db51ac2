// Shared by the render tests: one offscreen renderer for the whole program
// (EGL start-up is the slow part), small scenes built in code, and pixel
// probes in the UI's convention (x from the left, y from the BOTTOM).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/scene/camera.h"
#include "platform/scene/render_data.h"
#include "platform/scene/scene.h"
#include "render/offscreen_renderer.h"

namespace velto::test {

struct Rgba {
  int r, g, b, a;
};

// Channel distance, the largest of the four.
inline int Distance(Rgba p, Rgba q) {
  auto d = [](int a, int b) { return a > b ? a - b : b - a; };
  return std::max(std::max(d(p.r, q.r), d(p.g, q.g)), std::max(d(p.b, q.b), d(p.a, q.a)));
}

inline Rgba ToRgba(Vector4 c) {
  auto b = [](float v) { return static_cast<int>(v * 255.0f + 0.5f); };
  return {b(c.x), b(c.y), b(c.z), b(c.w)};
}

inline std::ostream& operator<<(std::ostream& o, Rgba p) {
  return o << "(" << p.r << ", " << p.g << ", " << p.b << ", " << p.a << ")";
}

// How many pixels of two frames of one size differ by more than tolerance
// in some channel.
inline int DifferingPixels(const Image& a, const Image& b, int tolerance) {
  int n = 0;
  for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
    const Rgba p{a.rgba[i], a.rgba[i + 1], a.rgba[i + 2], a.rgba[i + 3]};
    const Rgba q{b.rgba[i], b.rgba[i + 1], b.rgba[i + 2], b.rgba[i + 3]};
    n += Distance(p, q) > tolerance;
  }
  return n;
}

// Pixel at column x, row y counted from the bottom.
inline Rgba PixelAt(const Image& img, int x, int y) {
  const size_t i = (static_cast<size_t>(img.height - 1 - y) * img.width + x) * 4;
  return {img.rgba[i], img.rgba[i + 1], img.rgba[i + 2], img.rgba[i + 3]};
}

// A rectangle in the plane z = 0 facing -z (towards a camera on the -z
// side), half sizes hx, hy, normals -z, uvs with v down (glTF).
inline std::shared_ptr<Mesh> MakeQuad(float hx = 1, float hy = 1) {
  auto m = std::make_shared<Mesh>();
  m->name = "quad";
  m->positions = {-hx, -hy, 0, -hx, hy, 0, hx, hy, 0, hx, -hy, 0};
  m->normals = {0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1};
  m->uvs = {0, 1, 0, 0, 1, 0, 1, 1};
  // Cross(b - a, c - a) points along -z: out of the face, towards the camera.
  m->indices = {0, 1, 2, 0, 2, 3};
  m->RecalculateBounds();
  return m;
}

// A cube of half size h with smooth (corner) normals, so an outline hull
// pushed along them grows around it.
inline std::shared_ptr<Mesh> MakeCube(float h = 1) {
  auto m = std::make_shared<Mesh>();
  m->name = "cube";
  for (int i = 0; i < 8; ++i) {
    const float x = (i & 1) ? h : -h, y = (i & 2) ? h : -h, z = (i & 4) ? h : -h;
    m->positions.insert(m->positions.end(), {x, y, z});
    const float n = 0.57735027f;
    m->normals.insert(m->normals.end(), {x > 0 ? n : -n, y > 0 ? n : -n, z > 0 ? n : -n});
    m->uvs.insert(m->uvs.end(), {0.5f, 0.5f});
  }
  // Faces as quads (a, b, c, d), wound so Cross(b - a, c - a) points out.
  const uint32_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : faces) {
    m->indices.insert(m->indices.end(), {f[0], f[1], f[2], f[0], f[2], f[3]});
  }
  m->RecalculateBounds();
  return m;
}

inline std::shared_ptr<Material> MakeMaterial(const std::string& shader, Vector4 color) {
  auto m = std::make_shared<Material>(shader);
  m->SetColor("_Color", color);
  return m;
}

class RenderTest : public ::testing::Test {
 public:
  static constexpr int kSize = 128;

 protected:
  static void SetUpTestSuite() {
    if (renderer_ || !startError_.empty()) return;
    try {
      renderer_ = new OffscreenRenderer(OffscreenOptions{kSize, kSize, 0});
    } catch (const std::exception& e) {
      startError_ = e.what();
    }
  }
  // Kept for the whole program: EGL and llvmpipe start-up dominate.
  static void TearDownTestSuite() {}

  void SetUp() override {
    if (!renderer_) {
      // CI has Mesa; a missing GL there is a broken set-up, not a reason to skip.
      if (std::getenv("CI")) FAIL() << "EGL/OpenGL ES 3 did not start: " << startError_;
      GTEST_SKIP() << "no OpenGL ES 3 through EGL here (" << startError_
                   << "); install libegl-mesa0 and libgl1-mesa-dri to run the render tests";
    }
    renderer_->Resize(kSize, kSize);
    RenderSettings& s = renderer_->settings();
    s = RenderSettings{};
    s.clearColor = {0, 0, 0.2f, 1};
    s.ambientColor = {0, 0, 0};
    cameraObject_ = scene_.CreateObject("Main Camera");
    camera_ = cameraObject_->AddComponent<Camera>();
    // At the origin, looking along +z; objects sit at z = 5.
  }

  // An object at (0, 0, z) with a MeshRenderer.
  MeshRenderer* AddMesh(std::shared_ptr<Mesh> mesh, std::shared_ptr<Material> material,
                        Vector3 position = {0, 0, 5}) {
    GameObject* o = scene_.CreateObject(mesh->name);
    o->transform()->SetPosition(position);
    auto* r = o->AddComponent<MeshRenderer>();
    r->mesh = std::move(mesh);
    r->SetSharedMaterials({std::move(material)});
    return r;
  }

  const Image& Render(const Overlays& overlays = {}) {
    return renderer_->RenderScene(scene_, *camera_, overlays);
  }

  Rgba Clear() const { return ToRgba(renderer_->settings().clearColor); }

 public:
  static OffscreenRenderer* renderer_;
  static std::string startError_;
  Scene scene_;
  GameObject* cameraObject_ = nullptr;
  Camera* camera_ = nullptr;
};

}  // namespace velto::test
