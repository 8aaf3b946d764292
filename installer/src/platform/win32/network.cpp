#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/platform.hpp"

namespace corvanti::platform {

bool has_ipv6_loopback() {
  // Docker Desktop opens a published port on the Windows side, so the
  // question is this machine's: can a socket be bound to ::1 (port 0, so
  // that no port in use can make it fail)?
  WSADATA data{};
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  bool bound = false;
  const SOCKET s = ::WSASocketW(AF_INET6, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (s != INVALID_SOCKET) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr.s6_addr[15] = 1;  // ::1
    address.sin6_port = 0;
    bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(s);
  }
  ::WSACleanup();
  return bound;
}

}  // namespace corvanti::platform
