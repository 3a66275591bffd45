// The command line on the parser: the global options here, every subcommand through its row of
// the command table. This is the only translation unit that sees CLI11.
#include "main/cli.h"

#include <CLI/CLI.hpp>
#include <deque>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "main/command_table.h"
#include "main/help_format.h"
#include "main/suggestions.h"
#include "main/value_checks.h"

namespace zefra {
namespace {

constexpr const char* kProgram = "zefra-setup";
constexpr const char* kShortDescription =
    "Finish zefra BYOH setup from the terminal via loopback local-api";

std::string long_description() {
  return std::string("Thin HTTP client over zefra-local-api. Does not reimplement Phase 3.\n") +
         "Default API base: " + kDefaultApiBase + " (override with --api-base or " +
         kApiBaseVariable + ").\n" +
         "Writes send x-zefra-local-write: setup-cli. Secrets never appear in --json output.\n"
         "\n"
         "Interactive (mirrors browser setup UI):\n"
         "zefra-setup wizard\n"
         "\n"
         "Non-interactive / automation:\n"
         "zefra-setup apply --file setup.yaml --wait";
}

std::vector<std::string> names_of(const std::string& names) {
  std::vector<std::string> out;
  for (std::size_t begin = 0; begin <= names.size();) {
    const std::size_t comma = std::min(names.find(',', begin), names.size());
    out.push_back(names.substr(begin, comma - begin));
    begin = comma + 1;
  }
  return out;
}

OptionDecl decl_of(const std::string& names, const std::string& value_name,
                   const std::string& help) {
  OptionDecl decl;
  decl.names = names_of(names);
  decl.value_name = value_name;
  decl.help = help;
  decl.kind = value_name.empty() ? ValueKind::none : ValueKind::text;
  return decl;
}

// What one command (or the top level) declares, bound to the parser and recorded for help and
// completion. Values are taken as text and converted once parsing has succeeded, so each
// option's behaviour on the command line is the parser's plain string option.
class ParserOptions final : public Options {
 public:
  ParserOptions(CLI::App& app, std::deque<OptionDecl>& decls) : app_(app), decls_(decls) {}

  Option& flag(const std::string& name, bool& target, const std::string& help) override {
    return declared(app_.add_flag(name, target, help), name, "", help);
  }
  Option& text(const std::string& name, std::optional<std::string>& target,
               const std::string& value_name, const std::string& help) override {
    return declared(app_.add_option(name, target, help), name, value_name, help);
  }
  Option& text(const std::string& name, std::string& target, const std::string& value_name,
               const std::string& help) override {
    return declared(app_.add_option(name, target, help), name, value_name, help);
  }
  Option& texts(const std::string& name, std::vector<std::string>& target,
                const std::string& value_name, const std::string& help) override {
    Option& option = declared(app_.add_option(name, target, help), name, value_name, help);
    decls_.back().repeatable = true;
    return option;
  }
  Option& path(const std::string& name, std::optional<std::filesystem::path>& target,
               const std::string& value_name, const std::string& help) override {
    auto& raw = optional_texts_.emplace_back();
    finishers_.push_back([&raw, &target] {
      if (raw) target = *raw;
    });
    return declared(app_.add_option(name, raw, help), name, value_name, help);
  }
  Option& path(const std::string& name, std::filesystem::path& target,
               const std::string& value_name, const std::string& help) override {
    auto& raw = texts_.emplace_back(target.string());
    finishers_.push_back([&raw, &target] { target = raw; });
    return declared(app_.add_option(name, raw, help), name, value_name, help);
  }
  Option& paths(const std::string& name, std::vector<std::filesystem::path>& target,
                const std::string& value_name, const std::string& help) override {
    auto& raw = lists_.emplace_back(target.begin(), target.end());
    finishers_.push_back([&raw, &target] { target.assign(raw.begin(), raw.end()); });
    Option& option = declared(app_.add_option(name, raw, help), name, value_name, help);
    decls_.back().repeatable = true;
    return option;
  }
  Option& number(const std::string& name, std::optional<std::uint64_t>& target,
                 const std::string& value_name, const std::string& help) override {
    auto& raw = texts_.emplace_back();
    CLI::Option* option = app_.add_option(name, raw, help);
    finishers_.push_back([&raw, &target, option] {
      if (option->count() > 0) target = parse_u64_decimal(raw);  // the check accepted it
    });
    return declared(option, name, value_name, help).check(u64_error);
  }
  void needs(const bool& given, const std::string& name, const bool& needed_given,
             const std::string& needed) override {
    needs_.push_back({&given, name, &needed_given, needed});
    app_.parse_complete_callback([this] {
      for (const Need& need : needs_) {
        if (*need.given && !*need.needed_given) throw CLI::RequiresError(need.name, need.needed);
      }
    });
  }

