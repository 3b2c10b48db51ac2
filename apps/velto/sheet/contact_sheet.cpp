/*
 * Turns the bytes of one avatar file into a labelled picture: the avatar at rest, its face, and a
 * face tile per expression it has, up to a cap. MakeContactSheet imports the avatar into a
 * short-lived scene; RenderTiles measures the vertices, moves one shared camera about and draws;
 * the layout then pastes the tiles below a heading and the notes. Notes and the error travel in
 * the ContactSheet, and an error drops the tiles but still yields a picture that gives the reason.
 * One renderer draws the tiles, a second one decides whether an expression shows.
 */
#include "contact_sheet.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <sstream>

#include "label_font.h"
#include "math/quaternion.h"
#include "platform/anim/expressions.h"
#include "platform/anim/humanoid.h"
#include "platform/base/error.h"
#include "platform/scene/camera.h"
#include "platform/scene/render_data.h"
#include "platform/vrm/vrm_import.h"
#include "platform/vrm/vrm_inspect.h"
#include "render/offscreen_renderer.h"

namespace velto::cli {

namespace {

// In degrees. The tangent of its half, 10, is about 0.176, so Frame puts the camera about 5.7 half
// sides away.
constexpr float kFieldOfView = 20;
// An expression "shows no change" when, drawn at kJudgeSide pixels square
// whatever the tiles' size, both the whole avatar and its face differ from
// them at rest in fewer than kUnchangedPixels pixels by more than
// kChannelStep in some channel: drawing is repeatable, so the same pose
// gives the same pixels, and even a small mouth moving changes dozens in
// the face; what changes elsewhere (a material of the body) shows in the
// whole.
constexpr int kJudgeSide = 256;
constexpr int kUnchangedPixels = 8;
constexpr int kChannelStep = 24;
// Expression tiles drawn at most; a file may define thousands of groups.
constexpr size_t kMaxExpressionTiles = 80;

// A vertex of the avatar in world space at rest, and whether an expression
// moves it.
struct Point {
  Vector3 p;
  bool moved;
};

struct Box {
  // Starts inside out, so that the first point taken in sets both corners. RobustBox returns it in
  // this state when there are no points.
  Vector3 min{1e30f, 1e30f, 1e30f}, max{-1e30f, -1e30f, -1e30f};
  Vector3 center() const { return (min + max) * 0.5f; }
  Vector3 size() const { return max - min; }
  float largest() const {
    const Vector3 s = size();
    return std::max({s.x, s.y, s.z});
  }
};

// Per axis, the part from the share `cut` of the points to 1 - cut, so a few
// stray vertices do not shrink everything else to a dot.
Box RobustBox(const std::vector<Vector3>& points, double cut) {
  Box b;
  if (points.empty()) return b;
  std::vector<float> axis(points.size());
  float* lo[3] = {&b.min.x, &b.min.y, &b.min.z};
  float* hi[3] = {&b.max.x, &b.max.y, &b.max.z};
  for (int a = 0; a < 3; ++a) {
    for (size_t i = 0; i < points.size(); ++i) {
      axis[i] = a == 0 ? points[i].x : a == 1 ? points[i].y : points[i].z;
    }
    // Each axis is sorted on its own, so a corner of the box need not be a vertex of the avatar.
    std::sort(axis.begin(), axis.end());
    const size_t n = axis.size();
    // For 1000 points and a cut of 0.005, first is 5 and last is 994: five points go at each end.
    // Below 200 points first is 0 and nothing is cut.
    const size_t first = std::min(n - 1, static_cast<size_t>(cut * double(n)));
    const size_t last = n - 1 - first;
    *lo[a] = axis[first];
    *hi[a] = axis[std::max(first, last)];
  }
  return b;
}

bool Finite(Vector3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Which morph targets of each node's mesh an expression drives.
std::map<int, std::set<int>> BoundMorphs(const VrmDocument& doc) {
  std::map<int, std::set<int>> per_mesh;
  for (const VrmExpression& e : doc.expressions) {
    for (const VrmMorphBind& b : e.binds) {
      // A bind of weight 0 moves nothing, so its target must not count towards the face.
      if (b.weight != 0) per_mesh[b.mesh].insert(b.morph_index);
    }
  }
  // Binds name meshes while RestPoints walks nodes, so the sets are handed on by node; two nodes
  // that share a mesh both get its set.
  std::map<int, std::set<int>> per_node;
  for (size_t n = 0; n < doc.nodes.size(); ++n) {
    const int mesh = doc.nodes[n].mesh;
    if (mesh >= 0 && per_mesh.count(mesh)) per_node[int(n)] = per_mesh[mesh];
  }
  return per_node;
}

// Every vertex at rest, skinned the way the renderer skins it.
std::vector<Point> RestPoints(const VrmDocument& doc, const LoadedVrm& avatar) {
  const auto bound = BoundMorphs(doc);
  std::vector<Point> out;
  std::vector<Matrix4x4> skin;
  // n must mean the same node here as in doc.nodes, since bound is keyed by that index. Null nodes
  // are passed over without shifting the count.
  for (size_t n = 0; n < avatar.nodes().size(); ++n) {
    GameObject* node = avatar.nodes()[n].get();
    if (!node) continue;
    std::shared_ptr<Mesh> mesh;
    bool skinned = false;
    if (auto* s = node->GetComponent<SkinnedMeshRenderer>()) {
      mesh = s->mesh();
      if (!mesh) continue;
      s->ComputeSkinMatrices(skin);
      // As the renderer: joints past the bones draw the mesh unskinned.
      skinned = !skin.empty() && mesh->joints.size() == mesh->vertexCount() * 4 &&
                mesh->weights.size() == mesh->joints.size();
      // One joint out of range turns skinning off for the whole mesh, which also keeps the skin
      // lookup below within bounds.
      for (size_t k = 0; skinned && k < mesh->joints.size(); ++k) {
        skinned = mesh->joints[k] < skin.size();
      }
    } else if (auto* m = node->GetComponent<MeshRenderer>()) {
      mesh = m->mesh;
    }
    if (!mesh) continue;
    const Matrix4x4 placement = node->transform()->localToWorldMatrix();
    std::vector<bool> moved(mesh->vertexCount(), false);
    if (auto it = bound.find(int(n)); it != bound.end()) {
      for (int t : it->second) {
        if (t < 0 || size_t(t) >= mesh->morphTargets.size()) continue;
        const std::vector<float>& d = mesh->morphTargets[size_t(t)].positionDeltas;
        // Both sizes are checked: a delta array shorter or longer than the mesh marks just the
        // vertices the two have in common.
        for (size_t v = 0; v * 3 + 2 < d.size() && v < moved.size(); ++v) {
          const float len2 =
              d[v * 3] * d[v * 3] + d[v * 3 + 1] * d[v * 3 + 1] + d[v * 3 + 2] * d[v * 3 + 2];
          // This is a squared length, so a move must be longer than a millionth of a unit to
          // count. A delta that is not finite does not count.
          if (std::isfinite(len2) && len2 > 1e-12f) moved[v] = true;
        }
      }
    }
    for (size_t v = 0; v < mesh->vertexCount(); ++v) {
      const Vector3 p{mesh->positions[v * 3], mesh->positions[v * 3 + 1],
                      mesh->positions[v * 3 + 2]};
      // The position for an unskinned mesh, and the fallback for a skinned vertex whose weights
      // add up to almost nothing.
      Vector3 w = placement.MultiplyPoint(p);
      if (skinned) {
        Vector3 sum{0, 0, 0};
        float total = 0;
        for (int k = 0; k < 4; ++k) {
          const float weight = mesh->weights[v * 4 + size_t(k)];
          if (weight == 0) continue;
          // The skin matrices take p straight to world space, so placement must not be applied as
          // well.
          sum = sum + skin[mesh->joints[v * 4 + size_t(k)]].MultiplyPoint(p) * weight;
          total += weight;
        }
        // Weights need not add up to 1: with 0.5 and 0.3 the sum is scaled by 1.25, where leaving
        // it would pull the vertex towards the origin.
        if (total > 1e-6f) w = sum * (1.0f / total);
      }
      out.push_back({w, moved[v]});
    }
  }
  return out;
}

// A camera in front of the avatar (which faces +z) framing a square of
// half side `half` around `center`, `depth` being the half depth there.
void Frame(Camera& camera, Vector3 center, float half, float depth) {
  // A single point or a flat avatar can give a size of zero, which would put the camera on its
  // target with empty clip planes.
  half = std::max(half, 1e-3f);
  depth = std::max(depth, 0.0f);
  const float distance = half / std::tan(kFieldOfView * 0.5f * 3.14159265f / 180.0f);
  camera.SetRotation(FromEuler(0, 180, 0));
  // The extra depth makes the square fit at the front of the avatar rather than at its middle, so
  // parts nearer the camera are not cut off by perspective.
  camera.SetPosition(center + Vector3{0, 0, distance + depth});
  camera.SetFieldOfView(kFieldOfView);
  // The distance to the back of the avatar. With half 1 and depth 0.25, distance is 5.67 and reach
  // 6.17, so the planes lie at about 0.28 and 28.7. For a very deep avatar the 1e-4 share takes
  // over and keeps the far to near ratio below 50000, for the sake of depth precision.
  const float reach = distance + 2 * depth;
  camera.SetClipPlanes(std::max(reach * 1e-4f, distance * 0.05f), reach * 4 + half * 4);
}

struct Tile {
  std::string label;
  Image image;
  bool unchanged = false;
};

size_t ChangedPixels(const Image& a, const Image& b) {
  if (a.rgba.size() != b.rgba.size()) return a.rgba.size() + b.rgba.size();
  size_t changed = 0;
  for (size_t i = 0; i < a.rgba.size(); i += 4) {
    int worst = 0;
    // The worst channel decides and the channels do not add up: a pixel off by 20 in all three is
    // unchanged, one off by 25 in a single channel is changed. Alpha is ignored.
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(a.rgba[i + c] - b.rgba[i + c]));
    changed += worst > kChannelStep;
  }
  return changed;
}

bool AllOneColour(const Image& img) {
  // Compares with the first pixel, allowing 2 steps a channel. An image with no pixels counts as
  // one colour too.
  for (size_t i = 4; i < img.rgba.size(); i += 4) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(img.rgba[i + c] - img.rgba[c]) > 2) return false;
    }
  }
  return true;
}

