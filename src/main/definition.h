// The command line as help, completion and the typo suggestions read it: every option and
// subcommand with what it shows and what Tab offers for its value. Recorded while the commands
// define their options (cli.cc); nothing here knows the parser.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace zefra {

// What Tab offers for an option's value. A switch takes none.
enum class ValueKind { none, text, setup_file, any_file, llm_kind, gateway_kind, checkpoint };

struct OptionDecl {
  std::vector<std::string> names;  // as typed: "-v", "--verbose"; short ones first
  std::string value_name;          // empty: a switch
  std::string help;
  ValueKind kind = ValueKind::none;
  bool required = false;
  bool repeatable = false;
  std::string default_text;          // help's "=TEXT"
  std::string variable;              // help's "(Env:NAME)"
  std::vector<std::string> choices;  // help's ":{a,b}"; also what Tab offers

  bool takes_value() const { return kind != ValueKind::none; }
  bool named(std::string_view name) const;
};

struct CommandDecl {
  std::string name;
  std::string description;
  std::deque<OptionDecl> options;  // -h,--help first, then its own in definition order
};

struct Definition {
  std::string program;               // "zefra-setup"
  std::string description;           // the first line of the program's help
  std::string footer;                // what the program's help ends with
  std::deque<OptionDecl> globals;    // -h, -V and the global options, in help order
  std::deque<CommandDecl> commands;  // the subcommands help lists, in the table's order

  // The subcommand called `name`; nullptr for any other word.
  const CommandDecl* command(std::string_view name) const;
  // The option called `name` ("--file") in `scope`'s own options or, after them, the global
  // ones that every subcommand accepts too; `scope` nullptr: the global ones alone.
  const OptionDecl* option(const CommandDecl* scope, std::string_view name) const;
};

}  // namespace zefra
