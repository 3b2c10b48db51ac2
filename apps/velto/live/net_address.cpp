/*
 * Turns HOST:PORT text or an open socket into a NetAddress, and a NetAddress back into text. Each
 * way in fills the raw storage and its length; the readers then cast that storage by its family,
 * IPv4 or IPv6, and fall back to a neutral answer for others. Ports and IPv4 addresses lie there
 * in network byte order, so they are converted before use.
 */
#include "net_address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/base/error.h"

namespace velto::cli {

int NetAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage)->sin_port);
  if (family() == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_port);
  }
  return 0;
}

bool NetAddress::IsLoopback() const {
  if (family() == AF_INET) {
    const uint32_t a = ntohl(reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr.s_addr);
    return (a >> 24) == 127;
  }
  if (family() == AF_INET6) {
    const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr;
    if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
    return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
  }
  return false;
}

std::string NetAddress::Text() const {
  char host[INET6_ADDRSTRLEN] = "?";
  std::string out;
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage)->sin_addr, host,
              sizeof host);
    out = host;
  } else if (family() == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage)->sin6_addr, host,
              sizeof host);
    out.append(1, '[').append(host).append(1, ']');
  } else {
    return "?";
  }
  out.append(1, ':').append(std::to_string(port()));
  return out;
}

NetAddress ParseNetAddress(const std::string& text) {
  const auto bad = [&text](const std::string& why) {
    return Error("'" + text + "' is no address HOST:PORT: " + why);
  };
  std::string host = "127.0.0.1", port = text;
  // Splits at the last colon, so "[::1]:4350" gives "[::1]" and "4350". A bare "::1" leaves ":" as
  // host, which still holds a colon and is refused. Text without a colon is all port.
  if (const size_t colon = text.rfind(':'); colon != std::string::npos) {
    host = text.substr(0, colon);
    port = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    } else if (host.find(':') != std::string::npos) {
      throw bad("an IPv6 address goes in brackets, e.g. [::1]:4350");
    }
    if (host.empty()) host = "127.0.0.1";
  }
  // The length test runs before stoi, which thus sees five digits at most and cannot overflow.
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stoi(port) > 65535) {
    throw bad("the port must be a number from 0 to 65535");
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_flags = AI_NUMERICSERV;
  hints.ai_socktype = SOCK_DGRAM;  // one entry per address, whatever the protocol
  addrinfo* found = nullptr;
  if (const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found); rc != 0) {
    throw bad(std::string("cannot resolve '") + host + "': " + gai_strerror(rc));
  }
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> owner(found, freeaddrinfo);
  NetAddress a;
  // The first result is copied out, since the list is freed on return.
  std::memcpy(&a.storage, found->ai_addr, found->ai_addrlen);
  a.length = found->ai_addrlen;
  return a;
}

namespace {

template <class Get>
NetAddress AddressOf(int fd, Get get, const char* what) {
  NetAddress a;
  // Goes in as the room available and comes back as the address's real size.
  a.length = sizeof a.storage;
  if (get(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.length) != 0) {
    throw Error(std::string(what) + " failed: " + std::strerror(errno));
  }
  return a;
}

}  // namespace

NetAddress LocalAddress(int fd) { return AddressOf(fd, getsockname, "getsockname"); }
NetAddress PeerAddress(int fd) { return AddressOf(fd, getpeername, "getpeername"); }

}  // namespace velto::cli