  // Once parsing has succeeded: the values into the command's fields.
  void finish() const {
    for (const auto& finish : finishers_) finish();
  }

 private:
  class Declared final : public Option {
   public:
    Declared(CLI::Option* option, OptionDecl& decl) : option_(option), decl_(decl) {}
    Option& required() override {
      option_->required();
      decl_.required = true;
      return *this;
    }
    Option& offers(ValueKind kind) override {
      decl_.kind = kind;
      return *this;
    }
    Option& check(std::function<std::string(const std::string&)> error_of) override {
      // No description: the parser would add it to the value's name.
      option_->check(CLI::Validator(
          [error_of = std::move(error_of)](std::string& value) { return error_of(value); }, ""));
      return *this;
    }
    Option& one_of(std::vector<std::string> choices) override {
      option_->check(CLI::IsMember(choices));
      decl_.choices = std::move(choices);
      return *this;
    }

   private:
    CLI::Option* option_;
    OptionDecl& decl_;
  };

  struct Need {
    const bool* given;
    std::string name;
    const bool* needed_given;
    std::string needed;
  };

  Option& declared(CLI::Option* option, const std::string& names, const std::string& value_name,
                   const std::string& help) {
    if (!value_name.empty()) option->type_name(value_name);
    OptionDecl& decl = decls_.emplace_back(decl_of(names, value_name, help));
    return declared_.emplace_back(option, decl);
  }

  CLI::App& app_;
  std::deque<OptionDecl>& decls_;
  std::deque<Declared> declared_;
  // The text each value is parsed into, at addresses that stay put while the parser holds them.
  std::deque<std::optional<std::string>> optional_texts_;
  std::deque<std::string> texts_;
  std::deque<std::vector<std::string>> lists_;
  std::vector<std::function<void()>> finishers_;
  std::vector<Need> needs_;
};

// Help is the program's own (help_format.h), read off the definition.
class HelpFormatter final : public CLI::FormatterBase {
 public:
  HelpFormatter(const Definition& def, std::size_t terminal_width)
      : def_(def), terminal_width_(terminal_width) {}

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    const CommandDecl* command =
        app->get_parent() == nullptr ? nullptr : def_.command(app->get_name());
    return help_page(def_, command, terminal_width_);
  }

