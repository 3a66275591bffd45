#include "server.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "faults.h"
#include "json.h"
#include "service.h"
#include "state_store.h"
#include "util/text.h"

namespace sim {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

constexpr const char* kJsonType = "application/json";
constexpr const char* kSimPrefix = "/__sim/";
constexpr const char* kProgressPath = "/api/v1/install/progress";
// An idle keep-alive connection is closed after this long.
constexpr int kIdleMs = 1000;

// One request as the handlers see it: the path without its query, %XX sequences decoded.
struct Request {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as received, in order
  std::string body;

  // The first value of a header, or nothing when it was not sent.
  const std::string* header(std::string_view name) const {
    for (const auto& [n, value] : headers) {
      if (beast::iequals(n, name)) return &value;
    }
    return nullptr;
  }
};

struct Response {
  int status = 200;
  std::string body;
  std::string content_type;
  std::vector<std::pair<std::string, std::string>> headers;
  // The connection is cut without a byte of response (the `close` fault).
  bool cut = false;

  void set_content(std::string text, const char* type) {
    body = std::move(text);
    content_type = type;
  }
  void set_header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
  }
};

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The path of a request target: up to the query, %XX decoded ('+' stays: it is no space in a
// path).
std::string path_of(std::string_view target) {
  target = target.substr(0, target.find('?'));
  std::string path;
  path.reserve(target.size());
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] == '%' && i + 2 < target.size() && hex_digit(target[i + 1]) >= 0 &&
        hex_digit(target[i + 2]) >= 0) {
      path += static_cast<char>(hex_digit(target[i + 1]) * 16 + hex_digit(target[i + 2]));
      i += 2;
    } else {
      path += target[i];
    }
  }
  return path;
}

void send(Response& res, int status, const std::string& body) {
  res.status = status;
  res.set_content(body, kJsonType);
}

void send_error(Response& res, int status, const std::string& message) {
  send(res, status, dump(Json{{"error", message}}));
}

// Header names in lower case and in order of name; a header given more than once is one
// entry, its values joined with ", " in the order they came.
Json record_of(const Request& req) {
  std::map<std::string, std::string> joined;
  for (const auto& [name, value] : req.headers) {
    auto [it, fresh] = joined.emplace(zefra::ascii_lower(name), value);
    if (!fresh) it->second += ", " + value;
  }
  Json headers = Json::object();
  for (const auto& [name, value] : joined) headers[name] = value;
  return Json{{"method", req.method}, {"path", req.path}, {"headers", headers}, {"body", req.body}};
}

// Whether the socket has something to read (or was shut down) within `ms`.
bool readable_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) > 0;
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
  asio::io_context io;
  tcp::acceptor acceptor{io};

  std::mutex mutex;  // guards everything below
  std::condition_variable stop_signal;
  bool stopping = false;
  // How far POST /__sim/clock has moved the service's clock ahead of the real one; declared
  // before the service, which reads the clock as it is built.
  std::int64_t clock_offset_ms = 0;
  SetupService service;
  std::vector<Json> journal;
  FaultQueue faults;
  // The listening socket and every open connection, so that stop() can shut them down from
  // another thread; the connections' threads are counted so that run() outlives them.
  int listen_fd = -1;
  std::set<int> connections;
  std::size_t serving = 0;
  std::condition_variable served_all;

  void serve(tcp::socket& socket);
  void answer(const Request& req, Response& res);
  void handle(const Request& req, Response& res);
  void handle_control(const Request& req, Response& res);
  void handle_api(const Request& req, Response& res);
};

void SimServer::Impl::handle(const Request& req, Response& res) {
  if (req.path.rfind(kSimPrefix, 0) == 0) {
    handle_control(req, res);
    return;
  }
  std::optional<Fault> fault;
  {
    std::unique_lock lock(mutex);
    journal.push_back(record_of(req));
    fault = faults.take(req.method, req.path);
    if (fault && fault->delay_ms > 0) {
      stop_signal.wait_for(lock, std::chrono::milliseconds(fault->delay_ms),
                           [&] { return stopping; });
    }
  }
  if (fault && fault->close) {
    res.cut = true;
    return;
  }
  if (fault && (fault->status || fault->body)) {
    send(res, fault->status.value_or(200), fault->body.value_or(""));
    return;
  }
  handle_api(req, res);
}

void SimServer::Impl::handle_api(const Request& req, Response& res) {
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
  const bool writes = method == "PUT" || method == "POST";
  if (options.require_token && (writes || req.path == kProgressPath)) {
    const std::string* token = req.header("x-zefra-setup-token");
    if (token == nullptr) {
      send_error(res, 401, "setup token required");
      return;
    }
    if (*token != *options.require_token) {
      send_error(res, 403, "invalid setup token");
      return;
    }
  }
  const std::string* local_write = req.header("x-zefra-local-write");
  if (writes && (local_write == nullptr || *local_write != "setup-cli")) {
    send_error(res, 403, "missing x-zefra-local-write header");
    return;
  }

  Reply reply;
  {
    std::lock_guard lock(mutex);
    reply = handler->handler(service, req.body);
  }
  res.status = reply.status;
  res.set_content(reply.body, route->content_type);
}

