// The checks that run before the glTF core is read: ranges, URIs, counts
// and duplicate keys are settled on the parse the core is then read from.
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/vrm/vrm_gltf_core.h"
#include "platform/vrm/vrm_internal.h"

namespace velto::vrm_detail {
namespace {

// Tags are compared as ReadU32 yields them, first file byte lowest: 67 6C 54 46 spell g, l, T, F
// and give 0x46546C67. The chunk types below read the same way.
constexpr uint32_t kMagic = 0x46546C67;  // "glTF"
constexpr uint32_t kChunkJson = 0x4E4F534A;
constexpr uint32_t kChunkBin = 0x004E4942;
// Integers above this are not exact in the double tinygltf keeps them in.
constexpr uint64_t kMaxExactInteger = uint64_t{1} << 53;

// Builds the value from the lowest byte up, so the host's byte order and p's alignment do not
// matter. Each byte is widened before its shift, since an int shifted by 24 could reach the sign
// bit.
uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Up to 60 bytes pass whole; 61 or more become 57 bytes and three dots, 60 again. The cut counts
// bytes, so it may fall inside a UTF-8 character.
std::string Shorten(std::string_view text) {
  if (text.size() <= 60) return std::string(text);
  return std::string(text.substr(0, 57)) + "...";
}

// Tests each length before reading the bytes it covers, an order that relies on Fail not
// returning. The result points into data and copies nothing, so data must outlive it.
GlbChunks ReadChunks(const uint8_t* data, size_t size, const VrmLimits& limits) {
  if (size > limits.max_file_bytes) {
    Fail("file is " + std::to_string(size) + " bytes, over the limit of " +
         std::to_string(limits.max_file_bytes));
  }
  if (size < 12) Fail("not a glTF binary: the file is only " + std::to_string(size) + " bytes");
  if (ReadU32(data) != kMagic) {
    if (data[0] == '{') Fail("not a glTF binary: this looks like a glTF JSON (.gltf) file");
    Fail("not a glTF binary: bad magic (the file does not start with \"glTF\")");
  }
  const uint32_t version = ReadU32(data + 4);
  if (version != 2) {
    Fail("glTF binary version " + std::to_string(version) + " is not supported (only 2)");
  }
  // Widened to 64 bits, so sums such as next + 8 + bin_length cannot wrap. This length, not size,
  // bounds the chunks from here on; file bytes behind it are ignored.
  const uint64_t length = ReadU32(data + 8);
  if (length > size) {
    Fail("truncated file: the header gives a length of " + std::to_string(length) +
         " bytes but the file has " + std::to_string(size));
  }
  if (length < 20) Fail("truncated file: no room for the JSON chunk header");
  GlbChunks chunks;
  chunks.length = static_cast<size_t>(length);
  const uint64_t json_length = ReadU32(data + 12);
  if (ReadU32(data + 16) != kChunkJson) Fail("the first chunk of the glTF binary is not JSON");
  if (json_length == 0) Fail("the JSON chunk is empty");
  if (20 + json_length > length) {
    Fail("truncated chunk: the JSON chunk's length of " + std::to_string(json_length) +
         " bytes runs past the end of the file (" + std::to_string(length - 20) + " left)");
  }
  if (json_length > limits.max_json_bytes) {
    Fail("the JSON chunk is " + std::to_string(json_length) + " bytes, over the limit of " +
         std::to_string(limits.max_json_bytes));
  }
  chunks.json = std::string_view(reinterpret_cast<const char*>(data + 20), json_length);
  // With 100 bytes of JSON the next chunk would start at 120. A length of exactly 120 ends the
  // file without a binary chunk, the case CheckBuffers tests bin for; 121 to 127 cannot hold the
  // chunk header.
  const uint64_t next = 20 + json_length;
  if (next == length) return chunks;
  if (next + 8 > length) Fail("truncated chunk: the binary chunk header is cut off");
  const uint64_t bin_length = ReadU32(data + next);
  if (ReadU32(data + next + 4) != kChunkBin) {
    Fail("the second chunk of the glTF binary is not the binary (BIN) chunk");
  }
  // For next = 120 and 64 binary bytes the length must be at least 192. More may follow; a third
  // chunk is not looked at.
  if (next + 8 + bin_length > length) {
    Fail("truncated chunk: the binary chunk's length of " + std::to_string(bin_length) +
         " bytes runs past the end of the file (" + std::to_string(length - next - 8) + " left)");
  }
  if (bin_length < 4 || bin_length % 4 != 0) {
    Fail("the binary chunk's length of " + std::to_string(bin_length) +
         " bytes is not a positive multiple of 4");
  }
  chunks.bin = data + next + 8;
  chunks.bin_size = static_cast<size_t>(bin_length);
  return chunks;
}

// Nesting depth by a plain scan, before any recursive parser runs.
void CheckDepth(std::string_view json, int max_depth) {
  // Objects and arrays count alike: {"a":[1]} reaches depth 2. Closers are not matched to openers,
  // which is left to the parser. The limit also bounds the recursion of CheckNoDuplicateKeys.
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      if (c == '\\') {
        // Steps over the escaped character, so that \" does not end the string. Otherwise the scan
        // would lose track of which brackets are text.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > max_depth) {
        Fail("the JSON is nested deeper than " + std::to_string(max_depth) + " levels");
      }
    } else if (c == '}' || c == ']') {
      --depth;
    }
  }
}