std::string Metres(float m) {
  std::ostringstream o;
  // The precision counts decimals in both formats: 1.6 gives "1.60 m", 250 gives "250.000 m" and
  // 25000 gives "2.500e+04 m".
  o.precision(m >= 100 ? 3 : 2);
  if (m >= 1e4f) {
    o << std::scientific << m;
  } else {
    o << std::fixed << m;
  }
  return o.str() + " m";
}

// Renders the tiles of an imported avatar; notes what it lacks. `judge`
// draws at kJudgeSide, for telling which expressions show.
std::vector<Tile> RenderTiles(const VrmDocument& doc, Scene& scene, const LoadedVrm& avatar,
                              OffscreenRenderer& renderer, OffscreenRenderer& judge,
                              ContactSheet& sheet) {
  std::vector<Point> points = RestPoints(doc, avatar);
  std::vector<Vector3> all, moved;
  size_t bad = 0;
  for (const Point& p : points) {
    // Finite but enormous coordinates are left out and counted as well. Up to 1e18 a square is at
    // most 1e36, still within a float's range.
    if (!Finite(p.p) || std::fabs(p.p.x) > 1e18f || std::fabs(p.p.y) > 1e18f ||
        std::fabs(p.p.z) > 1e18f) {
      ++bad;
      continue;
    }
    all.push_back(p.p);
    if (p.moved) moved.push_back(p.p);
  }
  if (bad > 0) {
    sheet.notes.push_back(std::to_string(bad) +
                          " vertices are not finite numbers and are left out");
  }
  if (all.empty()) {
    sheet.error = "nothing to draw: the avatar has no vertices";
    return {};
  }
  Box full;
  for (const Vector3& p : all) {
    full.min = {std::min(full.min.x, p.x), std::min(full.min.y, p.y), std::min(full.min.z, p.z)};
    full.max = {std::max(full.max.x, p.x), std::max(full.max.y, p.y), std::max(full.max.z, p.z)};
  }
  Box body = RobustBox(all, 0.005);
  // With most vertices within 1.6 m, one stray at 100 m passes the bar of 6.4 m and the cut box is
  // framed. An avatar 5 m across does not, and its full box is used so that no outlying part is
  // cropped.
  if (full.largest() > 4 * std::max(body.largest(), 1e-6f)) {
    sheet.notes.push_back("huge bounds: the avatar spans " + Metres(full.largest()) +
                          ", most of its vertices " + Metres(body.largest()) +
                          "; the picture frames those");
  } else {
    body = full;
  }
  // The floor is for an avatar that is much wider or deeper than tall: 1.6 m long and 0.2 m high
  // counts as 0.4 m, so the face frame does not shrink to nothing.
  const float height = std::max(body.size().y, body.largest() * 0.25f);

  auto* expressions = avatar.root()->GetComponent<ExpressionController>();
  auto* skeleton = avatar.root()->GetComponent<HumanoidSkeleton>();
  const Transform* head = skeleton ? skeleton->GetBoneTransform(HumanBone::head) : nullptr;
  const size_t expression_count = expressions ? expressions->expressionCount() : 0;
  if (expression_count == 0) sheet.notes.push_back("no expressions: the face tiles are left out");

  // The face: where the expressions move vertices, widened to the whole
  // head; else around the head bone; else the top of the avatar.
  Vector3 face_center;
  float face_half = 0;
  // Half the side of a head-sized square: 0.136 m for an avatar 1.6 m tall.
  const float head_half = 0.085f * height;
  if (!moved.empty()) {
    const Box f = RobustBox(moved, 0.02);
    face_center = f.center();
    // The factor applies to the full size, not half of it, so the frame is at least 2.2 times as
    // wide as what moves. If 0.1 m moves, that gives 0.11, and the 0.136 of a 1.6 m avatar wins.
    // Depth plays no part, as the camera looks along z.
    face_half = std::max(1.1f * std::max(f.size().x, f.size().y), head_half);
    face_center.y += 0.12f * face_half;
  } else if (head) {
    if (expression_count > 0) {
      sheet.notes.push_back("no face mesh: no expression moves a morph target");
    }
    face_half = head_half;
    // The head bone sits at the joint with the neck, so the centre is raised from there into the
    // face.
    face_center = head->position() + Vector3{0, 0.7f * head_half, 0};
    // Frame adds the body's half depth to this z, so starting from the body's middle makes the
    // square fit at the body's front.
    face_center.z = body.center().z;
  } else {
    face_half = head_half;
    // The frame's upper edge comes out a tenth of a half side above the highest point.
    face_center = {body.center().x, body.max.y - 0.9f * head_half, body.center().z};
  }
  if (!head) {
    sheet.notes.push_back(moved.empty()
                              ? "no head bone: the face tiles frame the top of the avatar"
                              : "no head bone: the face tiles frame what the expressions move");
  }

  Camera* camera = scene.CreateObject("Contact Sheet Camera")->AddComponent<Camera>();
  auto render = [&] { return renderer.RenderScene(scene, *camera); };

  std::vector<Tile> tiles;
  // Half the larger side would be 0.5; the rest is margin. A body 1.6 m tall gets a half side of
  // 0.864, which leaves 0.064 m above and below.
  const float body_half = 0.54f * std::max(body.size().x, body.size().y);
  const auto frame_whole = [&] { Frame(*camera, body.center(), body_half, 0.5f * body.size().z); };
  const auto frame_face = [&] { Frame(*camera, face_center, face_half, 0.5f * body.size().z); };
  frame_whole();
  tiles.push_back({"at rest", render()});
  // Checked before any expression is tried: against an empty picture every one of them would seem
  // to show no change.
  if (AllOneColour(tiles.back().image)) {
    sheet.error = "nothing drew: the avatar's meshes left the picture empty";
    return tiles;
  }
  if (expression_count == 0) return tiles;

  // The whole avatar and its face as the judge draws them; the camera is
  // left on the face.
  struct Views {
    Image whole, face;
  };
  const auto judged = [&] {
    Views v;
    frame_whole();
    v.whole = judge.RenderScene(scene, *camera);
    frame_face();
    v.face = judge.RenderScene(scene, *camera);
    return v;
  };
  // The reference views need all expressions at zero, since each later view is compared with them.
  expressions->ResetValues();
  const Views rest = judged();
  tiles.push_back({"face at rest", render()});
  std::vector<std::string> missing, unchanged, elsewhere;
  size_t left_out = 0;
  auto add = [&](const std::string& label, auto set) {
    // The 2 stands for the two tiles at rest. An expression past the cap is counted but not
    // judged, so it appears in neither the unchanged nor the elsewhere list.
    if (tiles.size() >= 2 + kMaxExpressionTiles) {
      ++left_out;
      return;
    }
    // Clears whatever was set before, so that each tile shows one expression alone.
    expressions->ResetValues();
    set(1.0f);
    // Must come before render(), which draws from wherever the camera was left: the tile would
    // otherwise depend on the previous framing.
    const Views seen = judged();
    Tile t{label, render()};
    set(0.0f);
    // Seven changed pixels still count as no change, eight as a change.
    const bool face = ChangedPixels(seen.face, rest.face) >= kUnchangedPixels;
    const bool whole = ChangedPixels(seen.whole, rest.whole) >= kUnchangedPixels;
    if (!face && !whole) {
      t.unchanged = true;
      unchanged.push_back(label);
    } else if (!face) {
      elsewhere.push_back(label);  // its tile looks like the face at rest
    }
    tiles.push_back(std::move(t));
  };
  // Presets by the names of the file's version; VRM 1.0's "surprised", a
  // custom expression to the controller, is one of its presets.
  const bool vrm1 = doc.vrm_major >= 1;
  for (ExpressionPreset p : AllExpressionPresets()) {
    if (p == ExpressionPreset::unknown) continue;
    const ExpressionKey key = expressions->GetKey(p);
    const std::string name(ExpressionPresetNameIn(doc.vrm_major, p));
    // A preset the avatar lacks gets no tile and takes no place under the cap; it goes into a note
    // instead.
    if (!expressions->Has(key)) {
      missing.push_back(name);
      continue;
    }
    add(name, [&](float v) { expressions->SetValue(key, v); });
  }
  if (vrm1) {
    const std::string name(kVrm1Surprised);
    if (expressions->Has(name)) {
      add(name, [&](float v) { expressions->SetValue(name, v); });
    } else {
      missing.push_back(name);
    }
  }
  for (size_t i = 0; i < expression_count; ++i) {
    // Presets were drawn by the loop above, so this pass takes the custom expressions, in the
    // controller's order.
    if (expressions->expressionPreset(i) != ExpressionPreset::unknown) continue;
    const std::string name = expressions->expressionName(i);
    if (vrm1 && name == kVrm1Surprised) continue;
    add(name.empty() ? std::string("(no name)") : name,
        [&](float v) { expressions->SetValue(name, v); });
  }
  expressions->ResetValues();
  if (!missing.empty()) {
    std::string line = "missing presets:";
    for (const std::string& m : missing) line += " " + m;
    sheet.notes.push_back(line);
  }
  if (!unchanged.empty()) {
    std::string line = "show no change:";
    for (const std::string& m : unchanged) line += " " + m;
    sheet.notes.push_back(line);
  }
  if (!elsewhere.empty()) {
    std::string line = "change away from the face only:";
    for (const std::string& m : elsewhere) line += " " + m;
    sheet.notes.push_back(line);
  }
  if (left_out > 0) {
    sheet.notes.push_back(std::to_string(left_out) + " more expressions are not drawn (" +
                          std::to_string(kMaxExpressionTiles) + " at most)");
  }
  return tiles;
}

