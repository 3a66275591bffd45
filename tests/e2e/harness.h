// End-to-end harness: a freshly started zefra-local-api-sim on an ephemeral loopback port,
// and the real zefra-setup binary run against it with a clean environment.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace e2e {

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
};

// Runs zefra-setup with `args`. The child's environment holds only PATH plus `env`, so the
// machine's own ZEFRA_* variables never leak in. stdin is /dev/null unless `stdin_data` is
// given (then a pipe carrying it). Kills the child after `timeout_seconds`.
RunResult run_cli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::string* stdin_data = nullptr, int timeout_seconds = 60);

// A scratch directory removed at destruction; files are written with the given mode.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string write(const std::string& name, const std::string& content, int mode = 0600) const;

 private:
  std::string path_;
};

class Sim {
 public:
  // Starts `zefra-local-api-sim --listen 127.0.0.1:0 <extra_args...>` and reads the URL it
  // announces on its first stdout line. Throws std::runtime_error when it cannot start.
  explicit Sim(std::vector<std::string> extra_args = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  const std::string& url() const { return url_; }  // e.g. "http://127.0.0.1:41234"
  void stop();                                       // kill it now: the service is down

  // Control API under /__sim/.
  nlohmann::json requests() const;  // recorded requests, oldest first (see sim/README)
  void clear_requests() const;
  void reset() const;
  void fault(const nlohmann::json& request) const;  // POST /__sim/fault
  void set_state(const nlohmann::json& state) const;  // POST /__sim/state
  nlohmann::json state() const;                       // GET /__sim/state

  // Convenience: the recorded requests as "METHOD /path" lines, in order.
  std::vector<std::string> request_lines() const;

 private:
  int pid_ = -1;
  std::string url_;
};

// What every child process of the tests gets: PATH, the sanitizer settings, and `env`.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& env);
// Null-terminated pointers into `args`, for execve's argv and envp.
std::vector<char*> c_args(std::vector<std::string>& args);
// A waitpid status as an exit status, or 128+signal.
int decode_status(int status);

// The port of a loopback address on which nothing listens (for "service down" cases).
std::string dead_url();

}  // namespace e2e
