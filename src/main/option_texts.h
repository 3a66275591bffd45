// Help texts that more than one command's options share.
#pragma once

#include <fmt/format.h>

#include <string>

#include "model/kinds.h"
#include "progress/wait.h"

namespace zefra {

inline constexpr const char* kWaitHelp = "Poll progress until terminal state";
inline constexpr const char* kEnvFileHelp = "File of NAME=VALUE lines answering ${NAME} references";

inline std::string wait_timeout_help() {
  return fmt::format("Wait timeout seconds (default {})", kDefaultWaitTimeoutSeconds);
}

// apply and template take the same spellings of an LLM kind.
inline std::string llm_help() { return "LLM kind: " + llm_kind_choices(); }

}  // namespace zefra
