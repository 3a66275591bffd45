#include "main/cmd_completion.h"

#include <fmt/format.h>

#include <ostream>
#include <string_view>

#include "main/cli.h"
#include "main/cmd_complete.h"

namespace zefra {
namespace {

// {0}: the program's name; {1}: the hidden entry's.
constexpr std::string_view kProtocol =
    "# The program answers: `{0} {1} WORD...` prints \"words\" and a line per\n"
    "# candidate (a tab before its description), or \"files\" and the extensions to offer first.\n";

constexpr std::string_view kBash = R"sh(_zefra_setup() {{
  local cur words cword reply line f ext exts
  # With bash-completion, a URL stays one word instead of being split at its colons.
  if declare -F _get_comp_options.wordsby_ref >/dev/null; then
    _get_comp_options.wordsby_ref -n : -c cur -w words -i cword
  else
    cur=${{COMP_WORDS[COMP_CWORD]}} words=("${{COMP_WORDS[@]}}") cword=$COMP_CWORD
  fi
  mapfile -t reply < <("${{words[0]}}" {1} "${{words[@]:1:cword}}" 2>/dev/null </dev/null)
  COMPREPLY=()
  case ${{reply[0]}} in
    words)
      for line in "${{reply[@]:1}}"; do COMPREPLY+=("${{line%%$'\t'*}}"); done
      if declare -F __ltrim_colon_completions >/dev/null; then __ltrim_colon_completions "$cur"; fi ;;
    files*)
      # Files of those extensions (and directories) when there are any, else every file.
      read -ra exts <<<"${{reply[0]#files}}"
      if ((${{#exts[@]}})); then
        while IFS= read -r f; do
          for ext in "${{exts[@]}}"; do
            if [[ -d $f || ${{f,,}} == *."$ext" ]]; then COMPREPLY+=("$f"); break; fi
          done
        done < <(compgen -f -- "$cur")
      fi
      ((${{#COMPREPLY[@]}})) || mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      compopt -o filenames 2>/dev/null ;;
  esac
}}
complete -F _zefra_setup {0}
)sh";

constexpr std::string_view kZsh = R"sh(_zefra-setup() {{
  local -a reply candidates exts
  local line
  reply=("${{(@f)$(${{~words[1]}} {1} "${{(@)words[2,CURRENT]}}" 2>/dev/null </dev/null)}}")
  case $reply[1] in
    words)
      for line in "${{(@)reply[2,-1]}}"; do
        [[ -n $line ]] || continue
        if [[ $line == *$'\t'* ]]; then
          candidates+=("${{${{line%%$'\t'*}}//:/\\:}}:${{line#*$'\t'}}")
        else
          candidates+=("${{line//:/\\:}}")
        fi
      done
      _describe -t values value candidates ;;
    files*)
      # Files of those extensions (and directories) when there are any, else every file.
      exts=(${{=reply[1]#files}})
      if (( $#exts )); then
        _files -g "*.(#i)(${{(j:|:)exts}})(-.)" || _files
      else
        _files
      fi ;;
  esac
}}

_zefra-setup "$@"
)sh";

constexpr std::string_view kFish = R"sh(function __zefra_setup_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l reply ($tokens[1] {1} $tokens[2..-1] "$current" 2>/dev/null </dev/null)
    switch "$reply[1]"
        case words
            set -q reply[2]; and printf '%s\n' $reply[2..-1]
        case 'files*'
            set -l exts (string split -n ' ' -- (string replace -r '^files' '' -- $reply[1]))
            set -l paths (__fish_complete_path $current)
            if set -q exts[1]
                # Files of those extensions (and directories) first, then every other file.
                set -l pattern '(?:\.(?:'(string join '|' -- $exts)')|/)\t.*$'
                string match -rei -- $pattern $paths
                string match -rvi -- $pattern $paths
            else
                printf '%s\n' $paths
            end
    end
end

complete -c {0} -f -k -a '(__zefra_setup_complete)'
)sh";

std::string script(std::string_view shell, std::string_view body, std::string_view program) {
  std::string text = shell == "zsh" ? fmt::format("#compdef {}\n", program) : std::string();
  text += fmt::format("# {} completion for {}; written by `{} completion {}`, do not edit.\n",
                      shell, program, program, shell);
  text += fmt::format(fmt::runtime(kProtocol), program, kCompleteCommandName) + "\n";
  return text + fmt::format(fmt::runtime(body), program, kCompleteCommandName);
}

}  // namespace

Result<ExitCode> run_command(const Context& context, const CompletionOptions& options) {
  const std::string& program = context.cli.definition->program;
  const std::string_view shell =
      options.words.size() == 1 ? std::string_view(options.words[0]) : "";
  std::string_view body;
  if (shell == "bash") body = kBash;
  if (shell == "zsh") body = kZsh;
  if (shell == "fish") body = kFish;
  if (body.empty()) {
    context.io.err << "usage: " << program << " completion bash|zsh|fish\n";
    return ExitCode{2};
  }
  context.io.out << script(shell, body, program) << std::flush;
  return 0;
}

}  // namespace zefra
