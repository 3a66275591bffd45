// A listening socket that accepts nothing by itself, to show whether anything connected to
// it; and this machine's own addresses that are not loopback, to put one on.
#pragma once

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace zefra::testing {

// The IPv4 and IPv6 addresses of this machine's interfaces that are not loopback, as text.
// IPv6 link-local ones are left out: they cannot be used without a scope.
inline std::vector<std::string> non_loopback_local_addresses() {
  std::vector<std::string> out;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      if ((ntohl(a->sin_addr.s_addr) >> 24) == 127) continue;
      inet_ntop(AF_INET, &a->sin_addr, text, sizeof text);
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_LOOPBACK(&a->sin6_addr) || IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) ||
          IN6_IS_ADDR_V4MAPPED(&a->sin6_addr)) {
        continue;
      }
      inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    out.emplace_back(text);
  }
  freeifaddrs(list);
  return out;
}

class IdleListener {
 public:
  // Listens on `address` (an IPv4 or IPv6 literal) on an ephemeral port.
  explicit IdleListener(const std::string& address) : address_(address) {
    v6_ = address.find(':') != std::string::npos;
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (!to_sockaddr(0, storage, length)) return;
    const int fd = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0 || ::listen(fd, 16) != 0) {
      ::close(fd);
      return;
    }
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    port_ = ntohs(v6_ ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                      : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    fd_ = fd;
  }
  ~IdleListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  IdleListener(const IdleListener&) = delete;
  IdleListener& operator=(const IdleListener&) = delete;

  bool listening() const { return fd_ >= 0; }
  int port() const { return port_; }
  std::string url() const {
    return "http://" + (v6_ ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
  }

  // How many connections reached the listener before a probe of its own, or nothing when the
  // probe does not arrive within `limit` (then the count proves nothing). Connections are
  // queued in the order they were made, so one a client made before has been queued ahead of
  // the probe: no waiting on a guess.
  std::optional<int> connections_before_probe(
      std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (fd_ < 0 || !to_sockaddr(port_, storage, length)) return std::nullopt;
    const int probe = ::socket(v6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (probe < 0) return std::nullopt;
    std::optional<int> result;
    if (::connect(probe, reinterpret_cast<sockaddr*>(&storage), length) == 0) {
      const int probe_port = port_of(probe, false);
      const auto deadline = std::chrono::steady_clock::now() + limit;
      int before = 0;
      for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
        const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (accepted < 0) continue;
        const int peer = port_of(accepted, true);
        ::close(accepted);
        if (peer == probe_port) {
          result = before;
          break;
        }
        ++before;
      }
    }
    ::close(probe);
    return result;
  }

 private:
  bool to_sockaddr(int port, sockaddr_storage& storage, socklen_t& length) const {
    if (v6_) {
      auto* a = reinterpret_cast<sockaddr_in6*>(&storage);
      a->sin6_family = AF_INET6;
      a->sin6_port = htons(static_cast<std::uint16_t>(port));
      length = sizeof *a;
      return inet_pton(AF_INET6, address_.c_str(), &a->sin6_addr) == 1;
    }
    auto* a = reinterpret_cast<sockaddr_in*>(&storage);
    a->sin_family = AF_INET;
    a->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *a;
    return inet_pton(AF_INET, address_.c_str(), &a->sin_addr) == 1;
  }

  // The port of a socket's own end, or of its peer's.
  static int port_of(int fd, bool peer) {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&storage), &length)
                       : ::getsockname(fd, reinterpret_cast<sockaddr*>(&storage), &length);
    if (r != 0) return -1;
    if (storage.ss_family == AF_INET6) {
      return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
    }
    return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
  }

  std::string address_;
  bool v6_ = false;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zefra::testing
