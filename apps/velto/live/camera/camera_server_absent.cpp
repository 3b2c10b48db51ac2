// The camera page's server where velto was built without Boost (a cross
// build whose target lacks it): --camera says so.
#include "camera_server.h"
#include "platform/base/error.h"

namespace velto::cli {

struct CameraServer::State {};

CameraServer::CameraServer(CameraServerOptions) {
  throw Error("this velto was built without the camera page (libboost-dev was not found)");
}
CameraServer::~CameraServer() = default;
const std::string& CameraServer::address() const {
  static const std::string none;
  return none;
}
std::string CameraServer::pageUrl() const { return {}; }
bool CameraServer::loopback() const { return true; }
void CameraServer::Start() {}
void CameraServer::Stop() {}
void CameraServer::Take(std::vector<SessionEntry>&, std::vector<LogLine>&) {}
bool CameraServer::Pending() const { return false; }
CameraServerStats CameraServer::stats() const { return {}; }
std::string CameraPageDir() { return {}; }
std::string CameraTrackerDir() { return {}; }
std::string CameraTasksDir() { return {}; }

}  // namespace velto::cli
