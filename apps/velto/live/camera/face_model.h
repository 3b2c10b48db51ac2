// `--face-model FILE`: a face landmarker model of the user's, which the
// camera page runs beside its tracker for the face's expression scores. It
// is a MediaPipe Tasks bundle, a zip archive of the landmarker's three
// models. velto never runs it; it only makes sure, before it serves
// anything, that the file is such a bundle, so that a wrong file is told on
// the command line rather than as a failure deep in the browser.
//
// The file is untrusted: its zip directory is read within the file's bounds
// and within fixed caps, and anything else is an error saying what is wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velto::cli {

// The models a face landmarker bundle with blendshapes holds.
inline constexpr const char* kFaceModelEntries[] = {
    "face_detector.tflite", "face_landmarks_detector.tflite", "face_blendshapes.tflite"};

struct ZipEntry {
  std::string name;
  uint16_t flags = 0;   // bit 0: encrypted
  uint16_t method = 0;  // 0: stored, 8: deflated, ...
};

// Reads exactly `size` bytes at `offset` into `out`; false when it cannot.
using ReadAt = std::function<bool(uint64_t offset, size_t size, std::string& out)>;

// The entries of the zip archive of `fileSize` bytes that `read` reads, from
// its central directory, each checked against its local header. Throws
// velto::Error saying why it is not a zip archive this reads (empty, cut
// short, corrupt, ZIP64, split).
std::vector<ZipEntry> ReadZipEntries(uint64_t fileSize, const ReadAt& read);

// Throws velto::Error naming the file and why, unless `path` is a readable
// face landmarker bundle with blendshapes. "no file at 'P'" when there is
// nothing at `path`.
void CheckFaceModel(const std::string& path);

}  // namespace velto::cli
