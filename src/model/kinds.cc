// The one table of LLM provider and gateway kinds, and the readings built from it.
#include "model/kinds.h"

#include <fmt/core.h>

#include <algorithm>
#include <array>

#include "util/text.h"

namespace zefra {
namespace {

// ---- LLM providers ----

// Nothing else is accepted (so `azure_open_ai` and `open_ai_compatible` are not).
constexpr std::string_view kOllamaSpellings[] = {"ollama"};
constexpr std::string_view kOpenAiSpellings[] = {"openai", "open-ai", "open_ai"};
constexpr std::string_view kAzureSpellings[] = {"azure", "azure-openai", "azure_openai",
                                                "azure-open-ai"};
constexpr std::string_view kGoogleSpellings[] = {"google", "gemini"};
constexpr std::string_view kCompatibleSpellings[] = {"compatible", "openai-compatible",
                                                     "openai_compatible", "open-ai-compatible"};

constexpr KindSetting kOllamaSettings[] = {
    {"base_url", kLocalOllamaRootUrl, "Where the Ollama server listens"},
    {"default", kLocalOllamaDefaultModel, "Model Ollama serves by default"},
};
constexpr KindSetting kOpenAiSettings[] = {{"model", "gpt-4o-mini", "Model to use"}};
constexpr KindSetting kAzureSettings[] = {
    {"endpoint", "https://my-resource.openai.azure.com", "Endpoint of your Azure OpenAI resource"},
    {"deployment", "gpt-4o-mini", "Deployment name in that resource"},
    {"api_version", "2024-06-01", "Azure OpenAI API version"},
};
constexpr KindSetting kGoogleSettings[] = {{"model", "gemini-1.5-flash", "Model to use"}};
constexpr KindSetting kCompatibleSettings[] = {
    {"base_url", "http://192.168.1.20:8000/v1", "Base URL of the endpoint's OpenAI-style API"},
    {"model", "qwen2.5-7b-instruct", "Model to use"},
};
// Shared by the OpenAI, Azure and Google rows, so their variables differ by stem alone:
// OPENAI_API_KEY, AZURE_OPENAI_API_KEY, GOOGLE_API_KEY.
constexpr std::string_view kApiKey[] = {"api_key"};
// Empty, so a loop over the secrets of the Ollama or compatible row runs zero times and needs no
// special case.
constexpr std::span<const std::string_view> kNoSecrets{};

// Rows must stand in the order of the enum, because info_of uses the kind's number as the index.
// The spans point at the constant arrays above, which live as long as the program, so rows and
// views taken from them can be kept.
constexpr LlmKindInfo kLlmKinds[] = {
    {LlmProviderKind::ollama, "ollama", "ollama", kOllamaSpellings, "A local Ollama server",
     kOllamaSettings, kNoSecrets, "OLLAMA"},
    {LlmProviderKind::open_ai, "open-ai", "openai", kOpenAiSpellings, "OpenAI's hosted models",
     kOpenAiSettings, kApiKey, "OPENAI"},
    {LlmProviderKind::azure_open_ai, "azure-open-ai", "azure-openai", kAzureSpellings,
     "A deployment in Azure OpenAI", kAzureSettings, kApiKey, "AZURE_OPENAI"},
    {LlmProviderKind::google, "google", "google", kGoogleSpellings, "Google's Gemini models",
     kGoogleSettings, kApiKey, "GOOGLE"},
    {LlmProviderKind::open_ai_compatible, "open-ai-compatible", "openai-compatible",
     kCompatibleSpellings, "Any endpoint that speaks the OpenAI API", kCompatibleSettings,
     kNoSecrets, "COMPATIBLE"},
};

// ---- gateways ----

constexpr KindSetting kTelegramSettings[] = {
    {"chat_id", "-100123456", "Chat the bot talks in (its numeric id)"}};
constexpr KindSetting kDiscordSettings[] = {
    {"guild_id", "112233445566778899", "Server (guild) id"},
    {"channel_id", "998877665544332211", "Channel the bot talks in"},
};
constexpr KindSetting kEmailSettings[] = {
    {"imap_host", "imap.example.com", "IMAP server the agent reads mail from"},
    {"imap_port", "993", "IMAP port"},
    {"smtp_host", "smtp.example.com", "SMTP server the agent sends mail through"},
    {"smtp_port", "587", "SMTP port"},
    {"sender_email", "agent@example.com", "Address the agent sends from"},
};
constexpr KindSetting kWebhookSettings[] = {
    {"route_name", "alerts", "Name of the route the webhook is called on"}};
constexpr std::string_view kBotToken[] = {"bot_token"};
constexpr std::string_view kEmailSecrets[] = {"smtp_password"};
constexpr std::string_view kWebhookSecrets[] = {"secret"};

// Telegram and Discord share the key bot_token, and their stems keep the variables apart. Email's
// key already names its service, so its stem is empty.
constexpr GatewayKindInfo kGatewayKinds[] = {
    {GatewayKind::telegram, "telegram", "A Telegram bot", kTelegramSettings, kBotToken, "TELEGRAM",
     "tg"},
    {GatewayKind::discord, "discord", "A Discord bot", kDiscordSettings, kBotToken, "DISCORD",
     "dc"},
    {GatewayKind::email, "email", "A mailbox read over IMAP and answered over SMTP", kEmailSettings,
     kEmailSecrets, "", "mail"},
    {GatewayKind::webhook, "webhook", "Calls from other systems over HTTP", kWebhookSettings,
     kWebhookSecrets, "WEBHOOK", "hook"},
};

// What the lookups below rely on: row i holds kind i; a spelling is lower case without blanks
// (folded input could never match anything else), names one kind only, and the wire and usual
// spellings are among it.
constexpr bool is_folded(std::string_view text) {
  // none_of is true for an empty range, so without this line an empty spelling would pass, and
  // blank input to parse_llm_kind would then match it.
  if (text.empty()) return false;
  return std::none_of(text.begin(), text.end(),
                      [](char c) { return (c >= 'A' && c <= 'Z') || c == ' ' || c == '\t'; });
}

// Runs at compile time through the static_assert below, so a row that breaks a rule stops the
// build instead of misdirecting a lookup.
constexpr bool llm_rows_are_sound() {
  for (std::size_t i = 0; i < std::size(kLlmKinds); ++i) {
    const LlmKindInfo& row = kLlmKinds[i];
    // google has the value 3, for example, so it must be the fourth row.
    if (static_cast<std::size_t>(row.kind) != i) return false;
    const auto has = [&row](std::string_view s) {
      return std::find(row.spellings.begin(), row.spellings.end(), s) != row.spellings.end();
    };
    // Error texts offer the usual spelling, so parse_llm_kind has to accept it when a user copies
    // it from there.
    if (!has(row.wire) || !has(row.usual)) return false;
    for (const std::string_view spelling : row.spellings) {
      if (!is_folded(spelling)) return false;
      for (std::size_t j = 0; j < std::size(kLlmKinds); ++j) {
        const auto& other = kLlmKinds[j].spellings;
        // The row itself is left out, since each spelling would otherwise clash with itself. A
        // spelling held by two rows would resolve to the earlier one without notice, as
        // parse_llm_kind returns its first match.
        if (j != i && std::find(other.begin(), other.end(), spelling) != other.end()) return false;
      }
    }
  }
  return true;
}
static_assert(llm_rows_are_sound());

// Gateways have no alias list, so only the row order and the folding of the wire spelling are
// checked.
constexpr bool gateway_rows_are_sound() {
  for (std::size_t i = 0; i < std::size(kGatewayKinds); ++i) {
    if (static_cast<std::size_t>(kGatewayKinds[i].kind) != i) return false;
    if (!is_folded(kGatewayKinds[i].wire)) return false;
  }
  return true;
}
static_assert(gateway_rows_are_sound());

// Compares byte for byte with no folding, and serves both tables: the row type decides which enum
// is returned. For LLM kinds "open-ai" is found but "openai" is not, as that is an alias only
// parse_llm_kind knows.
template <class Row, std::size_t N>
std::optional<decltype(Row::kind)> by_wire(const Row (&rows)[N], std::string_view text) {
  for (const Row& row : rows) {
    if (row.wire == text) return row.kind;
  }
  return std::nullopt;
}

// One field of every row, in order.
template <class Row, std::size_t N>
std::vector<std::string_view> column(const Row (&rows)[N], std::string_view Row::*field) {
  std::vector<std::string_view> out;
  // The member pointer picks the field, so one loop yields wire or usual spellings. The views
  // refer to string literals and stay valid after the vector is gone.
  for (const Row& row : rows) out.push_back(row.*field);
  return out;
}

}  // namespace

std::span<const LlmKindInfo> llm_kinds() { return kLlmKinds; }
std::span<const GatewayKindInfo> gateway_kinds() { return kGatewayKinds; }

// The index is not range checked: the kind must be a declared enumerator, not a number cast from
// outside input.
const LlmKindInfo& info_of(LlmProviderKind kind) {
  return kLlmKinds[static_cast<std::size_t>(kind)];
}
const GatewayKindInfo& info_of(GatewayKind kind) {
  return kGatewayKinds[static_cast<std::size_t>(kind)];
}

std::string secret_variable(std::string_view stem, std::string_view key, int ordinal) {
  // An empty stem must drop the underscore too, or smtp_password would become _SMTP_PASSWORD.
  std::string name = stem.empty() ? ascii_upper(key) : ascii_upper(stem) + "_" + ascii_upper(key);
  // The first of a kind keeps the plain name and numbering starts at 2, so a second mailbox reads
  // SMTP_PASSWORD_2.
  if (ordinal > 1) name += "_" + std::to_string(ordinal);
  return name;
}

std::string_view to_string(GatewayKind kind) { return info_of(kind).wire; }
std::string_view to_string(LlmProviderKind kind) { return info_of(kind).wire; }

std::optional<GatewayKind> gateway_kind_from_wire(std::string_view text) {
  return by_wire(kGatewayKinds, text);
}
std::optional<LlmProviderKind> llm_kind_from_wire(std::string_view text) {
  return by_wire(kLlmKinds, text);
}

std::vector<std::string_view> gateway_kind_names() {
  return column(kGatewayKinds, &GatewayKindInfo::wire);
}
std::vector<std::string_view> llm_kind_names() { return column(kLlmKinds, &LlmKindInfo::wire); }

// Folds the input once and then compares exactly, which works because the table's spellings are
// checked to be folded already. " Azure_OpenAI " becomes "azure_openai" and gives azure_open_ai.
// Blank input folds to an empty string, which no row holds, so it ends in the error.
Result<LlmProviderKind> parse_llm_kind(std::string_view text) {
  const std::string folded = ascii_lower(trim_unicode(text));
  for (const auto& row : kLlmKinds) {
    for (const std::string_view spelling : row.spellings) {
      if (spelling == folded) return row.kind;
    }
  }
  // The message quotes the folded text, not what was typed, and lists one usual spelling per kind
  // rather than all the aliases.
  return Error(
      fmt::format("unknown LLM provider kind '{}' (expected {})", folded, llm_kind_choices()));
}

// Grouped by kind in row order. No spelling comes from two kinds, since the row check rules that
// out.
std::vector<std::string_view> llm_kind_spellings() {
  std::vector<std::string_view> out;
  for (const auto& row : kLlmKinds) {
    out.insert(out.end(), row.spellings.begin(), row.spellings.end());
  }
  return out;
}

// Uses the usual column, so people see "openai" where the wire has "open-ai".
std::string llm_kind_choices() { return join(column(kLlmKinds, &LlmKindInfo::usual), "|"); }

// Gateway rows have no separate usual spelling, so the wire names serve as the choices.
std::string gateway_kind_choices(std::string_view separator) {
  return join(gateway_kind_names(), separator);
}

}  // namespace zefra