// Splits text into lines no wider than `width` pixels, at spaces where it
// can; six lines at most.
std::vector<std::string> Wrap(const LabelFont& font, const std::string& text, int width) {
  constexpr size_t kMostLines = 6;
  std::vector<std::string> lines;
  // Splitting on whitespace also folds line breaks and runs of spaces in the text, such as an
  // exception's message, into single spaces.
  std::istringstream words(text.substr(0, 4096));
  std::string word, line;
  while (words >> word && lines.size() < kMostLines) {
    const std::string tried = line.empty() ? word : line + " " + word;
    // A word too wide for any line still starts one; without the second test an empty line would
    // be pushed ahead of it. Fit is applied to it at the end.
    if (font.Width(tried) <= width || line.empty()) {
      line = tried;
    } else {
      lines.push_back(line);
      line = word;
    }
  }
  // When six lines are already full, the line in hand and the words not yet read are dropped.
  if (!line.empty() && lines.size() < kMostLines) lines.push_back(line);
  for (std::string& l : lines) l = font.Fit(l, width);
  return lines;
}

// The note for characters that no installed font has, which are drawn as
// boxes; empty when there are none.
std::string BoxedCharacters(const LabelFont& a, const LabelFont& b) {
  constexpr size_t kMostNamed = 8;
  std::vector<char32_t> missing = a.Missing();
  // Both fonts can miss the same character, so the second list is merged without repeats.
  for (char32_t c : b.Missing()) {
    if (std::find(missing.begin(), missing.end(), c) == missing.end()) missing.push_back(c);
  }
  if (missing.empty()) return {};
  std::string line = "no installed font has ";
  for (size_t i = 0; i < missing.size() && i < kMostNamed; ++i) {
    char code[16];
    // Four digits at least and more where needed, as in U+00E9 and U+1F600; the longest 32-bit
    // value still fits in the buffer.
    std::snprintf(code, sizeof code, "U+%04X", unsigned(missing[i]));
    line += (i ? ", " : "") + std::string(code);
  }
  if (missing.size() > kMostNamed)
    line += " and " + std::to_string(missing.size() - kMostNamed) + " more";
  return line + ": drawn as boxes";
}

