// The completion scripts through the command line's hidden entry: each option's value is
// offered as it was tagged where the option is defined.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "main/cli.h"
#include "util/env.h"

namespace zefra {
namespace {

std::string script_for(const std::string& shell) {
  const char* argv[] = {"zefra-setup", "completion", shell.c_str()};
  std::ostringstream out, err;
  const auto result = parse_cli(3, argv, MapEnv(), out, err);
  const ExitCode* status = std::get_if<ExitCode>(&result);
  EXPECT_TRUE(status != nullptr && *status == 0);
  EXPECT_EQ(err.str(), "");
  return out.str();
}

TEST(Completion, EachValueIsOfferedAsItsOptionIsTagged) {
  struct Case {
    std::string shell;
    std::string line;  // a whole line of the script, or its start when it ends in "..."
  };
  const std::vector<Case> cases = {
      // Setup files, any file, checkpoint names and the two kinds, each under its options.
      {"bash", "      --file) _zefra_setup_files \"$cur\" setup ;;"},
      {"bash",
       "      --setup-token-file|--env-file|--boot-dir|--etc-dir|--state-dir|--issue-dir) "
       "_zefra_setup_files \"$cur\" any ;;"},
      {"bash",
       "      --retry-from-step|--from) COMPREPLY=($(compgen -W \"$(_zefra_setup_checkpoints)\" "
       "-- \"$cur\")) ;;"},
      {"bash", "      --llm) COMPREPLY=($(compgen -W ..."},
      {"bash", "      --gateway) COMPREPLY=($(compgen -W ..."},
      {"zsh",
       "      '--file=[Setup file (YAML or JSON) instead of the setup flags]:FILE:"
       "_zefra_setup_files' \\"},
      {"zsh", "      '--boot-dir=[Boot partition to look in, once per directory ..."},
      {"zsh", "      '--from=[Checkpoint step to resume from (see checkpoints)]:FROM:"
              "_zefra_setup_checkpoints' \\"},
      // A value without a tag is free text; a switch takes none.
      {"zsh", "      '--model=[Model to use (required except for ollama)]:MODEL: ' \\"},
      {"fish",
       "complete -c zefra-setup -n '__zefra_setup_using firstboot' -l state-dir -r -F ..."},
      {"fish",
       "complete -c zefra-setup -n '__zefra_setup_using validate' -l file -r -k -a "
       "'(__zefra_setup_files)' -d 'Setup file to check (YAML or JSON)'"},
      {"fish",
       "complete -c zefra-setup -n '__zefra_setup_using apply' -l retry-from-step -x -a "
       "'(__zefra_setup_checkpoints)' ..."},
      {"fish", "complete -c zefra-setup -n '__zefra_setup_using template' -l gateway -x -a ..."},
      {"fish", "complete -c zefra-setup -n '__zefra_setup_using apply' -l model -x -d ..."},
      {"fish",
       "complete -c zefra-setup -n '__zefra_setup_using apply' -l wait -d 'Poll progress until "
       "terminal state'"},
      // Every setup-file extension, in any case.
      {"bash",
       "      [[ -d $f || $f == *.[yY][aA][mM][lL] || $f == *.[yY][mM][lL] || "
       "$f == *.[jJ][sS][oO][nN] ]] && COMPREPLY+=(\"$f\")"},
      {"zsh", "  _files -g '*.(#i)(yaml|yml|json)(-.)' || _files"},
      {"fish", "    string match -rei -- '(?:\\.(?:yaml|yml|json)|/)\\t.*$' $paths"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shell + ": " + c.line);
    const std::string script = script_for(c.shell);
    const bool prefix = c.line.ends_with("...");
    const std::string wanted = prefix ? c.line.substr(0, c.line.size() - 3) : c.line + "\n";
    const std::size_t at = script.find("\n" + wanted);
    EXPECT_NE(at, std::string::npos) << script;
  }
}

TEST(Completion, UnknownShellIsAUsageError) {
  const char* argv[] = {"zefra-setup", "completion", "tcsh"};
  std::ostringstream out, err;
  const auto result = parse_cli(3, argv, MapEnv(), out, err);
  ASSERT_TRUE(std::holds_alternative<ExitCode>(result));
  EXPECT_EQ(std::get<ExitCode>(result), 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "usage: zefra-setup completion bash|zsh|fish\n");
}

}  // namespace
}  // namespace zefra
