// Frames leave the render thread through a bounded queue. Worker threads
// encode them to PNG files and feed them to a video, frame by frame in order:
// frame n is on disk and in the video before frame n + 1, so a run that fails
// leaves frames 1..n-1 whole and no gap.
//
// Memory stays bounded however slow the disk or the video: Submit waits while
// maxFramesInFlight frames are queued, being encoded or waiting their turn,
// and each of those holds one frame buffer, reused from frame to frame.
//
// The first failure (a file that cannot be written, a full disk, a video
// program that ended) stops the work: the frames after it are dropped, and
// Submit and Finish throw it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/image.h"
#include "video_pipe.h"

namespace velto::cli {

struct FrameWriterOptions {
  int width = 0;  // of every frame
  int height = 0;
  // PNG frames frame-00001.png, frame-00002.png, ... go here; empty: none.
  std::string framesDir;
  // The up filter: two to three times as fast as the adaptive choice, for
  // files a few percent larger (bench/player_bench measures the filters).
  PngOptions png{1, PngFilter::kUp};
  // PNG encoding threads; 0: DefaultThreads(). Without PNG frames one thread
  // feeds the video.
  int threads = 0;
  // 0: two for each thread, and one more.
  int maxFramesInFlight = 0;
  // Frames drawn over transparent black hold each colour times its alpha;
  // PNG files and videos want the colour itself, which this restores.
  bool unpremultiply = false;
};

// Each partly transparent pixel's colour divided by its alpha; a fully
// transparent one becomes transparent black.
void Unpremultiply(Image& image);

class FrameWriter {
 public:
  // video, when given, receives every frame after its PNG file. Throws
  // velto::Error for a bad size.
  FrameWriter(const FrameWriterOptions& options, std::unique_ptr<VideoPipe> video);
  // Abandon().
  ~FrameWriter();
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // Copies the frame (the caller may reuse its buffer at once), waiting while
  // every buffer is in flight. Throws velto::Error for a frame of the wrong
  // size, or the first failure of an earlier frame.
  void Submit(const Image& frame);

  // Waits until every submitted frame is written, then finishes the video.
  // Throws the first failure.
  void Finish();

  // Stops the workers, drops the frames not yet written and abandons an
  // unfinished video. Returns the video's unfinished file when it was there
  // to remove (VideoPipe::Abandon), else empty.
  std::string Abandon();

  // Frames written so far (their files and their video frames): any thread.
  int64_t framesWritten() const;
  int threads() const { return static_cast<int>(workers_.size()); }

  // A third of the cores this process may use, at least one and at most
  // four: the renderer draws with every core it gets, and at the up filter a
  // frame costs about a fifth of its drawing.
  static int DefaultThreads();

 private:
  struct Job {
    int64_t index = 0;  // from 0
    size_t slot = 0;
  };
  void Work();
  void Write(const Job& job, const std::vector<uint8_t>& png);
  void FailWith(const std::string& message);  // under mutex_
  void ThrowIfFailed() const;                 // under mutex_
  std::string FramePath(int64_t index) const;

  FrameWriterOptions options_;
  std::unique_ptr<VideoPipe> video_;
  std::vector<Image> slots_;
  std::vector<size_t> freeSlots_;
  std::deque<Job> jobs_;
  int64_t submitted_ = 0;
  int64_t written_ = 0;  // also the index of the next frame to write
  bool stopping_ = false;
  std::string failure_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
};

}  // namespace velto::cli