 private:
  const Definition& def_;
  std::size_t terminal_width_;
};

// The global options, bound here; the rest of what the parser holds is the commands'.
struct Globals {
  std::optional<std::string> api_base;  // the default and the variable are applied after
  std::optional<std::string> setup_token;
  std::optional<std::filesystem::path> setup_token_file;
  bool json = false;
  std::optional<std::uint64_t> service_timeout;
  CLI::Option* verbose = nullptr;
};

void define_globals(CLI::App& app, ParserOptions& top, Definition& def, Globals& g) {
  // Both texts written here, as help shows them. Subcommands copy the help flag when they
  // are added.
  const std::string help_text = "Print this help message and exit";
  const std::string version_text = "Display program version information and exit";
  app.set_help_flag("-h,--help", help_text);
  app.set_version_flag("-V,--version", version_line(), version_text);
  def.globals.push_back(decl_of("-h,--help", "", help_text));
  def.globals.push_back(decl_of("-V,--version", "", version_text));

  top.text("--api-base", g.api_base, "API_BASE", "Base URL of the local setup API");
  def.globals.back().default_text = kDefaultApiBase;
  def.globals.back().variable = kApiBaseVariable;
  top.text("--setup-token", g.setup_token, "SETUP_TOKEN",
           "Setup session token (when local-api requires one)");
  top.path("--setup-token-file", g.setup_token_file, "SETUP_TOKEN_FILE",
           "Read setup token from a file")
      .offers(ValueKind::any_file);
  top.flag("--json", g.json, "Emit machine-readable JSON on stdout");
  top.number("--service-timeout", g.service_timeout, "SECONDS",
             "Wait up to SECONDS for local-api to answer its first health check (default 0)");
  // Counted from the parser's results, never from a bound number: some versions of the parser
  // give a number a default that counts as one use.
  const std::string verbose_text =
      "Trace every request on stderr; -vv adds headers and bodies (secrets shown as ********). "
      "Also ZEFRA_SETUP_DEBUG=1 or 2";
  g.verbose = app.add_flag("-v,--verbose")->description(verbose_text);
  def.globals.push_back(decl_of("-v,--verbose", "", verbose_text));
}

// One row of the table on the parser.
struct Defined {
  std::string_view name;
  std::shared_ptr<Command> command;
  CLI::App* sub = nullptr;                 // nullptr for a command that takes_words()
  std::unique_ptr<ParserOptions> options;  // likewise
};

// The parser names a switch given a value by its bare name ("yes was given a disallowed flag
// override"); say it with the option as the user typed it.
std::optional<CLI::ArgumentMismatch> reworded(const CLI::ParseError& e) {
  static constexpr std::string_view kOverride = " was given a disallowed flag override";
  const std::string_view what = e.what();
  if (!what.ends_with(kOverride)) return std::nullopt;
  const std::string name(what.substr(0, what.size() - kOverride.size()));
  return CLI::ArgumentMismatch("--" + name + " is a switch and takes no value");
}

// An unexpected argument that looks like a misspelt name: the parser's message, then which
// name was probably meant.
std::optional<CLI::ExtrasError> with_suggestion(const CLI::ParseError& e, const CLI::App& app,
                                                const Definition& def) {
  // The parser names this error after the application, so tell it by its type.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr) return std::nullopt;
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  const CommandDecl* command = chosen.empty() ? nullptr : def.command(chosen.front()->get_name());
  for (const std::string& arg : app.remaining(true)) {
    if (auto name = suggestion_for(def, command, arg)) {
      return CLI::ExtrasError(std::string(e.what()) + "\nDid you mean `" + *name + "`?",
                              e.get_exit_code());
    }
  }
  return std::nullopt;
}

// Without a subcommand the table's first command runs, so it takes its own options there too:
// `zefra-setup --qr` is `zefra-setup wizard --qr`. A command line that named no subcommand and
// held what the top level does not take is read again with the command's name in front; when
// that fails too, the error stays the one the top level gave.
std::optional<Cli> as_default_command(const CLI::ParseError& e, const CLI::App& app, int argc,
                                      const char* const* argv, const Env& env,
                                      std::size_t terminal_width) {
  if (dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr || !app.get_subcommands().empty()) {
    return std::nullopt;
  }
  const CommandRow& first = command_table().front();
  if (first.make()->takes_words()) return std::nullopt;
  std::vector<std::string> words(argv, argv + argc);
  words.insert(words.begin() + 1, std::string(first.name));
  std::vector<const char*> again;
  for (const std::string& word : words) again.push_back(word.c_str());
  std::ostream quiet(nullptr);
  auto parsed =
      parse_cli(static_cast<int>(again.size()), again.data(), env, quiet, quiet, terminal_width);
  if (Cli* cli = std::get_if<Cli>(&parsed)) return std::move(*cli);
  return std::nullopt;
}

}  // namespace

