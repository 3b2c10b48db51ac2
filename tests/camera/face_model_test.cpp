// --face-model: the check of the user's face landmarker bundle before the
// camera page is served. The file is untrusted, so its zip directory is read
// within bounds: every corrupt header here ends in an error, never a crash
// (the sanitizer build runs these too).
#include "face_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "apps/child_process.h"
#include "apps/sample_files.h"
#include "platform/base/error.h"
#include "support/output_folder.h"
#include "zip_archive.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using velto_test::ZipLayout;

// The reader keeps a reference to `bytes`, so the string must outlive it; Entries meets this by
// using the reader within one call. A refused read returns false and leaves `out` as it was.
ReadAt Memory(const std::string& bytes) {
  return [&bytes](uint64_t offset, size_t size, std::string& out) {
    // The size is compared with what remains after the offset, since `offset + size` could wrap
    // round and pass. With 10 bytes, offset 8 and size 4 are refused because 4 > 2; offset 10 with
    // size 0 gives an empty string.
    if (offset > bytes.size() || size > bytes.size() - offset) return false;
    out = bytes.substr(static_cast<size_t>(offset), size);
    return true;
  };
}

std::vector<ZipEntry> Entries(const std::string& bytes) {
  return ReadZipEntries(bytes.size(), Memory(bytes));
}

