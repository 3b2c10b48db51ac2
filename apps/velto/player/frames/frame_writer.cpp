/*
 * Hands frames from the submitting thread to workers through a fixed set of buffers. Submit takes
 * a free slot, copies the frame and queues a job; a worker encodes it without the lock, waits
 * until its index is next, writes it and returns the slot. One mutex guards the queue, the free
 * slots, the counters and the failure text, and one condition variable announces every change to
 * them. A recorded failure releases all waits, so it also serves to shut the work down.
 */
#include "frame_writer.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "platform/base/error.h"
#include "platform/base/files.h"

namespace velto::cli {

void Unpremultiply(Image& image) {
  uint8_t* p = image.rgba.data();
  for (size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
    const unsigned a = p[i + 3];
    if (a == 255) continue;
    for (size_t c = 0; c < 3; ++c) {
      // Adding a / 2 rounds to nearest: colour 64 at alpha 128 gives 16384 / 128 = 128. The limit
      // catches a colour above its alpha, as 200 at alpha 100, which would give 510.
      p[i + c] = a == 0 ? 0 : static_cast<uint8_t>(std::min(255u, (p[i + c] * 255u + a / 2) / a));
    }
  }
}

int FrameWriter::DefaultThreads() {
  // The cores this process may run on, which a pinned run has fewer of than
  // the machine.
  cpu_set_t set;
  int cores = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
  if (cores <= 0) cores = static_cast<int>(std::thread::hardware_concurrency());
  // 2 cores give 1 thread, 8 give 2, and 24 are held to 4.
  return std::clamp(cores / 3, 1, 4);
}

FrameWriter::FrameWriter(const FrameWriterOptions& options, std::unique_ptr<VideoPipe> video)
    : options_(options), video_(std::move(video)) {
  if (options.width < 1 || options.height < 1) throw Error("the frame writer needs a frame size");
  int threads = options.threads > 0 ? options.threads : DefaultThreads();
  // Writing in order is one thread's work; only encoding gains from more.
  if (options.framesDir.empty()) threads = 1;
  const int inFlight = options.maxFramesInFlight > 0 ? options.maxFramesInFlight : 2 * threads + 1;
  slots_.resize(static_cast<size_t>(inFlight));
  for (size_t i = slots_.size(); i > 0; --i) freeSlots_.push_back(i - 1);
  workers_.reserve(static_cast<size_t>(threads));
  // Started last, since a worker uses the slots at once. The slot vector is not resized
  // afterwards, so references into it stay valid.
  for (int i = 0; i < threads; ++i) workers_.emplace_back([this] { Work(); });
}

FrameWriter::~FrameWriter() { Abandon(); }

std::string FrameWriter::Abandon() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    // Workers waiting their turn and a blocked Submit watch the failure text, not stopping_, so it
    // must be set to wake them. An earlier failure is kept.
    if (failure_.empty()) failure_ = "the frame writer stopped";
  }
  changed_.notify_all();
  // A worker may be blocked writing to an ffmpeg that stopped reading.
  if (video_) video_->Interrupt();
  for (auto& t : workers_) {
    if (t.joinable()) t.join();
  }
  return video_ ? video_->Abandon() : std::string();
}

void FrameWriter::Submit(const Image& frame) {
  if (frame.width != options_.width || frame.height != options_.height ||
      frame.rgba.size() != static_cast<size_t>(frame.width) * frame.height * 4) {
    throw Error("a frame of " + std::to_string(frame.width) + "x" + std::to_string(frame.height) +
                " for a writer of " + std::to_string(options_.width) + "x" +
                std::to_string(options_.height));
  }
  size_t slot = 0;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !freeSlots_.empty() || !failure_.empty(); });
    ThrowIfFailed();
    slot = freeSlots_.back();
    freeSlots_.pop_back();
  }
  // The slot is this thread's until its job is queued; its buffer keeps its
  // capacity, so this copies without allocating after the first frames.
  Image& buffer = slots_[slot];
  buffer.width = frame.width;
  buffer.height = frame.height;
  buffer.rgba.assign(frame.rgba.begin(), frame.rgba.end());
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Numbered and queued under one lock, so jobs leave the queue in index order.
    jobs_.push_back({submitted_++, slot});
  }
  // Idle workers, workers waiting their turn and Finish share this condition; waking just one
  // could pick a thread that cannot go on.
  changed_.notify_all();
}

void FrameWriter::Finish() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return written_ == submitted_ || !failure_.empty(); });
    ThrowIfFailed();
  }
  if (video_) video_->Finish();
}

int64_t FrameWriter::framesWritten() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

void FrameWriter::Work() {
  std::vector<uint8_t> png;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return !jobs_.empty() || stopping_; });
      // Jobs still queued at a stop are taken and dropped below, their slots given back; a worker
      // leaves only when none remain.
      if (jobs_.empty()) return;
      job = jobs_.front();
      jobs_.pop_front();
      if (!failure_.empty()) {
        freeSlots_.push_back(job.slot);
        changed_.notify_all();
        continue;
      }
    }
    std::string error;
    try {
      if (options_.unpremultiply) Unpremultiply(slots_[job.slot]);
      if (!options_.framesDir.empty()) png = EncodePng(slots_[job.slot], options_.png);
    } catch (const std::exception& e) {
      error = e.what();
    }
    bool write = false;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!error.empty()) FailWith(error);
      // Frames are written in order: wait for the ones before this.
      changed_.wait(lock, [&] { return written_ == job.index || !failure_.empty(); });
      write = failure_.empty();
    }
    if (write) {
      try {
        // Runs without the lock, yet one worker at a time: written_ moves on only after this
        // returns.
        Write(job, png);
      } catch (const std::exception& e) {
        error = e.what();
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!error.empty()) {
        FailWith(error);
      } else if (write) {
        ++written_;
      }
      // Returned whether the frame was written or dropped, or Submit would run out of buffers.
      freeSlots_.push_back(job.slot);
    }
    changed_.notify_all();
  }
}

void FrameWriter::Write(const Job& job, const std::vector<uint8_t>& png) {
  const Image& frame = slots_[job.slot];
  if (!options_.framesDir.empty()) WriteFile(FramePath(job.index), png.data(), png.size());
  if (video_) video_->WriteFrame(frame.rgba.data(), frame.rgba.size());
}

void FrameWriter::FailWith(const std::string& message) {
  if (failure_.empty()) failure_ = message;
}

void FrameWriter::ThrowIfFailed() const {
  if (!failure_.empty()) throw Error(failure_);
}

std::string FrameWriter::FramePath(int64_t index) const {
  char name[32];
  // Index 0 becomes frame-00001.png; past 99999 the number just grows wider.
  std::snprintf(name, sizeof name, "frame-%05lld.png", static_cast<long long>(index + 1));
  return (std::filesystem::path(options_.framesDir) / name).string();
}

}  // namespace velto::cli
