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
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "service.h"

namespace sim {
namespace {

using Json = nlohmann::ordered_json;

constexpr const char* kJsonType = "application/json";
constexpr const char* kSimPrefix = "/__sim/";
constexpr const char* kProgressPath = "/api/v1/install/progress";

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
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

struct Fault {
  std::string path;
  std::optional<std::string> method;  // none: any method
  bool unlimited = false;
  std::uint64_t remaining = 1;
  std::optional<int> status;
  std::optional<std::string> body;
  std::int64_t delay_ms = 0;
  bool close = false;
};

Fault fault_from_json(const Json& body) {
  if (!body.is_object()) throw std::invalid_argument("fault must be an object");
  for (const auto& item : body.items()) {
    static constexpr std::string_view kKeys[] = {"path", "method",   "count", "status",
                                                 "body", "delay_ms", "close"};
    if (std::find(std::begin(kKeys), std::end(kKeys), item.key()) == std::end(kKeys)) {
      throw std::invalid_argument("fault: unknown field `" + item.key() + "`");
    }
  }
  Fault fault;
  const auto path = body.find("path");
  if (path == body.end() || !path->is_string() || path->get<std::string>().empty()) {
    throw std::invalid_argument("fault: `path` must be a non-empty string");
  }
  fault.path = path->get<std::string>();
  if (const auto it = body.find("method"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("fault: `method` must be a string");
    fault.method = upper(it->get<std::string>());
  }
  if (const auto it = body.find("count"); it != body.end()) {
    if (!it->is_number_unsigned()) {
      throw std::invalid_argument("fault: `count` must be an unsigned integer");
    }
    fault.remaining = it->get<std::uint64_t>();
    fault.unlimited = fault.remaining == 0;
  }
  if (const auto it = body.find("status"); it != body.end() && !it->is_null()) {
    if (!it->is_number_integer() || it->get<std::int64_t>() < 100 ||
        it->get<std::int64_t>() > 599) {
      throw std::invalid_argument("fault: `status` must be an integer from 100 to 599");
    }
    fault.status = it->get<int>();
  }
  if (const auto it = body.find("body"); it != body.end() && !it->is_null()) {
    if (!it->is_string()) throw std::invalid_argument("fault: `body` must be a string");
    fault.body = it->get<std::string>();
  }
  if (const auto it = body.find("delay_ms"); it != body.end()) {
    if (!it->is_number_unsigned()) {
      throw std::invalid_argument("fault: `delay_ms` must be an unsigned integer");
    }
    fault.delay_ms =
        static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 3'600'000));
  }
  if (const auto it = body.find("close"); it != body.end()) {
    if (!it->is_boolean()) throw std::invalid_argument("fault: `close` must be a boolean");
    fault.close = it->get<bool>();
  }
  return fault;
}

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
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return false;
  bool found = false;
  while (const dirent* entry = readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || fd == dirfd(dir)) continue;
    struct stat info {};
    if (fstat(static_cast<int>(fd), &info) != 0 || !S_ISSOCK(info.st_mode)) continue;
    sockaddr_storage local{};
    sockaddr_storage peer{};
    socklen_t local_len = sizeof local;
    socklen_t peer_len = sizeof peer;
    if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      continue;
    }
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      ::shutdown(static_cast<int>(fd), SHUT_RDWR);
      found = true;
      break;
    }
  }
  closedir(dir);
  return found;
}

struct Route {
  std::string_view path;
  std::vector<std::string_view> methods;
};

const std::vector<Route>& api_routes() {
  static const std::vector<Route> routes = {
      {"/healthz", {"GET"}},
      {"/api/v1/setup/draft", {"GET", "PUT"}},
      {"/api/v1/recovery/clear-staged-config", {"POST"}},
      {"/api/v1/cloud/config", {"GET", "PUT"}},
      {"/api/v1/device/status", {"GET"}},
      {"/api/v1/install/start", {"POST"}},
      {"/api/v1/install/progress", {"GET"}},
      {"/api/v1/install/checkpoints", {"GET"}},
      {"/api/v1/troubleshooting/diagnostics", {"GET"}},
  };
  return routes;
}

}  // namespace

