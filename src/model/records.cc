// Enumeration spellings and the user-facing reading of an LLM provider kind.
#include "model/records.h"

#include <fmt/core.h>

#include <array>
#include <utility>

#include "util/text.h"

namespace zefra {
namespace {

template <class E, std::size_t N>
std::optional<E> lookup(const std::array<std::pair<std::string_view, E>, N>& table,
                        std::string_view text) {
  for (const auto& [spelling, value] : table) {
    if (spelling == text) return value;
  }
  return std::nullopt;
}

template <class E, std::size_t N>
std::vector<std::string_view> names_of(const std::array<std::pair<std::string_view, E>, N>& table) {
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.first);
  return names;
}

template <class E, std::size_t N>
std::string_view spelling_of(const std::array<std::pair<std::string_view, E>, N>& table, E value) {
  for (const auto& [spelling, v] : table) {
    if (v == value) return spelling;
  }
  return "unknown";
}

constexpr std::array<std::pair<std::string_view, GatewayKind>, 4> kGatewayKinds{{
    {"telegram", GatewayKind::telegram},
    {"discord", GatewayKind::discord},
    {"email", GatewayKind::email},
    {"webhook", GatewayKind::webhook},
}};

constexpr std::array<std::pair<std::string_view, LlmProviderKind>, 5> kLlmKinds{{
    {"ollama", LlmProviderKind::ollama},
    {"open-ai", LlmProviderKind::open_ai},
    {"azure-open-ai", LlmProviderKind::azure_open_ai},
    {"google", LlmProviderKind::google},
    {"open-ai-compatible", LlmProviderKind::open_ai_compatible},
}};

constexpr std::array<std::pair<std::string_view, InstallState>, 6> kInstallStates{{
    {"idle", InstallState::idle},
    {"queued", InstallState::queued},
    {"running", InstallState::running},
    {"blocked", InstallState::blocked},
    {"completed", InstallState::completed},
    {"failed", InstallState::failed},
}};

// Every accepted spelling after trimming and ASCII folding; nothing else is accepted (so
// `azure_open_ai` and `open_ai_compatible` are not).
constexpr std::array<std::pair<std::string_view, LlmProviderKind>, 14> kLlmAliases{{
    {"ollama", LlmProviderKind::ollama},
    {"openai", LlmProviderKind::open_ai},
    {"open-ai", LlmProviderKind::open_ai},
    {"open_ai", LlmProviderKind::open_ai},
    {"azure", LlmProviderKind::azure_open_ai},
    {"azure-openai", LlmProviderKind::azure_open_ai},
    {"azure_openai", LlmProviderKind::azure_open_ai},
    {"azure-open-ai", LlmProviderKind::azure_open_ai},
    {"google", LlmProviderKind::google},
    {"gemini", LlmProviderKind::google},
    {"compatible", LlmProviderKind::open_ai_compatible},
    {"openai-compatible", LlmProviderKind::open_ai_compatible},
    {"openai_compatible", LlmProviderKind::open_ai_compatible},
    {"open-ai-compatible", LlmProviderKind::open_ai_compatible},
}};

// How people usually write each kind, in declaration order; each is one of the aliases.
constexpr std::array<std::string_view, 5> kLlmUsualSpellings{
    "ollama", "openai", "azure-openai", "google", "openai-compatible"};

constexpr bool usual_spellings_are_aliases() {
  for (std::size_t i = 0; i < kLlmUsualSpellings.size(); ++i) {
    bool found = false;
    for (const auto& [spelling, kind] : kLlmAliases) {
      found = found || (spelling == kLlmUsualSpellings[i] && kind == kLlmKinds[i].second);
    }
    if (!found) return false;
  }
  return true;
}
static_assert(usual_spellings_are_aliases());

}  // namespace

std::string_view to_string(GatewayKind kind) { return spelling_of(kGatewayKinds, kind); }
std::string_view to_string(LlmProviderKind kind) { return spelling_of(kLlmKinds, kind); }
std::string_view to_string(InstallState state) { return spelling_of(kInstallStates, state); }

std::optional<GatewayKind> gateway_kind_from_wire(std::string_view text) {
  return lookup(kGatewayKinds, text);
}
std::optional<LlmProviderKind> llm_kind_from_wire(std::string_view text) {
  return lookup(kLlmKinds, text);
}
std::optional<InstallState> install_state_from_wire(std::string_view text) {
  return lookup(kInstallStates, text);
}

std::vector<std::string_view> gateway_kind_names() { return names_of(kGatewayKinds); }
std::vector<std::string_view> llm_kind_names() { return names_of(kLlmKinds); }
std::vector<std::string_view> install_state_names() { return names_of(kInstallStates); }

Result<LlmProviderKind> parse_llm_kind(std::string_view text) {
  const std::string folded = ascii_lower(trim_unicode(text));
  if (auto kind = lookup(kLlmAliases, folded)) return *kind;
  return Error(fmt::format("unknown LLM provider kind '{}' (expected {})", folded,
                           llm_kind_choices()));
}

std::vector<std::string_view> llm_kind_spellings() { return names_of(kLlmAliases); }

std::string llm_kind_choices() {
  std::string joined;
  for (std::string_view spelling : kLlmUsualSpellings) {
    if (!joined.empty()) joined += '|';
    joined += spelling;
  }
  return joined;
}

bool is_terminal(InstallState state) {
  return state == InstallState::blocked || state == InstallState::completed ||
         state == InstallState::failed;
}

}  // namespace zefra
