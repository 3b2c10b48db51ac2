// The camera page's server in this process: the files it serves and those it
// refuses, WebSocket lines into the live queue with its policy, and what bad
// or hostile input does (refused, counted, the server going on).
#include "camera_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net_address.h"
#include "support/output_folder.h"

namespace velto::cli {
namespace {

namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

void Write(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A page folder, a tracker folder and a face landmarker folder, a face
// model, a file beside them that must stay out of reach, and links from the
// folders to it.
struct Folders {
  Folders() {
    fs::create_directories(root / "page");
    fs::create_directories(root / "tracker" / "sub");
    fs::create_directories(root / "tasks" / "wasm");
    Write(root / "page" / "index.html", "<p>the page</p>");
    Write(root / "page" / "camera.js", "// the page's program");
    Write(root / "tracker" / "holistic.js", "// the tracker");
    Write(root / "tracker" / "model.wasm", "wasm");
    Write(root / "tasks" / "vision_bundle.js", "// the face landmarker");
    Write(root / "tasks" / "wasm" / "vision.wasm", "its wasm");
    Write(root / "model.task", "the face model");
    Write(root / "secret.txt", "not to be served");
    fs::create_symlink(root / "secret.txt", root / "page" / "out.txt");
    fs::create_symlink(root / "secret.txt", root / "tasks" / "out.txt");
  }
  velto_test::TempFolder folder;
  fs::path root = folder.path();
};

CameraServerOptions Options(const Folders& f) {
  CameraServerOptions o;
  o.pageDir = (f.root / "page").string();
  o.trackerDir = (f.root / "tracker").string();
  o.tasksDir = (f.root / "tasks").string();
  return o;
}

int Connect(const std::string& address) {
  const NetAddress to = ParseNetAddress(address);
  const int fd = socket(to.family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  const timeval timeout{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (connect(fd, to.get(), to.length) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `bytes` on a connection of its own, half-closes it when asked, and
// returns everything that came back until the server closed.
std::string Exchange(const std::string& address, const std::string& bytes, bool halfClose = false) {
  const int fd = Connect(address);
  if (fd < 0) return "connect failed";
  (void)!send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (halfClose) shutdown(fd, SHUT_WR);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(fd);
  return got;
}

std::string Get(const std::string& address, const std::string& target,
                const std::string& method = "GET", const std::string& host = "") {
  return Exchange(address, method + " " + target + " HTTP/1.1\r\nHost: " +
                               (host.empty() ? address : host) + "\r\nConnection: close\r\n\r\n");
}

int Status(const std::string& response) {
  return response.rfind("HTTP/1.1 ", 0) == 0 ? std::stoi(response.substr(9, 3)) : -1;
}

std::string Body(const std::string& response) {
  const size_t at = response.find("\r\n\r\n");
  return at == std::string::npos ? "" : response.substr(at + 4);
}

class Server : public ::testing::Test {
 protected:
  void Serve(std::function<void(CameraServerOptions&)> change = {}) {
    CameraServerOptions o = Options(folders_);
    if (change) change(o);
    server_ = std::make_unique<CameraServer>(o);
    server_->Start();
  }
  const std::string& address() const { return server_->address(); }
  int port() const { return ParseNetAddress(address()).port(); }

  // Takes until `count` entries have come (or ten seconds have passed).
  std::vector<SessionEntry> TakeUntil(size_t count) {
    std::vector<SessionEntry> entries;
    std::vector<LogLine> log;
    for (int i = 0; i < 1000 && entries.size() < count; ++i) {
      server_->Take(entries, log);
      if (entries.size() < count) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    for (const LogLine& l : log) log_ += l.text + "\n";
    return entries;
  }
  // Waits until `done` holds of the stats.
  bool StatsReach(const std::function<bool(const CameraServerStats&)>& done) {
    for (int i = 0; i < 1000; ++i) {
      if (done(server_->stats())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // A WebSocket to the server, the handshake done.
  struct Socket {
    Socket(int port, const std::string& origin = "") : ws(ioc) {
      ws.next_layer().connect(
          tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)));
      ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& r) {
        if (!origin.empty()) r.set(beast::http::field::origin, origin);
      }));
      ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    }
    void Text(const std::string& text) {
      ws.text(true);
      ws.write(asio::buffer(text));
    }
    asio::io_context ioc;
    websocket::stream<tcp::socket> ws;
  };

  Folders folders_;
  std::unique_ptr<CameraServer> server_;
  std::string log_;
};

struct Served {
  std::string target;
  int status;
  std::string body;
};

void ExpectServed(const std::string& address, const std::vector<Served>& cases) {
  for (const Served& c : cases) {
    const std::string response = Get(address, c.target);
    EXPECT_EQ(Status(response), c.status) << c.target << "\n" << response;
    if (c.status == 200) {
      EXPECT_EQ(Body(response), c.body) << c.target;
    }
    EXPECT_EQ(response.find("not to be served"), std::string::npos) << c.target;
  }
}

std::string Line(const std::string& command, const std::string& arg = "{}") {
  return "{\"command\": \"" + command + "\", \"arg\": \"" + arg + "\"}";
}

TEST_F(Server, ServesThePageAndTheTrackerAndNothingOutsideThem) {
  Serve();
  const std::vector<Served> cases = {
      {"/", 200, "<p>the page</p>"},
      {"/index.html?mirror=0", 200, "<p>the page</p>"},
      {"/camera.js", 200, "// the page's program"},
      {"/holistic/holistic.js", 200, "// the tracker"},
      {"/holistic/model.wasm", 200, "wasm"},
      {"/missing.js", 404, ""},
      {"/holistic/", 404, ""},
      {"/holistic/sub", 404, ""},
      {"/../secret.txt", 404, ""},
      {"/holistic/../../secret.txt", 404, ""},
      {"/%2e%2e/secret.txt", 404, ""},
      {"/holistic/..%2f..%2fsecret.txt", 404, ""},
      {"/%252e%252e/secret.txt", 404, ""},
      {"/out.txt", 404, ""},  // a link out of the folder
      {"//secret.txt", 404, ""},
      {"/.\\..\\secret.txt", 404, ""},
      {"/%00index.html", 404, ""},
      {"/%zz", 404, ""},
      {"http://127.0.0.1/index.html", 404, ""},
      // Without a face model, neither it nor the landmarker that runs it.
      {"/config.json", 200, "{\"faceModel\": false}\n"},
      {"/face-model.task", 404, ""},
      {"/tasks-vision/vision_bundle.js", 404, ""},
  };
  ExpectServed(address(), cases);
  EXPECT_NE(Get(address(), "/holistic/model.wasm").find("Content-Type: application/wasm"),
            std::string::npos)
      << "streamed compilation needs the type";
  const std::string head = Get(address(), "/", "HEAD");
  EXPECT_EQ(Status(head), 200);
  EXPECT_EQ(Body(head), "");
  EXPECT_EQ(Status(Get(address(), "/index.html", "PUT")), 405) << "read-only";
  EXPECT_EQ(Status(Get(address(), "/index.html", "DELETE")), 405);
  const CameraServerStats s = server_->stats();
  EXPECT_EQ(s.notFound, 16u);
  EXPECT_EQ(s.forbidden, 0u);
}

// With a face model, the model at its one address and the landmarker's
// folder under the same checks as the tracker's.
TEST_F(Server, WithAFaceModelItServesTheModelAndTheLandmarkersFolder) {
  Serve([this](CameraServerOptions& o) { o.faceModel = (folders_.root / "model.task").string(); });
  const std::vector<Served> cases = {
      {"/config.json", 200, "{\"faceModel\": true}\n"},
      {"/face-model.task", 200, "the face model"},
      {"/face-model.task?v=1", 200, "the face model"},
      {"/face-model.task/", 404, ""},
      {"/holistic/face-model.task", 404, ""},
      {"/model.task", 404, ""},
      {"/tasks-vision/vision_bundle.js", 200, "// the face landmarker"},
      {"/tasks-vision/wasm/vision.wasm", 200, "its wasm"},
      {"/tasks-vision/", 404, ""},
      {"/tasks-vision/wasm", 404, ""},
      {"/tasks-vision/../holistic/holistic.js", 404, ""},
      {"/tasks-vision/%2e%2e/secret.txt", 404, ""},
      {"/tasks-vision/wasm/..%2f..%2f..%2fsecret.txt", 404, ""},
      {"/tasks-vision/out.txt", 404, ""},  // a link out of the folder
      {"/holistic/holistic.js", 200, "// the tracker"},
  };
  ExpectServed(address(), cases);
  EXPECT_NE(Get(address(), "/tasks-vision/wasm/vision.wasm").find("application/wasm"),
            std::string::npos);
  const std::string head = Get(address(), "/face-model.task", "HEAD");
  EXPECT_EQ(Status(head), 200);
  EXPECT_NE(head.find("Content-Length: 14"), std::string::npos) << head;
  EXPECT_EQ(Body(head), "");
  EXPECT_EQ(Status(Get(address(), "/face-model.task", "PUT")), 405);
}

// A web page of another site may open a WebSocket to 127.0.0.1, and a name
// rebound to 127.0.0.1 may reach the port: neither gets anything.
TEST_F(Server, OtherSitesAndOtherHostNamesAreRefused) {
  Serve();
  const std::string own = "127.0.0.1:" + std::to_string(port());
  EXPECT_EQ(Status(Get(address(), "/", "GET", "velto.example.com:" + std::to_string(port()))), 403);
  EXPECT_EQ(Status(Get(address(), "/", "GET", "127.0.0.1:1")), 403) << "another port";
  EXPECT_EQ(Status(Get(address(), "/", "GET", "localhost:" + std::to_string(port()))), 200);
  EXPECT_THROW(Socket(port(), "http://velto.example.com"), beast::system_error);
  EXPECT_THROW(Socket(port(), "http://localhost:" + std::to_string(port())), beast::system_error)
      << "the Origin must be the host the socket names";
  Socket ok(port(), "http://" + own);
  ok.Text(Line("ResetCameraPosition"));
  ASSERT_EQ(TakeUntil(1).size(), 1u);
  EXPECT_EQ(server_->stats().forbidden, 4u);
}

// Text messages are session lines, several to a message if need be; a
// binary message, a bad line and a message over the cap are refused and
// counted; the cap closes the socket, and the server takes the next one.
TEST_F(Server, TextLinesArriveAndEverythingElseIsRefused) {
  Serve([](CameraServerOptions& o) { o.maxLineBytes = 1000; });
  {
    Socket s(port());
    s.Text(Line("ReceiveFaceLandmark") + "\n" + Line("ResetCameraPosition", "a"));
    s.ws.binary(true);
    s.ws.write(asio::buffer(std::string("\x01\x02\x03", 3)));
    s.Text("not json");
    s.Text("{\"touch\": [{\"id\": 0, \"phase\": \"pressed\"}]}");
    s.Text(Line("ResetCameraPosition", "b"));
    const std::vector<SessionEntry> got = TakeUntil(3);
    ASSERT_EQ(got.size(), 3u) << log_;
    EXPECT_EQ(got[0].command, "ReceiveFaceLandmark");
    EXPECT_EQ(got[1].arg, "a");
    EXPECT_EQ(got[2].arg, "b");
    EXPECT_TRUE(StatsReach([](const CameraServerStats& st) { return st.refused == 3; }));
    s.Text(Line("ResetCameraPosition", std::string(2000, 'x')));
    beast::flat_buffer b;
    beast::error_code ec;
    s.ws.read(b, ec);
    // Closed with the reason; or, as both ends hurry to close, the close
    // frame's reply finds the connection gone.
    EXPECT_TRUE(ec) << "the socket is closed";
    if (ec == websocket::error::closed) {
      EXPECT_EQ(s.ws.reason().code, websocket::close_code::too_big);
    }
  }
  EXPECT_TRUE(StatsReach([](const CameraServerStats& st) { return st.refused == 4; }));
  Socket again(port());
  again.Text(Line("ResetCameraPosition", "c"));
  const std::vector<SessionEntry> got = TakeUntil(1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].arg, "c");
  TakeUntil(0);
  EXPECT_NE(log_.find("a binary message of 3 bytes refused"), std::string::npos) << log_;
  EXPECT_NE(log_.find("longer than 1000 bytes"), std::string::npos) << log_;
}

// The live queue's policy: landmark messages go stale to make room; other
// commands are never dropped: the socket is not read until there is room.
TEST_F(Server, AFullQueueDropsLandmarksAndHoldsOtherCommandsBack) {
  Serve([](CameraServerOptions& o) { o.queueCapacity = 4; });
  Socket s(port());
  for (int i = 0; i < 10; ++i) s.Text(Line("ReceivePoseLandmark", std::to_string(i)));
  ASSERT_TRUE(StatsReach([](const CameraServerStats& st) { return st.lines == 10; }));
  EXPECT_EQ(server_->stats().stale, 6u);
  for (int i = 0; i < 8; ++i) s.Text(Line("ResetCameraPosition", std::to_string(i)));
  // Four landmark messages make room for four commands; the fifth waits,
  // and the socket is read no further.
  ASSERT_TRUE(StatsReach([](const CameraServerStats& st) { return st.lines == 15; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(server_->stats().lines, 15u);
  const std::vector<SessionEntry> got = TakeUntil(8);
  ASSERT_EQ(got.size(), 8u) << log_;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(got[static_cast<size_t>(i)].arg, std::to_string(i));
  EXPECT_EQ(server_->stats().stale, 10u);
}

// Several pages flooding a small queue, stopped while their sockets wait
// for room with most of a message still to take: the lines each had read
// are taken after the stop, a queue's worth a Take, so every line sent is
// counted once (delivered, refused or stale) and every command is delivered
// once, in its page's order.
TEST_F(Server, AStopTakesWhatTheSocketsHeldAndEveryLineAddsUp) {
  constexpr size_t kQueue = 8;
  Serve([](CameraServerOptions& o) { o.queueCapacity = kQueue; });
  constexpr int kSockets = 4, kMessages = 40, kLast = 100;
  std::vector<std::unique_ptr<Socket>> sockets;
  for (int c = 0; c < kSockets; ++c) sockets.push_back(std::make_unique<Socket>(port()));
  const auto command = [](int c, int i) {
    return "s" + std::to_string(c) + "-" + std::to_string(i);
  };
  // Per message: a landmark message, two commands, a bad line, a blank line
  // and a comment; then one message of kLast commands.
  constexpr uint64_t kTaken = kSockets * (kMessages * 4 + kLast);
  std::vector<std::thread> senders;
  for (int c = 0; c < kSockets; ++c) {
    senders.emplace_back([&, c] {
      int next = 0;
      for (int m = 0; m < kMessages; ++m) {
        std::string text = Line("ReceivePoseLandmark", std::to_string(m)) + "\n";
        for (int k = 0; k < 2; ++k) text += Line("SetOrientation", command(c, next++)) + "\n";
        text += "not json\n\n# a comment";
        sockets[static_cast<size_t>(c)]->Text(text);
      }
      std::string last;
      for (int k = 0; k < kLast; ++k) last += Line("SetOrientation", command(c, next++)) + "\n";
      sockets[static_cast<size_t>(c)]->Text(last);
    });
  }
  // Taken as a loop does until each socket's last message has begun to
  // arrive: it was read whole, and most of it waits.
  std::vector<SessionEntry> got;
  std::vector<LogLine> log;
  const auto lastBegun = [&] {
    for (int c = 0; c < kSockets; ++c) {
      const std::string first = command(c, kMessages * 2);
      if (std::none_of(got.begin(), got.end(),
                       [&](const SessionEntry& e) { return e.arg == first; }))
        return false;
    }
    return true;
  };
  for (int i = 0; i < 3000 && !lastBegun(); ++i) {
    server_->Take(got, log);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  for (std::thread& t : senders) t.join();
  ASSERT_TRUE(lastBegun()) << got.size();
  EXPECT_FALSE(server_->Pending()) << "not stopped";
  EXPECT_LT(server_->stats().lines, kTaken) << "lines wait in the sockets";

  server_->Stop();
  EXPECT_TRUE(server_->Pending());
  do {
    const size_t before = got.size();
    server_->Take(got, log);
    EXPECT_LE(got.size() - before, kQueue);
  } while (server_->Pending());

  const CameraServerStats s = server_->stats();
  EXPECT_EQ(s.lines, kTaken) << "every line sent, blank ones and comments aside";
  EXPECT_EQ(s.refused, uint64_t{kSockets * kMessages});
  EXPECT_EQ(s.dropped, 0u);
  EXPECT_EQ(got.size() + s.refused + s.stale, s.lines);
  int next[kSockets] = {};
  size_t landmarks = 0;
  for (const SessionEntry& e : got) {
    if (e.command == "ReceivePoseLandmark") {
      ++landmarks;
      continue;
    }
    ASSERT_EQ(e.arg.size() > 1 ? e.arg[0] : ' ', 's') << e.arg;
    const int c = e.arg[1] - '0';
    ASSERT_EQ(e.arg, command(c, next[c])) << "each command once, in order";
    ++next[c];
  }
  for (int c = 0; c < kSockets; ++c) EXPECT_EQ(next[c], kMessages * 2 + kLast) << c;
  EXPECT_EQ(landmarks + s.stale, uint64_t{kSockets * kMessages});
}

// A hundred connections at once, half-closed and garbled requests: the
// caps close what is over them at once, the rest ends in time, all counted,
// and the server still serves.
TEST_F(Server, FloodsOfConnectionsAndBrokenRequestsLeaveItServing) {
  Serve([](CameraServerOptions& o) {
    o.maxHttpConnections = 4;
    o.maxSockets = 2;
    o.requestSeconds = 2;
  });
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(Connect(address()));
  ASSERT_TRUE(StatsReach([](const CameraServerStats& st) { return st.connectionsRefused == 96; }))
      << server_->stats().connectionsRefused;
  // The four held ones say nothing and are let go once their time is up;
  // the others were closed at once.
  char byte;
  for (int fd : idle) EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
  for (int fd : idle) close(fd);

  EXPECT_EQ(Status(Exchange(address(), "\x16\x03\x01\x02\x00garbage\r\n\r\n")), 400);
  EXPECT_EQ(Status(Exchange(address(), "GET / HTTP/1.1\r\nHost: x", true)), 400)
      << "a request cut short by a half-close is answered and let go";
  EXPECT_EQ(Status(Get(address(), "/", "GET", std::string(9000, 'h'))), 400) << "header cap";
  {
    Socket a(port()), b(port());
    EXPECT_THROW(Socket third(port()), beast::system_error) << "two sockets at most";
    a.ws.next_layer().shutdown(tcp::socket::shutdown_send);  // half-closed
    b.Text(Line("ResetCameraPosition"));
    EXPECT_EQ(TakeUntil(1).size(), 1u);
  }
  EXPECT_EQ(Status(Get(address(), "/")), 200);
  const CameraServerStats s = server_->stats();
  EXPECT_EQ(s.socketsRefused, 1u);
  EXPECT_GE(s.badRequests, 2u);
}

TEST(CameraServerSetUp, MissingFoldersAndTakenPortsAreErrors) {
  Folders f;
  CameraServerOptions o = Options(f);
  o.trackerDir = (f.root / "nowhere").string();
  try {
    CameraServer s(o);
    FAIL() << "served without a tracker";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("scripts/install-deps.sh"), std::string::npos) << e.what();
  }
  // The face landmarker's folder is needed only with a face model.
  o = Options(f);
  o.tasksDir = (f.root / "nowhere").string();
  EXPECT_NO_THROW(CameraServer without(o));
  o.faceModel = (f.root / "model.task").string();
  try {
    CameraServer s(o);
    FAIL() << "served a face model without its landmarker";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find("face landmarker is not at"), std::string::npos)
        << e.what();
  }
  CameraServer first(Options(f));
  o = Options(f);
  o.address = first.address();
  EXPECT_THROW(CameraServer second(o), Error);
  o.address = "127.0.0.1:99999";
  EXPECT_THROW(CameraServer bad(o), Error);
}

}  // namespace
}  // namespace velto::cli