void SimServer::Impl::handle_control(const Request& req, Response& res) {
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

// The methods the simulator answers; any other is a bad request.
bool known_method(std::string_view method) {
  static constexpr std::string_view kMethods[] = {"GET",    "HEAD",  "POST",   "PUT",
                                                  "DELETE", "PATCH", "OPTIONS"};
  return std::find(std::begin(kMethods), std::end(kMethods), method) != std::end(kMethods);
}

void SimServer::Impl::answer(const Request& req, Response& res) {
  if (!known_method(req.method)) {
    res.status = 400;
    return;
  }
  try {
    handle(req, res);
  } catch (const std::exception&) {
    res = Response{};
    send_error(res, 500, "internal error");
  }
}

// One connection, one request after another while the client keeps it open.
void SimServer::Impl::serve(tcp::socket& socket) {
  const int fd = socket.native_handle();
  beast::flat_buffer buffer;
  beast::error_code ec;
  for (;;) {
    if (buffer.size() == 0 && !readable_within(fd, kIdleMs)) break;
    http::request_parser<http::string_body> parser;
    // The bounds of the device's service are not the simulator's to guess: a client may
    // send what it likes, and what it sent is recorded.
    parser.header_limit(1024 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(socket, buffer, parser, ec);
    if (!ec && beast::iequals(parser.get()[http::field::expect], "100-continue")) {
      http::response<http::empty_body> go_on{http::status::continue_, parser.get().version()};
      http::write(socket, go_on, ec);
    }
    if (!ec) http::read(socket, buffer, parser, ec);
    if (ec) {
      // A request the parser refuses gets 400; a connection that ended or was cut, nothing.
      const bool refused =
          &ec.category() == &beast::error_code(http::error::bad_target).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message;
      if (refused) {
        http::response<http::string_body> bad{http::status::bad_request, 11};
        bad.keep_alive(false);
        bad.prepare_payload();
        http::write(socket, bad, ec);
      }
      break;
    }
    const auto& message = parser.get();
    Request req;
    req.method = std::string(message.method_string());
    req.path = path_of(message.target());
    for (const auto& field : message) {
      req.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
    }
    req.body = message.body();

    Response res;
    answer(req, res);
    if (res.cut) break;
    http::response<http::string_body> out{static_cast<http::status>(res.status), message.version()};
    if (!res.content_type.empty()) out.set(http::field::content_type, res.content_type);
    for (const auto& [name, value] : res.headers) out.set(name, value);
    bool keep_alive = message.keep_alive();
    {
      std::lock_guard lock(mutex);
      keep_alive = keep_alive && !stopping;
    }
    out.keep_alive(keep_alive);
    out.content_length(res.body.size());
    // A HEAD answer says how long the body would be, and sends none.
    if (req.method != "HEAD") out.body() = std::move(res.body);
    http::response_serializer<http::string_body> serializer{out};
    if (req.method == "HEAD") {
      http::write_header(socket, serializer, ec);
    } else {
      http::write(socket, serializer, ec);
    }
    if (ec || !keep_alive) break;
  }
  {
    std::lock_guard lock(mutex);
    connections.erase(fd);
  }
  // Shut down, not only closed: a cut connection must end at once for the client.
  ::shutdown(fd, SHUT_RDWR);
  socket.close(ec);
}

SimServer::SimServer(SimOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

SimServer::~SimServer() = default;

int SimServer::bind(std::string& error) {
  Impl& impl = *impl_;
  beast::error_code ec;
  const auto address = asio::ip::make_address(impl.options.bind_host, ec);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(impl.options.port));
  // The address may be reused at once after a simulator ends, but never shared with one
  // that still listens: a taken port must be an error.
  if (!ec) impl.acceptor.open(endpoint.protocol(), ec);
  if (!ec) impl.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl.acceptor.bind(endpoint, ec);
  if (!ec) impl.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  tcp::endpoint bound;
  if (!ec) bound = impl.acceptor.local_endpoint(ec);
  if (ec) {
    error = "cannot listen on " + listen_url(impl.options, impl.options.port);
    if (ec.category() == boost::system::system_category()) {
      error += std::string(": ") + std::strerror(ec.value());
    }
    return -1;
  }
  std::lock_guard lock(impl.mutex);
  impl.listen_fd = impl.acceptor.native_handle();
  return bound.port();
}

// Accepts until stop(); each connection is served on a thread of its own, so that a request
// held by an injected delay holds up no other.
bool SimServer::run() {
  Impl& impl = *impl_;
  bool failed = false;
  for (;;) {
    {
      std::lock_guard lock(impl.mutex);
      if (impl.stopping) break;
    }
    tcp::socket socket(impl.io);
    beast::error_code ec;
    impl.acceptor.accept(socket, ec);
    std::unique_lock lock(impl.mutex);
    if (impl.stopping) break;
    if (ec) {
      // A client that gave up before it was accepted, or a passing shortage of descriptors.
      if (ec == asio::error::connection_aborted || ec == asio::error::interrupted ||
          ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space) {
        continue;
      }
      failed = true;
      break;
    }
    impl.connections.insert(socket.native_handle());
    ++impl.serving;
    lock.unlock();
    // The thread owns the socket and closes it before it says it is done: nothing of the
    // connection may outlive run().
    std::thread([&impl, connection = std::make_unique<tcp::socket>(std::move(socket))]() mutable {
      try {
        impl.serve(*connection);
      } catch (const std::exception&) {
        // A connection that fails ends alone.
      }
      connection.reset();
      std::lock_guard done(impl.mutex);
      --impl.serving;
      impl.served_all.notify_all();
    }).detach();
  }
  std::unique_lock lock(impl.mutex);
  impl.served_all.wait(lock, [&] { return impl.serving == 0; });
  return !failed;
}

void SimServer::stop() {
  Impl& impl = *impl_;
  {
    std::lock_guard lock(impl.mutex);
    impl.stopping = true;
    // Wakes the accept and every read; the threads then end on their own.
    if (impl.listen_fd >= 0) ::shutdown(impl.listen_fd, SHUT_RDWR);
    for (const int fd : impl.connections) ::shutdown(fd, SHUT_RDWR);
  }
  impl.stop_signal.notify_all();
}

}  // namespace sim