void Fill(Image& img, int x0, int y0, int w, int h, const uint8_t rgb[3]) {
  // The rectangle is clipped to the image, so it may start at a negative position or run past an
  // edge.
  for (int y = std::max(0, y0); y < std::min(img.height, y0 + h); ++y) {
    for (int x = std::max(0, x0); x < std::min(img.width, x0 + w); ++x) {
      uint8_t* p = &img.rgba[(size_t(y) * size_t(img.width) + size_t(x)) * 4];
      p[0] = rgb[0];
      p[1] = rgb[1];
      p[2] = rgb[2];
      p[3] = 255;
    }
  }
}

void Blit(Image& to, const Image& from, int x0, int y0, bool dim) {
  for (int y = 0; y < from.height; ++y) {
    for (int x = 0; x < from.width; ++x) {
      const int tx = x0 + x, ty = y0 + y;
      if (tx < 0 || ty < 0 || tx >= to.width || ty >= to.height) continue;
      const uint8_t* s = &from.rgba[(size_t(y) * size_t(from.width) + size_t(x)) * 4];
      uint8_t* d = &to.rgba[(size_t(ty) * size_t(to.width) + size_t(tx)) * 4];
      // Dimming mixes one part of the tile with two parts of a light grey of 240: 0 becomes 160
      // and 255 becomes 245. The tile's alpha is not used, and the sheet stays opaque.
      for (int c = 0; c < 3; ++c) d[c] = dim ? uint8_t((s[c] + 2 * 240) / 3) : s[c];
      d[3] = 255;
    }
  }
}

}  // namespace