// Duplicate keys are refused: readers differ in which of the values they
// take, so such a field has no one reading.
void CheckNoDuplicateKeys(simdjson::dom::element e, std::vector<std::string_view>& scratch);

void CheckObjectKeys(simdjson::dom::object object, std::vector<std::string_view>& scratch) {
  const size_t start = scratch.size();
  for (auto field : object) scratch.push_back(field.key);
  // Taken only after the keys are in, as push_back may move the vector's storage.
  const auto first = scratch.begin() + static_cast<std::ptrdiff_t>(start);
  std::sort(first, scratch.end());
  auto dup = std::adjacent_find(first, scratch.end());
  if (dup != scratch.end())
    Fail("the JSON has the key \"" + Shorten(*dup) + "\" twice in one object");
  // Dropped before the descent, so that one buffer serves the whole tree and no child sees its
  // parent's keys.
  scratch.resize(start);
  for (auto field : object) CheckNoDuplicateKeys(field.value, scratch);
}

// Recurses directly through arrays and by way of CheckObjectKeys through objects; other values
// hold no keys and end the descent.
void CheckNoDuplicateKeys(simdjson::dom::element e, std::vector<std::string_view>& scratch) {
  simdjson::dom::array array;
  simdjson::dom::object object;
  if (e.get(array) == simdjson::SUCCESS) {
    for (simdjson::dom::element child : array) CheckNoDuplicateKeys(child, scratch);
  } else if (e.get(object) == simdjson::SUCCESS) {
    CheckObjectKeys(object, scratch);
  }
}

// Checks the tables under the glTF root against each other and the binary chunk. It keeps
// references to the chunks and limits, so it must not outlive them.
class JsonChecker {
 public:
  JsonChecker(simdjson::dom::object root, const GlbChunks& chunks, const VrmLimits& limits)
      : root_(root), chunks_(chunks), limits_(limits) {}

  void Run() {
    for (auto field : root_) {
      simdjson::dom::array array;
      if (field.value.get(array) == simdjson::SUCCESS && array.size() > limits_.max_array_length) {
        Fail(std::string(field.key) + ": " + std::to_string(array.size()) +
             " entries, over the limit of " + std::to_string(limits_.max_array_length));
      }
    }
    CheckExtensionsRequired();
    // The order carries data: CheckBuffers records the lengths that CheckBufferViews tests ranges
    // against, and CheckBufferViews counts the views that CheckImages tests indices against.
    CheckBuffers();
    CheckBufferViews();
    CheckImages();
  }

 private:
  // The elements of a top-level array; none when the key is absent.
  std::vector<simdjson::dom::element> Array(std::string_view key) {
    std::vector<simdjson::dom::element> out;
    simdjson::dom::element e;
    if (root_[key].get(e) != simdjson::SUCCESS) return out;
    simdjson::dom::array a;
    if (e.get(a) != simdjson::SUCCESS) Fail(std::string(key) + ": not an array");
    for (simdjson::dom::element x : a) out.push_back(x);
    return out;
  }

