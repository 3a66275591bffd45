/*
 * Checks the two ways of turning text into record enumerations and back. One parser takes what
 * people type and forgives case, surrounding blanks and aliases; the wire functions accept exact
 * spellings only and must undo to_string. The last test also fixes which install states count as
 * final.
 */
#include "model/records.h"

#include <gtest/gtest.h>

#include <string>

namespace zefra {
namespace {

// Input is trimmed and lower-cased, then looked up: "  Azure_OpenAI\t" becomes azure_openai, which
// is an alias.
TEST(ParseLlmKind, AcceptsEveryAliasAfterTrimmingAndAsciiFolding) {
  struct Case {
    std::string input;
    LlmProviderKind kind;
  };
  const Case cases[] = {
      {"ollama", LlmProviderKind::ollama},
      {"OLLAMA", LlmProviderKind::ollama},
      {"openai", LlmProviderKind::open_ai},
      {"Open-AI", LlmProviderKind::open_ai},
      {"open_ai", LlmProviderKind::open_ai},
      {"azure", LlmProviderKind::azure_open_ai},
      {"azure-openai", LlmProviderKind::azure_open_ai},
      {"  Azure_OpenAI\t", LlmProviderKind::azure_open_ai},
      {"azure-open-ai", LlmProviderKind::azure_open_ai},
      {"google", LlmProviderKind::google},
      {"GEMINI", LlmProviderKind::google},
      {"\xC2\xA0gemini\xE3\x80\x80", LlmProviderKind::google},  // Unicode blanks trimmed
      {"compatible", LlmProviderKind::open_ai_compatible},
      {"openai-compatible", LlmProviderKind::open_ai_compatible},
      {"OpenAI_Compatible", LlmProviderKind::open_ai_compatible},
      {"open-ai-compatible", LlmProviderKind::open_ai_compatible},
  };
  for (const auto& c : cases) {
    auto kind = parse_llm_kind(c.input);
    ASSERT_TRUE(kind.ok()) << c.input << ": " << kind.error().message();
    EXPECT_EQ(*kind, c.kind) << c.input;
  }
}

// The message shows the text after trimming and folding, so " Mistral " is reported as 'mistral'
// and blanks alone as ''.
TEST(ParseLlmKind, RejectsOtherSpellingsNamingTheFoldedText) {
  struct Case {
    std::string input;
    std::string shown;
  };
  // Dashes and underscores are not interchangeable: azure-open-ai is an alias but azure_open_ai is
  // not. Inner blanks are kept, so "open ai" fails too.
  const Case cases[] = {
      {"", ""},
      {"   ", ""},
      {"azure_open_ai", "azure_open_ai"},
      {"open_ai_compatible", "open_ai_compatible"},
      {" Mistral ", "mistral"},
      {"open ai", "open ai"},
      {"\xC3\x89LAN", "\xC3\x89lan"},  // only ASCII letters are folded
  };
  for (const auto& c : cases) {
    auto kind = parse_llm_kind(c.input);
    ASSERT_FALSE(kind.ok()) << c.input;
    EXPECT_EQ(kind.error().message(),
              "unknown LLM provider kind '" + c.shown +
                  "' (expected ollama|openai|azure-openai|google|openai-compatible)");
  }
}

// Writing a kind and reading it back must give the same kind. The literal comparisons are needed
// as well, because a misspelling shared by both directions would still survive the round trip.
TEST(WireSpellings, RoundTripExactlyAndRejectCapitals) {
  for (auto k :
       {GatewayKind::telegram, GatewayKind::discord, GatewayKind::email, GatewayKind::webhook}) {
    EXPECT_EQ(gateway_kind_from_wire(to_string(k)), k);
  }
  for (auto k : {LlmProviderKind::ollama, LlmProviderKind::open_ai, LlmProviderKind::azure_open_ai,
                 LlmProviderKind::google, LlmProviderKind::open_ai_compatible}) {
    EXPECT_EQ(llm_kind_from_wire(to_string(k)), k);
  }
  EXPECT_EQ(to_string(LlmProviderKind::azure_open_ai), "azure-open-ai");
  EXPECT_EQ(to_string(LlmProviderKind::open_ai_compatible), "open-ai-compatible");
  EXPECT_EQ(to_string(GatewayKind::email), "email");
  EXPECT_EQ(llm_kind_from_wire("openai"), std::nullopt);  // aliases are for people, not the wire
  EXPECT_EQ(gateway_kind_from_wire("Telegram"), std::nullopt);
  EXPECT_EQ(install_state_from_wire("RUNNING"), std::nullopt);
  EXPECT_EQ(install_state_from_wire(""), std::nullopt);
}

TEST(InstallStates, OnlyBlockedCompletedAndFailedAreTerminal) {
  struct Case {
    std::string wire;
    bool terminal;
  };
  // Blocked counts as terminal along with completed and failed, even though nothing was completed
  // in that state.
  const Case cases[] = {{"idle", false},   {"queued", false},   {"running", false},
                        {"blocked", true}, {"completed", true}, {"failed", true}};
  for (const auto& c : cases) {
    auto state = install_state_from_wire(c.wire);
    // An unknown spelling gives an empty optional, so the test stops before dereferencing it.
    ASSERT_TRUE(state.has_value()) << c.wire;
    EXPECT_EQ(to_string(*state), c.wire);
    EXPECT_EQ(is_terminal(*state), c.terminal) << c.wire;
  }
}

}  // namespace
}  // namespace zefra
