// `--camera`: velto serves the camera page (camera_server.h), prints its
// address and opens it in the default browser; the page's landmark lines
// feed the loop as --listen's do, with the same recording, stop signal and
// summary.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "camera_server.h"
#include "live_feed.h"

namespace velto::cli {

struct CameraArgs {
  bool on = false;
  std::string port = "0";  // [HOST:]PORT, as --listen takes it
  bool noBrowser = false;
  std::string faceModel;  // a face landmarker bundle; empty: none
};

// --camera, --camera-port, --no-browser and --face-model; --camera excludes each of
// `excludes`. --record (added before) is let through with --camera too.
void AddCameraOptions(CLI::App& sub, CameraArgs& args, const std::vector<CLI::Option*>& excludes);

// False, with a message, for --record without --listen or --camera.
bool CheckRecordNeedsLive(const std::string& record, const std::string& listen,
                          const CameraArgs& camera, const std::string& program);

class CameraSession : public LiveInput {
 public:
  // Throws velto::Error (a port taken, the page or the tracker missing, a
  // face model that is not one).
  CameraSession(const CameraArgs& args, const std::string& recordPath, double frameRate,
                std::ostream& out);
  ~CameraSession() override;

  LiveFeed& feed() override { return feed_; }
  void Stop() override { server_.Stop(); }
  // "live: 305 lines taken over the camera page's WebSocket: 300 delivered,
  // 0 refused, 5 landmark messages stale; ...": the figures after the colon
  // add up to the lines taken.
  std::string Summary() const override;
  uint64_t Refused() const override;
  bool Clean() const override;

 private:
  CameraServer server_;
  std::unique_ptr<std::ofstream> record_;
  StopSignal stop_;
  LiveFeed feed_;
};

// The live input a command's options ask for: the camera page with
// --camera, else the listener at `listen` (LiveSession). Throws
// velto::Error.
std::unique_ptr<LiveInput> OpenLiveInput(const std::string& listen, double idleTimeout,
                                         const CameraArgs& camera, const std::string& recordPath,
                                         double frameRate, std::ostream& out);

// The avatar a camera run loads: `given`, or else the sample avatar, written
// to the user's cache folder (so that a recording of the run replays).
// Throws velto::Error when it cannot be written.
std::string CameraAvatar(const std::string& given, std::ostream& out);

// Opens `url` in the default browser (xdg-open) without waiting for it;
// false when there is none to ask.
bool OpenInBrowser(const std::string& url);

}  // namespace velto::cli
