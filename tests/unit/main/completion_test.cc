// What Tab offers, worked out from the command line's own definition, and the scripts that ask
// for it.
#include "main/completion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "main/cli.h"
#include "util/env.h"

namespace zefra {
namespace {

// The definition the parser was built from.
const Definition& definition() {
  static const Cli cli = [] {
    const char* argv[] = {"zefra-setup", "status"};
    std::ostringstream out, err;
    return std::get<Cli>(parse_cli(2, argv, MapEnv(), out, err));
  }();
  return *cli.definition;
}

std::vector<std::string> split_words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  if (line.empty() || line.back() == ' ') words.emplace_back();
  return words;
}

// The answer as one line: "files yaml yml json", or the candidates' words joined by spaces.
std::string offered(const Completion& c) {
  if (c.files) {
    std::string text = "files";
    for (const auto& e : c.extensions) text += " " + e;
    return text;
  }
  std::string text;
  for (const auto& w : c.words) text += (text.empty() ? "" : " ") + w.word;
  return text;
}

TEST(Completion, OffersWhatFitsTheWordBeingCompleted) {
  struct Case {
    std::string line;  // the words after the program's name; a trailing space starts a new one
    std::string offered;
  };
  const std::vector<Case> cases = {
      // Subcommands help lists, in its order; the hidden entries never.
      {"",
       "wizard status validate apply progress checkpoints resume clear-draft diagnose "
       "template firstboot"},
      {"c", "checkpoints clear-draft"},
      {"ap", "apply"},
      {"__", ""},
      {"comp", ""},
      // Options: before a subcommand the global ones; after it its own, then the global ones
      // (without a second --help).
      {"--j", "--json"},
      {"-",
       "-h --help -V --version --api-base --setup-token --setup-token-file --json "
       "--service-timeout -v --verbose"},
      {"status ",
       "-h --help --qr -V --version --api-base --setup-token --setup-token-file --json "
       "--service-timeout -v --verbose"},
      {"status --js", "--json"},
      {"status --fo", ""},  // another subcommand's option
      {"status --q", "--qr"},
      {"wizard --q", "--qr"},
      {"progress --q", ""},  // it shows no claim block
      {"resume --",
       "--help --from --wait --wait-timeout-seconds --qr --version --api-base "
       "--setup-token --setup-token-file --json --service-timeout --verbose"},
      {"apply --ll", "--llm"},
      {"apply --wait", "--wait --wait-timeout-seconds"},
      // A global option before the subcommand, with its value, leaves the subcommand found.
      {"--api-base http://h:1 --json clear-draft --",
       "--help --yes --version --api-base "
       "--setup-token --setup-token-file --json "
       "--service-timeout --verbose"},
      // A value is never taken for a subcommand.
      {"--setup-token status ",
       "wizard status validate apply progress checkpoints resume "
       "clear-draft diagnose template firstboot"},
      {"apply --device-name status --no", "--no-gateway --no-resume"},
      // Values, by what each option was tagged with.
      {"apply --llm ",
       "ollama openai open-ai open_ai azure azure-openai azure_openai "
       "azure-open-ai google gemini compatible openai-compatible "
       "openai_compatible open-ai-compatible"},
      {"template --llm open",
       "openai open-ai open_ai openai-compatible openai_compatible "
       "open-ai-compatible"},
      {"template --llm=g", "--llm=google --llm=gemini"},
      {"apply --llm = g", "google gemini"},  // bash hands "--llm=g" over as three words
      {"template --gateway ", "telegram discord email webhook"},
      {"template --gateway t", "telegram"},
      {"template --format ", "yaml json"},
      {"validate --file ", "files yaml yml json"},
      {"apply --file ", "files yaml yml json"},
      {"apply --env-file ", "files"},
      {"--setup-token-file ", "files"},
      {"status --setup-token-file ", "files"},
      {"firstboot --boot-dir ", "files"},
      {"validate --file=s", ""},  // a file after "=" is the shell's own to complete
      {"apply --model ", ""},     // free text
      {"--api-base ", ""},
      {"status --json=", ""},  // a switch takes no value
      // Not a subcommand: nothing to go by but the global options.
      {"frobnicate --",
       "--help --version --api-base --setup-token --setup-token-file --json "
       "--service-timeout --verbose"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.line + "'");
    int asked = 0;
    const Completion got = complete(definition(), split_words(c.line), [&] {
      ++asked;
      return std::vector<std::string>{};
    });
    EXPECT_EQ(offered(got), c.offered);
    EXPECT_EQ(asked, 0);
  }
}

TEST(Completion, CheckpointNamesAreReadOnlyWhereOneFits) {
  struct Case {
    std::string line;
    std::string offered;
  };
  const std::vector<Case> cases = {
      {"resume --from ", "install_runtime register_cloud"},
      {"resume --from r", "register_cloud"},
      {"--api-base http://h:1 resume --wait --from ", "install_runtime register_cloud"},
      {"apply --file s.yaml --retry-from-step i", "install_runtime"},
      {"apply --retry-from-step=",
       "--retry-from-step=install_runtime --retry-from-step=register_cloud"},
      {"apply --retry-from-step=x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("'" + c.line + "'");
    int asked = 0;
    const Completion got = complete(definition(), split_words(c.line), [&] {
      ++asked;
      // A name that could not stand on one line of the answer is never offered.
      return std::vector<std::string>{"install_runtime", "bad\nname", "register_cloud", "tab\there",
                                      ""};
    });
    EXPECT_EQ(offered(got), c.offered);
    EXPECT_EQ(asked, 1);
  }
}

TEST(Completion, LinesSayTheKindOfAnswerThenEachCandidate) {
  Completion words;
  words.words = {{"--json", "Emit machine-readable JSON on stdout"}, {"ollama", ""}};
  EXPECT_EQ(completion_lines(words),
            "words\n--json\tEmit machine-readable JSON on stdout\nollama\n");
  EXPECT_EQ(completion_lines(Completion{}), "words\n");
  Completion files;
  files.files = true;
  EXPECT_EQ(completion_lines(files), "files\n");
  files.extensions = {"yaml", "json"};
  EXPECT_EQ(completion_lines(files), "files yaml json\n");
}

TEST(Completion, GivenValueIsTheLastOneBeforeTheWordCompleted) {
  struct Case {
    std::vector<std::string> words;
    std::optional<std::string> expected;
  };
  const std::vector<Case> cases = {
      {{"resume", "--from", ""}, std::nullopt},
      {{"--api-base", "http://a:1", "resume", "--from", ""}, "http://a:1"},
      {{"resume", "--api-base=http://b:2", "--from", ""}, "http://b:2"},
      {{"--api-base", "http://a:1", "--api-base=http://b:2", ""}, "http://b:2"},
      // The word being completed is no value yet.
      {{"--api-base", "http://a"}, std::nullopt},
      {{"resume", "--api-base"}, std::nullopt},
      // bash hands "--api-base=URL" over as three words.
      {{"--api-base", "=", "http://c:3", "resume", ""}, "http://c:3"},
      {{"--api-base", "=", ""}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.words));
    EXPECT_EQ(given_value(c.words, "--api-base"), c.expected);
  }
}

std::string script_for(const std::string& shell) {
  const char* argv[] = {"zefra-setup", "completion", shell.c_str()};
  std::ostringstream out, err;
  const auto result = parse_cli(3, argv, MapEnv(), out, err);
  const Cli* cli = std::get_if<Cli>(&result);
  EXPECT_TRUE(cli != nullptr && cli->command_name == "completion");
  if (cli == nullptr) return {};
  ErrLines lines(err);
  const ExitCode status = *cli->command->run(Context{*cli, MapEnv(), Streams{out, err}, lines});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

// Each script hands the words to the program and reads its answer; none decides anything.
TEST(CompletionScripts, EachShellAsksTheProgram) {
  struct Case {
    std::string shell;
    std::string line;  // a whole line of the script
  };
  const std::vector<Case> cases = {
      {"bash",
       "  mapfile -t reply < <(\"${words[0]}\" __complete \"${words[@]:1:cword}\" 2>/dev/null "
       "</dev/null)"},
      {"bash", "complete -F _zefra_setup zefra-setup"},
      {"zsh", "#compdef zefra-setup"},
      {"zsh",
       "  reply=(\"${(@f)$(${~words[1]} __complete \"${(@)words[2,CURRENT]}\" 2>/dev/null "
       "</dev/null)}\")"},
      {"fish",
       "    set -l reply ($tokens[1] __complete $tokens[2..-1] \"$current\" 2>/dev/null "
       "</dev/null)"},
      {"fish", "complete -c zefra-setup -f -k -a '(__zefra_setup_complete)'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell + ": " + c.line);
    const std::string script = script_for(c.shell);
    EXPECT_NE(("\n" + script).find("\n" + c.line + "\n"), std::string::npos) << script;
    // Short: what Tab offers is the program's to say.
    EXPECT_LT(std::count(script.begin(), script.end(), '\n'), 40) << script;
  }
}

TEST(CompletionScripts, UnknownShellIsAUsageError) {
  for (const std::vector<const char*>& words :
       std::vector<std::vector<const char*>>{{"tcsh"}, {}, {"bash", "zsh"}, {"--help"}}) {
    std::vector<const char*> argv = {"zefra-setup", "completion"};
    argv.insert(argv.end(), words.begin(), words.end());
    std::ostringstream out, err;
    const auto result = parse_cli(static_cast<int>(argv.size()), argv.data(), MapEnv(), out, err);
    ASSERT_TRUE(std::holds_alternative<Cli>(result));
    const Cli& cli = std::get<Cli>(result);
    ErrLines lines(err);
    EXPECT_EQ(*cli.command->run(Context{cli, MapEnv(), Streams{out, err}, lines}), 2);
    EXPECT_EQ(out.str(), "");
    EXPECT_EQ(err.str(), "usage: zefra-setup completion bash|zsh|fish\n");
  }
}

}  // namespace
}  // namespace zefra
