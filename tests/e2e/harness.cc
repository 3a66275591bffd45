/*
 * Runs command-line children and a simulator process for end-to-end tests, and talks to the
 * simulator over HTTP. A Sim starts its process and learns the URL from the first output line;
 * tests pass that URL to run_cli through against(), then inspect or steer the simulator with the
 * control calls, which build a fresh client each time. Both kinds of child are forked with
 * arguments prepared beforehand, wired up through Pipe and reaped through wait_for. Failures to
 * start, poll or get a good control answer surface as std::runtime_error, while a command's own
 * failure is reported in RunResult.
 */
#include "e2e/harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {
namespace {

using Clock = std::chrono::steady_clock;

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

// A child that dies mid-write must not kill the test process.
void ignore_sigpipe_once() {
  // The static initializer runs once per process, even when several threads get here together.
  static const bool done = [] {
    std::signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)done;
}

// Owns both ends of a pipe. An end set to -1 is closed, so closing twice is harmless and the
// destructor releases whatever is left. Copying is deleted because two owners would close the same
// descriptor number.
struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec keeps these descriptors out of the program a child execs. A stray copy of a
    // write end there would keep the reader from ever seeing end of file. The copies dup2 makes do
    // not carry the flag, so the child's standard streams survive.
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(errno_text("pipe2"));
    read = fds[0];
    write = fds[1];
  }
  ~Pipe() {
    close_read();
    close_write();
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  void close_read() {
    if (read >= 0) ::close(read);
    read = -1;
  }
  void close_write() {
    if (write >= 0) ::close(write);
    write = -1;
  }
};

