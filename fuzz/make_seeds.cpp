// Writes the fuzz targets' seeds, all made by velto's own generators:
//   velto_fuzz_seeds OUT_DIR [CORPUS_DIR]   ->  OUT_DIR/<target>/<name>
// With CORPUS_DIR (the shared corpus, when present), its avatar files and
// tracker outputs are also written, in each target's input form, under
// OUT_DIR/shared/<target>/: read at run time only, never committed.
// scripts/fuzz.sh runs it before fuzzing; nothing it writes is committed.
//   velto_fuzz_seeds --regressions DIR      ->  DIR/<target>/<name>
// writes the committed regression inputs (fuzz/regressions/) for faults that
// were found and mended without a crash, made from the same generators.
#include <turbojpeg.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "platform/base/base64.h"
#include "platform/base/error.h"
#include "platform/base/files.h"
#include "platform/base/image.h"
#include "platform/vrm/vrm_document.h"
#include "testing/landmark_generator.h"
#include "testing/sample_avatar.h"
#include "testing/sample_session.h"

namespace {

namespace fs = std::filesystem;
using velto::fuzz::EncodeHostRecord;

// Root folder that Put writes under. main sets it before any seed is made.
fs::path g_out;

// Creates the target's folder on demand and replaces a file of the same name, so names must differ
// within a target or the later seed wins.
void Put(const std::string& target, const std::string& name, const std::string& bytes) {
  const fs::path dir = g_out / target;
  fs::create_directories(dir);
  velto::fuzz::WriteBytes((dir / name).string(), bytes.data(), bytes.size());
}

std::string Str(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A gradient with an alpha ramp, so every channel carries data.
velto::Image Gradient(int w, int h) {
  velto::Image img;
  img.width = w;
  img.height = h;
  // The width is widened first so that the product is not computed in int.
  img.rgba.resize(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &img.rgba[(static_cast<size_t>(y) * w + x) * 4];
      // The max keeps a picture one pixel wide from dividing by zero. At width 16 the last column
      // gives 15 * 255 / 15 = 255, so the ramp spans the full range.
      p[0] = static_cast<uint8_t>(x * 255 / std::max(1, w - 1));
      p[1] = static_cast<uint8_t>(y * 255 / std::max(1, h - 1));
      // The cast wraps past 255: the last pixel of the 7 by 33 picture has (6 + 32) * 7 = 266,
      // stored as 10.
      p[2] = static_cast<uint8_t>((x + y) * 7);
      p[3] = static_cast<uint8_t>(255 - x);
    }
  }
  return img;
}

std::vector<uint8_t> EncodeJpeg(const velto::Image& img, int subsampling, bool progressive) {
  tjhandle tj = tjInitCompress();
  if (!tj) throw velto::Error("tjInitCompress failed");
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  const int flags = progressive ? TJFLAG_PROGRESSIVE : 0;
  // Pitch 0 tells TurboJPEG that the rows are tightly packed. JPEG has no alpha, so the fourth
  // channel is dropped. As out starts null, the library allocates the buffer itself.
  const int rc = tjCompress2(tj, img.rgba.data(), img.width, 0, img.height, TJPF_RGBA, &out,
                             &outSize, subsampling, 80, flags);
  // The bytes are copied out first, so that the library's buffer and the handle are both released
  // before a failure is thrown.
  std::vector<uint8_t> bytes;
  if (rc == 0) bytes.assign(out, out + outSize);
  tjFree(out);
  tjDestroy(tj);
  if (rc != 0) throw velto::Error("tjCompress2 failed");
  return bytes;
}

// Fills pictures and writes each one in both input forms. The order matters to callers: index 1,
// the 16 by 9 PNG, becomes the data URL seed here and the bitmap that main hands to HostSeeds.
void PictureSeeds(std::vector<std::vector<uint8_t>>& pictures) {
  pictures.push_back(velto::EncodePng(Gradient(1, 1)));
  pictures.push_back(velto::EncodePng(Gradient(16, 9)));
  pictures.push_back(velto::EncodePng(Gradient(7, 33), 9));
  pictures.push_back(EncodeJpeg(Gradient(16, 16), TJSAMP_420, false));
  pictures.push_back(EncodeJpeg(Gradient(9, 5), TJSAMP_444, false));
  pictures.push_back(EncodeJpeg(Gradient(24, 8), TJSAMP_GRAY, true));
  int i = 0;
  for (const auto& p : pictures) {
    const std::string n = std::to_string(i++);
    // The first byte is the target's mode: bit 0 clear means raw file bytes, set means base64
    // text. The zero byte needs the count constructor, because a "\0" literal would convert to an
    // empty string.
    Put("fuzz_picture", "raw-" + n, std::string(1, '\0') + Str(p));
    Put("fuzz_picture", "base64-" + n, "\1" + velto::EncodeBase64(p));
  }
  Put("fuzz_picture", "base64-dataurl",
      "\1data:image/png;base64," + velto::EncodeBase64(pictures[1]));
}

// Writes the same generator's avatar in three forms: the small one, one with two grainier
// textures, and one with the default options.
void VrmSeeds(const std::vector<uint8_t>& small) {
  Put("fuzz_vrm", "small.vrm", Str(small));
  velto::testing::SampleAvatarOptions two = velto::fuzz::SmallAvatarOptions();
  two.texture_count = 2;
  two.texture_grain = 3;
  Put("fuzz_vrm", "two-textures.vrm", Str(velto::testing::MakeSampleAvatar(two)));
  Put("fuzz_vrm", "sample.vrm", Str(velto::testing::MakeSampleAvatar()));
}

void SessionSeeds() {
  velto::testing::SampleSessionOptions o;
  o.avatarPath = "sample.vrm";
  o.seconds = 0.1;
  o.rate = 10;
  std::string text;
  for (const auto& line : velto::testing::MakeSampleSession(o)) text += line + "\n";
  // Bit 0 of the first byte picks stop or keep going, and the remaining bits plus one give the
  // piece size. Bytes 0 and 1 therefore both deliver the text one byte at a time.
  Put("fuzz_session", "sample-stop", std::string(1, '\0') + text);
  Put("fuzz_session", "sample-keep-going", "\1" + text);
  Put("fuzz_session", "screen-touch",
      std::string("\1") +
          "# screen and touches\n"
          "{\"t\": 0, \"screen\": [1080, 1920]}\n"
          "\n"
          "{\"t\": 0.5, \"touch\": [{\"id\": 0, \"phase\": \"began\", \"x\": 10, \"y\": 20}]}\n"
          "{\"t\": 1.0, \"object\": \"MainController\", \"command\": \"ResetVrmPosition\", "
          "\"arg\": \"\"}\n");
}

void HostSeeds(const std::vector<uint8_t>& small, const std::vector<uint8_t>& png) {
  namespace vt = velto::testing;
  vt::FaceParams face;
  face.yaw = 12;
  face.mouthOpen = 0.4f;
  const std::string faceJson = vt::ToJson(vt::MakeFaceMessage(face));
  const std::string poseJson = vt::ToJson(vt::MakePoseMessage({}));
  vt::HandParams left;
  left.right = false;
  left.curl = {20, 40, 60, 30, 10};
  const std::string leftJson = vt::ToJson(vt::MakeHandMessage(left));
  const std::string rightJson = vt::ToJson(vt::MakeHandMessage({}));
  const std::string b64 = velto::EncodeBase64(png);
  // Indexed like kHostCommands, so the order must follow that table. Entry 4 holds the avatar
  // file's bytes rather than JSON, and the two resets carry no text.
  const std::string texts[12] = {
      faceJson,
      poseJson,
      leftJson,
      rightJson,
      Str(small),
      "{\"enable\": true, \"isPortrait\": true, \"bitmap\": \"" + b64 + "\"}",
      "{\"isFront\": true, \"bitmap\": \"" + b64 + "\"}",
      "{\"r\": 0.8, \"g\": 0.2, \"b\": 0.1, \"a\": 1.0}",
      "{\"orientation\": 3}",
      "{\"enable\": true, \"isCancle\": false}",
      "",
      ""};
  std::string all;
  for (int c = 0; c < 12; ++c) {
    const std::string record = EncodeHostRecord(c, 1, texts[c]);
    Put("fuzz_host_commands", std::string(velto::fuzz::kHostCommands[c]), record);
    // The joined input leaves out LoadVrm, so its eleven commands act on the avatar already in the
    // world.
    if (c != static_cast<int>(velto::fuzz::kLoadVrmChoice)) all += record;
  }
  Put("fuzz_host_commands", "all-but-load", all);
  // A tracker frame: the four landmark messages, then a step.
  Put("fuzz_host_commands", "tracker-frame",
      EncodeHostRecord(0, 0, faceJson) + EncodeHostRecord(1, 0, poseJson) +
          EncodeHostRecord(2, 0, leftJson) + EncodeHostRecord(3, 2, rightJson));
}

// The sample avatar with `"extensionsRequired": [names]` in its JSON, the
// chunks packed again.
std::string RequiringExtensions(const std::vector<uint8_t>& avatar, const std::string& names) {
  auto u32 = [](const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
  };
  auto put32 = [](std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
  };
  // A GLB starts with a 12-byte header, then the JSON chunk's length and type in 4 bytes each. The
  // length is therefore at byte 12 and the JSON text at byte 20.
  const size_t jsonLength = u32(avatar.data() + 12);
  std::string json(avatar.begin() + 20,
                   avatar.begin() + 20 + static_cast<std::ptrdiff_t>(jsonLength));
  // The key goes in right after the root object's opening brace, and its trailing comma relies on
  // other members following. The names are pasted as raw JSON, so callers supply the quotes and
  // the commas between them.
  json.insert(json.find('{') + 1, "\"extensionsRequired\":[" + names + "],");
  while (json.size() % 4 != 0) json.push_back(' ');
  std::string out(avatar.begin(), avatar.begin() + 20);
  out += json;
  // The chunks after the JSON are copied unchanged. Offsets in the JSON count from the start of
  // the binary chunk's data, so they still hold although the chunk has moved.
  out.append(avatar.begin() + 20 + static_cast<std::ptrdiff_t>(jsonLength), avatar.end());
  // Both stored lengths must follow the change: the whole file's at byte 8 and the padded JSON's
  // at byte 12. Requiring "VRM" adds 29 bytes, so 1000 bytes of JSON become 1029, padded to 1032.
  put32(out, 8, static_cast<uint32_t>(out.size()));
  put32(out, 12, static_cast<uint32_t>(json.size()));
  return out;
}

// Inputs of faults mended in the reader, the landmark intake, the stickers
// and the importer's extension check; the targets' own checks guard them.
void RegressionSeeds(const std::vector<uint8_t>& small) {
  namespace vt = velto::testing;
  const std::string good = vt::SessionLine(0, "ResetVrmPosition", "") + "\n";
  // fuzz_session: byte 0 = keep-going bit, then the piece size.
  const std::string longLine =
      "{\"t\":0,\"command\":\"X\",\"arg\":\"" + std::string(size_t{64} << 10, 'a');
  // The run of 64 KiB of letters alone equals the target's line limit, so the JSON before it takes
  // the line over. Byte 0x0e is stop mode with pieces of 1 + 7 = 8 bytes; 0x0f below is the same
  // size with keep-going.
  Put("fuzz_session", "line-over-limit", std::string(1, '\x0e') + longLine);
  Put("fuzz_session", "line-over-limit-keep-going", "\x0f" + longLine + "\n" + good);
  // The target passes every screen entry it reads to Screen::CheckSize and traps if that throws,
  // so the reader has to refuse at least what the screen refuses.
  Put("fuzz_session", "screen-over-16384",
      "\x01" + good + "{\"t\": 1, \"screen\": [20000, 100]}\n");
  std::string fingers;
  for (int i = 0; i < 11; ++i) {
    fingers += std::string(i ? "," : "") + "{\"id\":" + std::to_string(i) + ",\"phase\":\"began\"}";
  }
  // Ids 0 to 10 make eleven touches in one entry. Touch entries that the reader lets through go to
  // TouchInput::CheckTouches, which must not throw.
  Put("fuzz_session", "touch-11-fingers",
      "\x01" + good + "{\"t\": 1, \"touch\": [" + fingers + "]}\n");
  Put("fuzz_session", "touch-id-twice",
      "\x01" + good +
          "{\"t\": 1, \"touch\": "
          "[{\"id\":3,\"phase\":\"began\"},{\"id\":3,\"phase\":\"moved\"}]}\n");
  // One mark opens the text and another opens its second line. Byte 5 means keep-going with pieces
  // of 1 + 2 = 3 bytes, so the first mark fills exactly one piece.
  Put("fuzz_session", "byte-order-mark", "\x05\xEF\xBB\xBF" + good + "\xEF\xBB\xBF" + good);

  // fuzz_host_commands.
  vt::HandParams right;
  std::string hand = vt::ToJson(vt::MakeHandMessage(right));
  // The left-hand list is added to a message sent as the right-hand command. Its 1e39 fits a
  // double but is past the largest float, about 3.4e38.
  hand.insert(hand.find('{') + 1,
              "\"lefthandlandmark\":[{\"x\":0.5,\"y\":0.5,\"z\":0,\"visibility\":1e39}],");
  Put("fuzz_host_commands", "right-hand-other-list-out-of-range", EncodeHostRecord(3, 1, hand));
  velto::Image flat;
  flat.width = flat.height = 256;
  flat.rgba.assign(size_t{256} * 256 * 4, 200);
  const std::string sticker =
      "{\"isFront\": true, \"bitmap\": \"" + velto::EncodeBase64(velto::EncodePng(flat, 9)) + "\"}";
  std::string stickers;
  // At four bytes a pixel each sticker is 256 * 256 * 4 = 262144 bytes, so four fill the host
  // target's budget of 1048576 and the fifth would pass it.
  for (int i = 0; i < 5; ++i) stickers += EncodeHostRecord(6, 1, sticker);
  Put("fuzz_host_commands", "stickers-past-the-budget", stickers);
  Put("fuzz_host_commands", "sticker-data-url",
      EncodeHostRecord(6, 1,
                       "{\"isFront\": false, \"bitmap\": \"data:image/png;base64," +
                           velto::EncodeBase64(velto::EncodePng(Gradient(6, 4))) + "\"}"));
  Put("fuzz_host_commands", "load-requires-vrm",
      EncodeHostRecord(4, 2, RequiringExtensions(small, "\"VRM\"")));

  // fuzz_vrm.
  Put("fuzz_vrm", "requires-vrm.vrm", RequiringExtensions(small, "\"VRM\""));
  Put("fuzz_vrm", "requires-vrm-and-draco.vrm",
      RequiringExtensions(small, "\"VRM\",\"KHR_draco_mesh_compression\""));

  // fuzz_picture.
  Put("fuzz_picture", "base64-data-url",
      "\1data:image/png;base64," + velto::EncodeBase64(velto::EncodePng(Gradient(3, 2))));
}

std::string ReadAll(const fs::path& path) {
  const std::vector<uint8_t> bytes = velto::ReadFile(path.string(), size_t{16} << 20);
  return Str(bytes);
}

// The shared corpus in each target's input form.
void SharedSeeds(const fs::path& corpus) {
  // With an error code, a subfolder that cannot be opened gives an empty loop instead of an
  // exception, so a corpus may lack either one.
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(corpus / "vrm", ec)) {
    const std::string name = entry.path().filename().string();
    const std::string bytes = ReadAll(entry.path());
    Put("shared/fuzz_vrm", name, bytes);
    // A record's length field has 24 bits and can state at most 16777215 bytes. A file of exactly
    // 16777216 would be written with length 0, and its bytes would be read as further records.
    if (bytes.size() < (size_t{1} << 24)) {
      Put("shared/fuzz_host_commands", "load-" + name, EncodeHostRecord(4, 1, bytes));
    }
    try {
      const velto::VrmDocument doc =
          velto::ParseVrm(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      // At most four pictures are taken from each file, in their stored encoding behind the
      // raw-mode byte.
      for (size_t i = 0; i < doc.images.size() && i < 4; ++i) {
        Put("shared/fuzz_picture", name + "-image-" + std::to_string(i),
            std::string(1, '\0') + Str(doc.images[i].encoded));
      }
    } catch (const velto::Error&) {
      // A file the importer refuses has no pictures to give.
    }
  }
  for (const auto& entry : fs::directory_iterator(corpus / "landmarks", ec)) {
    if (entry.path().extension() != ".json") continue;
    const std::string name = entry.path().filename().string();
    const std::string text = ReadAll(entry.path());
    std::string records;
    // rfind limited to position 0 is a starts-with test. A name with none of the three prefixes
    // leaves records empty, and nothing is written for it.
    if (name.rfind("face", 0) == 0) records = EncodeHostRecord(0, 1, text);
    if (name.rfind("pose", 0) == 0) records = EncodeHostRecord(1, 1, text);
    if (name.rfind("hands", 0) == 0) {
      // The same text goes to both hand commands. The left one asks for no frames, so both are
      // posted before the single frame runs.
      records = EncodeHostRecord(2, 0, text) + EncodeHostRecord(3, 1, text);
    }
    if (!records.empty()) Put("shared/fuzz_host_commands", name, records);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const bool regressions = argc == 3 && std::string(argv[1]) == "--regressions";
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s OUT_DIR [CORPUS_DIR] | --regressions DIR\n", argv[0]);
    return 2;
  }
  g_out = argv[regressions ? 2 : 1];
  try {
    const std::vector<uint8_t> small =
        velto::testing::MakeSampleAvatar(velto::fuzz::SmallAvatarOptions());
    // The modes are exclusive: regression inputs are written alone, without the ordinary seeds.
    if (regressions) {
      RegressionSeeds(small);
      return 0;
    }
    std::vector<std::vector<uint8_t>> pictures;
    PictureSeeds(pictures);
    // The avatar's own textures, as the importer hands them to the decoder.
    velto::VrmDocument doc = velto::ParseVrm(small.data(), small.size());
    for (size_t i = 0; i < doc.images.size(); ++i) {
      Put("fuzz_picture", "avatar-image-" + std::to_string(i),
          std::string(1, '\0') + Str(doc.images[i].encoded));
    }
    VrmSeeds(small);
    SessionSeeds();
    HostSeeds(small, pictures[1]);
    // A second argument that is not a folder is passed over without an error, because the shared
    // corpus is optional.
    if (argc == 3 && fs::is_directory(argv[2])) SharedSeeds(argv[2]);
  } catch (const std::exception& e) {
    // A failure stops the run with status 1, unlike 2 for wrong usage, and the seeds already
    // written stay in place.
    std::fprintf(stderr, "velto_fuzz_seeds: %s\n", e.what());
    return 1;
  }
  return 0;
}
