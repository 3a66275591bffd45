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

// The file's records. Gateways and the cloud section have exactly the wire records' fields,
// so they are read straight into them; the LLM provider's kind stays as written until
// materialization resolves it.
struct LlmProviderFile {
  std::string kind;  // any spelling parse_llm_kind accepts
  StringMap settings;
  StringMap secrets;
};

struct SetupFile {
  std::optional<std::string> device_name;
  std::optional<std::string> timezone;
  std::optional<LlmProviderFile> llm_provider;
  std::vector<GatewayDraftRequest> gateways;  // `enabled` defaults to true
  std::optional<CloudConfig> cloud;
  std::optional<std::string> retry_from_step;
  std::optional<std::uint64_t> wait_timeout_seconds;
  // One line per key that no record defines (ignored, but likely a misspelling), for the
  // first 20 of them; then one line that counts the rest.
  std::vector<std::string> warnings;
};

// The readers. The Error is the reader's message (with line and column where known), e.g.
// "missing field `kind`"; load_setup_file wraps it.
Result<SetupFile> parse_setup_yaml(std::string_view text);
Result<SetupFile> parse_setup_json(std::string_view text);

// The extensions of setup files, in any ASCII case: the last is read as JSON, the others as
// YAML.
inline constexpr std::string_view kSetupFileExtensions[] = {"yaml", "yml", "json"};
inline constexpr std::string_view kJsonSetupFileExtension = kSetupFileExtensions[2];

// True when the path's extension is "json" in any ASCII case.
bool is_json_setup_path(const std::filesystem::path& path);

// Reads, parses, checks permissions, materializes. `warnings` holds the reader's
// unknown-key lines, then at most one raw-secret warning.
Result<LoadedSetup> load_setup_file(const std::filesystem::path& path,
                                    const Env& env = process_env());
// The same for a file read already (`text`, refused unless UTF-8), whose permission bits are
// `mode`.
Result<LoadedSetup> load_setup_text(std::string_view text, const std::filesystem::path& path,
                                    unsigned mode, const Env& env);

Result<LoadedSetup> materialize_setup_file(SetupFile file,
                                           const std::optional<std::filesystem::path>& path,
                                           const Env& env = process_env());

}  // namespace zefra