  static simdjson::dom::object Object(simdjson::dom::element e, const std::string& path) {
    simdjson::dom::object o;
    if (e.get(o) != simdjson::SUCCESS) Fail(path + ": not an object");
    return o;
  }

  // A non-negative integer field; `fallback` when absent and not required.
  static uint64_t Unsigned(simdjson::dom::object o, std::string_view key, const std::string& path,
                           bool required, uint64_t fallback = 0) {
    simdjson::dom::element e;
    // The fallback covers only an absent key. A key set to null is found here and refused below as
    // no integer.
    if (o[key].get(e) != simdjson::SUCCESS) {
      if (required) Fail(path + ": the required \"" + std::string(key) + "\" is missing");
      return fallback;
    }
    uint64_t u = 0;
    int64_t i = 0;
    double d = 0;
    // On success get has already stored u, so the branch is empty. Negative integers reach the
    // second test, and numbers with a point or exponent the third: 3.0 and 1e3 pass as 3 and 1000,
    // 2.5 does not. The range is tested before the cast, which is undefined for a double that
    // uint64_t cannot hold.
    if (e.get(u) == simdjson::SUCCESS) {
    } else if (e.get(i) == simdjson::SUCCESS) {
      Fail(path + "." + std::string(key) + ": negative value " + std::to_string(i));
    } else if (e.get(d) == simdjson::SUCCESS && d >= 0 && d <= double(kMaxExactInteger) &&
               d == static_cast<double>(static_cast<uint64_t>(d))) {
      u = static_cast<uint64_t>(d);
    } else {
      Fail(path + "." + std::string(key) + ": not a non-negative integer");
    }
    // Integer literals skip the double branch's limit, so it is applied here for both.
    if (u > kMaxExactInteger) Fail(path + "." + std::string(key) + ": value too large");
    return u;
  }

  // Names the first required extension that velto lacks, wherever it sits
  // in the list.
  void CheckExtensionsRequired() {
    for (simdjson::dom::element e : Array("extensionsRequired")) {
      std::string_view name;
      if (e.get(name) != simdjson::SUCCESS) Fail("extensionsRequired: not a list of names");
      if (std::find(std::begin(kSupportedExtensions), std::end(kSupportedExtensions), name) ==
          std::end(kSupportedExtensions)) {
        Fail("the file requires the glTF extension " + Shorten(name) +
             ", which velto does not support");
      }
    }
  }

  // Returns only when the object has no uri; a value of whatever type is refused, and the branches
  // merely choose the message.
  static void RefuseUri(simdjson::dom::object o, const std::string& path) {
    std::string_view uri;
    simdjson::dom::element e;
    if (o["uri"].get(e) != simdjson::SUCCESS) return;
    if (e.get(uri) != simdjson::SUCCESS) Fail(path + ".uri: not a text");
    if (uri.substr(0, 5) == "data:") {
      Fail(path +
           ".uri: embedded data URIs are not supported; a .vrm file keeps its data in "
           "the binary chunk");
    }
    Fail(path + ".uri: external URI \"" + Shorten(uri) +
         "\" refused: a .vrm file must be self-contained");
  }

  // Each buffer is measured alone against the whole binary chunk; the lengths of several buffers
  // are not added up.
  void CheckBuffers() {
    size_t i = 0;
    for (simdjson::dom::element e : Array("buffers")) {
      const std::string path = "buffers[" + std::to_string(i) + "]";
      simdjson::dom::object o = Object(e, path);
      RefuseUri(o, path);
      const uint64_t length = Unsigned(o, "byteLength", path, true);
      if (chunks_.bin == nullptr) Fail(path + ": the file has no binary chunk to hold it");
      if (length == 0) Fail(path + ".byteLength: 0 (a buffer holds at least one byte)");
      if (length > chunks_.bin_size) {
        Fail(path + ".byteLength: " + std::to_string(length) + " bytes, more than the binary " +
             "chunk's " + std::to_string(chunks_.bin_size));
      }
      buffer_lengths_.push_back(length);
      ++i;
    }
  }

