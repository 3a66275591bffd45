// The LLM provider and gateway kinds: one row per kind holds everything said about it (its
// wire spelling, what users may type, what it needs, what a starting setup file writes for it).
// The codec, validation, flags, the template, help texts and completions all read these rows.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace zefra {

enum class GatewayKind { telegram, discord, email, webhook };
enum class LlmProviderKind { ollama, open_ai, azure_open_ai, google, open_ai_compatible };

// The local Ollama server, as the two ways of describing a setup address it. Flag-based apply
// and the template store the server's root; the wizard offers its OpenAI-style API under /v1.
// Both are what their users expect, so they differ on purpose.
inline constexpr const char* kLocalOllamaRootUrl = "http://127.0.0.1:11434";
inline constexpr const char* kLocalOllamaV1Url = "http://127.0.0.1:11434/v1";
// The model a local Ollama runs unless told otherwise (flags, wizard and template alike).
inline constexpr const char* kLocalOllamaDefaultModel = "llama3.2";

// A setting a kind needs, with the example value and the comment a starting setup file gives it.
struct KindSetting {
  std::string_view key;
  std::string_view example;
  std::string_view comment;
};

struct LlmKindInfo {
  LlmProviderKind kind;
  std::string_view wire;
  // How people usually write it, for help and error texts; one of `spellings`.
  std::string_view usual;
  // Every spelling a user may type, after trimming and ASCII folding; the wire spelling too.
  std::span<const std::string_view> spellings;
  std::string_view description;
  // What must be present and not blank, in the order it is checked.
  std::span<const KindSetting> settings;
  std::span<const std::string_view> secrets;
  // The stem of its secrets' variables: the name the provider's own tools use, so a key the
  // user already exported is found (OPENAI_API_KEY).
  std::string_view variable_stem;
};

struct GatewayKindInfo {
  GatewayKind kind;
  std::string_view wire;
  std::string_view description;
  std::span<const KindSetting> settings;
  std::span<const std::string_view> secrets;
  std::string_view variable_stem;  // empty: the key alone (SMTP_PASSWORD)
  std::string_view id_stem;        // of the ids a template gives its gateways (tg1, tg2)
};

// The rows, in declaration order of the kinds.
std::span<const LlmKindInfo> llm_kinds();
std::span<const GatewayKindInfo> gateway_kinds();
const LlmKindInfo& info_of(LlmProviderKind kind);
const GatewayKindInfo& info_of(GatewayKind kind);

// The variable a kind's secret is read from unless the user names another: OPENAI_API_KEY;
// the second gateway of a kind gets TELEGRAM_BOT_TOKEN_2.
std::string secret_variable(std::string_view stem, std::string_view key, int ordinal = 1);

// Wire spelling, which is also the display text.
std::string_view to_string(GatewayKind kind);
std::string_view to_string(LlmProviderKind kind);

// Exact (case-sensitive) wire spellings; nothing for anything else.
std::optional<GatewayKind> gateway_kind_from_wire(std::string_view text);
std::optional<LlmProviderKind> llm_kind_from_wire(std::string_view text);

// Every wire spelling, in declaration order: the one list that messages, help texts and
// checks are built from.
std::vector<std::string_view> gateway_kind_names();
std::vector<std::string_view> llm_kind_names();

// A user's spelling of an LLM kind (blanks, ASCII capitals and aliases allowed).
Result<LlmProviderKind> parse_llm_kind(std::string_view text);
// Every spelling parse_llm_kind accepts (trimmed, lower case), for shell completion.
std::vector<std::string_view> llm_kind_spellings();
// The usual spelling of each LLM kind, in declaration order, joined by "|":
// "ollama|openai|azure-openai|google|openai-compatible".
std::string llm_kind_choices();
// Every gateway kind's wire spelling joined by `separator`.
std::string gateway_kind_choices(std::string_view separator);

}  // namespace zefra