// What reading `bytes` says: the names, or the error.
std::string Outcome(const std::string& bytes) {
  try {
    std::string names;
    // The semicolon ends each name, so an archive without entries gives "" while one entry with an
    // empty name would give ";".
    for (const ZipEntry& e : Entries(bytes)) names += e.name + ";";
    return names;
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
}

// Writes the low byte first, as zip fields are stored, over two bytes already there. The archive
// keeps its length, so the offsets in ZipLayout stay valid. `at + 1` must lie within the string.
void Put16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
// Low half first: 0x7FFFFFF0 becomes the bytes F0 FF FF 7F.
void Put32(std::string& b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}

// The signature inside the 17-byte comment has only nine bytes from its start to the end of the
// file, too few for an end record of 22, so finding the four bytes is not enough to accept them.
TEST(ZipEntries, AnArchiveGivesItsNamesAndAComment) {
  EXPECT_EQ(Outcome(velto_test::FakeFaceModel()),
            "face_detector.tflite;face_landmarks_detector.tflite;face_blendshapes.tflite;");
  // The end record is found behind a comment, even one that holds its
  // signature.
  EXPECT_EQ(Outcome(velto_test::ZipArchive({{"a", "1"}}, "made by PK\x05\x06 hand")), "a;");
  EXPECT_EQ(Outcome(velto_test::ZipArchive({})), "");
}

// Each header field that tells where something is or how long it is, made
// to lie: an error that says what is wrong, within the file's bounds.
TEST(ZipEntries, HeadersThatLieAreErrors) {
  ZipLayout at;
  const std::string good = velto_test::ZipArchive(
      {{"face_detector.tflite", "one"}, {"face_blendshapes.tflite", "two"}}, "", &at);
  // Worked out: the local headers are at 0 and 53 (30 + 20 for the name + 3 of data), the
  // directory records at 109 and 175, and the end record at 244.
  const size_t end = at.end, first = at.directory[0], second = at.directory[1];
  // The numbers added below count from a record's signature. In the end record 4 is the disk, 8
  // and 10 the entry counts, 12 the directory's size, 16 its offset and 20 the comment's length.
  // In a directory record 20 is the stored size, 28 and 30 the lengths of name and extra field,
  // and 42 the local header's offset. A local header has its extra length at 28 and its name at
  // 30.
  const struct {
    const char* what;
    // Edits a copy of the good archive in place. The lambdas capture the offsets by reference, so
    // they can run only inside this test.
    std::function<void(std::string&)> change;
    const char* said;
  } cases[] = {
      {"directory size past the end", [&](std::string& b) { Put32(b, end + 12, 0x7FFFFFF0); },
       "its zip directory lies outside the file"},
      {"directory offset past the end", [&](std::string& b) { Put32(b, end + 16, 0xFFFFFF00); },
       "its zip directory lies outside the file"},
      {"more entries than the directory holds",
       [&](std::string& b) {
         // Both counts are raised together; a difference between them would be reported as a split
         // archive first. Two records fill the directory, so the third would start at its end.
         Put16(b, end + 8, 3);
         Put16(b, end + 10, 3);
       },
       "entry 3 of its zip directory"},
      {"fewer entries than the directory holds",
       [&](std::string& b) {
         // With one entry counted, the second record's 69 bytes are left over in a directory whose
         // stated size still includes them.
         Put16(b, end + 8, 1);
         Put16(b, end + 10, 1);
       },
       "its zip directory: it is cut short"},
      {"entries on this disk differ", [&](std::string& b) { Put16(b, end + 8, 1); }, "split"},
      {"another disk", [&](std::string& b) { Put16(b, end + 4, 1); }, "split"},
      {"ZIP64 entry count", [&](std::string& b) { Put16(b, end + 10, 0xFFFF); }, "ZIP64"},
      {"ZIP64 directory offset", [&](std::string& b) { Put32(b, end + 16, 0xFFFFFFFF); }, "ZIP64"},
      {"comment longer than what follows", [&](std::string& b) { Put16(b, end + 20, 1); },
       "not a zip archive"},
      {"directory record signature", [&](std::string& b) { b[first] = 'X'; },
       "entry 1 of its zip directory"},
      {"name past the directory", [&](std::string& b) { Put16(b, second + 28, 0xFFFF); },
       "entry 2 of its zip directory"},
      {"extra field past the directory", [&](std::string& b) { Put16(b, first + 30, 0x8000); },
       "entry 1 of its zip directory"},
      {"local header past the directory", [&](std::string& b) { Put32(b, first + 42, 0xFFFFFF00); },
       "its entry 'face_detector.tflite'"},
      {"local header elsewhere", [&](std::string& b) { Put32(b, second + 42, 0); },
       "its entry 'face_blendshapes.tflite'"},
      {"local header's name differs", [&](std::string& b) { b[at.local[1] + 30] = 'g'; },
       "its entry 'face_blendshapes.tflite'"},
      {"data past the directory", [&](std::string& b) { Put32(b, first + 20, 0x00FFFFFF); },
       "its entry 'face_detector.tflite'"},
      {"local extra field past the directory", [&](std::string& b) { Put16(b, 28, 0xFFFF); },
       "its entry 'face_detector.tflite'"},
      {"ZIP64 entry size", [&](std::string& b) { Put32(b, first + 20, 0xFFFFFFFF); }, "ZIP64"},
  };
  for (const auto& c : cases) {
    // Each case starts from the good archive, so exactly one lie is behind each error.
    std::string bytes = good;
    c.change(bytes);
    EXPECT_THAT(Outcome(bytes), HasSubstr(c.said)) << c.what;
  }
}

// Cut anywhere, or with any byte changed, or at random: an error or some
// names, always within bounds.
TEST(ZipEntries, CutOrGarbledArchivesNeverReadOutOfBounds) {
  // Outcome takes the reader's errors: anything else thrown (a substr out
  // of range, a length error) is a bound missed.
  const std::string good = velto_test::FakeFaceModel("data");
  // The end record is the last 22 bytes, so even a cut of one byte damages it and every shorter
  // length must be an error. The full length is left out because it is valid.
  for (size_t n = 0; n < good.size(); ++n) {
    EXPECT_THAT(Outcome(good.substr(0, n)), HasSubstr("error: ")) << "cut at " << n;
  }
  for (size_t i = 0; i < good.size(); ++i) {
    // Zero and 0xFF may equal the byte already there; flipping the top bit is sure to change it,
    // as 'P' (0x50) to 0xD0. Some changes, such as one in the data, leave a readable archive, so
    // the outcome's text is not checked.
    for (const int v : {0x00, 0xFF, static_cast<uint8_t>(good[i]) ^ 0x80}) {
      std::string bytes = good;
      bytes[i] = static_cast<char>(v);
      EXPECT_NO_THROW(Outcome(bytes)) << "byte " << i << " made " << v;
    }
  }
  // The fixed seed gives the same sequence on each run, so the run number in a failure is enough
  // to meet the same bytes again.
  std::mt19937 random(7);
  for (int run = 0; run < 3000; ++run) {
    std::string bytes = good;
    // One to six changes; two may fall on the same byte.
    const int changes = 1 + static_cast<int>(random() % 6);
    for (int k = 0; k < changes; ++k) {
      bytes[random() % bytes.size()] = static_cast<char>(random() & 0xFF);
    }
    // About a quarter of the runs are also cut, to a length from 0 to one less than the whole. The
    // cut comes after the changes, since those need a string that is not empty to pick a position
    // from.
    if (random() % 4 == 0) bytes.resize(random() % bytes.size());
    EXPECT_NO_THROW(Outcome(bytes)) << "run " << run;
  }
}

class FaceModelFile : public ::testing::Test {
 protected:
  // Returns the path so that a table row can write its file and name it in one expression.
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = folder_.P(name);
    velto_test::WriteFile(path, bytes);
    return path;
  }
  // What CheckFaceModel says of `path`: empty when it passes.
  static std::string Said(const std::string& path) {
    try {
      CheckFaceModel(path);
      return {};
    } catch (const Error& e) {
      return e.what();
    }
  }
  // googletest makes a new fixture object for each test, so files written by one test are not in
  // the folder of the next.
  velto_test::TempFolder folder_;
};

