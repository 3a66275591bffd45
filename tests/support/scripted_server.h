// A loopback TCP server that records each request's raw bytes and answers as a test tells
// it to: a canned response, silence, a slow trickle, or a closed connection. Raw bytes let
// tests see header order and exact framing, which a full server library would hide.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zefra::testing {

struct RecordedRequest {
  std::string raw;           // request line, headers and body exactly as received
  std::string request_line;  // "GET /path HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
  std::string body;
};

struct Reply {
  enum class Kind { respond, close, hang, trickle };
  Kind kind = Kind::respond;
  std::string raw;  // bytes to send (for respond and trickle)
};

// "HTTP/1.1 <status> X" with a content-length and the body.
Reply respond(int status, const std::string& body);
Reply close_without_answer();
Reply hang();  // never answers; ends when the client gives up
// Sends `raw` immediately, then one byte of filler every 50 ms, forever.
Reply trickle(const std::string& raw);

class ScriptedServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Listens on `address`, an IPv4 or IPv6 loopback literal, on an ephemeral port.
  explicit ScriptedServer(Handler handler, std::string address = "127.0.0.1");
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  bool listening() const { return listen_fd_ >= 0; }
  int port() const { return port_; }
  std::string url() const;  // "http://127.0.0.1:<port>" or "http://[::1]:<port>"

  std::vector<RecordedRequest> requests() const;

 private:
  void serve();
  void handle(int fd);

  Handler handler_;
  std::string address_;
  bool ipv6_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::thread thread_;
};

// A port on which a socket is bound but not listening: connecting is refused, and no other
// process can take the port while the holder lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  std::string url() const;

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace zefra::testing
