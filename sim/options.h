// Command line of zefra-local-api-sim.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace sim {

// What the simulated device is started with; /__sim/reset returns to exactly this.
struct SimOptions {
  std::string host = "127.0.0.1";  // as given, without IPv6 brackets
  std::string bind_host = "127.0.0.1";
  int port = 8081;
  std::int64_t step_ms = 2000;
  std::optional<std::string> require_token;
  std::optional<std::string> fail_at;
  std::optional<std::string> block_at;
  bool already_registered = false;
  std::optional<std::string> hostname;  // none: the device reports no host name
  std::optional<std::string> state_dir;  // none: everything stays in memory
};

struct HelpRequested {};
struct OptionsError {
  std::string message;
};

using ParsedOptions = std::variant<SimOptions, HelpRequested, OptionsError>;

// `machine_hostname` is the default for --hostname (empty: none).
ParsedOptions parse_options(const std::vector<std::string>& args,
                            const std::string& machine_hostname);

std::string usage_text();

// "http://HOST:PORT", with brackets around an IPv6 host.
std::string listen_url(const SimOptions& options, int port);

}  // namespace sim
