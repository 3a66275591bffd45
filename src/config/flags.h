// A small setup given entirely as apply flags.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "config/loaded_setup.h"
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

Result<LoadedSetup> load_from_flags(SetupFlags flags, const Env& env = process_env());

}  // namespace zefra
