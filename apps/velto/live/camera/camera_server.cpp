/*
 * Runs one asio loop on its own thread that answers HTTP requests for files and turns WebSocket
 * text messages into session lines. State::Accept gives an accepted connection to an HttpSession,
 * which replies with a file or moves its stream into a Socket; the Socket splits messages and
 * pushes the parsed lines into the LiveIntake. When a line finds no room, the Socket stops reading
 * and joins State::waiting until Take, on the caller's thread, posts RetryHeld to the loop.
 * Connections, open counts and the waiting list belong to the serving thread and have no lock, so
 * Stop joins that thread before touching them.
 */
#include "camera_server.h"

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "live_intake.h"
#include "net_address.h"
#include "platform/base/error.h"

namespace velto::cli {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

namespace {

// 8 << 10 is 8192 bytes, the most a request's header may take before parsing fails and OnRead
// answers 400.
constexpr size_t kHeaderBytes = 8 << 10;

// Fractions survive down to the clock's tick and are truncated there: 0.5 becomes 500 ms.
std::chrono::steady_clock::duration Duration(double seconds) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// A URL path with its %XX escapes decoded; false for a bad escape or a NUL.
bool DecodePath(std::string_view in, std::string& out) {
  // On failure `out` keeps what was decoded so far, so callers must use it only after true.
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      // Both hex digits must lie inside the input: "%4" has size 2, so 0 + 2 >= 2 fails, while
      // "%41" has size 3 and passes.
      if (i + 2 >= in.size()) return false;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      const int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      // "%2F" gives 2 * 16 + 15 = 47, a '/'. Decoding comes before Resolve splits the path, so an
      // escaped slash or dot meets the same checks as a plain one.
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // The path ends up in C string calls, where a NUL would cut it short and name a different file
    // from the one checked.
    if (c == '\0') return false;
    out += c;
  }
  return true;
}

// `ext` is matched exactly, dot and case included; an unlisted extension is sent as plain bytes.
std::string_view ContentType(const std::string& ext) {
  if (ext == ".html") return "text/html; charset=utf-8";
  if (ext == ".js") return "text/javascript; charset=utf-8";
  if (ext == ".css") return "text/css; charset=utf-8";
  if (ext == ".wasm") return "application/wasm";
  if (ext == ".png") return "image/png";
  if (ext == ".json") return "application/json";
  return "application/octet-stream";
}

// Whether `inside` (canonical) lies within the folder `root` (canonical).
bool Within(const fs::path& root, const fs::path& inside) {
  // Compares whole path components, not characters: with the root /srv/page, /srv/page2/x differs
  // at the second name and is refused, though its text starts the same way.
  auto r = root.begin();
  auto i = inside.begin();
  for (; r != root.end(); ++r, ++i) {
    if (i == inside.end() || *r != *i) return false;
  }
  // The root itself is not inside: something must remain after its components.
  return i != inside.end();
}

LiveIntakeOptions Intake(const CameraServerOptions& o) {
  return LiveIntakeOptions{o.queueCapacity, o.maxQueuedBytes, o.maxWaitingLogLines,
                           "the camera server"};
}

// The line cap given here is also used for the splitter and for the WebSocket message limit, so
// the three agree.
SessionReadOptions Reading(const CameraServerOptions& o) {
  SessionReadOptions read;
  read.timeFromArrival = true;
  read.limits.maxLineBytes = o.maxLineBytes;
  return read;
}

// Returns the folder with its symbolic links resolved, which Within needs for its comparison, and
// throws unless `file` is there. A wrong path therefore shows at construction and not as a 404
// later.
fs::path Folder(const std::string& dir, const char* what, const char* file) {
  std::error_code ec;
  fs::path root = fs::canonical(dir, ec);
  if (ec || !fs::is_directory(root) || !fs::is_regular_file(root / file)) {
    throw Error(std::string("the camera page's ") + what + " is not at '" + dir + "' (no " + file +
                " there): scripts/install-deps.sh installs it");
  }
  return root;
}

}  // namespace

