// A video made by the ffmpeg program from raw RGBA frames written to its
// standard input: an MP4 (H.264 in yuv420p, by ffmpeg's default encoder for
// MP4 at its veryfast preset), or, for a name ending in .webm, a WebM (VP9),
// which can keep the frames' alpha (yuva420p) for compositing.
//
// The video is written under a temporary name (PATH.partial) and takes its
// own name only when ffmpeg has read every frame and exited with status 0, so
// a failed run never leaves a truncated file that looks finished. A video that
// is abandoned (destroyed before Finish, or failed) stops ffmpeg and removes
// the temporary file.
//
// No wait on ffmpeg is unbounded: one that takes no frame data, or after the
// last frame writes nothing, for stallSeconds is stopped as stuck. Stopping
// it kills its process group, so whatever it started goes too; so does its
// end, for a helper left holding its pipes.
//
// Threads: WriteFrame and Finish from one thread at a time. WriteFrame never
// raises SIGPIPE: a vanished reader is an error like any other.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace velto::cli {

struct VideoOptions {
  std::string program = "ffmpeg";  // a name looked up on PATH, or a path
  std::string path;                // the .mp4 or .webm to make
  int width = 0;                   // of every frame; an odd side of an MP4 is padded by one pixel
  int height = 0;
  double fps = 30;
  // A WebM keeps the frames' alpha; an MP4 cannot (the constructor refuses).
  bool alpha = false;
  // Seconds ffmpeg may go without progress before it is stopped as stuck.
  double stallSeconds = 30;
  // Polled while waiting on ffmpeg, from the writing thread: once true, the
  // video is abandoned and WriteFrame or Finish throws.
  std::function<bool()> stopRequested;
};

// Whether a video of this name is a WebM one (else MP4).
bool IsWebm(const std::string& path);

class VideoPipe {
 public:
  // Starts the program. Throws velto::Error when it cannot be started (not
  // installed, not executable), or for options it cannot honour.
  explicit VideoPipe(const VideoOptions& options);
  ~VideoPipe();
  VideoPipe(const VideoPipe&) = delete;
  VideoPipe& operator=(const VideoPipe&) = delete;

  // One frame of width * height * 4 bytes, top row first. Throws velto::Error
  // when the size is wrong or ffmpeg no longer reads (it ended, failed or is
  // stuck: its exit status and its last error lines are in the message).
  void WriteFrame(const uint8_t* rgba, size_t size);

  // Ends the input, waits for ffmpeg and names the video. Throws velto::Error
  // when ffmpeg failed, was killed, got stuck, or made no video.
  void Finish();

  int64_t framesWritten() const { return frames_; }

  // Kills ffmpeg unless it has ended, from any thread: a WriteFrame waiting
  // on a reader that no longer reads then fails at once.
  void Interrupt();

  // Stops ffmpeg unless the video is finished and removes its unfinished
  // file. Returns that file's name when it was there to remove (by this call
  // or an earlier failure), else empty.
  std::string Abandon();

 private:
  struct ErrorLines;
  using Clock = std::chrono::steady_clock;
  [[noreturn]] void Fail(const std::string& what);
  std::string EndedMessage();  // waits for ffmpeg, then says how it ended
  bool Exited() const;         // ended, not yet reaped
  void KillGroup();
  int Reap();  // its exit status
  // Until the input takes bytes again; throws once ffmpeg ended, is stuck
  // since `progress`, or the video is stopped.
  void WaitWritable(Clock::time_point progress);
  void ThrowIfStopped();

  VideoOptions options_;
  std::string partial_;
  std::string removed_;
  std::mutex pidMutex_;  // pid_ is reaped by the writing thread, read by Interrupt
  pid_t pid_ = -1;
  std::atomic<bool> interrupted_{false};
  int input_ = -1;
  std::unique_ptr<ErrorLines> errors_;
  int64_t frames_ = 0;
  bool finished_ = false;
};

}  // namespace velto::cli
