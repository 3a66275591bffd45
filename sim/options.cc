/*
 * Turns command-line arguments into SimOptions, a help request or an error, and formats the listen
 * address and usage text. Arguments are read left to right into one options object, and the first
 * problem ends parsing. Values are checked as they are read, except for the clash between the two
 * trouble steps, which can only be seen once all arguments are in. Helpers report an error by
 * returning its text, and nullopt means success.
 */
#include "options.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <string_view>

#include "steps.h"

namespace sim {
namespace {

bool is_loopback(const std::string& host) {
  if (host == "localhost" || host == "::1") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  // Catches longer spellings of ::1, such as 0:0:0:0:0:0:0:1.
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) {
    return IN6_IS_ADDR_LOOPBACK(&v6);
  }
  return false;
}

// HOST:PORT, [V6]:PORT or ::1:PORT.
std::optional<std::string> parse_listen(const std::string& value, SimOptions& out) {
  std::string host;
  std::string port_text;
  if (!value.empty() && value.front() == '[') {
    const auto close = value.find(']');
    // The bracket must be followed directly by a colon. For "[::1]:8081" it closes at index 4, so
    // the host is "::1" and the port text starts at index 6.
    if (close == std::string::npos || close + 1 >= value.size() || value[close + 1] != ':') {
      return "--listen expects HOST:PORT, got '" + value + "'";
    }
    host = value.substr(1, close - 1);
    port_text = value.substr(close + 2);
  } else {
    // Splitting at the last colon lets "::1:8081" work without brackets. A bare "::1" becomes host
    // ":" with port 1 and is refused below as not loopback.
    const auto colon = value.rfind(':');
    if (colon == std::string::npos) return "--listen expects HOST:PORT, got '" + value + "'";
    host = value.substr(0, colon);
    port_text = value.substr(colon + 1);
  }
  unsigned port = 0;
  // Parsing into an unsigned type rejects a minus sign, and comparing `end` with the end of the
  // text rejects leftovers such as "80x". Port 0 passes.
  const auto [end, ec] =
      std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (port_text.empty() || ec != std::errc() || end != port_text.data() + port_text.size() ||
      port > 65535) {
    return "--listen: invalid port '" + port_text + "'";
  }
  // Checked before anything is stored, so a refused address leaves `out` untouched.
  if (!is_loopback(host)) {
    return "--listen: refusing to listen on '" + host +
           "': only loopback addresses (127.0.0.0/8, localhost, ::1) are allowed";
  }
  // The host is kept as typed for listen_url(), apart from the address to bind.
  out.host = host;
  // localhost may resolve to either family; the IPv4 loopback is what clients try first.
  out.bind_host = host == "localhost" ? "127.0.0.1" : host;
  out.port = static_cast<int>(port);
  return std::nullopt;
}

// Whole or decimal seconds, e.g. "2" or "0.25".
std::optional<std::int64_t> parse_seconds_ms(const std::string& text) {
  // from_chars() would also accept "-1", "1e3", "inf" and "nan"; this filter leaves only digits
  // and dots.
  if (text.empty() || text.find_first_not_of("0123456789.") != std::string::npos) {
    return std::nullopt;
  }
  double seconds = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // "1.2.3" passes the filter but stops at the second dot, so `end` falls short. The upper limit
  // is one day.
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(seconds) ||
      seconds > 86400.0) {
    return std::nullopt;
  }
  // Rounds to the nearest millisecond: "0.25" gives 250 and "0.0004" gives 0.
  return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

std::string step_list() {
  std::string list;
  for (const auto& step : kInstallSteps) {
    if (!list.empty()) list += ", ";
    list += step.name;
  }
  return list;
}

}  // namespace

