// Completion scripts for bash, zsh and fish, written by walking the parser's own definition:
// a subcommand or option added to the command line shows up in every shell without edits.
#include "main/completion.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "config/setup_file.h"
#include "model/records.h"
#include "util/text.h"

namespace zefra {
namespace {

struct OptionInfo {
  std::vector<std::string> shorts;  // without the dash
  std::vector<std::string> longs;   // without the dashes
  std::string help;
  std::string value_name;  // API_BASE, FILE, ...
  ValueKind value = ValueKind::none;
};

struct CommandInfo {
  std::string name;
  std::string help;
  std::vector<OptionInfo> options;  // its own first, then the global ones it accepts too
};

struct Definition {
  std::string program;
  std::vector<OptionInfo> top;  // the options before any subcommand
  std::vector<CommandInfo> commands;
};

ValueKind value_kind_of(const CLI::Option& option, const ValueKinds& kinds) {
  if (option.get_expected_max() == 0) return ValueKind::none;  // a switch
  const auto tagged = kinds.find(&option);
  return tagged == kinds.end() ? ValueKind::text : tagged->second;
}

OptionInfo info_of(const CLI::Option& option, const ValueKinds& kinds) {
  OptionInfo entry;
  entry.shorts = option.get_snames();
  entry.longs = option.get_lnames();
  entry.help = option.get_description();
  entry.value_name = option.get_type_name();
  entry.value = value_kind_of(option, kinds);
  return entry;
}

Definition walk(const CLI::App& app, const ValueKinds& kinds) {
  Definition def;
  def.program = app.get_name();
  std::vector<OptionInfo> globals;  // what a subcommand hands up to the top level
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;  // hidden
    def.top.push_back(info_of(*option, kinds));
    if (option != app.get_help_ptr()) globals.push_back(def.top.back());
  }
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_group().empty()) continue;
    CommandInfo command{sub->get_name(), sub->get_description(), {}};
    for (const CLI::Option* option : sub->get_options()) {
      if (!option->get_group().empty()) command.options.push_back(info_of(*option, kinds));
    }
    if (sub->get_fallthrough()) {
      command.options.insert(command.options.end(), globals.begin(), globals.end());
    }
    def.commands.push_back(std::move(command));
  }
  return def;
}

std::vector<std::string> switches_of(const OptionInfo& option) {
  std::vector<std::string> out;
  for (const auto& s : option.shorts) out.push_back("-" + s);
  for (const auto& l : option.longs) out.push_back("--" + l);
  return out;
}

