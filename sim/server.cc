/*
 * Puts SetupService behind HTTP and decides what happens to a request before the service sees it.
 * One catch-all handler leads to Impl::handle, which sends /__sim/ paths to the test hooks and
 * takes the rest through the journal, the fault queue and handle_api, where route, token and write
 * header are checked in turn. The httplib worker threads share one Impl, whose mutex covers the
 * service, journal, faults and clock offset. bind() must succeed before run(), which blocks while
 * serving, so stop() comes from another thread.
 */
#include "server.h"

#include <dirent.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <vector>

#include "faults.h"
#include "json.h"
#include "service.h"
#include "state_store.h"

namespace sim {
namespace {

constexpr const char* kJsonType = "application/json";
constexpr const char* kSimPrefix = "/__sim/";
constexpr const char* kProgressPath = "/api/v1/install/progress";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

void send(httplib::Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJsonType);
}

void send_error(httplib::Response& res, int status, const std::string& message) {
  send(res, status, dump(Json{{"error", message}}));
}

// httplib adds these to every request it receives; they are not the client's headers.
bool is_server_added_header(const std::string& name) {
  return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
         name == "LOCAL_PORT";
}

// Builds one journal entry. Header names are folded to lower case and repeated headers joined in
// order, so "X-A: 1" and "x-a: 2" become "x-a": "1, 2". The path carries no query string.
Json record_of(const httplib::Request& req) {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    if (is_server_added_header(name)) continue;
    const std::string key = lower(name);
    if (headers.contains(key)) {
      headers[key] = headers[key].get<std::string>() + ", " + value;
    } else {
      headers[key] = value;
    }
  }
  return Json{{"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}};
}

// The address holds its port in network byte order, so ntohs is needed before comparing it with
// httplib's plain integers. Other families, such as Unix sockets, give -1.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET) {
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  }
  if (address.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return -1;
}

// httplib gives handlers no socket, so find the connection by its two ports and shut it
// down: the client then sees the connection end without any response bytes.
bool shutdown_connection(const httplib::Request& req) {
  // On Linux this directory lists the descriptors the process has open. A false result, here or
  // after a scan without a match, makes handle() use its unfinished-response fallback.
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..", which strtol does not read as numbers, and the descriptor that opendir
    // holds for this very scan.
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    // The listening socket has no peer, so getpeername fails on it and the scan moves on.
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      continue;
    }
    // Connections accepted by this server share the local port; the remote port tells them apart.
    // The socket is shut down but not closed, because httplib still owns the descriptor and a
    // second close could hit a reused number.
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The local API: each path with the methods it takes and what answers them. The 404 and 405
// answers, the Allow header and the dispatch all read this one table.
using Handler = Reply (*)(SetupService&, std::string_view body);

struct MethodRoute {
  std::string_view method;
  Handler handler;
};

struct Route {
  std::string_view path;
  std::vector<MethodRoute> methods;
  const char* content_type = kJsonType;
};

// Built once, at the first call, and const from then on, so handle_api can read it without taking
// the mutex.
const std::vector<Route>& api_routes() {
  static const std::vector<Route> routes = {
      {"/healthz",
       {{"GET",
         [](SetupService&, std::string_view) {
           return Reply{200, "ok"};
         }}},
       "text/plain"},
      {"/api/v1/setup/draft",
       {{"GET", [](SetupService& s, std::string_view) { return s.get_draft(); }},
        {"PUT", [](SetupService& s, std::string_view body) { return s.put_draft(body); }}}},
      {"/api/v1/recovery/clear-staged-config",
       {{"POST",
         [](SetupService& s, std::string_view body) { return s.clear_staged_config(body); }}}},
      {"/api/v1/cloud/config",
       {{"GET", [](SetupService& s, std::string_view) { return s.get_cloud_config(); }},
        {"PUT", [](SetupService& s, std::string_view body) { return s.put_cloud_config(body); }}}},
      {"/api/v1/device/status",
       {{"GET", [](SetupService& s, std::string_view) { return s.device_status(); }}}},
      {"/api/v1/install/start",
       {{"POST", [](SetupService& s, std::string_view body) { return s.install_start(body); }}}},
      {kProgressPath,
       {{"GET", [](SetupService& s, std::string_view) { return s.install_progress(); }}}},
      {"/api/v1/install/checkpoints",
       {{"GET", [](SetupService& s, std::string_view) { return s.install_checkpoints(); }}}},
      {"/api/v1/troubleshooting/diagnostics",
       {{"GET", [](SetupService& s, std::string_view) { return s.diagnostics(); }}}},
  };
  return routes;
}

// POST /__sim/clock: {"advance_ms": N}, N a whole number >= 0.
std::int64_t advance_of(const std::string& body) {
  Json request;
  try {
    request = Json::parse(body);
  } catch (const Json::exception&) {
    throw std::invalid_argument("clock: the body is not JSON");
  }
  // The parser stores 5 as unsigned, -5 as signed and 5.0 as floating point, so only the first
  // passes. contains() has to come before operator[], which would insert a missing key into a
  // non-const object.
  if (!request.is_object() || request.size() != 1 || !request.contains("advance_ms") ||
      !request["advance_ms"].is_number_unsigned()) {
    throw std::invalid_argument("clock: expected {\"advance_ms\": N} with N a whole number >= 0");
  }
  const auto advance = request["advance_ms"].get<std::uint64_t>();
  // 2^50 ms is some 35,000 years: plenty, and far from overflowing the clock arithmetic.
  constexpr std::uint64_t kLimit = std::uint64_t{1} << 50;
  // Compared while still unsigned: casting first could turn a huge value into a negative advance.
  if (advance > kLimit) throw std::invalid_argument("clock: `advance_ms` is too large");
  return static_cast<std::int64_t>(advance);
}

}  // namespace

