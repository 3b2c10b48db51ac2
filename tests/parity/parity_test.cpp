// Colour parity with the reference web renderer: three.js with three-vrm in
// headless Chromium (WebGL2 through SwiftShader, tools/parity/render.js)
// draws the same avatar, pose, expressions, camera, light, ambient and
// background as velto's offscreen renderer, and the frames are compared:
//   - silhouette IoU (pixels off the background in either frame),
//   - mean absolute colour difference, in 8-bit levels, over the pixels
//     inside both silhouettes and not on either's edge (rasterisers differ
//     at the edge, not in colour),
//   - with outlines on, the outline's mean width (the silhouette's growth
//     over its outline-free perimeter), velto's against the reference's.
// The samples are made here; the corpus avatars are read from
// ../shared/corpus/vrm/ at test time when present. Every frame pair is left
// in the build folder (parity/) to look at.
//
// One browser run draws every case (the slow part: about 2 s plus a
// fraction of a second a frame). Without node, the npm packages or Chromium
// the cases skip, unless CI is set: there they fail, since CI's setup
// installs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "math/matrix.h"
#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/base/files.h"
#include "platform/base/image.h"
#include "platform/scene/camera.h"
#include "platform/scene/render_data.h"
#include "platform/scene/scene.h"
#include "platform/vrm/vrm_import.h"
#include "render/offscreen_renderer.h"
#include "testing/sample_avatar.h"

