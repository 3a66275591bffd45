// Help texts that more than one command's options share.
#pragma once

#include <fmt/format.h>

#include <string>

#include "model/kinds.h"
#include "progress/wait.h"

namespace zefra {

inline constexpr const char* kWaitHelp = "Poll progress until terminal state";
inline constexpr const char* kEnvFileHelp = "File of NAME=VALUE lines answering ${NAME} references";
// --qr of the commands that print the claim block.
inline constexpr const char* kQrHelp = "Draw the claim URL as a QR code (terminal only)";
// resume prints no claim block of its own.
inline constexpr const char* kResumeQrHelp =
    "With --wait: once completed, show the claim and its URL as a QR code (terminal only)";

inline std::string wait_timeout_help() {
  return fmt::format("Wait timeout seconds (default {})", kDefaultWaitTimeoutSeconds);
}

// apply and template take the same spellings of an LLM kind.
inline std::string llm_help() { return "LLM kind: " + llm_kind_choices(); }

}  // namespace zefra