ContactSheet MakeContactSheet(const std::vector<uint8_t>& file, const std::string& name,
                              const ContactSheetOptions& options) {
  ContactSheetOptions o = options;
  // Clamped before anything is derived from them: the sizes, the gaps and the division by columns
  // below rely on a positive tile and at least one column.
  o.tile = std::clamp(o.tile, 64, 1024);
  o.columns = std::clamp(o.columns, 1, 16);
  const std::string font_path = o.fontPath.empty() ? DefaultFontPath() : o.fontPath;
  // A 256 pixel tile gets 16 pixel labels; below 176 the floor of 11 keeps them readable.
  const int label_px = std::max(11, o.tile / 16);
  const LabelFont label(font_path, label_px);
  const LabelFont heading(font_path, label_px + 4);

  OffscreenOptions ro;
  ro.width = ro.height = o.tile;
  ro.samples = o.samples;
  OffscreenRenderer renderer(ro);
  renderer.settings().outlines = false;  // as the module shows avatars
  // Without multisampling, so that a change of less than a pixel still
  // turns whole pixels.
  OffscreenRenderer judge(OffscreenOptions{kJudgeSide, kJudgeSide, 1});
  judge.settings().outlines = false;

  ContactSheet sheet;
  std::vector<Tile> tiles;
  std::string title;
  {
    // Declared outside the try block, so that avatar, which is destroyed at the end of that block,
    // goes before the scene it was imported into.
    Scene scene;
    try {
      const VrmDocument doc = [&] {
        VrmDocument d = ParseVrmForInspection(file.data(), file.size());
        DecodeVrmImages(d, 4);
        return d;
      }();
      // Taken before the import, so that the heading still has the title when a later step fails.
      title = doc.meta.title;
      VrmImportOptions import;
      import.showMeshes = true;
      const LoadedVrm avatar = ImportVrm(doc, scene, import);
      // This adds a note and no error: the avatar is still drawn, and RenderTiles does without a
      // skeleton or a head bone.
      if (!avatar.root()->GetComponent<HumanoidSkeleton>() ||
          avatar.root()->GetComponent<HumanoidSkeleton>()->GetBoneTransform(HumanBone::hips) ==
              nullptr) {
        sheet.notes.push_back("no humanoid: velto cannot animate this avatar");
      }
      tiles = RenderTiles(doc, scene, avatar, renderer, judge, sheet);
    } catch (const std::exception& e) {
      // Failures in parsing, importing or drawing end up as text on the sheet. The fonts and
      // renderers are made outside the try, so what they throw reaches the caller.
      sheet.error = e.what();
    }
  }
  if (!sheet.error.empty()) tiles.clear();

  // Layout: a heading, the notes, then the tiles with their labels below.
  const int gap = std::max(6, o.tile / 24);
  const int label_h = label_px * 2;
  // With no tiles, three columns keep the sheet wide enough for its text and the divisor below
  // above zero. With fewer tiles than columns, the sheet shrinks to fit.
  const int columns = tiles.empty() ? 3 : std::min<int>(o.columns, int(tiles.size()));
  // One gap between columns and one at each side: four 256 pixel tiles with gaps of 10 make 1074.
  const int width = columns * o.tile + (columns + 1) * gap;
  const int text_width = width - 2 * gap;
  std::vector<std::string> tile_labels;
  for (const Tile& t : tiles) tile_labels.push_back(label.Fit(t.label, o.tile - 4));
  std::vector<std::pair<std::string, int>> lines;  // text, 0 heading / 1 note / 2 error
  lines.emplace_back(
      heading.Fit(name + (title.empty() ? "" : "  \xE2\x80\x94  " + title), text_width), 0);
  for (const std::string& n : sheet.notes) {
    for (const std::string& l : Wrap(label, n, text_width)) lines.emplace_back(l, 1);
  }
  std::vector<std::string> error_lines;
  if (!sheet.error.empty()) {
    // Wrapped here but added last, so that its characters are measured before BoxedCharacters asks
    // what is missing.
    error_lines = Wrap(label, "cannot draw the avatar: " + sheet.error, text_width);
  }
  // Every text is measured by now, so each character has been looked for.
  if (const std::string boxes = BoxedCharacters(heading, label); !boxes.empty()) {
    // The loop over the notes has already run, so this one must be added to the notes and to the
    // lines separately.
    sheet.notes.push_back(boxes);
    for (const std::string& l : Wrap(label, boxes, text_width)) lines.emplace_back(l, 1);
  }
  for (const std::string& l : error_lines) lines.emplace_back(l, 2);
  const int line_h = label_px + label_px / 2 + 2;
  // The 2 pixels added after the heading when drawing come out of gap / 2, which is at least 3, so
  // the text does not reach the tiles.
  const int header_h = gap + int(lines.size()) * line_h + gap / 2;
  // Rounds up: ten tiles in four columns take three rows, and no tiles take none.
  const int rows = (int(tiles.size()) + columns - 1) / columns;
  const int height = header_h + rows * (o.tile + label_h) + (rows > 0 ? gap : 0);

  Image& img = sheet.image;
  img.width = width;
  img.height = height;
  img.rgba.assign(size_t(width) * size_t(height) * 4, 255);
  const uint8_t paper[3] = {246, 246, 244}, ink[3] = {40, 40, 48}, note[3] = {150, 60, 20},
                alarm[3] = {190, 20, 20}, muted[3] = {140, 140, 140};
  Fill(img, 0, 0, width, height, paper);
  int y = gap;
  for (const auto& [text, kind] : lines) {
    const LabelFont& f = kind == 0 ? heading : label;
    f.Draw(img, gap, y + f.pixelHeight(), text, kind == 0 ? ink : kind == 1 ? note : alarm);
    y += line_h + (kind == 0 ? 2 : 0);
  }
  for (size_t i = 0; i < tiles.size(); ++i) {
    const int col = int(i) % columns, row = int(i) / columns;
    const int x0 = gap + col * (o.tile + gap);
    const int y0 = header_h + row * (o.tile + label_h);
    Blit(img, tiles[i].image, x0, y0, tiles[i].unchanged);
    const std::string& text = tile_labels[i];
    const int tw = label.Width(text);
    // Centres the label under its tile, using the width of the fitted text.
    label.Draw(img, x0 + (o.tile - tw) / 2, y0 + o.tile + label_px + label_px / 3, text,
               tiles[i].unchanged ? muted : ink);
    // Records the full label rather than the fitted one, with the tile's top left corner in sheet
    // pixels.
    sheet.tiles.push_back({tiles[i].label, x0, y0, o.tile, tiles[i].unchanged});
  }
  return sheet;
}

}  // namespace velto::cli
