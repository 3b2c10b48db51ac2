// An MP4 video made by the ffmpeg program from raw RGBA frames written to its
// standard input (H.264 in yuv420p, by ffmpeg's default encoder for MP4 at
// its veryfast preset).
//
// The video is written under a temporary name (PATH.partial) and takes its
// own name only when ffmpeg has read every frame and exited with status 0, so
// a failed run never leaves a truncated file that looks finished. A video that
// is abandoned (destroyed before Finish, or failed) stops ffmpeg and removes
// the temporary file.
//
// Threads: WriteFrame and Finish from one thread at a time. WriteFrame never
// raises SIGPIPE: a vanished reader is an error like any other.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace velto::cli {

struct VideoOptions {
  std::string program = "ffmpeg";  // a name looked up on PATH, or a path
  std::string path;                // the .mp4 to make
  int width = 0;                   // of every frame; an odd side is padded by one pixel
  int height = 0;
  double fps = 30;
};

class VideoPipe {
 public:
  // Starts the program. Throws velto::Error when it cannot be started (not
  // installed, not executable).
  explicit VideoPipe(const VideoOptions& options);
  ~VideoPipe();
  VideoPipe(const VideoPipe&) = delete;
  VideoPipe& operator=(const VideoPipe&) = delete;

  // One frame of width * height * 4 bytes, top row first. Throws velto::Error
  // when the size is wrong or ffmpeg no longer reads (it ended or failed: its
  // exit status and its last error lines are in the message).
  void WriteFrame(const uint8_t* rgba, size_t size);

  // Ends the input, waits for ffmpeg and names the video. Throws velto::Error
  // when ffmpeg failed, was killed, or made no video.
  void Finish();

  int64_t framesWritten() const { return frames_; }

  // Kills ffmpeg unless it has ended, from any thread: a WriteFrame blocked
  // on a reader that no longer reads then fails instead of hanging.
  void Interrupt();

 private:
  struct ErrorLines;
  [[noreturn]] void Fail(const std::string& what);
  void Abandon();
  std::string EndedMessage();  // waits for ffmpeg, then says how it ended

  VideoOptions options_;
  std::string partial_;
  std::mutex pidMutex_;  // pid_ is reaped by the writing thread, read by Interrupt
  pid_t pid_ = -1;
  int input_ = -1;
  std::unique_ptr<ErrorLines> errors_;
  int64_t frames_ = 0;
  bool finished_ = false;
};

}  // namespace velto::cli
