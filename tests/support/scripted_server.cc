/*
 * Runs a small HTTP server on one background thread, so that tests can script how a peer answers
 * or misbehaves. The constructor binds, listens and starts the thread. From then on each accepted
 * connection carries one request, which is parsed, passed to the handler, recorded and then played
 * out as the returned Reply says. Connections are served one after another, so a reply that hangs
 * or trickles holds up the next client until its own client leaves or the server is destroyed. The
 * destructor and the waiting loops meet through stopping_, and the mutex guards the recorded
 * requests.
 */
#include "support/scripted_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace zefra::testing {
namespace {

std::string lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a client that has gone into an error return; a SIGPIPE would
    // by default end the whole test process. send may take only part of the data, hence the loop.
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Reads one request: headers up to the blank line, then content-length bytes of body.
bool read_request(int fd, RecordedRequest& out) {
  std::string data;
  char chunk[4096];
  std::size_t header_end = std::string::npos;
  std::size_t body_length = 0;
  for (;;) {
    // The 4 is the blank line's "\r\n\r\n". With header_end at 40 and a content-length of 5, the
    // request is complete at 49 bytes, however many reads that takes.
    if (header_end != std::string::npos && data.size() >= header_end + 4 + body_length) break;
    pollfd p{fd, POLLIN, 0};
    // The two seconds bound each wait for more bytes, not the whole request.
    if (::poll(&p, 1, 2000) <= 0) return false;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    data.append(chunk, static_cast<std::size_t>(n));
    if (header_end == std::string::npos) {
      header_end = data.find("\r\n\r\n");
      if (header_end == std::string::npos) continue;
      // These views point into data, which the next append may reallocate, so whatever is kept is
      // copied into strings within this pass.
      std::string_view head(data.data(), header_end);
      const auto first_end = head.find("\r\n");
      out.request_line = std::string(head.substr(0, first_end));
      std::string_view rest =
          first_end == std::string_view::npos ? std::string_view() : head.substr(first_end + 2);
      while (!rest.empty()) {
        const auto line_end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, line_end);
        const auto colon = line.find(':');
        std::string name(line.substr(0, colon));
        std::string value(colon == std::string_view::npos ? "" : line.substr(colon + 1));
        if (!value.empty() && value.front() == ' ') value.erase(0, 1);
        if (lower(name) == "content-length") body_length = std::strtoul(value.c_str(), nullptr, 10);
        out.headers.emplace_back(std::move(name), std::move(value));
        rest = line_end == std::string_view::npos ? std::string_view() : rest.substr(line_end + 2);
      }
    }
  }
  out.raw = data;
  out.body = data.substr(header_end + 4);
  return true;
}

}  // namespace

Reply respond(int status, const std::string& body) {
  return {Reply::Kind::respond, "HTTP/1.1 " + std::to_string(status) +
                                    " X\r\nContent-Length: " + std::to_string(body.size()) +
                                    "\r\nConnection: close\r\n\r\n" + body};
}

Reply close_without_answer() { return {Reply::Kind::close, ""}; }
Reply hang() { return {Reply::Kind::hang, ""}; }
Reply trickle(const std::string& raw) { return {Reply::Kind::trickle, raw}; }

ScriptedServer::ScriptedServer(Handler handler, std::string address)
    : handler_(std::move(handler)),
      address_(std::move(address)),
      ipv6_(address_.find(':') != std::string::npos) {
  const int fd = ::socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  int bound = -1;
  if (ipv6_) {
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    if (inet_pton(AF_INET6, address_.c_str(), &addr.sin6_addr) == 1) {
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    // The bind left the port at 0, so the kernel chose a free one, and getsockname is how url()
    // comes to know it.
    port_ = ntohs(addr.sin6_port);
  } else {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    if (inet_pton(AF_INET, address_.c_str(), &addr.sin_addr) == 1) {
      bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  if (bound != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return;
  }
  listen_fd_ = fd;
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  // The flag comes first so that the loops end, and the descriptor is closed only after the join,
  // since the thread polls and accepts on it until then.
  stopping_ = true;
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

std::string ScriptedServer::url() const {
  return "http://" + (ipv6_ ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::vector<RecordedRequest> ScriptedServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

void ScriptedServer::serve() {
  while (!stopping_) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    handle(fd);
    ::close(fd);
  }
}

void ScriptedServer::handle(int fd) {
  RecordedRequest request;
  if (!read_request(fd, request)) return;
  const Reply reply = handler_(request);
  {
    // The request is stored before any reply byte is sent, so a client that has its answer will
    // find its request in requests(). The handler has already run outside the lock.
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(std::move(request));
  }
  switch (reply.kind) {
    case Reply::Kind::respond:
      send_all(fd, reply.raw);
      ::shutdown(fd, SHUT_WR);
      // Let the client read everything before the socket goes away.
      for (char c; !stopping_;) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, &c, 1, 0) <= 0) break;
      }
      return;
    case Reply::Kind::close:
      return;
    case Reply::Kind::hang:
    case Reply::Kind::trickle:
      if (reply.kind == Reply::Kind::trickle && !send_all(fd, reply.raw)) return;
      while (!stopping_) {
        pollfd p{fd, POLLIN, 0};
        char c;
        // A readable socket here means the client closed it: stop waiting.
        if (::poll(&p, 1, 50) > 0 && ::recv(fd, &c, 1, 0) <= 0) return;
        // A silent client gets one more byte about every 50 ms, so a timeout that restarts on each
        // byte received does not expire.
        if (reply.kind == Reply::Kind::trickle && !send_all(fd, "x")) return;
      }
      return;
  }
}

// Binds a loopback port but never listens on it, so connections are refused, while the open
// descriptor keeps other sockets from being given the port.
RefusingPort::RefusingPort() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RefusingPort::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace zefra::testing