// Waits up to `limit` for `pid`; returns its decoded status, or nullopt if it still runs.
std::optional<int> wait_for(int pid, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (true) {
    int status = 0;
    const int r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return decode_status(status);
    if (r < 0 && errno != EINTR) return -1;
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void kill_group(pid_t pid) {
  // A negative pid addresses the whole process group, which run_cli's child creates with itself as
  // leader.
  kill(-pid, SIGKILL);
  kill(pid, SIGKILL);  // in case it had not made its group yet
}

httplib::Client control_client(const std::string& url) {
  httplib::Client client(url);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(10, 0);
  client.set_write_timeout(5, 0);
  return client;
}

std::string check(const httplib::Result& result, const std::string& what) {
  if (!result) {
    throw std::runtime_error("sim control " + what +
                             " failed: " + httplib::to_string(result.error()));
  }
  if (result->status < 200 || result->status > 299) {
    throw std::runtime_error("sim control " + what + " returned " + std::to_string(result->status) +
                             ": " + result->body);
  }
  return result->body;
}

nlohmann::json parse_control(const std::string& body, const std::string& what) {
  try {
    return nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& e) {
    throw std::runtime_error("sim control " + what + " answered no JSON: " + e.what());
  }
}

}  // namespace

// The pointers refer to the strings' own buffers, so `args` must outlive the result and stay
// unmodified until exec.
std::vector<char*> c_args(std::vector<std::string>& args) {
  std::vector<char*> out;
  for (auto& arg : args) out.push_back(arg.data());
  out.push_back(nullptr);
  return out;
}

// The clean environment of a run: PATH, sanitizer settings, and what the test gives.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& env) {
  std::map<std::string, std::string> merged;
  const char* path = std::getenv("PATH");
  merged["PATH"] = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
    if (const char* value = std::getenv(name)) merged[name] = value;
  }
  // Applied last, so a test's value replaces an inherited one: passing PATH here overrides the
  // PATH taken from the parent.
  for (const auto& [name, value] : env) merged[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

// For example, exit(3) gives 3, and death by SIGKILL (9) gives 128 + 9 = 137. A status that is
// neither an exit nor a signal death gives -1.
int decode_status(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

RunResult run_cli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env, const std::string* stdin_data,
                  int timeout_seconds, const std::function<void(const std::string&)>& on_err) {
  ignore_sigpipe_once();
  Pipe out;
  Pipe err;
  std::optional<Pipe> in;
  if (stdin_data != nullptr) in.emplace();

  std::vector<std::string> argv_strings{ZEFRA_SETUP_BIN};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<std::string> env_strings = child_environment(env);
  // Built before fork: the child only calls async-signal-safe functions.
  std::vector<char*> argv = c_args(argv_strings);
  std::vector<char*> envp = c_args(env_strings);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(errno_text("fork"));
  if (pid == 0) {
    setpgid(0, 0);  // its own group, so a timeout also ends whatever it started
    int stdin_fd = in ? in->read : open("/dev/null", O_RDONLY);
    if (stdin_fd < 0 || dup2(stdin_fd, 0) < 0 || dup2(out.write, 1) < 0 || dup2(err.write, 2) < 0) {
      _exit(127);
    }
    execve(argv[0], argv.data(), envp.data());
    const char message[] = "run_cli: cannot exec zefra-setup\n";
    [[maybe_unused]] auto ignored = ::write(2, message, sizeof message - 1);
    _exit(127);
  }
  // The parent must drop its write ends, or the reads below would never report end of file after
  // the child exits.
  out.close_write();
  err.close_write();

  std::size_t written = 0;
  if (in) {
    in->close_read();
    // With nothing to send, closing at once gives the child an immediate end of file.
    if (stdin_data->empty())
      in->close_write();
    else
      fcntl(in->write, F_SETFL, O_NONBLOCK);
  }

  RunResult result;
  const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
  bool timed_out = false;
  // Ends when both output streams reach end of file. Unsent stdin does not keep it going, since a
  // child may exit without reading its input.
  while (out.read >= 0 || err.read >= 0) {
    std::vector<pollfd> fds;
    if (out.read >= 0) fds.push_back({out.read, POLLIN, 0});
    if (err.read >= 0) fds.push_back({err.read, POLLIN, 0});
    if (in && in->write >= 0) fds.push_back({in->write, POLLOUT, 0});
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // A poll that times out returns 0 with no events set, so the loop comes round and ends here.
    if (left.count() <= 0) {
      timed_out = true;
      break;
    }
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error(errno_text("poll"));
    }
    for (const pollfd& p : fds) {
      // Any event counts, not just POLLIN: a hang-up also has to reach read(), whose 0 closes the
      // stream.
      if (p.revents == 0) continue;
      if (in && p.fd == in->write) {
        const ssize_t n = ::write(p.fd, stdin_data->data() + written, stdin_data->size() - written);
        // Writes may be partial. If 65536 of 100000 bytes are accepted, the next round offers the
        // remaining 34464. EAGAIN leaves the count as it is and the write is retried.
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN && errno != EINTR)
          in->close_write();  // the child stopped reading
        else if (written == stdin_data->size())
          in->close_write();
        continue;
      }
      char buffer[65536];
      const ssize_t n = ::read(p.fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      Pipe& source = p.fd == out.read ? out : err;
      if (n <= 0) {
        source.close_read();
      } else {
        (p.fd == out.read ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
        if (on_err && p.fd == err.read) on_err(result.err);
      }
    }
  }
  // The deadline can also pass because a descendant still holds an output pipe after the child
  // itself has exited. The child has not been reaped yet, so its pid cannot have been reused, and
  // its real exit status is still collected below.
  if (timed_out) kill_group(pid);
  // Output is closed but the process may still be finishing; give it the rest of the time.
  const auto left =
      std::max(std::chrono::milliseconds(0),
               std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()));
  auto status = wait_for(pid, left);
  if (!status) {
    kill_group(pid);
    status = wait_for(pid, std::chrono::seconds(5));
  }
  result.status = status.value_or(-1);
  return result;
}

std::vector<std::string> against(const std::string& url, std::vector<std::string> args) {
  args.insert(args.begin(), {"--api-base", url});
  return args;
}

std::string write_file(const zefra::testing::ScopedTempDir& dir, const std::string& name,
                       const std::string& content, std::filesystem::perms mode) {
  const std::filesystem::path file = dir.write(name, content);
  // Set afterwards, not at creation: the umask must not change what a test asked for.
  std::filesystem::permissions(file, mode, std::filesystem::perm_options::replace);
  return file.string();
}

