// Network addresses of the live commands: "HOST:PORT" (a name, an IPv4
// address or a bracketed IPv6 one, "[::1]:4350"), or ":PORT" and "PORT" for
// the loopback address 127.0.0.1. Port 0 asks the system for a free one
// where the address is listened on.
#pragma once

#include <sys/socket.h>

#include <string>

namespace velto::cli {

struct NetAddress {
  sockaddr_storage storage{};
  socklen_t length = 0;

  const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
  int family() const { return storage.ss_family; }
  int port() const;
  // 127.0.0.0/8 or ::1 (also as a v4-mapped address).
  bool IsLoopback() const;
  // "127.0.0.1:4350", "[::1]:4350".
  std::string Text() const;
};

// Throws velto::Error naming the text and what is wrong with it.
NetAddress ParseNetAddress(const std::string& text);

// The address a socket is bound to (its port once the system chose one), or
// the peer of a connected one.
NetAddress LocalAddress(int fd);
NetAddress PeerAddress(int fd);

}  // namespace velto::cli
