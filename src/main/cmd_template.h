// template: a starting setup file for the chosen kinds, YAML with a comment on every key or
// JSON (written by the template module); needs no service.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "main/command.h"

namespace zefra {

struct TemplateOptions {
  std::string llm;                    // a spelling parse_llm_kind accepts (checked by the parser)
  std::vector<std::string> gateways;  // wire spellings, in the order given
  bool cloud = false;
  std::optional<std::string> format;  // "yaml" or "json"; absent: not given
};

void define_command(Options& o, TemplateOptions& options);
Result<ExitCode> run_command(const Context& context, const TemplateOptions& options);

}  // namespace zefra