// ---- the shared state ---------------------------------------------------------

struct CameraServer::State {
  using Item = LiveIntake::Item;
  // A connection the server can close when it stops.
  struct Connection {
    virtual ~Connection() = default;
    virtual void Close() = 0;
  };
  class HttpSession;
  class Socket;

  // Members are built in the order they are declared, not as listed here: `options` must stay
  // ahead of `intake`, which is built from it, and `intake` ahead of the two log references bound
  // to it.
  explicit State(CameraServerOptions o)
      : options(std::move(o)),
        intake(Intake(options), Reading(options)),
        errors(intake.errors()),
        infos(intake.infos()),
        acceptor(ioc) {}
  // The sockets go before the context they run on.
  ~State() { waiting.clear(); }

  // Runs `change` under the mutex, because stats() copies the same struct from another thread.
  template <class F>
  void Count(F&& change) {
    std::lock_guard lock(mutex);
    change(stats);
  }

  // The Host a request names is this server's: on loopback only loopback
  // names with this port, so that a name rebound to 127.0.0.1 reaches no
  // file and no socket.
  bool HostAllowed(std::string_view host) const {
    // When bound beyond loopback, every Host passes, as the names the machine is reached by are
    // not known here.
    if (!loopback) return true;
    // The last colon is the one before the port, so "[::1]:8080" splits into "[::1]" and "8080". A
    // Host without a port is refused.
    const size_t colon = host.rfind(':');
    if (colon == std::string_view::npos || host.substr(colon + 1) != std::to_string(port)) {
      return false;
    }
    const std::string_view name = host.substr(0, colon);
    if (name == "localhost" || name == "[::1]") return true;
    in_addr a{};
    const std::string n(name);
    return inet_pton(AF_INET, n.c_str(), &a) == 1 && (ntohl(a.s_addr) >> 24) == 127;
  }

  // Entries are weak, so the list keeps no connection alive. Expired ones are dropped at each
  // call, which stops the list from growing with every connection ever made.
  void Register(const std::shared_ptr<Connection>& c) {
    std::erase_if(connections, [](const auto& w) { return w.expired(); });
    connections.push_back(c);
  }

  void Accept();
  void RetryHeld();

  CameraServerOptions options;
  std::string addressText;
  bool loopback = true;
  int port = 0;
  fs::path pageRoot, trackerRoot;
  fs::path tasksRoot;  // empty without a face model
  fs::path faceModel;  // empty: none given

  LiveIntake intake;
  mutable std::mutex mutex;  // guards the stats
  CameraServerStats stats;   // what the intake does not count

  // The serving thread's own.
  BurstLog &errors, &infos;  // the intake's
  // Connections not yet upgraded, and WebSockets; a session moves from the first count to the
  // second in Upgrade. The caps are checked against these.
  size_t httpOpen = 0, socketsOpen = 0;
  std::vector<std::weak_ptr<Connection>> connections;
  // Sockets holding a line back: kept alive here, as nothing reads them.
  std::vector<std::shared_ptr<Socket>> waiting;

  // Last, so that the connections its handlers hold go before the state
  // they count in.
  asio::io_context ioc;
  tcp::acceptor acceptor;
  std::unique_ptr<asio::steady_timer> acceptRetry;
  // Must be joined before State is destroyed, since destroying a joinable std::thread ends the
  // program; ~CameraServer calls Stop for that.
  std::thread thread;
};

using State = CameraServer::State;

// ---- the WebSocket: lines in ---------------------------------------------------

class State::Socket : public State::Connection, public std::enable_shared_from_this<Socket> {
 public:
  // The splitter made here with 1 is never fed: OnRead replaces it for each text message before
  // pushing data.
  Socket(State& s, beast::tcp_stream&& stream, std::string peer)
      : s_(s), ws_(std::move(stream)), peer_(std::move(peer)), splitter_(1) {
    // The count follows the object's lifetime, so a slot is free again only once the last handler
    // or waiting entry has let go of the Socket.
    ++s_.socketsOpen;
  }
  ~Socket() override { --s_.socketsOpen; }

