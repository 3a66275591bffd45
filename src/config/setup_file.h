// The setup file's records and its two readers (YAML and JSON), plus loading and
// materialization into a LoadedSetup.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/loaded_setup.h"
#include "model/records.h"
#include "util/env.h"
#include "util/result.h"

namespace zefra {

struct GatewayFile {
  std::string id;
  GatewayKind kind = GatewayKind::telegram;
  bool enabled = true;
  StringMap settings;
  StringMap secrets;
};

struct LlmProviderFile {
  std::string kind;  // any spelling parse_llm_kind accepts; resolved at materialization
  StringMap settings;
  StringMap secrets;
};

struct CloudFile {
  std::optional<std::string> api_base_url;
  std::optional<std::string> access_key;
};

struct SetupFile {
  std::optional<std::string> device_name;
  std::optional<std::string> timezone;
  std::optional<LlmProviderFile> llm_provider;
  std::vector<GatewayFile> gateways;
  std::optional<CloudFile> cloud;
  std::optional<std::string> retry_from_step;
  std::optional<std::uint64_t> wait_timeout_seconds;
};

// The readers. The Error is the reader's message (with line and column where known), e.g.
// "missing field `kind`"; load_setup_file wraps it.
Result<SetupFile> parse_setup_yaml(std::string_view text);
Result<SetupFile> parse_setup_json(std::string_view text);

// True when the path's extension is "json" in any ASCII case.
bool is_json_setup_path(const std::filesystem::path& path);

// Reads, parses, checks permissions (at most one warning), materializes.
Result<LoadedSetup> load_setup_file(const std::filesystem::path& path,
                                    const Env& env = process_env());

Result<LoadedSetup> materialize_setup_file(SetupFile file,
                                           const std::optional<std::filesystem::path>& path,
                                           const Env& env = process_env());

}  // namespace zefra
