// validate: load and check a setup file without the service, or also stage it as the draft.
#pragma once

#include <filesystem>
#include <optional>

#include "main/command.h"

namespace zefra {

struct ValidateOptions {
  std::filesystem::path file;
  bool push_draft = false;
  std::optional<std::filesystem::path> env_file = std::nullopt;  // values for ${NAME} references

  // Its values answer ${NAME} references and may hold the setup token.
  std::optional<std::filesystem::path> references_env_file() const { return env_file; }
};

void define_command(Options& o, ValidateOptions& options);
Result<ExitCode> run_command(const Context& context, const ValidateOptions& options);

}  // namespace zefra