  void CheckBufferViews() {
    size_t i = 0;
    for (simdjson::dom::element e : Array("bufferViews")) {
      const std::string path = "bufferViews[" + std::to_string(i) + "]";
      simdjson::dom::object o = Object(e, path);
      const uint64_t buffer = Unsigned(o, "buffer", path, true);
      if (buffer >= buffer_lengths_.size()) {
        Fail(path + ".buffer: index " + std::to_string(buffer) + " out of range (" +
             std::to_string(buffer_lengths_.size()) + " buffers)");
      }
      // The range may end exactly at the buffer's end: in a buffer of 100 bytes, offset 96 with
      // length 4 passes, while length 8, ending at 104, does not.
      const uint64_t offset = Unsigned(o, "byteOffset", path, false);
      const uint64_t length = Unsigned(o, "byteLength", path, true);
      if (length == 0) Fail(path + ".byteLength: 0 (a buffer view holds at least one byte)");
      // Both are below 2^53, so the sum cannot wrap.
      if (offset + length > buffer_lengths_[buffer]) {
        Fail(path + ": bytes " + std::to_string(offset) + " to " + std::to_string(offset + length) +
             " run past the end of buffers[" + std::to_string(buffer) + "] (" +
             std::to_string(buffer_lengths_[buffer]) + " bytes)");
      }
      const uint64_t stride = Unsigned(o, "byteStride", path, false);
      if (stride != 0 && (stride < 4 || stride > 252 || stride % 4 != 0)) {
        Fail(path + ".byteStride: " + std::to_string(stride) +
             " (must be a multiple of 4 from 4 to 252)");
      }
      ++view_count_;
      ++i;
    }
  }

  void CheckImages() {
    size_t i = 0;
    for (simdjson::dom::element e : Array("images")) {
      const std::string path = "images[" + std::to_string(i) + "]";
      simdjson::dom::object o = Object(e, path);
      RefuseUri(o, path);
      // Required, since RefuseUri has ruled out the only other source glTF allows for an image.
      const uint64_t view = Unsigned(o, "bufferView", path, true);
      if (view >= view_count_) {
        Fail(path + ".bufferView: index " + std::to_string(view) + " out of range (" +
             std::to_string(view_count_) + " bufferViews)");
      }
      ++i;
    }
    if (i > limits_.max_images) {
      Fail("images: " + std::to_string(i) + " images, over the limit of " +
           std::to_string(limits_.max_images));
    }
  }

  simdjson::dom::object root_;
  const GlbChunks& chunks_;
  const VrmLimits& limits_;
  std::vector<uint64_t> buffer_lengths_;
  size_t view_count_ = 0;
};

// A file with both extensions is read as VRM 1.0, as other loaders do: an
// exporter that adds the old extension beside the new one means the new.
AvatarKind KindOf(simdjson::dom::object root, bool* both = nullptr) {
  simdjson::dom::object extensions;
  if (root["extensions"].get(extensions) != simdjson::SUCCESS) return AvatarKind::kPlainGltf;
  simdjson::dom::element e;
  // Presence alone decides, whatever the value's type; CheckExtensionShapes judges that later.
  // Without an extensions object the function has already returned and *both keeps the value it
  // had.
  const bool vrm0 = extensions["VRM"].get(e) == simdjson::SUCCESS;
  const bool vrm1 = extensions["VRMC_vrm"].get(e) == simdjson::SUCCESS;
  if (both) *both = vrm0 && vrm1;
  if (vrm1) return AvatarKind::kVrm1;
  if (vrm0) return AvatarKind::kVrm0;
  return AvatarKind::kPlainGltf;
}

bool IsObject(simdjson::dom::element e) { return e.type() == simdjson::dom::element_type::OBJECT; }