Sim::Sim(std::vector<std::string> extra_args) {
  ignore_sigpipe_once();
  Pipe out;
  std::vector<std::string> argv_strings{ZEFRA_SIM_BIN, "--listen", "127.0.0.1:0"};
  argv_strings.insert(argv_strings.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv = c_args(argv_strings);
  // Taken before the fork, so the child can compare it with its parent afterwards.
  const pid_t parent = getpid();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(errno_text("fork"));
  if (pid == 0) {
    // A crashed test must not leave simulators behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no signal would come; a changed parent pid
    // reveals that case.
    if (getppid() != parent) _exit(127);
    const int null_in = open("/dev/null", O_RDONLY);
    if (null_in < 0 || dup2(null_in, 0) < 0 || dup2(out.write, 1) < 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  pid_ = pid;
  out.close_write();

  // Only the first line matters; the simulator prints nothing after it.
  std::string line;
  // One deadline covers all reads, so output arriving in small pieces does not extend the wait.
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  while (line.find('\n') == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd p{out.read, POLLIN, 0};
    const int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      // The destructor does not run when a constructor throws, so each failure path after the fork
      // stops the child itself.
      stop();
      throw std::runtime_error("zefra-local-api-sim did not announce its address within 5 s");
    }
    char buffer[512];
    const ssize_t n = ::read(out.read, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      stop();
      throw std::runtime_error("zefra-local-api-sim exited before listening; output: " + line);
    }
    line.append(buffer, static_cast<std::size_t>(n));
  }
  line.resize(line.find('\n'));
  const std::string marker = "zefra-local-api-sim listening on ";
  if (line.rfind(marker, 0) != 0) {
    stop();
    throw std::runtime_error("unexpected first line from zefra-local-api-sim: " + line);
  }
  url_ = line.substr(marker.size());
}

Sim::~Sim() { stop(); }

// Asks with SIGTERM first and uses SIGKILL if the process still runs after 2 seconds. Resetting
// pid_ makes a second call, including the destructor's, do nothing, so a reused pid is never
// signalled. url_ stays set, so tests can still address the stopped service.
void Sim::stop() {
  if (pid_ < 0) return;
  kill(pid_, SIGTERM);
  if (!wait_for(pid_, std::chrono::seconds(2))) {
    kill(pid_, SIGKILL);
    wait_for(pid_, std::chrono::seconds(5));
  }
  pid_ = -1;
}

nlohmann::json Sim::requests() const {
  auto client = control_client(url_);
  return parse_control(check(client.Get("/__sim/requests"), "GET /__sim/requests"),
                       "GET /__sim/requests");
}

void Sim::clear_requests() const {
  auto client = control_client(url_);
  check(client.Delete("/__sim/requests"), "DELETE /__sim/requests");
}

void Sim::reset() const {
  auto client = control_client(url_);
  check(client.Post("/__sim/reset", "{}", "application/json"), "POST /__sim/reset");
}

void Sim::fault(const nlohmann::json& request) const {
  auto client = control_client(url_);
  check(client.Post("/__sim/fault", request.dump(), "application/json"), "POST /__sim/fault");
}

void Sim::set_state(const nlohmann::json& state) const {
  auto client = control_client(url_);
  check(client.Post("/__sim/state", state.dump(), "application/json"), "POST /__sim/state");
}

// The duration travels as whole milliseconds: seconds(2) is sent as {"advance_ms":2000}.
void Sim::advance_clock(std::chrono::milliseconds by) const {
  auto client = control_client(url_);
  check(client.Post("/__sim/clock", nlohmann::json{{"advance_ms", by.count()}}.dump(),
                    "application/json"),
        "POST /__sim/clock");
}

nlohmann::json Sim::state() const {
  auto client = control_client(url_);
  return parse_control(check(client.Get("/__sim/state"), "GET /__sim/state"), "GET /__sim/state");
}

std::vector<std::string> Sim::request_lines() const {
  std::vector<std::string> lines;
  for (const auto& record : requests()) {
    lines.push_back(record.at("method").get<std::string>() + " " +
                    record.at("path").get<std::string>());
  }
  return lines;
}

// Binds to port 0 so the kernel picks a free port, reads the number back with getsockname, then
// closes the socket without ever listening. The result holds as long as no other process takes
// that port.
std::string dead_url() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(errno_text("socket"));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // Built before close(), which may overwrite errno.
    const std::string error = errno_text("bind");
    ::close(fd);
    throw std::runtime_error(error);
  }
  ::close(fd);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
}

}  // namespace e2e