ParsedOptions parse_options(const std::vector<std::string>& args,
                            const std::string& machine_hostname) {
  SimOptions options;
  // Set before the loop so that --hostname can override it.
  if (!machine_hostname.empty()) options.hostname = machine_hostname;

  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::optional<std::string> inline_value;
    if (name.rfind("--", 0) == 0) {
      // Splits at the first equals sign only, so "--require-token=a=b" yields the value "a=b".
      const auto eq = name.find('=');
      if (eq != std::string::npos) {
        inline_value = name.substr(eq + 1);
        name.resize(eq);
      }
    }
    // Advances `i` when it takes the next argument, so a branch must call it only once. That
    // argument is taken even if it starts with dashes, and an empty inline value still counts as
    // given.
    auto value = [&]() -> std::optional<std::string> {
      if (inline_value) return inline_value;
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    auto missing = [&] { return OptionsError{name + " needs a value"}; };

    if (name == "--help" || name == "-h") {
      // Returns at once, so mistakes after --help are not reported, while those before it are.
      return HelpRequested{};
    } else if (name == "--already-registered") {
      if (inline_value) return OptionsError{"--already-registered takes no value"};
      options.already_registered = true;
    } else if (name == "--listen") {
      const auto v = value();
      if (!v) return missing();
      if (auto error = parse_listen(*v, options)) return OptionsError{*error};
    } else if (name == "--step-seconds") {
      const auto v = value();
      if (!v) return missing();
      const auto ms = parse_seconds_ms(*v);
      if (!ms)
        return OptionsError{"--step-seconds expects a number of seconds >= 0, got '" + *v + "'"};
      options.step_ms = *ms;
    } else if (name == "--require-token") {
      const auto v = value();
      if (!v) return missing();
      if (v->empty()) return OptionsError{"--require-token must not be empty"};
      options.require_token = *v;
    } else if (name == "--fail-at" || name == "--block-at") {
      const auto v = value();
      if (!v) return missing();
      // A misspelt step would otherwise be accepted and simply never trigger.
      if (!is_install_step(*v)) {
        return OptionsError{name + ": unknown step '" + *v + "' (steps: " + step_list() + ")"};
      }
      (name == "--fail-at" ? options.fail_at : options.block_at) = *v;
    } else if (name == "--state-dir") {
      const auto v = value();
      if (!v) return missing();
      if (v->empty()) return OptionsError{"--state-dir must not be empty"};
      options.state_dir = *v;
    } else if (name == "--hostname") {
      const auto v = value();
      if (!v) return missing();
      // An empty name clears the machine's host name set above.
      options.hostname = v->empty() ? std::nullopt : std::optional<std::string>(*v);
    } else {
      // Quotes the whole argument, since `name` has already lost any "=value" part.
      return OptionsError{"unknown option '" + args[i] + "'"};
    }
  }
  // InstallModel tests for failure before blocking, so with the same step for both the block could
  // never happen.
  if (options.fail_at && options.block_at && *options.fail_at == *options.block_at) {
    return OptionsError{"--fail-at and --block-at name the same step '" + *options.fail_at + "'"};
  }
  return options;
}

std::string listen_url(const SimOptions& options, int port) {
  const bool v6 = options.host.find(':') != std::string::npos;
  return "http://" + (v6 ? "[" + options.host + "]" : options.host) + ":" + std::to_string(port);
}

std::string usage_text() {
  // The step names in this text are written by hand, unlike step_list(), so a change to
  // kInstallSteps has to be repeated here. A closing parenthesis directly followed by a double
  // quote would end the raw string early.
  return R"(Usage: zefra-local-api-sim [options]

A stand-in for the device's local setup service (zefra-local-api). It keeps
everything in memory (or in --state-dir) and runs a simulated installation, so
zefra-setup can be tried and tested without a device. Nothing is installed.

Options:
  --listen HOST:PORT     Address to serve on (default 127.0.0.1:8081). HOST must be
                         a loopback address: 127.0.0.0/8, localhost or ::1 (write
                         [::1]:PORT). Port 0 picks a free port. The first line on
                         standard output is "zefra-local-api-sim listening on URL".
  --step-seconds N       Seconds each install step takes (default 2; decimals allowed).
                         0 ends an install at once: the first progress read after
                         the start shows the end state.
  --require-token TOKEN  Require the setup token TOKEN (header x-zefra-setup-token)
                         on every PUT/POST and on GET /api/v1/install/progress.
  --fail-at STEP         Make the first install fail at STEP.
  --block-at STEP        Make the first install block at STEP.
                         A resume or a restart afterwards succeeds.
  --already-registered   Report the device serial as already registered with
                         zefra Cloud once the install has registered it.
  --hostname NAME        Host name the device reports (default: this machine's;
                         an empty NAME reports none).
  --state-dir DIR        Keep the draft, the cloud settings and the install in DIR
                         across restarts, as a device does (created when missing).
                         An install that a restart interrupted comes back failed.
  -h, --help             Show this help and exit.

Steps, in order: check_device, write_config, install_runtime, prepare_llm,
register_cloud (only when cloud settings are stored), start_agent.

Test hooks live under /__sim/ (requests, fault, state, clock, claimed, reset); see
sim/README.md. SIGINT or SIGTERM stops the simulator. Exit status: 0 on a clean
stop, 1 when the address cannot be bound or the state directory cannot be used,
2 for bad options.
)";
}

}  // namespace sim