namespace velto::test {
namespace {

namespace fs = std::filesystem;

enum class Framing {
  kBody,  // the whole avatar, from the front
  kFace,  // its top fifth close up, where outlines are wide enough to measure
};

struct Expr {
  const char* velto;      // the expression controller's name
  const char* reference;  // three-vrm's (VRM 1.0's preset names)
  float value;
};

struct ParityCase {
  const char* name;
  // "sample", "sample1" (made here), else a file of the corpus's vrm/.
  const char* avatar;
  Framing framing;
  bool outlines;
  std::vector<Expr> expressions;
  // The case without outlines whose silhouette the outline grows.
  const char* outlinesOf = nullptr;
  // Empty: held to the bounds. Else the deliberate difference that keeps it
  // out; its figures are printed all the same.
  const char* unasserted = "";
  // Times the frame's default size (270 x 480 whole, 400 x 400 close up):
  // outlines a fraction of the screen height wide need pixels to measure.
  float scale = 1;
};

void PrintTo(const ParityCase& c, std::ostream* os) { *os << c.name; }

const std::vector<Expr> kJoy = {{"joy", "happy", 1}, {"a", "aa", 0.5f}};
const std::vector<Expr> kAngry = {{"angry", "angry", 1}, {"blink_l", "blinkLeft", 1}};
const std::vector<Expr> kFun = {{"fun", "relaxed", 0.7f}, {"o", "oh", 0.6f}};

constexpr const char* kPbr =
    "metallic-roughness materials: velto's own light model (an ambient term "
    "of diffuse + F0, no image-based light), docs/colour.md";
constexpr const char* kBeyondMaxDistance =
    "the camera is beyond the materials' _OutlineScaledMaxDistance (2 m): "
    "MToon 0.x thins the outline there, three-vrm does not, docs/colour.md";
constexpr const char* kV0ExpressionColour =
    "three-vrm takes a VRM 0.x expression's colour target as linear, the "
    "material's _Color as sRGB; velto reads both as sRGB, docs/colour.md";
constexpr const char* kV1BindPerPrimitive =
    "three-vrm moves a VRM 1.0 colour bind once per primitive of its material: "
    "the sample's Face, on two, goes twice as far, docs/colour.md";

const ParityCase kCases[] = {
    {"Sample", "sample", Framing::kBody, false, {}},
    {"SampleJoy", "sample", Framing::kFace, false, kJoy},
    {"SampleAngry", "sample", Framing::kFace, false, kAngry, nullptr, kV0ExpressionColour},
    {"SampleFun", "sample", Framing::kFace, false, kFun},
    {"SampleFace", "sample", Framing::kFace, false, {}, nullptr, "", 2},
    {"SampleFaceOutlines", "sample", Framing::kFace, true, {}, "SampleFace", "", 2},
    {"Sample1", "sample1", Framing::kBody, false, {}},
    {"Sample1Joy", "sample1", Framing::kFace, false, kJoy},
    {"Sample1Angry", "sample1", Framing::kFace, false, kAngry, nullptr, kV1BindPerPrimitive},
    {"Sample1Fun", "sample1", Framing::kFace, false, kFun},
    {"Sample1Face", "sample1", Framing::kFace, false, {}, nullptr, "", 2},
    {"Sample1FaceOutlines", "sample1", Framing::kFace, true, {}, "Sample1Face", "", 2},
    {"Godette", "Godette_vrm_v4.vrm", Framing::kBody, false, {}},
    {"GodetteJoy", "Godette_vrm_v4.vrm", Framing::kFace, false, kJoy},
    {"GodetteWhole", "Godette_vrm_v4.vrm", Framing::kBody, false, {}, nullptr, "", 2},
    {"GodetteWholeOutlines",
     "Godette_vrm_v4.vrm",
     Framing::kBody,
     true,
     {},
     "GodetteWhole",
     kBeyondMaxDistance,
     2},
    {"GodetteFace", "Godette_vrm_v4.vrm", Framing::kFace, false, {}, nullptr, "", 3},
    {"GodetteFaceOutlines", "Godette_vrm_v4.vrm", Framing::kFace, true, {}, "GodetteFace", "", 3},
    {"Catbot", "catbot.vrm", Framing::kBody, false, {}},
    {"Triangle", "triangle.vrm", Framing::kBody, false, {}, nullptr, kPbr},
    {"Vrm1Overrides", "vrm1_isBinary_Overrides.vrm", Framing::kBody, false, {}, nullptr, kPbr},
    {"Vrm1LookAt", "vrm1_look_at_preview_enabled.vrm", Framing::kBody, false, {}, nullptr, kPbr},
    {"Vrm1MToon", "vrm1_mtoon1_2_20_61.vrm", Framing::kBody, false, {}},
};

std::string CorpusDir() {
  const char* env = std::getenv("VELTO_CORPUS_DIR");
  return env && *env ? env : VELTO_CORPUS_DIR;
}

std::string ToolsDir() {
  const char* env = std::getenv("VELTO_PARITY_TOOLS");
  return env && *env ? env : std::string(VELTO_SOURCE_DIR) + "/tools/parity";
}

std::string Quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string Json(Vector3 v) {
  std::ostringstream o;
  o.precision(9);
  o << "[" << v.x << "," << v.y << "," << v.z << "]";
  return o.str();
}

struct Frames {
  Image velto, reference;
  int vrmMajor = 0;
};

// Every case drawn by both renderers, once for the program; error says why
// none could be.
struct Batch {
  std::map<std::string, Frames> frames;
  std::string error;
  bool missingTools = false;
  double seconds = 0;
};

// What is missing to run the reference renderer, or "".
std::string MissingTools() {
  if (std::system("node --version > /dev/null 2>&1") != 0) return "node";
  for (const char* p :
       {"/node_modules/three", "/node_modules/@pixiv/three-vrm", "/node_modules/playwright-core"}) {
    if (!fs::exists(ToolsDir() + p)) return ToolsDir() + p + " (npm)";
  }
  const std::string probe = "node -e \"process.exit(require(" + Quoted(ToolsDir() + "/browser.js") +
                            ").findChromium() ? 0 : 1)\"";
  if (std::system(probe.c_str()) != 0) return "chromium";
  return "";
}

Batch RenderBatch() {
  Batch batch;
  if (const std::string missing = MissingTools(); !missing.empty()) {
    batch.error = "the reference renderer needs " + missing + " (scripts/install-deps.sh)";
    batch.missingTools = true;
    return batch;
  }
  const fs::path dir = fs::path(VELTO_BINARY_DIR) / "parity";
  fs::create_directories(dir);
  const std::vector<uint8_t> sample = testing::MakeSampleAvatar();
  const std::vector<uint8_t> sample1 = testing::MakeSampleAvatarVrm1();
  WriteFile((dir / "sample.vrm").string(), sample.data(), sample.size());
  WriteFile((dir / "sample1.vrm").string(), sample1.data(), sample1.size());

  std::unique_ptr<OffscreenRenderer> renderer;
  try {
    renderer = std::make_unique<OffscreenRenderer>(64, 64);
  } catch (const std::exception& e) {
    batch.error = std::string("EGL/OpenGL ES 3 did not start: ") + e.what();
    return batch;
  }
  std::ostringstream job;
  job << "{\"cases\": [";
  bool first = true;
  for (const ParityCase& c : kCases) {
    const std::string avatar = std::string(c.avatar) == "sample" ? (dir / "sample.vrm").string()
                               : std::string(c.avatar) == "sample1"
                                   ? (dir / "sample1.vrm").string()
                                   : CorpusDir() + "/vrm/" + c.avatar;
    if (!fs::exists(avatar)) continue;
    Frames& f = batch.frames[c.name];
    Scene scene;
    GltfData data = ParseGltfFile(avatar);
    const VrmDocument doc = BuildVrmData(data);
    f.vrmMajor = doc.vrm_major;
    VrmImportOptions import;
    import.showMeshes = true;
    LoadedVrm vrm = ImportVrm(doc, scene, import);
    if (auto* e = vrm.root()->GetComponent<ExpressionController>()) {
      for (const Expr& x : c.expressions) e->SetValue(x.velto, x.value);
    }
    // Framed by the meshes' rest bounds, whatever the avatar's size.
    Vector3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (const auto& r : vrm.renderers()) {
      const auto* skinned = dynamic_cast<const SkinnedMeshRenderer*>(r.get());
      const auto* plain = dynamic_cast<const MeshRenderer*>(r.get());
      const Mesh* mesh = skinned ? skinned->mesh().get() : plain ? plain->mesh.get() : nullptr;
      if (!mesh) continue;
      const Matrix4x4 m = r->transform()->localToWorldMatrix();
      for (size_t v = 0; v + 2 < mesh->positions.size(); v += 3) {
        const Vector3 p =
            m.MultiplyPoint({mesh->positions[v], mesh->positions[v + 1], mesh->positions[v + 2]});
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      }
    }
    const bool face = c.framing == Framing::kFace;
    const int width = int(std::lround((face ? 400 : 270) * c.scale));
    const int height = int(std::lround((face ? 400 : 480) * c.scale));
    const float aspect = float(width) / float(height);
    const float tall = std::max({hi.y - lo.y, (hi.x - lo.x) / aspect, 1e-3f});
    const float shown = face ? tall * 0.2f : tall * 1.1f;  // the frame's height, in metres
    const Vector3 target = {(lo.x + hi.x) / 2, face ? hi.y - shown * 0.55f : (lo.y + hi.y) / 2,
                            (lo.z + hi.z) / 2};
    Camera* camera = scene.CreateObject("Main Camera")->AddComponent<Camera>();
    camera->SetRotation(FromEuler(0, 180, 0));
    // tan(15 degrees): half the height the camera shows at unit distance.
    camera->SetPosition(target + Vector3{0, 0, hi.z - target.z + shown / 2 / 0.26795f});
    camera->SetFieldOfView(30);
    camera->SetClipPlanes(0.02f, 100);
    renderer->Resize(width, height);
    RenderSettings& s = renderer->settings();
    s = RenderSettings{};
    s.outlines = c.outlines;
    f.velto = renderer->RenderScene(scene, *camera);
    const std::vector<uint8_t> png = EncodePng(f.velto, 1);
    WriteFile((dir / (std::string(c.name) + "-velto.png")).string(), png.data(), png.size());

    // The module's frame is the file's mirrored: in z for VRM 0.x, in x
    // for VRM 1.0 (vrm_document.h). A mirror of world and camera together
    // draws the same picture.
    const auto gltf = [&](Vector3 v) {
      return f.vrmMajor >= 1 ? Vector3{-v.x, v.y, v.z} : Vector3{v.x, v.y, -v.z};
    };
    const Vector3 to = camera->position() + camera->forward();
    if (!first) job << ",";
    first = false;
    job << "{\"name\": \"" << c.name << "\", \"avatar\": \"" << avatar << "\", \"out\": \""
        << (dir / (std::string(c.name) + "-reference.png")).string() << "\", \"width\": " << width
        << ", \"height\": " << height
        << ", \"camera\": {\"position\": " << Json(gltf(camera->position()))
        << ", \"target\": " << Json(gltf(to)) << ", \"up\": " << Json(gltf(camera->up()))
        << ", \"fov\": 30, \"near\": 0.02, \"far\": 100}"
        << ", \"light\": {\"direction\": " << Json(gltf(s.lightDirection))
        << ", \"color\": " << Json(s.lightColor) << "}, \"ambient\": " << Json(s.ambientColor)
        << ", \"background\": " << Json({s.clearColor.x, s.clearColor.y, s.clearColor.z})
        << ", \"outlines\": " << (c.outlines ? "true" : "false") << ", \"expressions\": {";
    for (size_t i = 0; i < c.expressions.size(); ++i) {
      job << (i ? ", " : "") << "\"" << c.expressions[i].reference
          << "\": " << c.expressions[i].value;
    }
    job << "}}";
  }
  job << "]}";
  const std::string jobFile = (dir / "job.json").string();
  {
    std::ofstream out(jobFile);
    out << job.str();
  }
  const std::string log = (dir / "render.log").string();
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(("node " + Quoted(ToolsDir() + "/render.js") + " " + Quoted(jobFile) +
                              " > " + Quoted(log) + " 2>&1")
                                 .c_str());
  batch.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (rc != 0) {
    std::ifstream in(log);
    batch.error =
        "the reference renderer failed: " +
        std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return batch;
  }
  for (auto& [name, f] : batch.frames) {
    const std::vector<uint8_t> png =
        ReadFile((dir / (name + "-reference.png")).string(), size_t{64} << 20);
    f.reference = DecodeImage(png.data(), png.size());
  }
  return batch;
}

const Batch& SharedBatch() {
  static const Batch batch = RenderBatch();
  return batch;
}

// ---- measures ----

struct Mask {
  int width = 0, height = 0;
  std::vector<uint8_t> in;
  bool At(int x, int y) const {
    return x >= 0 && y >= 0 && x < width && y < height && in[size_t(y) * width + x];
  }
};

// Pixels off the background: some channel more than 8 levels from it.
Mask Silhouette(const Image& img, const Vector4& background) {
  const int bg[3] = {int(std::lround(background.x * 255)), int(std::lround(background.y * 255)),
                     int(std::lround(background.z * 255))};
  Mask m{img.width, img.height, std::vector<uint8_t>(size_t(img.width) * img.height)};
  for (size_t p = 0; p < m.in.size(); ++p) {
    for (int c = 0; c < 3; ++c) m.in[p] |= std::abs(img.rgba[p * 4 + c] - bg[c]) > 8;
  }
  return m;
}

bool Interior(const Mask& m, int x, int y) {
  return m.At(x, y) && m.At(x - 1, y) && m.At(x + 1, y) && m.At(x, y - 1) && m.At(x, y + 1);
}

struct Figures {
  double iou = 0, meanDiff = 0, centroid = 0;
  double area = 0, perimeter = 0;  // velto's
  double referenceArea = 0, referencePerimeter = 0;
};

Figures Compare(const Frames& f) {
  const Vector4 bg = RenderSettings{}.clearColor;
  const Mask a = Silhouette(f.velto, bg), b = Silhouette(f.reference, bg);
  Figures r;
  double both = 0, either = 0, diff = 0, interior = 0;
  double ax = 0, ay = 0, bx = 0, by = 0;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const bool ia = a.At(x, y), ib = b.At(x, y);
      both += ia && ib;
      either += ia || ib;
      if (ia) {
        r.area += 1;
        ax += x;
        ay += y;
        r.perimeter += !Interior(a, x, y);
      }
      if (ib) {
        r.referenceArea += 1;
        bx += x;
        by += y;
        r.referencePerimeter += !Interior(b, x, y);
      }
      if (Interior(a, x, y) && Interior(b, x, y)) {
        const size_t p = (size_t(y) * a.width + x) * 4;
        for (int c = 0; c < 3; ++c) diff += std::abs(f.velto.rgba[p + c] - f.reference.rgba[p + c]);
        interior += 3;
      }
    }
  }
  r.iou = either > 0 ? both / either : 0;
  r.meanDiff = interior > 0 ? diff / interior : 0;
  if (r.area > 0 && r.referenceArea > 0) {
    r.centroid = std::hypot(ax / r.area - bx / r.referenceArea, ay / r.area - by / r.referenceArea);
  }
  return r;
}

