// The camera page's server: one port for the page's files over HTTP and the
// page's host-command lines over a WebSocket ("/ws"), on a thread of its own
// as the live listener is. What arrives goes through the listener's intake
// (live_intake.h): each WebSocket text message is session lines (as a
// datagram is), checked by the same parser, into a queue with the intake
// queue's policy (the oldest landmark messages go stale to make room; any
// other command holds its connection's reading back until the loop has
// taken the queue), and out to the loop's thread by Take. Every line taken
// is counted once; a stop hands over the whole lines the sockets had read.
//
// What is served: "/" is the page (index.html), "/NAME" a file of the page's
// folder, "/holistic/NAME" a file of the tracker's folder; with a face model,
// "/tasks-vision/NAME" a file of the face landmarker's folder and
// "/face-model.task" the model (404 without one); "/config.json" tells the
// page whether there is one. Read-only, GET and HEAD only, and nothing
// outside those folders (".." in any spelling, or a symbolic link out, gets
// 404).
//
// Whatever arrives, memory stays bounded and the server goes on: a binary
// message, a line over the cap or a bad line is refused and counted (a
// message over the cap closes its WebSocket, as the protocol has it);
// connections beyond the caps are closed at once and counted; a request that
// is not HTTP gets 400, one that does not finish in time is closed. A
// WebSocket opened by another site's page (its Origin is not this server's)
// and any request naming a host that is not this one (a name rebound to
// 127.0.0.1) get 403, so that a web page elsewhere cannot drive velto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "live_listener.h"
#include "platform/base/log.h"
#include "session.h"

namespace velto::cli {

struct CameraServerOptions {
  std::string address = "127.0.0.1:0";  // HOST:PORT, see net_address.h
  std::string pageDir;                  // index.html, camera.js, ...
  std::string trackerDir;               // the tracker package's files
  // The face landmarker package's files, and the user's model it runs
  // (empty: none); the folder is needed, and served, only with a model.
  std::string tasksDir;
  std::string faceModel;
  // The longest line, and the queue to the loop: what --listen takes.
  size_t maxLineBytes = ListenOptions{}.maxLineBytes;
  size_t queueCapacity = ListenOptions{}.queueCapacity;
  size_t maxQueuedBytes = ListenOptions{}.maxQueuedBytes;
  // WebSocket connections open at once (a page, a reloaded page, ...), and
  // HTTP connections not yet upgraded; one more is closed at once.
  size_t maxSockets = 8;
  size_t maxHttpConnections = 32;
  // An HTTP request must arrive whole within this; a WebSocket that answers
  // no ping within it is closed.
  double requestSeconds = 10;
  double idleSeconds = 30;
  size_t maxWaitingLogLines = 256;
};

struct CameraServerStats {
  // Lines taken, blank ones and comments aside: each is refused, stale,
  // dropped or handed over by Take.
  uint64_t lines = 0;
  uint64_t refused = 0;  // bad lines, binary messages, messages over the cap
  // Landmark messages dropped to make room, as they came, or passed over
  // for a newer one of the same command in the frame that took them.
  uint64_t stale = 0;
  uint64_t dropped = 0;  // other commands: pushed onto a closed queue
  uint64_t sockets = 0, socketsRefused = 0;
  uint64_t requests = 0, notFound = 0, badRequests = 0, forbidden = 0;
  uint64_t connectionsRefused = 0;  // HTTP connections beyond the cap
};

class CameraServer : public LiveSource {
 public:
  // Binds the port and checks the folders; throws velto::Error.
  explicit CameraServer(CameraServerOptions options);
  ~CameraServer() override;
  CameraServer(const CameraServer&) = delete;
  CameraServer& operator=(const CameraServer&) = delete;

  // "127.0.0.1:PORT", and the page's address "http://127.0.0.1:PORT/".
  const std::string& address() const;
  std::string pageUrl() const;
  bool loopback() const;

  // Starts serving, on a thread of its own.
  void Start();
  // Stops serving and closes every connection, once the whole lines each
  // socket had read (one waiting for room among them) are taken: those and
  // what is queued stay for the next Takes. Called from the loop's thread.
  void Stop() override;

  // The entries that arrived since the last call, in order, and the
  // server's log lines: at most what the queue holds at once. Called from
  // the loop's thread.
  void Take(std::vector<SessionEntry>& entries, std::vector<LogLine>& log) override;
  bool Pending() const override;
  CameraServerStats stats() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

// Where the page's files, the tracker's and the face landmarker's are:
// VELTO_CAMERA_PAGE, VELTO_CAMERA_TRACKER and VELTO_CAMERA_TASKS_VISION when
// set, else where the source tree has them.
std::string CameraPageDir();
std::string CameraTrackerDir();
std::string CameraTasksDir();

}  // namespace velto::cli