  void Start(http::request<http::empty_body> request) {
    // The HTTP session left its request deadline running on this stream; without this it would cut
    // the WebSocket after requestSeconds. The websocket stream's own timeouts take over.
    beast::get_lowest_layer(ws_).expires_never();
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = Duration(s_.options.requestSeconds);
    timeout.idle_timeout = Duration(s_.options.idleSeconds);
    // With pings on, a quiet page whose browser still answers stays connected; with 30 idle
    // seconds the ping goes out after about 15 of silence.
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    // The cap holds for the whole message, so several lines sent together must fit under it in
    // total.
    ws_.read_message_max(s_.options.maxLineBytes);
    ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
      if (ec) return self->End("lost: " + ec.message());
      self->s_.infos.Report("connected", self->peer_ + ": connected", SteadySeconds());
      self->Read();
    });
  }

  // Closes the TCP socket directly, without a WebSocket closing handshake, so that Stop never
  // waits for a peer.
  void Close() override {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  // Room in the queue again.
  void Resume() {
    // Called by RetryHeld on the serving thread. If there is still no room, the socket queues
    // again. Otherwise the rest of the same message is taken first, and only then is a new read
    // started, which keeps the lines in order.
    if (!held_) return;
    if (!s_.intake.Retry(held_, peer_)) {
      s_.waiting.push_back(shared_from_this());
      return;
    }
    ++lines_;
    if (TakeLines()) Read();
  }

  // At the stop, once the serving thread has ended: the line waiting for
  // room and the whole lines of its message after it.
  void Keep() { s_.intake.Keep(held_, splitter_, peer_); }

 private:
  // At most one read is outstanding. Not calling this while a line waits is what holds the sender
  // back: unread data fills the TCP window.
  void Read() {
    buffer_.clear();
    ws_.async_read(buffer_,
                   [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void OnRead(beast::error_code ec) {
    if (ec == websocket::error::message_too_big) {
      s_.intake.Refuse("too big", peer_ + ": line " + std::to_string(lines_ + 1) +
                                      ": longer than " + std::to_string(s_.options.maxLineBytes) +
                                      " bytes: refused, and the socket closed");
      // No new read is started after End, so the handler's reference is the last one and the
      // Socket is destroyed on return.
      return End("closed");
    }
    // A page closed or reloaded often just drops its connection.
    if (ec == websocket::error::closed || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::not_connected ||
        ec == asio::error::broken_pipe) {
      return End("closed");
    }
    if (ec) return End("lost: " + ec.message());
    if (!ws_.got_text()) {
      s_.intake.Refuse("binary", peer_ + ": a binary message of " + std::to_string(buffer_.size()) +
                                     " bytes refused: only text lines are taken");
      // Only the message is refused; the connection reads on.
      return Read();
    }
    // One message is lines of its own, counted from 1, as a datagram is.
    const auto data = buffer_.cdata();
    // A fresh splitter for each message restarts the line numbers and keeps the remains of one
    // message from joining the next.
    splitter_ = LineSplitter(s_.options.maxLineBytes);
    splitter_.Push({static_cast<const char*>(data.data()), data.size()});
    splitter_.Finish();
    // When a line is waiting, no read starts here; Resume starts it once the message is used up.
    if (TakeLines()) Read();
  }

  // The message's lines until it holds no more (true) or one waits for room.
  bool TakeLines() {
    LineSplitter::Line line;
    while (splitter_.Next(line)) {
      // The parsed line goes straight into the member, so that it outlives this call if the queue
      // has no room and Resume or Keep can take it up.
      held_ = s_.intake.Parse(line, peer_);
      if (!held_) continue;  // refused, blank or a comment
      if (!s_.intake.Push(held_, peer_, true)) {
        // The shared_ptr in `waiting` is now what keeps this object alive, since no asynchronous
        // operation refers to it until Resume.
        s_.waiting.push_back(shared_from_this());
        return false;
      }
      // Counts lines the queue accepted; one that had to wait is counted in Resume instead.
      ++lines_;
    }
    return true;
  }

  // Only reports. The text must start with "lost" to be filed under that key, so "lost: timed out"
  // and "closed" land in separate bursts.
  void End(const std::string& why) {
    s_.infos.Report(why.rfind("lost", 0) == 0 ? "lost" : "closed",
                    peer_ + ": " + why + " after " + std::to_string(lines_) + " lines",
                    SteadySeconds());
  }

  State& s_;
  websocket::stream<beast::tcp_stream> ws_;
  std::string peer_;
  beast::flat_buffer buffer_;
  LineSplitter splitter_;
  std::unique_ptr<Item> held_;
  uint64_t lines_ = 0;
};

// ---- HTTP: the page's files, and the way to the WebSocket ------------------------

class State::HttpSession : public State::Connection,
                           public std::enable_shared_from_this<HttpSession> {
 public:
  HttpSession(State& s, tcp::socket&& socket, std::string peer)
      : s_(s), stream_(std::move(socket)), peer_(std::move(peer)) {
    ++s_.httpOpen;
  }
  ~HttpSession() override {
    // An upgraded session already gave its slot back in Upgrade; subtracting again would wrap the
    // unsigned count and block new connections.
    if (!upgraded_) --s_.httpOpen;
  }

  void Read() {
    // A parser handles a single message, so each request on a kept-alive connection needs a new
    // one. `buffer_` is kept, because it may already hold the start of the next request.
    parser_.emplace();
    parser_->header_limit(kHeaderBytes);
    // A request with a body fails to parse and takes the 400 path in OnRead.
    parser_->body_limit(0);
    // The deadline also covers the wait between requests, so an idle kept-alive connection is
    // closed after the same time.
    stream_.expires_after(Duration(s_.options.requestSeconds));
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnRead(ec); });
  }

  void Close() override {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

 private:
  void OnRead(beast::error_code ec) {
    // The peer closed, or let the time pass: nothing to answer.
    if (ec == http::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset) {
      return Shut();
    }
    if (ec) {
      s_.Count([](CameraServerStats& st) { ++st.badRequests; });
      s_.errors.Report("bad request", peer_ + ": not an HTTP request (" + ec.message() + ")",
                       SteadySeconds());
      return Reply(Text(http::status::bad_request, "not an HTTP request\n"), false);
    }
    http::request<http::empty_body> request = parser_->release();
    s_.Count([](CameraServerStats& st) { ++st.requests; });
    // Checked before the upgrade and file branches, so neither is reached with a foreign Host.
    if (!s_.HostAllowed(request[http::field::host])) {
      return Forbid(request, "names the host '" + std::string(request[http::field::host]) +
                                 "', not this one");
    }
    if (websocket::is_upgrade(request)) return Upgrade(std::move(request));
    Serve(request);
  }

  void Upgrade(http::request<http::empty_body> request) {
    std::string_view target = request.target();
    if (target != "/ws") return NotFound(request);
    const std::string_view origin = request[http::field::origin];
    const std::string own = "http://" + std::string(request[http::field::host]);
    if (!origin.empty() && origin != own) {
      return Forbid(request, "a WebSocket from another site's page (" + std::string(origin) + ")");
    }
    if (s_.socketsOpen >= s_.options.maxSockets) {
      s_.Count([](CameraServerStats& st) { ++st.socketsRefused; });
      s_.errors.Report("too many sockets",
                       peer_ + ": WebSocket refused: " + std::to_string(s_.options.maxSockets) +
                           " are open already",
                       SteadySeconds());
      return Reply(Text(http::status::service_unavailable, "too many connections\n"), false);
    }
    s_.Count([](CameraServerStats& st) { ++st.sockets; });
    // Set together with the decrement below, so that the destructor leaves the count alone.
    upgraded_ = true;
    --s_.httpOpen;
    auto socket = std::make_shared<Socket>(s_, std::move(stream_), "ws " + peer_.substr(5));
    s_.Register(socket);
    socket->Start(std::move(request));
  }

  void Serve(const http::request<http::empty_body>& request) {
    if (request.method() != http::verb::get && request.method() != http::verb::head) {
      auto response = Text(http::status::method_not_allowed, "only GET and HEAD\n");
      response.set(http::field::allow, "GET, HEAD");
      return Reply(std::move(response), request.keep_alive());
    }
    std::string path;
    if (!TargetPath(request.target(), path)) return NotFound(request);
    if (path == "/config.json") {
      http::string_body::value_type config =
          std::string("{\"faceModel\": ") + (s_.faceModel.empty() ? "false" : "true") + "}\n";
      // Taken before the call, since the order in which arguments are evaluated is unspecified and
      // the move could empty the string first.
      const uint64_t size = config.size();
      return Answer<http::string_body>(request, ".json", std::move(config), size);
    }
    const fs::path file = Resolve(path);
    if (file.empty()) return NotFound(request);
    http::file_body::value_type body;
    beast::error_code ec;
    body.open(file.c_str(), beast::file_mode::scan, ec);
    // The file can vanish or be unreadable after Resolve checked it; that also ends as a 404.
    if (ec) return NotFound(request);
    const uint64_t size = body.size();
    Answer<http::file_body>(request, file.extension().string(), std::move(body), size);
  }

  // A 200 with `body` of `size` bytes, of the type of a file named *`ext`;
  // to HEAD, the headers alone.
  template <class Body>
  void Answer(const http::request<http::empty_body>& request, const std::string& ext,
              typename Body::value_type body, uint64_t size) {
    // Shared by both branches so that HEAD reports the same headers as GET, including the length
    // of a body it does not send.
    const auto fill = [&](auto& response) {
      response.set(http::field::content_type, ContentType(ext));
      // Lets a browser store the file but makes it check back before each use.
      response.set(http::field::cache_control, "no-cache");
      response.set("X-Content-Type-Options", "nosniff");
      response.keep_alive(request.keep_alive());
      response.content_length(size);
    };
    if (request.method() == http::verb::head) {
      http::response<http::empty_body> response{http::status::ok, request.version()};
      fill(response);
      return Reply(std::move(response), request.keep_alive());
    }
    // Builds the body from the first tuple and the header from the second, which lets a file body,
    // which cannot be copied, be moved in.
    http::response<Body> response{std::piecewise_construct, std::make_tuple(std::move(body)),
                                  std::make_tuple(http::status::ok, request.version())};
    fill(response);
    Reply(std::move(response), request.keep_alive());
  }

  // A target's path, its query and fragment dropped and its escapes
  // decoded, "/" being the page; false when it is no path.
  static bool TargetPath(std::string_view target, std::string& path) {
    // The cut comes before decoding, so an escaped question mark stays in the name: "/a%3Fb?x=1"
    // becomes "/a%3Fb" and then "/a?b".
    if (const size_t q = target.find_first_of("?#"); q != std::string_view::npos) {
      target = target.substr(0, q);
    }
    if (target.empty() || target[0] != '/' || !DecodePath(target, path)) return false;
    if (path == "/") path = "/index.html";
    return true;
  }

  // The file a decoded path names within the page's folders, or empty.
  fs::path Resolve(const std::string& path) const {
    // The model is matched by this one fixed name and not looked up in a folder, so it may lie
    // anywhere on disk. Without a model the path is empty, is no regular file, and gives a 404.
    if (path == "/face-model.task") {
      std::error_code ec;
      return fs::is_regular_file(s_.faceModel, ec) ? s_.faceModel : fs::path();
    }
    const fs::path* root = &s_.pageRoot;
    std::string_view rest = std::string_view(path).substr(1);
    const std::pair<std::string_view, const fs::path*> folders[] = {
        {"holistic/", &s_.trackerRoot}, {"tasks-vision/", &s_.tasksRoot}};
    for (const auto& [prefix, folder] : folders) {
      // "/holistic/holistic.js" switches the root to the tracker's folder and leaves
      // "holistic.js"; a path with neither prefix stays with the page's folder.
      if (rest.rfind(prefix, 0) == 0) {
        root = folder;
        rest.remove_prefix(prefix.size());
        break;
      }
    }
    // The face landmarker's folder is unset without a model. Going on would resolve the rest
    // against the working directory.
    if (root->empty()) return {};
    fs::path file = *root;
    for (size_t start = 0;;) {
      const size_t slash = rest.find('/', start);
      // At the last part `slash` is npos, and the huge count is clamped to the end of the string.
      // For "a/b" the parts are "a" (start 0, slash 1) and "b" (start 2, no slash).
      const std::string_view part = rest.substr(start, slash - start);
      // An empty part means a doubled or trailing slash, or nothing after the prefix. An empty or
      // absolute part must not reach operator/=, as an absolute one would replace the root.
      if (part.empty() || part == "." || part == ".." ||
          part.find('\\') != std::string_view::npos) {
        return {};
      }
      file /= std::string(part);
      if (slash == std::string_view::npos) break;
      start = slash + 1;
    }
    std::error_code ec;
    const fs::path real = fs::canonical(file, ec);
    // The name checks above cannot see symbolic links; canonical follows them, and Within then
    // tests where the file really is. canonical also fails for a missing file.
    if (ec || !Within(*root, real) || !fs::is_regular_file(real, ec)) return {};
    return real;
  }

  http::response<http::string_body> Text(http::status status, std::string text) const {
    // 11 is Beast's number for HTTP/1.1.
    http::response<http::string_body> response{status, 11};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.body() = std::move(text);
    response.prepare_payload();
    return response;
  }

  void NotFound(const http::request<http::empty_body>& request) {
    s_.Count([](CameraServerStats& st) { ++st.notFound; });
    s_.infos.Report("not found",
                    peer_ + ": " + std::string(request.method_string()) + " " +
                        std::string(request.target().substr(0, 200)) + ": not found",
                    SteadySeconds());
    Reply(Text(http::status::not_found, "not found\n"), request.keep_alive());
  }

  // The reason goes to the log alone; the client gets a bare "forbidden" and the connection ends.
  void Forbid(const http::request<http::empty_body>& request, const std::string& why) {
    s_.Count([](CameraServerStats& st) { ++st.forbidden; });
    s_.errors.Report("forbidden", peer_ + ": refused: " + why, SteadySeconds());
    Reply(Text(http::status::forbidden, "forbidden\n"), false);
    (void)request;
  }

  template <class Response>
  void Reply(Response&& response, bool keepAlive) {
    response.keep_alive(keepAlive);
    // async_write does not copy the message, so it must live until the write finishes; the
    // handler's copy of `held` sees to that.
    auto held = std::make_shared<std::decay_t<Response>>(std::move(response));
    stream_.expires_after(Duration(s_.options.requestSeconds));
    http::async_write(stream_, *held,
                      [self = shared_from_this(), held, keepAlive](beast::error_code ec, size_t) {
                        if (ec || !keepAlive) return self->Shut();
                        // The next request is read only after this reply is written, so replies
                        // keep the order of the requests.
                        self->Read();
                      });
  }

  // Ends the sending side only, after the reply has gone out. The socket itself closes when the
  // last reference to the session goes.
  void Shut() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  State& s_;
  beast::tcp_stream stream_;
  std::string peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::empty_body>> parser_;
  bool upgraded_ = false;
};

// Each completed accept arms the next one, so a single accept is outstanding at a time. The chain
// ends when Stop closes the acceptor.
void State::Accept() {
  acceptor.async_accept(ioc, [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors, most likely: wait a little instead of spinning.
      errors.Report("accept", "camera: cannot accept a connection: " + ec.message(),
                    SteadySeconds());
      acceptRetry->expires_after(std::chrono::milliseconds(100));
      acceptRetry->async_wait([this](beast::error_code e) {
        if (!e) Accept();
      });
      return;
    }
    beast::error_code pe;
    // Fails when the peer has already gone; the connection is then logged as "http ?".
    const tcp::endpoint remote = socket.remote_endpoint(pe);
    std::string peer = "http ?";
    if (!pe) {
      peer = "http " +
             (remote.address().is_v6() ? "[" + remote.address().to_string() + "]"
                                       : remote.address().to_string()) +
             ":" + std::to_string(remote.port());
    }
    // The connection is accepted and then closed, so that the peer learns at once instead of
    // waiting in the backlog.
    if (httpOpen >= options.maxHttpConnections) {
      Count([](CameraServerStats& st) { ++st.connectionsRefused; });
      errors.Report("too many connections",
                    peer + ": connection refused: " + std::to_string(options.maxHttpConnections) +
                        " are open already",
                    SteadySeconds());
      beast::error_code ignored;
      socket.close(ignored);
    } else {
      auto session = std::make_shared<HttpSession>(*this, std::move(socket), std::move(peer));
      // Registered before the first read, so that Stop can find it.
      Register(session);
      session->Read();
    }
    Accept();
  });
}

void State::RetryHeld() {
  std::vector<std::shared_ptr<Socket>> sockets;
  // Resume may put a socket back into `waiting`; swapping first keeps that from changing the list
  // being walked, and gives each socket one try per round, in order.
  sockets.swap(waiting);
  for (const auto& socket : sockets) socket->Resume();
}

// ---- the server -------------------------------------------------------------------

CameraServer::CameraServer(CameraServerOptions options)
    : state_(std::make_unique<State>(std::move(options))) {
  State& s = *state_;
  // With a cap of 0 no connection or line could ever be taken.
  if (s.options.maxLineBytes < 1 || s.options.maxSockets < 1 || s.options.maxHttpConnections < 1) {
    throw Error("the line limit and the numbers of connections must be at least 1");
  }
  s.pageRoot = Folder(s.options.pageDir, "page", "index.html");
  s.trackerRoot = Folder(s.options.trackerDir, "tracker", "holistic.js");
  if (!s.options.faceModel.empty()) {
    s.tasksRoot = Folder(s.options.tasksDir, "face landmarker", "vision_bundle.js");
    // Made absolute so that a later change of working directory does not matter. Whether the file
    // exists is checked at each request, not here.
    s.faceModel = fs::absolute(s.options.faceModel);
  }
  const NetAddress address = ParseNetAddress(s.options.address);
  s.loopback = address.IsLoopback();
  const int fd = socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw Error(std::string("cannot open a socket: ") + std::strerror(errno));
  const int on = 1;
  // Allows binding again while connections of an earlier run are still in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, address.get(), address.length) != 0 || listen(fd, 64) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    close(fd);
    throw Error("cannot serve the camera page on " + address.Text() + ": " + std::strerror(error));
  }
  // With port 0 the system picks the port, so the address is read back from the socket; pageUrl
  // and HostAllowed need the real number.
  const NetAddress bound = LocalAddress(fd);
  s.addressText = bound.Text();
  s.port = bound.port();
  beast::error_code ec;
  s.acceptor.assign(address.family() == AF_INET6 ? tcp::v6() : tcp::v4(), fd, ec);
  if (ec) {
    // The acceptor owns the descriptor only if assign succeeded; until then it must be closed
    // here.
    close(fd);
    throw Error("cannot serve the camera page: " + ec.message());
  }
  s.acceptRetry = std::make_unique<asio::steady_timer>(s.ioc);
}