struct SimServer::Impl {
  explicit Impl(SimOptions opts)
      : options(std::move(opts)), service(options, [] {
          return std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::system_clock::now().time_since_epoch())
              .count();
        }) {}

  SimOptions options;
  httplib::Server http;

  std::mutex mutex;  // guards everything below
  std::condition_variable stop_signal;
  bool stopping = false;
  SetupService service;
  std::vector<Json> journal;
  std::vector<Fault> faults;

  void handle(const httplib::Request& req, httplib::Response& res);
  void handle_control(const httplib::Request& req, httplib::Response& res);
  void handle_api(const httplib::Request& req, httplib::Response& res);
  std::optional<Fault> take_fault(const httplib::Request& req);
};

std::optional<Fault> SimServer::Impl::take_fault(const httplib::Request& req) {
  const auto it = std::find_if(faults.begin(), faults.end(), [&](const Fault& f) {
    return f.path == req.path && (!f.method || *f.method == req.method);
  });
  if (it == faults.end()) return std::nullopt;
  Fault taken = *it;
  if (!it->unlimited && --it->remaining == 0) faults.erase(it);
  return taken;
}

void SimServer::Impl::handle(const httplib::Request& req, httplib::Response& res) {
  if (req.path.rfind(kSimPrefix, 0) == 0) {
    handle_control(req, res);
    return;
  }
  std::optional<Fault> fault;
  {
    std::unique_lock lock(mutex);
    journal.push_back(record_of(req));
    fault = take_fault(req);
    if (fault && fault->delay_ms > 0) {
      stop_signal.wait_for(lock, std::chrono::milliseconds(fault->delay_ms),
                           [&] { return stopping; });
    }
  }
  if (fault && fault->close) {
    if (!shutdown_connection(req)) {
      // Fallback: promise a body and never send it, so the response stays incomplete.
      res.set_content_provider(1, kJsonType,
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    }
    return;
  }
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
  if (std::find(route->methods.begin(), route->methods.end(), method) == route->methods.end()) {
    std::string allow;
    for (const auto m : route->methods) allow += (allow.empty() ? "" : ", ") + std::string(m);
    res.set_header("Allow", allow);
    send_error(res, 405, "method not allowed");
    return;
  }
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
  if (writes && req.get_header_value("x-zefra-local-write") != "setup-cli") {
    send_error(res, 403, "missing x-zefra-local-write header");
    return;
  }
  if (req.path == "/healthz") {
    res.status = 200;
    res.set_content("ok", "text/plain");
    return;
  }

  Reply reply;
  {
    std::lock_guard lock(mutex);
    const std::string& p = req.path;
    if (p == "/api/v1/setup/draft") {
      reply = method == "GET" ? service.get_draft() : service.put_draft(req.body);
    } else if (p == "/api/v1/recovery/clear-staged-config") {
      reply = service.clear_staged_config(req.body);
    } else if (p == "/api/v1/cloud/config") {
      reply = method == "GET" ? service.get_cloud_config() : service.put_cloud_config(req.body);
    } else if (p == "/api/v1/device/status") {
      reply = service.device_status();
    } else if (p == "/api/v1/install/start") {
      reply = service.install_start(req.body);
    } else if (p == kProgressPath) {
      reply = service.install_progress();
    } else if (p == "/api/v1/install/checkpoints") {
      reply = service.install_checkpoints();
    } else {
      reply = service.diagnostics();
    }
  }
  send(res, reply.status, reply.body);
}

void SimServer::Impl::handle_control(const httplib::Request& req, httplib::Response& res) {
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
      faults.push_back(fault_from_json(Json::parse(req.body)));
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
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  impl_->stop_signal.notify_all();
  impl_->http.stop();
}

}  // namespace sim