TEST_F(FaceModelFile, EachWrongFileIsToldByNameAndWhy) {
  const std::string bundle = velto_test::FakeFaceModel();
  ZipLayout at;
  std::string encrypted = velto_test::ZipArchive({{"face_detector.tflite", "x"},
                                                  {"face_landmarks_detector.tflite", "x"},
                                                  {"face_blendshapes.tflite", "x"}},
                                                 "", &at);
  // Offset 8 of a directory record holds the flags, and bit 0 marks an encrypted entry. Only the
  // third record is changed, so the message must name face_blendshapes.tflite.
  Put16(encrypted, at.directory[2] + 8, 1);
  std::string deflated = bundle;
  // The first match is the first entry's directory record, whose method field is at offset 10. The
  // data stays as it was: the method number alone has to cause the refusal.
  Put16(deflated, deflated.find("PK\x01\x02") + 10, 8);
  const std::string folder = folder_.P("a folder");
  fs::create_directories(folder);
  // All files are written while the table is built, before the first check. The name in hand.task
  // holds an escape byte that would start a terminal control sequence if printed; the expected
  // message has '?' in its place.
  const struct {
    std::string path;
    std::string said;  // empty: it passes
  } cases[] = {
      {Write("model.task", bundle), ""},
      {folder_.P("missing.task"), "no file at '" + folder_.P("missing.task") + "'"},
      {folder_.P("missing/model.task"), "no file at '" + folder_.P("missing/model.task") + "'"},
      {folder, "'" + folder + "' is a folder, not a model file"},
      {Write("empty.task", ""), "is not a face landmarker model with blendshapes: it is empty"},
      {Write("text.task", "a face model, honestly\n"),
       "model with blendshapes: it is not a zip archive, or it is cut short"},
      {Write("cut.task", bundle.substr(0, bundle.size() - 3)), "it is cut short"},
      {Write("tiny.task", "PK"), "it is not a zip archive (2 bytes)"},
      {Write("no-scores.task", velto_test::ZipArchive({{"face_detector.tflite", "x"},
                                                       {"face_landmarks_detector.tflite", "x"}})),
       "the bundle holds no face_blendshapes.tflite (it holds face_detector.tflite, "
       "face_landmarks_detector.tflite)"},
      {Write("hand.task", velto_test::ZipArchive({{"hand_landmarker/\x1b[2J.tflite", "x"}})),
       "the bundle holds no face_detector.tflite (it holds hand_landmarker/?[2J.tflite)"},
      {Write("empty-zip.task", velto_test::ZipArchive({})), "(it is an empty zip archive)"},
      {Write("encrypted.task", encrypted), "its face_blendshapes.tflite is encrypted"},
      {Write("deflated.task", deflated),
       "its entry 'face_detector.tflite' is compressed (method 8), and the landmarker reads only "
       "a bundle stored uncompressed"},
      {"/dev/null", "'/dev/null' is not a regular file"},
  };
  for (const auto& c : cases) {
    const std::string said = Said(c.path);
    if (c.said.empty()) {
      EXPECT_EQ(said, "") << c.path;
    } else {
      EXPECT_THAT(said, HasSubstr(c.said)) << c.path;
      // Named, unless the message is the one of a missing file.
      if (c.said.rfind("no file at", 0) != 0) {
        EXPECT_THAT(said, HasSubstr("'" + c.path + "'"));
      }
    }
  }
}

TEST_F(FaceModelFile, AFileThatCannotBeOpenedSaysWhy) {
  if (geteuid() == 0) GTEST_SKIP() << "root opens any file";
  // The content is a bundle that passes, which leaves the permissions as the only reason to fail.
  const std::string path = Write("locked.task", velto_test::FakeFaceModel());
  chmod(path.c_str(), 0);
  EXPECT_EQ(Said(path), "cannot open '" + path + "': Permission denied");
}

// On the command line: a usage error before anything is served, and only
// with --camera (a missing file is told as every command tells one).
TEST_F(FaceModelFile, AWrongFileIsAUsageErrorBeforeAnythingIsServed) {
  const std::string text = Write("text.task", "not a zip");
  velto_test::ChildOptions o;
  o.timeoutSeconds = 20;
  // The second row gives the same bad file without --camera and must be told of the missing
  // option, not of the file. The third shows that an empty path is refused and not taken for an
  // option left out.
  const struct {
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {{"replay", "--camera", "--no-browser", "--face-model", text},
       "velto replay: --face-model: '" + text + "' is not a face landmarker model"},
      {{"replay", "--face-model", text}, "--face-model requires --camera"},
      {{"replay", "--camera", "--no-browser", "--face-model", ""}, "empty; give a .task file"},
  };
  for (const auto& c : cases) {
    const velto_test::ChildResult r = velto_test::RunVeltoChild(c.args, o);
    // Exit code 2 is the usage error; the output is printed with a failure because the code alone
    // does not tell which check spoke.
    EXPECT_EQ(r.exitCode, 2) << c.said << "\n" << r.output;
    EXPECT_THAT(r.output, HasSubstr(c.said));
    EXPECT_THAT(r.output, ::testing::Not(HasSubstr("camera: http://"))) << "nothing served";
  }
}

}  // namespace
}  // namespace velto::cli
