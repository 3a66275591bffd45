// End-to-end harness: a freshly started zefra-local-api-sim on an ephemeral loopback port,
// and the real zefra-setup binary run against it with a clean environment.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace e2e {

struct RunResult {
  int status = -1;  // exit status, or 128+signal
  std::string out;
  std::string err;
};

// Runs zefra-setup with `args`. The child's environment holds only PATH plus `env`, so the
// machine's own ZEFRA_* variables never leak in. stdin is /dev/null unless `stdin_data` is
// given (then a pipe carrying it). Kills the child after `timeout_seconds`. `on_err`, when
// given, sees the standard error read so far each time more arrives (from run_cli's thread),
// so a test can act on what the command is doing while it runs.
RunResult run_cli(const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {},
                  const std::string* stdin_data = nullptr, int timeout_seconds = 60,
                  const std::function<void(const std::string&)>& on_err = {});

// `args` after "--api-base <url>".
std::vector<std::string> against(const std::string& url, std::vector<std::string> args = {});

// Writes `content` to `name` in `dir` with `mode` (owner-only by default, so the setup-file
// loader's warning about readable raw secrets fires only where a test asks for it).
std::string write_file(const zefra::testing::ScopedTempDir& dir, const std::string& name,
                       const std::string& content,
                       std::filesystem::perms mode = std::filesystem::perms::owner_read |
                                                     std::filesystem::perms::owner_write);

// Requests as Sim::request_lines() shows them.
inline const std::string kHealth = "GET /healthz";
inline const std::string kStatus = "GET /api/v1/device/status";
inline const std::string kGetDraft = "GET /api/v1/setup/draft";
inline const std::string kPutDraft = "PUT /api/v1/setup/draft";
inline const std::string kGetCloud = "GET /api/v1/cloud/config";
inline const std::string kPutCloud = "PUT /api/v1/cloud/config";
inline const std::string kStart = "POST /api/v1/install/start";
inline const std::string kPoll = "GET /api/v1/install/progress";
inline const std::string kCheckpoints = "GET /api/v1/install/checkpoints";
inline const std::string kDiagnostics = "GET /api/v1/troubleshooting/diagnostics";
inline const std::string kClear = "POST /api/v1/recovery/clear-staged-config";

class Sim {
 public:
  // Starts `zefra-local-api-sim --listen 127.0.0.1:0 <extra_args...>` and reads the URL it
  // announces on its first stdout line. Throws std::runtime_error when it cannot start.
  explicit Sim(std::vector<std::string> extra_args = {});
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;

  const std::string& url() const { return url_; }  // e.g. "http://127.0.0.1:41234"
  void stop();                                     // kill it now: the service is down

  // Control API under /__sim/.
  nlohmann::json requests() const;  // recorded requests, oldest first (see sim/README)
  void clear_requests() const;
  void reset() const;
  void fault(const nlohmann::json& request) const;    // POST /__sim/fault
  void set_state(const nlohmann::json& state) const;  // POST /__sim/state
  nlohmann::json state() const;                       // GET /__sim/state
  // POST /__sim/clock: the install moves on as if `by` had passed, at once.
  void advance_clock(std::chrono::milliseconds by) const;

  // Convenience: the recorded requests as "METHOD /path" lines, in order.
  std::vector<std::string> request_lines() const;

 private:
  int pid_ = -1;
  std::string url_;
};

// An install progress record as the simulator's state hook takes it.
inline nlohmann::json progress(const std::string& state, const std::string& step,
                               const std::string& detail, std::uint64_t at = 1700000000) {
  return {{"state", state}, {"step", step}, {"detail", detail}, {"updated_at_unix", at}};
}

// What every child process of the tests gets: PATH, the sanitizer settings, and `env`.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& env);
// Null-terminated pointers into `args`, for execve's argv and envp.
std::vector<char*> c_args(std::vector<std::string>& args);
// A waitpid status as an exit status, or 128+signal.
int decode_status(int status);

// The port of a loopback address on which nothing listens (for "service down" cases).
std::string dead_url();

}  // namespace e2e