struct SimServer::Impl {
  // Members are initialised in declaration order, so options and store must stay declared above
  // service, whose constructor takes both. The clock captures `this` and reads the offset without
  // locking: the service runs either during construction or under the mutex its caller already
  // holds, and locking that again would deadlock.
  explicit Impl(SimOptions opts)
      : options(std::move(opts)),
        store(options.state_dir ? std::make_unique<StateStore>(*options.state_dir, std::cerr)
                                : nullptr),
        service(
            options,
            [this] {
              return std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count() +
                     clock_offset_ms;
            },
            store.get()) {}

  SimOptions options;
  std::unique_ptr<StateStore> store;  // with --state-dir
  httplib::Server http;

  std::mutex mutex;  // guards everything below
  std::condition_variable stop_signal;
  bool stopping = false;
  // How far POST /__sim/clock has moved the service's clock ahead of the real one; declared
  // before the service, which reads the clock as it is built.
  std::int64_t clock_offset_ms = 0;
  SetupService service;
  std::vector<Json> journal;
  FaultQueue faults;

  void handle(const httplib::Request& req, httplib::Response& res);
  void handle_control(const httplib::Request& req, httplib::Response& res);
  void handle_api(const httplib::Request& req, httplib::Response& res);
};

void SimServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  // Test hooks leave here, so they are neither journaled nor able to use up a fault meant for the
  // API.
  if (req.path.rfind(kSimPrefix, 0) == 0) {
    handle_control(req, res);
    return;
  }
  std::optional<Fault> fault;
  {
    // Recording and taking the fault share one lock, so concurrent requests take their faults in
    // the order the journal shows.
    std::unique_lock lock(mutex);
    journal.push_back(record_of(req));
    fault = faults.take(req.method, req.path);
    if (fault && fault->delay_ms > 0) {
      // wait_for releases the mutex while it sleeps, so other requests and the test hooks go on
      // meanwhile. Once stop() sets `stopping` the delay ends early and the request carries on
      // below.
      stop_signal.wait_for(lock, std::chrono::milliseconds(fault->delay_ms),
                           [&] { return stopping; });
    }
  }
  // Closing takes precedence over an injected status or body. The service is not called, so a
  // dropped PUT leaves the draft as it was.
  if (fault && fault->close) {
    if (!shutdown_connection(req)) {
      // Fallback: promise a body and never send it, so the response stays incomplete.
      res.set_content_provider(1, kJsonType,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
    return;
  }
  // The missing half gets a default: a lone status 503 is sent with an empty body, a lone body
  // with status 200. A fault that only delays falls through to the real answer.
  if (fault && (fault->status || fault->body)) {
    send(res, fault->status.value_or(200), fault->body.value_or(""));
    return;
  }
  handle_api(req, res);
}

void SimServer::Impl::handle_api(const httplib::Request& req, httplib::Response& res) {
  const auto& routes = api_routes();
  const auto route = std::find_if(routes.begin(), routes.end(),
                                  [&](const Route& r) { return r.path == req.path; });
  if (route == routes.end()) {
    send_error(res, 404, "not found");
    return;
  }
  const std::string method = req.method == "HEAD" ? "GET" : req.method;
  const auto handler = std::find_if(route->methods.begin(), route->methods.end(),
                                    [&](const MethodRoute& m) { return m.method == method; });
  if (handler == route->methods.end()) {
    std::string allow;
    for (const auto& m : route->methods) {
      allow += (allow.empty() ? "" : ", ") + std::string(m.method);
    }
    res.set_header("Allow", allow);
    send_error(res, 405, "method not allowed");
    return;
  }
  // The 404 and 405 answers come earlier and need no token. Install progress is the one read that
  // is checked like a write.
  const bool writes = method == "PUT" || method == "POST";
  if (options.require_token && (writes || req.path == kProgressPath)) {
    if (!req.has_header("x-zefra-setup-token")) {
      send_error(res, 401, "setup token required");
      return;
    }
    if (req.get_header_value("x-zefra-setup-token") != *options.require_token) {
      send_error(res, 403, "invalid setup token");
      return;
    }
  }
  // Applies whether or not a token is required. An absent header reads as an empty string and
  // fails here just like a wrong value.
  if (writes && req.get_header_value("x-zefra-local-write") != "setup-cli") {
    send_error(res, 403, "missing x-zefra-local-write header");
    return;
  }

  Reply reply;
  {
    // The service does no locking itself, so its whole call, saving included, runs under the
    // mutex. The reply is copied into the response after unlocking.
    std::lock_guard lock(mutex);
    reply = handler->handler(service, req.body);
  }
  res.status = reply.status;
  res.set_content(reply.body, route->content_type);
}

void SimServer::Impl::handle_control(const httplib::Request& req, httplib::Response& res) {
  // Method and path are matched as one string, so a known hook called with the wrong method gets
  // 404, not the 405 of the API.
  const std::string what = req.method + " " + req.path;
  std::lock_guard lock(mutex);
  if (what == "GET /__sim/requests") {
    Json list = Json::array();
    for (const auto& record : journal) list.push_back(record);
    send(res, 200, dump(list));
  } else if (what == "DELETE /__sim/requests") {
    journal.clear();
    send(res, 200, R"({"ok":true})");
  } else if (what == "POST /__sim/fault") {
    try {
      faults.add(fault_from_json(Json::parse(req.body)));
      send(res, 200, R"({"ok":true})");
    } catch (const std::exception& e) {
      send_error(res, 400, e.what());
    }
  } else if (what == "GET /__sim/state") {
    const Reply reply = service.sim_state();
    send(res, reply.status, reply.body);
  } else if (what == "POST /__sim/state") {
    const Reply reply = service.set_sim_state(req.body);
    send(res, reply.status, reply.body);
  } else if (what == "POST /__sim/clock") {
    try {
      // Advances add up: 1000 and then 500 reports offset_ms 1500. If advance_of throws, the
      // offset keeps its value.
      clock_offset_ms += advance_of(req.body);
      send(res, 200, dump(Json{{"ok", true}, {"offset_ms", clock_offset_ms}}));
    } catch (const std::exception& e) {
      send_error(res, 400, e.what());
    }
  } else if (what == "POST /__sim/claimed") {
    const Reply reply = service.mark_claimed(req.body);
    send(res, reply.status, reply.body);
  } else if (what == "POST /__sim/reset") {
    service.reset();
    journal.clear();
    faults.clear();
    send(res, 200, R"({"ok":true})");
  } else {
    send_error(res, 404, "not found");
  }
}

SimServer::SimServer(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {
  Impl& impl = *impl_;
  auto handler = [&impl](const httplib::Request& req, httplib::Response& res) {
    impl.handle(req, res);
  };
  // The catch-all patterns bring unknown paths to handle() too, so they are journaled and get the
  // JSON 404. httplib also passes HEAD requests to the Get handler.
  impl.http.Get(".*", handler);
  impl.http.Post(".*", handler);
  impl.http.Put(".*", handler);
  impl.http.Delete(".*", handler);
  impl.http.Patch(".*", handler);
  impl.http.Options(".*", handler);
  impl.http.set_exception_handler(
      [](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
        send_error(res, 500, "internal error");
      });
  // Idle keep-alive connections would otherwise hold up a stop for seconds.
  impl.http.set_keep_alive_timeout(1);
  // The library's default adds SO_REUSEPORT, which lets a second simulator share a port that
  // is already in use; a taken port must be an error.
  impl.http.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
}

SimServer::~SimServer() = default;

int SimServer::bind(std::string& error) {
  Impl& impl = *impl_;
  // Cleared so that a value left behind by an earlier call is not reported as the reason for this
  // failure.
  errno = 0;
  int port = -1;
  if (impl.options.port == 0) {
    port = impl.http.bind_to_any_port(impl.options.bind_host);
  } else if (impl.http.bind_to_port(impl.options.bind_host, impl.options.port)) {
    port = impl.options.port;
  }
  if (port <= 0) {
    error = "cannot listen on " + listen_url(impl.options, impl.options.port);
    if (errno != 0) error += std::string(": ") + std::strerror(errno);
    return -1;
  }
  return port;
}

bool SimServer::run() { return impl_->http.listen_after_bind(); }

void SimServer::stop() {
  {
    // Set under the mutex so that a delayed request cannot find `stopping` false and then miss the
    // notification before it sleeps. Sleepers are woken before http.stop() because run() returns
    // only after the workers have finished.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->http.stop();
}

}  // namespace sim