CameraServer::~CameraServer() { Stop(); }

const std::string& CameraServer::address() const { return state_->addressText; }

std::string CameraServer::pageUrl() const { return "http://" + state_->addressText + "/"; }

bool CameraServer::loopback() const { return state_->loopback; }

void CameraServer::Start() {
  State& s = *state_;
  // Does nothing while the thread runs, nor after a Stop: the context stays stopped, so a server
  // runs once.
  if (s.thread.joinable() || s.ioc.stopped()) return;
  // Safe to call from this thread only because the serving thread does not exist yet.
  s.Accept();
  // The stop signals are the loop's to take, never this thread's.
  sigset_t stops, previous;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  // A new thread inherits its creator's signal mask, so the signals are blocked before it is made
  // and the mask is restored after.
  pthread_sigmask(SIG_BLOCK, &stops, &previous);
  s.thread = std::thread([&s] {
    for (;;) {
      try {
        // run() can be entered again after a handler threw; it returns normally only when Stop
        // stops the context or no work is left.
        s.ioc.run();
        break;
      } catch (const std::exception& e) {
        // A handler's failure ends that connection, never the server.
        s.errors.Report("failure", std::string("camera: ") + e.what(), SteadySeconds());
      }
    }
  });
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  // Bursts of log lines end on time even when nothing arrives.
  struct Ticker {
    static void Arm(State& s, std::shared_ptr<asio::steady_timer> timer) {
      timer->expires_after(std::chrono::milliseconds(250));
      // The handler holds the timer's shared_ptr and passes it on to the next round, so the timer
      // lives as long as the chain does.
      timer->async_wait([&s, timer](beast::error_code ec) {
        if (ec) return;
        s.intake.Expire(SteadySeconds());
        Arm(s, timer);
      });
    }
  };
  asio::post(s.ioc, [&s] { Ticker::Arm(s, std::make_shared<asio::steady_timer>(s.ioc)); });
}

