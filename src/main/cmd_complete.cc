#include "main/cmd_complete.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <ostream>

#include "client/api_base.h"
#include "main/cli.h"
#include "main/completion.h"

namespace zefra {
namespace {

// Tab waits for the answer: a service that does not answer soon offers no names.
constexpr std::chrono::seconds kServiceTimeout{2};

// The checkpoint names from the service the words name (--api-base, else the variable, else
// the built-in base), with the setup token they or the environment give. Never from standard
// input, which is the shell's.
std::vector<std::string> checkpoint_names(const std::vector<std::string>& words, const Env& env) {
  std::string base = kDefaultApiBase;
  if (auto given = given_value(words, "--api-base")) {
    base = *given;
  } else if (auto value = env.get(kApiBaseVariable); value && !value->empty()) {
    base = *value;
  }
  std::optional<std::filesystem::path> token_file;
  if (auto file = given_value(words, "--setup-token-file");
      file && *file != kStandardInputTokenFile) {
    token_file = *file;
  }
  auto token = resolve_setup_token(given_value(words, "--setup-token"), token_file, env);
  const LocalApiClient client = LocalApiClient::create(
      LocalApiClientConfig{base, token.ok() ? *token : std::nullopt, kServiceTimeout, 0});
  auto checkpoints = client.checkpoints();
  std::vector<std::string> names;
  if (!checkpoints.ok()) return names;
  for (const InstallCheckpointView& checkpoint : *checkpoints) names.push_back(checkpoint.name);
  return names;
}

}  // namespace

Result<ExitCode> run_command(const Context& context, const CompleteOptions& options) {
  const Completion completion = complete(*context.cli.definition, options.words, [&] {
    return checkpoint_names(options.words, context.env);
  });
  context.io.out << completion_lines(completion) << std::flush;
  return 0;
}

}  // namespace zefra