std::vector<std::string> all_switches(const std::vector<OptionInfo>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) {
    for (auto& s : switches_of(o)) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> value_switches(const std::vector<OptionInfo>& options) {
  std::vector<std::string> out;
  for (const auto& o : options) {
    if (o.value == ValueKind::none) continue;
    for (auto& s : switches_of(o)) out.push_back(std::move(s));
  }
  return out;
}

std::vector<std::string> llm_spellings() {
  std::vector<std::string> out;
  for (std::string_view s : llm_kind_spellings()) out.emplace_back(s);
  return out;
}

std::vector<std::string> gateway_spellings() {
  std::vector<std::string> out;
  for (const std::string_view name : gateway_kind_names()) out.emplace_back(name);
  return out;
}

std::vector<std::string> command_names(const Definition& def) {
  std::vector<std::string> out;
  for (const auto& c : def.commands) out.push_back(c.name);
  return out;
}

// Every option that takes a value, in any scope, so a value is never taken for a subcommand.
std::vector<std::string> every_value_switch(const Definition& def) {
  std::vector<std::string> out = value_switches(def.top);
  for (const auto& c : def.commands) {
    for (auto& s : value_switches(c.options)) {
      if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(std::move(s));
    }
  }
  return out;
}

std::string single_quoted(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The checkpoint names the service reports, read from `--json checkpoints` and not from the
// text meant for people: the document is an array of objects printed with two-space indent,
// one key per line, and a JSON string never spans lines, so a line that starts with four
// spaces and "name" is exactly a checkpoint's name. Needs nothing on the device beyond sed; a
// name with an escaped quote is not offered. Run under `timeout` and silent, so a service that
// is down only means no offers.
constexpr const char* kCheckpointsCommand = "--json checkpoints";
constexpr const char* kCheckpointFilter =
    R"sed(sed -n 's/^    "name": "\([^"]*\)",\{0,1\}$/\1/p')sed";

// The setup files' extensions, as the shells' patterns list them.
std::string setup_extensions(std::string_view sep) {
  std::vector<std::string> out;
  for (const std::string_view extension : kSetupFileExtensions) out.emplace_back(extension);
  return join(out, sep);
}

// ---- bash ----

// " || $f == *.[yY][aA][mM][lL]" and so on: each extension in any ASCII case.
std::string bash_setup_file_tests() {
  std::string out;
  for (const std::string_view extension : kSetupFileExtensions) {
    out += " || $f == *.";
    for (const char c : extension) {
      const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      out += lower == upper ? std::string(1, c) : std::string{'[', lower, upper, ']'};
    }
  }
  return out;
}

void write_bash(const Definition& def, std::ostream& out) {
  const std::string fn = "_zefra_setup";
  out << "# bash completion for " << def.program << "; written by `" << def.program
      << " completion bash`, do not edit.\n\n";
  out << fn << "_checkpoints() {\n"
      << "  local api=() i\n"
      << "  for ((i = 1; i < COMP_CWORD - 1; i++)); do\n"
      << "    [[ ${COMP_WORDS[i]} == --api-base ]] && api=(--api-base \"${COMP_WORDS[i + 1]}\")\n"
      << "  done\n"
      << "  timeout 2 \"${COMP_WORDS[0]}\" \"${api[@]}\" " << kCheckpointsCommand
      << " 2>/dev/null </dev/null | " << kCheckpointFilter << "\n"
      << "}\n\n";
  out << "# Setup files (and directories) when there are any, else every file.\n"
      << fn << "_files() {\n"
      << "  local IFS=$'\\n' f\n"
      << "  COMPREPLY=()\n"
      << "  if [[ $2 == setup ]]; then\n"
      << "    for f in $(compgen -f -- \"$1\"); do\n"
      << "      [[ -d $f" << bash_setup_file_tests() << " ]] && COMPREPLY+=(\"$f\")\n"
      << "    done\n"
      << "  fi\n"
      << "  ((${#COMPREPLY[@]})) || COMPREPLY=($(compgen -f -- \"$1\"))\n"
      << "  compopt -o filenames 2>/dev/null\n"
      << "}\n\n";

  out << fn << "() {\n"
      << "  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}\n"
      << "  local sub= i opts values\n"
      << "  for ((i = 1; i < COMP_CWORD; i++)); do\n"
      << "    case ${COMP_WORDS[i]} in\n"
      << "      " << join(every_value_switch(def), "|") << ") ((i++)) ;;\n"
      << "      " << join(command_names(def), "|") << ") [[ -z $sub ]] && sub=${COMP_WORDS[i]} ;;\n"
      << "    esac\n"
      << "  done\n"
      << "  case $sub in\n";
  auto scope = [&](const std::string& label, const std::vector<OptionInfo>& options) {
    out << "    " << label << ")\n"
        << "      opts=" << single_quoted(join(all_switches(options), " ")) << "\n"
        << "      values=" << single_quoted(" " + join(value_switches(options), " ") + " ")
        << " ;;\n";
  };
  scope("''", def.top);
  for (const auto& c : def.commands) scope(c.name, c.options);
  out << "  esac\n";

  // Values, by what the option takes.
  std::vector<std::string> llm, gateway, setup_file, any_file, checkpoint;
  auto collect = [&](const std::vector<OptionInfo>& options) {
    for (const auto& o : options) {
      std::vector<std::string>* into = nullptr;
      if (o.value == ValueKind::llm_kind) into = &llm;
      if (o.value == ValueKind::gateway_kind) into = &gateway;
      if (o.value == ValueKind::setup_file) into = &setup_file;
      if (o.value == ValueKind::any_file) into = &any_file;
      if (o.value == ValueKind::checkpoint) into = &checkpoint;
      if (into == nullptr) continue;
      for (auto& s : switches_of(o)) {
        if (std::find(into->begin(), into->end(), s) == into->end()) into->push_back(s);
      }
    }
  };
  collect(def.top);
  for (const auto& c : def.commands) collect(c.options);

  out << "  if [[ $values == *\" $prev \"* ]]; then\n"
      << "    case $prev in\n";
  if (!llm.empty()) {
    out << "      " << join(llm, "|") << ") COMPREPLY=($(compgen -W "
        << single_quoted(join(llm_spellings(), " ")) << " -- \"$cur\")) ;;\n";
  }
  if (!gateway.empty()) {
    out << "      " << join(gateway, "|") << ") COMPREPLY=($(compgen -W "
        << single_quoted(join(gateway_spellings(), " ")) << " -- \"$cur\")) ;;\n";
  }
  if (!setup_file.empty()) {
    out << "      " << join(setup_file, "|") << ") " << fn << "_files \"$cur\" setup ;;\n";
  }
  if (!any_file.empty()) {
    out << "      " << join(any_file, "|") << ") " << fn << "_files \"$cur\" any ;;\n";
  }
  if (!checkpoint.empty()) {
    out << "      " << join(checkpoint, "|") << ") COMPREPLY=($(compgen -W \"$(" << fn
        << "_checkpoints)\" -- \"$cur\")) ;;\n";
  }
  out << "      *) COMPREPLY=() ;;\n"
      << "    esac\n"
      << "    return 0\n"
      << "  fi\n"
      << "  if [[ -z $sub && $cur != -* ]]; then\n"
      << "    COMPREPLY=($(compgen -W " << single_quoted(join(command_names(def), " "))
      << " -- \"$cur\"))\n"
      << "  else\n"
      << "    COMPREPLY=($(compgen -W \"$opts\" -- \"$cur\"))\n"
      << "  fi\n"
      << "}\n"
      << "complete -F " << fn << " " << def.program << "\n";
}

// ---- zsh ----

// Text inside an _arguments description or message, where these characters are syntax.
std::string zsh_escaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string zsh_action(const OptionInfo& o) {
  switch (o.value) {
    case ValueKind::llm_kind:
      return "(" + join(llm_spellings(), " ") + ")";
    case ValueKind::gateway_kind:
      return "(" + join(gateway_spellings(), " ") + ")";
    case ValueKind::setup_file:
      return "_zefra_setup_files";
    case ValueKind::any_file:
      return "_files";
    case ValueKind::checkpoint:
      return "_zefra_setup_checkpoints";
    case ValueKind::none:
    case ValueKind::text:
      break;
  }
  return " ";
}

std::string zsh_option_lines(const std::vector<OptionInfo>& options) {
  std::string out;
  for (const auto& o : options) {
    const std::string desc = "[" + zsh_escaped(o.help) + "]";
    for (const auto& s : switches_of(o)) {
      std::string entry = s;
      if (o.value != ValueKind::none) {
        // "--opt=" takes the value after "=" or as the next word.
        if (s.starts_with("--")) entry += "=";
        entry +=
            desc + ":" + zsh_escaped(o.value_name.empty() ? s : o.value_name) + ":" + zsh_action(o);
      } else {
        entry += desc;
      }
      out += " \\\n      " + single_quoted(entry);
    }
  }
  return out;
}

void write_zsh(const Definition& def, std::ostream& out) {
  out << "#compdef " << def.program << "\n"
      << "# zsh completion for " << def.program << "; written by `" << def.program
      << " completion zsh`, do not edit.\n\n";
  out << "_zefra_setup_checkpoints() {\n"
      << "  local -a api names\n"
      << "  local base=${opt_args[--api-base]:-$_zefra_setup_api_base}\n"
      << "  [[ -n $base ]] && api=(--api-base \"$base\")\n"
      << "  names=(${(f)\"$(timeout 2 $_zefra_setup_prog $api " << kCheckpointsCommand
      << " 2>/dev/null </dev/null | " << kCheckpointFilter << ")\"})\n"
      << "  compadd -a names\n"
      << "}\n\n"
      << "# Setup files (and directories) when there are any, else every file.\n"
      << "_zefra_setup_files() {\n"
      << "  _files -g '*.(#i)(" << setup_extensions("|") << ")(-.)' || _files\n"
      << "}\n\n";
  out << "_zefra-setup() {\n"
      << "  local curcontext=$curcontext state state_descr line ret=1\n"
      << "  local _zefra_setup_prog=${~words[1]} _zefra_setup_api_base\n"
      << "  typeset -A opt_args\n"
      << "  _arguments -C :" << zsh_option_lines(def.top) << " \\\n"
      << "      '1: :->command' '*:: :->args' && ret=0\n"
      << "  case $state in\n"
      << "    command)\n"
      << "      local -a commands\n"
      << "      commands=(";
  for (const auto& c : def.commands) {
    out << "\n        " << single_quoted(c.name + ":" + c.help);
  }
  out << "\n      )\n"
      << "      _describe -t commands 'command' commands && ret=0 ;;\n"
      << "    args)\n"
      << "      _zefra_setup_api_base=${opt_args[--api-base]}\n"
      << "      curcontext=${curcontext%:*:*}:" << def.program << "-$line[1]:\n"
      << "      case $line[1] in\n";
  for (const auto& c : def.commands) {
    out << "        " << c.name << ")\n"
        << "          _arguments :" << zsh_option_lines(c.options) << " && ret=0 ;;\n";
  }
  out << "      esac ;;\n"
      << "  esac\n"
      << "  return ret\n"
      << "}\n\n"
      << "_zefra-setup \"$@\"\n";
}

// ---- fish ----

std::string fish_option(const OptionInfo& o) {
  std::string out;
  for (const auto& s : o.shorts) out += " -s " + s;
  for (const auto& l : o.longs) out += " -l " + l;
  switch (o.value) {
    case ValueKind::none:
      break;
    case ValueKind::text:
      out += " -x";
      break;
    case ValueKind::setup_file:
      out += " -r -k -a '(__zefra_setup_files)'";
      break;
    case ValueKind::any_file:
      out += " -r -F";
      break;
    case ValueKind::llm_kind:
      out += " -x -a " + single_quoted(join(llm_spellings(), " "));
      break;
    case ValueKind::gateway_kind:
      out += " -x -a " + single_quoted(join(gateway_spellings(), " "));
      break;
    case ValueKind::checkpoint:
      out += " -x -a '(__zefra_setup_checkpoints)'";
      break;
  }
  if (!o.help.empty()) out += " -d " + single_quoted(o.help);
  return out;
}

void write_fish(const Definition& def, std::ostream& out) {
  const std::string& p = def.program;
  out << "# fish completion for " << p << "; written by `" << p
      << " completion fish`, do not edit.\n\n";
  out << "# The subcommand on the command line, skipping option values.\n"
      << "function __zefra_setup_subcommand\n"
      << "    set -l tokens (commandline -opc)\n"
      << "    set -l skip 0\n"
      << "    for t in $tokens[2..-1]\n"
      << "        if test $skip = 1\n"
      << "            set skip 0\n"
      << "            continue\n"
      << "        end\n"
      << "        switch $t\n"
      << "            case " << join(every_value_switch(def), " ") << "\n"
      << "                set skip 1\n"
      << "            case " << join(command_names(def), " ") << "\n"
      << "                echo $t\n"
      << "                return 0\n"
      << "        end\n"
      << "    end\n"
      << "    return 1\n"
      << "end\n\n"
      << "function __zefra_setup_using\n"
      << "    test \"$(__zefra_setup_subcommand)\" = \"$argv[1]\"\n"
      << "end\n\n"
      << "function __zefra_setup_checkpoints\n"
      << "    set -l tokens (commandline -opc)\n"
      << "    set -l api\n"
      << "    if set -l i (contains -i -- --api-base $tokens); and set -q tokens[(math $i + 1)]\n"
      << "        set api --api-base $tokens[(math $i + 1)]\n"
      << "    end\n"
      << "    timeout 2 $tokens[1] $api " << kCheckpointsCommand << " 2>/dev/null </dev/null | "
      << kCheckpointFilter << "\n"
      << "end\n\n"
      << "# Setup files (and directories) first, then every other file.\n"
      << "function __zefra_setup_files\n"
      << "    set -l paths (__fish_complete_path (commandline -ct))\n"
      << "    string match -rei -- '(?:\\.(?:" << setup_extensions("|") << ")|/)\\t.*$' $paths\n"
      << "    string match -rvi -- '(?:\\.(?:" << setup_extensions("|") << ")|/)\\t.*$' $paths\n"
      << "end\n\n"
      << "complete -c " << p << " -f\n";
  for (const auto& c : def.commands) {
    out << "complete -c " << p << " -n 'not __zefra_setup_subcommand' -a " << c.name << " -d "
        << single_quoted(c.help) << "\n";
  }
  for (const auto& o : def.top) {
    out << "complete -c " << p << " -n 'not __zefra_setup_subcommand'" << fish_option(o) << "\n";
  }
  for (const auto& c : def.commands) {
    for (const auto& o : c.options) {
      out << "complete -c " << p << " -n '__zefra_setup_using " << c.name << "'" << fish_option(o)
          << "\n";
    }
  }
}

}  // namespace

std::optional<ExitCode> write_completion_if_asked(const CLI::App& app, const ValueKinds& kinds,
                                                  int argc, const char* const* argv,
                                                  std::ostream& out, std::ostream& err) {
  if (argc < 2 || std::string_view(argv[1]) != "completion") return std::nullopt;
  const std::string_view shell = argc == 3 ? std::string_view(argv[2]) : std::string_view();
  const Definition def = walk(app, kinds);
  if (shell == "bash") {
    write_bash(def, out);
  } else if (shell == "zsh") {
    write_zsh(def, out);
  } else if (shell == "fish") {
    write_fish(def, out);
  } else {
    err << "usage: " << def.program << " completion bash|zsh|fish\n";
    return ExitCode{2};
  }
  out.flush();
  return ExitCode{0};
}

}  // namespace zefra