void CameraServer::Stop() {
  State& s = *state_;
  if (!s.thread.joinable()) return;
  // The acceptor and the connection list are the serving thread's, so closing runs there.
  // ioc.stop() then makes run() return without waiting for the handlers of the closed sockets.
  asio::post(s.ioc, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
    for (const auto& w : s.connections) {
      if (auto c = w.lock()) c->Close();
    }
    s.ioc.stop();
  });
  s.thread.join();
  // The thread is gone: what the sockets held back is the loop's to take
  // now, in the order they came to wait.
  for (const auto& socket : s.waiting) socket->Keep();
  // Releases the sockets while State is whole, as their destructors count down in it.
  s.waiting.clear();
  s.intake.Stopped();
}

void CameraServer::Take(std::vector<SessionEntry>& entries, std::vector<LogLine>& log) {
  State& s = *state_;
  // The waiting sockets belong to the serving thread, so the retry is posted instead of run here.
  // After a Stop the post never runs; Keep has already dealt with the held lines.
  if (s.intake.Take(entries, log)) asio::post(s.ioc, [&s] { s.RetryHeld(); });
}

bool CameraServer::Pending() const { return state_->intake.Pending(); }

CameraServerStats CameraServer::stats() const {
  // The intake's figures are copied before the lock is taken, so the two halves may be from
  // slightly different moments while the server runs.
  const LiveIntakeStats in = state_->intake.stats();
  std::lock_guard lock(state_->mutex);
  CameraServerStats st = state_->stats;
  st.lines = in.lines[0];
  st.refused = in.refused;
  st.stale = in.stale;
  st.dropped = in.dropped;
  return st;
}

namespace {

// The folder the variable names, else the one the build found.
std::string FolderOf(const char* variable, const char* built) {
  // A variable that is set but empty counts as unset.
  if (const char* dir = std::getenv(variable); dir && *dir) return dir;
  return built;
}

}  // namespace

std::string CameraPageDir() { return FolderOf("VELTO_CAMERA_PAGE", VELTO_CAMERA_PAGE_DIR); }

std::string CameraTrackerDir() {
  return FolderOf("VELTO_CAMERA_TRACKER", VELTO_CAMERA_TRACKER_DIR);
}

std::string CameraTasksDir() {
  return FolderOf("VELTO_CAMERA_TASKS_VISION", VELTO_CAMERA_TASKS_DIR);
}

}  // namespace velto::cli