class Parity : public ::testing::TestWithParam<ParityCase> {};

TEST_P(Parity, MatchesTheReferenceRenderer) {
  const ParityCase& c = GetParam();
  const Batch& batch = SharedBatch();
  if (!batch.error.empty()) {
    if (batch.missingTools && !std::getenv("CI")) GTEST_SKIP() << batch.error;
    FAIL() << batch.error;
  }
  const auto it = batch.frames.find(c.name);
  if (it == batch.frames.end()) GTEST_SKIP() << "no " << CorpusDir() << "/vrm/" << c.avatar;
  const Frames& f = it->second;
  ASSERT_EQ(f.reference.width, f.velto.width);
  ASSERT_EQ(f.reference.height, f.velto.height);
  const Figures r = Compare(f);
  std::printf("parity %-20s IoU %.4f  mean |difference| %5.2f levels  centroid %.2f px\n", c.name,
              r.iou, r.meanDiff, r.centroid);
  RecordProperty("iou", std::to_string(r.iou));
  RecordProperty("mean_difference", std::to_string(r.meanDiff));
  RecordProperty("reference_seconds", std::to_string(batch.seconds));
  double veltoWidth = 0, referenceWidth = 0;
  if (c.outlinesOf) {
    const auto base = batch.frames.find(c.outlinesOf);
    ASSERT_NE(base, batch.frames.end());
    const Figures off = Compare(base->second);
    veltoWidth = (r.area - off.area) / off.perimeter;
    referenceWidth = (r.referenceArea - off.referenceArea) / off.referencePerimeter;
    std::printf("parity %-20s outline width velto %.2f px, reference %.2f px\n", c.name, veltoWidth,
                referenceWidth);
    RecordProperty("outline_width_ratio", std::to_string(veltoWidth / referenceWidth));
  }
  if (*c.unasserted) {
    std::printf("parity %-20s not held: %s\n", c.name, c.unasserted);
    return;
  }
  const std::string where = std::string("; frames in ") + VELTO_BINARY_DIR + "/parity";
  if (c.outlinesOf) {
    // Colour and silhouette are held with outlines off.
    EXPECT_GT(referenceWidth, 0.5) << "the reference draws no outline to measure" << where;
    EXPECT_NEAR(veltoWidth / referenceWidth, 1.0, 0.2)
        << "outline width, velto / reference" << where;
    return;
  }
  EXPECT_GE(r.iou, 0.99) << "silhouette IoU" << where;
  EXPECT_LE(r.meanDiff, 4.0) << "mean colour difference" << where;
}

INSTANTIATE_TEST_SUITE_P(Avatars, Parity, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ParityCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velto::test