bool asks_only_version(int argc, const char* const* argv) {
  if (argc != 2) return false;
  const std::string_view arg(argv[1]);
  return arg == "--version" || arg == "-V";
}

std::variant<Cli, ExitCode> parse_cli(int argc, const char* const* argv, const Env& env,
                                      std::ostream& out, std::ostream& err,
                                      std::size_t terminal_width) {
  auto def = std::make_shared<Definition>();
  def->program = kProgram;
  def->description = kShortDescription;
  def->footer = long_description();

  CLI::App app(kShortDescription, kProgram);
  // Before the subcommands are added: they take the formatter over.
  app.formatter(std::make_shared<HelpFormatter>(*def, terminal_width));
  // Unknown options of a subcommand go up to the top level, which is how the global options
  // work after the subcommand name. Subcommands inherit this when they are added.
  app.fallthrough();
  app.require_subcommand(0, 1);
  // Switches take no value: "--yes=false" is a usage error, not a quiet "no". Subcommands
  // copy these defaults when they are added.
  app.option_defaults()->disable_flag_override();

  Globals globals;
  ParserOptions top(app, def->globals);
  define_globals(app, top, *def, globals);

  std::vector<Defined> defined;
  for (const CommandRow& row : command_table()) {
    Defined d{row.name, row.make(), nullptr, nullptr};
    if (!d.command->takes_words()) {
      d.sub = app.add_subcommand(std::string(row.name), std::string(row.description));
      CommandDecl& decl = def->commands.emplace_back();
      decl.name = row.name;
      decl.description = row.description;
      decl.options.push_back(def->globals.front());  // its own -h,--help
      d.options = std::make_unique<ParserOptions>(*d.sub, decl.options);
      d.command->define(*d.options);
    }
    defined.push_back(std::move(d));
  }

  Cli cli;
  cli.definition = def;
  // The completion entries take the words after their name as they are.
  for (Defined& d : defined) {
    if (d.sub == nullptr && argc >= 2 && argv[1] == d.name) {
      d.command->set_words(std::vector<std::string>(argv + 2, argv + argc));
      cli.command_name = d.name;
      cli.command = d.command;
      return cli;
    }
  }

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    if (auto as_default = as_default_command(e, app, argc, argv, env, terminal_width)) {
      return std::move(*as_default);
    }
    // Help and version report success; every other parse error is a usage error. The message
    // and the "Run with --help" hint go to `err`.
    const auto renamed = reworded(e);
    const auto suggested = renamed ? std::nullopt : with_suggestion(e, app, *def);
    const CLI::ParseError& shown = renamed     ? static_cast<const CLI::ParseError&>(*renamed)
                                   : suggested ? static_cast<const CLI::ParseError&>(*suggested)
                                               : e;
    const int parser_status = app.exit(shown, out, err);
    out.flush();
    err.flush();
    return parser_status == 0 ? ExitCode{0} : ExitCode{2};
  }

  top.finish();
  cli.setup_token = globals.setup_token;
  cli.setup_token_file = globals.setup_token_file;
  cli.json = globals.json;
  cli.service_timeout_seconds = globals.service_timeout.value_or(0);
  cli.service_timeout_given = globals.service_timeout.has_value();
  cli.verbose = static_cast<int>(globals.verbose->count());
  if (globals.api_base) {
    cli.api_base = *globals.api_base;
    cli.api_base_source = ApiBaseSource::option;
  } else if (auto value = env.get(kApiBaseVariable); value && !value->empty()) {
    // An empty variable counts as unset.
    cli.api_base = *value;
    cli.api_base_source = ApiBaseSource::environment;
  }
  for (const Defined& d : defined) {
    if (d.sub == nullptr || !d.sub->parsed()) continue;
    d.options->finish();
    cli.command_name = d.name;
    cli.command = d.command;
  }
  return cli;
}

}  // namespace zefra
