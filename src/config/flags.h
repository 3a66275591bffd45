// A small setup given entirely as apply flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/loaded_setup.h"
#include "model/kinds.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {

struct SetupFlags {
  std::optional<std::string> device_name;
  std::optional<std::string> timezone;
  std::optional<std::string> llm;
  std::optional<std::string> model;
  std::optional<std::string> api_key_env;
  std::optional<std::string> base_url;
  std::optional<std::string> ollama_default;
  bool no_gateway = false;
  std::optional<std::string> cloud_api_base_url;
  std::optional<std::string> cloud_access_key_env;
  std::optional<std::string> retry_from_step;
  std::optional<std::uint64_t> wait_timeout_seconds;
};

// Whether the flags describe a setup by themselves (--device-name, --llm, --model,
// --api-key-env): next to --file that is ambiguous, so apply refuses it.
bool conflicts_with_file(const SetupFlags& flags);
inline constexpr const char* kFileAndFlagsError =
    "--file and flag-based apply are mutually exclusive in v1; use one or the other";

// The flags given that have no effect next to --file (--timezone, --base-url,
// --ollama-default, --no-gateway, --cloud-api-base-url, --cloud-access-key-env: the file
// describes all of that), in that order. --retry-from-step and --wait-timeout-seconds do take
// effect: they fill what the file leaves out.
std::vector<std::string_view> ignored_with_file(const SetupFlags& flags);
// "warning: ignored with --file: --timezone, --base-url"; nothing when no flag is ignored.
std::optional<std::string> ignored_with_file_warning(const SetupFlags& flags);

Result<LoadedSetup> load_from_flags(SetupFlags flags, const Env& env = process_env());

}  // namespace zefra