// The glTF core is read by tinygltf's rules, which drop an extension that is
// not an object without a word: the avatar extension itself is refused for
// it, and VRM 1.0's spring bones and node constraints are said to be left
// out, as the readers say of what they leave out.
void CheckExtensionShapes(simdjson::dom::object root, AvatarKind kind,
                          std::vector<std::string>& warnings) {
  simdjson::dom::object extensions;
  simdjson::dom::element e;
  if (root["extensions"].get(extensions) == simdjson::SUCCESS) {
    // Only the extension that gave the file its kind is fatal when misshapen. In a file with both,
    // a malformed VRM entry beside VRMC_vrm is not looked at.
    const char* avatar = kind == AvatarKind::kVrm1 ? "VRMC_vrm" : "VRM";
    if (extensions[avatar].get(e) == simdjson::SUCCESS && !IsObject(e)) {
      Fail(std::string("extensions.") + avatar + ": not an object");
    }
    if (kind == AvatarKind::kVrm1 && extensions["VRMC_springBone"].get(e) == simdjson::SUCCESS &&
        !IsObject(e)) {
      warnings.push_back(
          "extensions.VRMC_springBone: not an object; the avatar loads without its spring bones");
    }
  }
  if (kind != AvatarKind::kVrm1) return;
  simdjson::dom::array nodes;
  if (root["nodes"].get(nodes) != simdjson::SUCCESS) return;
  std::vector<std::string> where;
  size_t i = 0;
  for (simdjson::dom::element node : nodes) {
    // simdjson carries an error through the chained lookups, so a node that is no object or lacks
    // either key simply fails the comparison.
    if (node["extensions"]["VRMC_node_constraint"].get(e) == simdjson::SUCCESS && !IsObject(e)) {
      where.push_back("nodes[" + std::to_string(i) + "].extensions.VRMC_node_constraint");
    }
    ++i;
  }
  if (where.empty()) return;
  warnings.push_back("VRMC_node_constraint: extensions that are not objects, left out (" +
                     FirstFew(where, ", ") + ")");
}

}  // namespace

void ThrowNotVrm() { Fail("not a VRM avatar: this glTF file has no VRM extension"); }

namespace {

// The returned object is a view into the parser's own storage, so the parser must outlive it and
// parse nothing else meanwhile. The default parse copies the text to add simdjson's padding, so
// the chunk may end where the file does.
simdjson::dom::object ParseRoot(simdjson::dom::parser& parser, const GlbChunks& chunks,
                                const VrmLimits& limits) {
  CheckDepth(chunks.json, limits.max_json_depth);
  simdjson::dom::element doc;
  if (auto err = parser.parse(chunks.json.data(), chunks.json.size()).get(doc)) {
    Fail(std::string("the JSON chunk is not valid JSON: ") + simdjson::error_message(err));
  }
  simdjson::dom::object root;
  if (doc.get(root) != simdjson::SUCCESS) Fail("the JSON chunk is not a JSON object");
  return root;
}

}  // namespace

// A broken container or JSON syntax still throws, but keys, ranges and extension shapes go
// unchecked, and a plain glTF file is an answer here rather than an error.
AvatarKind ProbeAvatarKind(const uint8_t* data, size_t size, const VrmLimits& limits) {
  const GlbChunks chunks = ReadChunks(data, size, limits);
  simdjson::dom::parser parser;
  return KindOf(ParseRoot(parser, chunks, limits));
}

// The returned chunks still point into data, while the parser and root end with this call, which
// is why ReadGltfCore has to run inside it.
Prepass CheckGlbAndJson(const uint8_t* data, size_t size, const VrmLimits& limits,
                        tinygltf::Model* model) {
  Prepass result;
  result.chunks = ReadChunks(data, size, limits);
  simdjson::dom::parser parser;
  simdjson::dom::object root = ParseRoot(parser, result.chunks, limits);
  // The kind first: a plain glTF file is refused for what it is, whatever
  // else may be wrong with it.
  result.kind = KindOf(root, &result.has_both);
  if (result.kind == AvatarKind::kPlainGltf) ThrowNotVrm();
  std::vector<std::string_view> scratch;
  // Comes before the checks by key: a lookup finds only the first of two equal keys, so the second
  // value would go unchecked.
  CheckObjectKeys(root, scratch);
  JsonChecker(root, result.chunks, limits).Run();
  CheckExtensionShapes(root, result.kind, result.warnings);
  // Last, since it relies on what was checked above. A null model asks for the checks alone, and
  // buffer_lengths is then not filled here.
  if (model != nullptr) ReadGltfCore(root, *model, result.buffer_lengths);
  return result;
}

}  // namespace velto::vrm_detail
