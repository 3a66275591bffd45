// The whole command-line definition. This is the only translation unit that sees CLI11.
#include "main/cli.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "client/local_api_client.h"
#include "firstboot/locations.h"
#include "main/completion.h"
#include "model/records.h"
#include "progress/wait.h"
#include "util/suggest.h"

namespace zefra {
namespace {

constexpr const char* kShortDescription =
    "Finish zefra BYOH setup from the terminal via loopback local-api";

constexpr const char* kLongDescription =
    "Thin HTTP client over zefra-local-api. Does not reimplement Phase 3.\n"
    "Default API base: http://127.0.0.1:8081 (override with --api-base or "
    "ZEFRA_SETUP_API_BASE).\n"
    "Writes send x-zefra-local-write: setup-cli. Secrets never appear in --json output.\n"
    "\n"
    "Interactive (mirrors browser setup UI):\n"
    "zefra-setup wizard\n"
    "\n"
    "Non-interactive / automation:\n"
    "zefra-setup apply --file setup.yaml --wait";

// Plain decimal digits only: the parser's own integer conversion would also take signs,
// leading blanks, hex and octal, and saturates on overflow.
std::optional<std::uint64_t> parse_u64_decimal(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const std::vector<std::string> kTemplateFormats = {"yaml", "json"};

const CLI::Validator& u64_validator() {
  static const CLI::Validator validator(
      [](std::string& value) -> std::string {
        if (parse_u64_decimal(value)) return {};
        return "Value " + value + " is not a non-negative decimal integer that fits in 64 bits";
      },
      "");
  return validator;
}

struct U64Option {
  std::string raw;
  CLI::Option* option = nullptr;

  std::optional<std::uint64_t> get() const {
    if (option == nullptr || option->count() == 0) return std::nullopt;
    return parse_u64_decimal(raw);  // the validator already accepted it
  }
};

// Code points of UTF-8 text: what a terminal gives one column each.
std::size_t columns_of(std::string_view text) {
  std::size_t count = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

// `text` in lines of at most `width` columns, broken at spaces only: a word longer than the
// width gets a line of its own and is never cut. Lines of the text that fit stay as they are.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> lines;
  for (std::size_t begin = 0;;) {
    const std::size_t end = std::min(text.find('\n', begin), text.size());
    const std::string_view paragraph = text.substr(begin, end - begin);
    if (columns_of(paragraph) <= width) {
      lines.emplace_back(paragraph);
    } else {
      std::string line;
      for (std::size_t at = 0; at <= paragraph.size();) {
        const std::size_t space = std::min(paragraph.find(' ', at), paragraph.size());
        const std::string_view word = paragraph.substr(at, space - at);
        at = space + 1;
        if (word.empty()) continue;
        if (!line.empty() && columns_of(line) + 1 + columns_of(word) > width) {
          lines.push_back(std::move(line));
          line.clear();
        }
        if (!line.empty()) line += ' ';
        line += word;
      }
      lines.push_back(std::move(line));
    }
    if (end == text.size()) break;
    begin = end + 1;
  }
  return lines;
}

std::string join_lines(const std::vector<std::string>& lines, std::size_t indent) {
  std::string text;
  for (const auto& line : lines) {
    if (!text.empty()) text += "\n" + std::string(indent, ' ');
    text += line;
  }
  return text;
}

// What help shows beside an option's names, written by the program: the parser's own
// rendering of value names, defaults and choices differs between its versions.
struct OptionShown {
  std::string value_name;            // empty: a switch
  std::string default_text;          // shown as "=TEXT"
  std::string variable;              // the environment variable it falls back to
  std::vector<std::string> choices;  // shown as ":{a,b}"
};
using OptionTexts = std::map<const CLI::Option*, OptionShown>;

// Help laid out for the width it is read at: the terminal's, or 80 columns elsewhere. Option
// and subcommand texts wrap in their column; the program's description and footers wrap only
// on a terminal, so a help saved to a file keeps their lines as written. Every line is composed
// here from the definition, none by the parser.
class WrappingFormatter final : public CLI::FormatterBase {
 public:
  static constexpr std::size_t kDefaultWidth = 80;
  static constexpr std::size_t kTextColumn = 30;
  // Where an option's text goes, on the lines below its name, when words would have to be
  // broken at the usual column.
  static constexpr std::size_t kNarrowIndent = 6;

  // `terminal_width` 0: not a terminal. `shown`: what each option shows beside its names.
  WrappingFormatter(std::size_t terminal_width, const OptionTexts& shown)
      : width_(terminal_width != 0 ? terminal_width : kDefaultWidth),
        wrap_paragraphs_(terminal_width != 0),
        column_(std::min(kTextColumn, width_ / 3)),
        shown_(shown) {}

  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    std::string out;
    if (!app->get_description().empty()) out += paragraphs(app->get_description() + "\n");
    out += paragraphs(usage(*app));
    out += "\nOptions:\n";
    for (const CLI::Option* opt : listed_options(*app)) out += option_entry(*opt);
    const std::vector<const CLI::App*> subs = listed_subcommands(*app);
    if (!subs.empty()) {
      std::size_t widest = 0;
      for (const CLI::App* sub : subs) widest = std::max(widest, columns_of(sub->get_name()));
      // Subcommand names are short: their texts start closer to them, so that they fit beside.
      const std::size_t column = std::min(column_, widest + 4);
      out += "\nSubcommands:\n";
      for (const CLI::App* sub : subs) {
        out += entry(sub->get_name(), sub->get_description(), column);
      }
    }
    out += "\n";
    if (!app->get_footer().empty()) out += paragraphs(app->get_footer() + "\n");
    return out;
  }

 private:
  static std::vector<const CLI::Option*> listed_options(const CLI::App& app) {
    std::vector<const CLI::Option*> listed;
    for (const CLI::Option* opt : app.get_options()) {
      if (opt->get_group().empty()) continue;  // hidden
      // --version answers from the top level only.
      if (app.get_parent() != nullptr && opt == app.get_version_ptr()) continue;
      listed.push_back(opt);
    }
    return listed;
  }

  static std::vector<const CLI::App*> listed_subcommands(const CLI::App& app) {
    std::vector<const CLI::App*> listed;
    for (const CLI::App* sub : app.get_subcommands({})) {
      if (!sub->get_group().empty() && !sub->get_name().empty()) listed.push_back(sub);
    }
    return listed;
  }

  // "Usage: zefra-setup apply [OPTIONS]", the subcommand named after the program.
  static std::string usage(const CLI::App& app) {
    std::string name = app.get_name();
    for (const CLI::App* up = app.get_parent(); up != nullptr; up = up->get_parent()) {
      name = up->get_name() + " " + name;
    }
    std::string line = "Usage: " + name + " [OPTIONS]";
    if (!listed_subcommands(app).empty()) line += " [SUBCOMMAND]";
    return line + "\n";
  }

  // "-v,--verbose", "--api-base API_BASE=http://127.0.0.1:8081 (Env:ZEFRA_SETUP_API_BASE)".
  std::string option_entry(const CLI::Option& opt) const {
    std::string names;
    for (const std::string& s : opt.get_snames()) names += (names.empty() ? "-" : ",-") + s;
    for (const std::string& l : opt.get_lnames()) names += (names.empty() ? "--" : ",--") + l;
    if (const auto it = shown_.find(&opt); it != shown_.end()) {
      const OptionShown& shown = it->second;
      if (!shown.value_name.empty()) {
        names += " " + shown.value_name;
        if (!shown.choices.empty()) {
          std::string choices;
          for (const auto& choice : shown.choices) choices += (choices.empty() ? "" : ",") + choice;
          names += ":{" + choices + "}";
        }
        if (!shown.default_text.empty()) names += "=" + shown.default_text;
        if (opt.get_expected_max() > 1) names += " ...";
        if (opt.get_required()) names += " REQUIRED";
      }
      if (!shown.variable.empty()) names += " (Env:" + shown.variable + ")";
    }
    return entry(names, opt.get_description(), column_);
  }

  std::string paragraphs(const std::string& text) const {
    if (!wrap_paragraphs_ || text.empty()) return text;
    const bool line_end = text.back() == '\n';
    const std::string body = line_end ? text.substr(0, text.size() - 1) : text;
    return join_lines(wrap(body, width_ - 1), 0) + (line_end ? "\n" : "");
  }

  // "  name" and `text` beside it at the text column, or on the lines below when the name is
  // wider. A text is kept whole where it fits: beside the name, else below it at a small
  // indent; only a text too long for either is wrapped, and no word is ever cut.
  std::string entry(const std::string& name, const std::string& text, std::size_t column) const {
    const std::string shown = "  " + name;
    if (text.empty()) return shown + "\n";
    const std::size_t indent = std::min(column, kNarrowIndent);
    // One column spare: a line that fills the width would wrap on some terminals.
    const std::size_t room = width_ - 1 - column;
    const std::size_t narrow_room = width_ - 1 - indent;
    const auto at_column = [&](const std::vector<std::string>& lines) {
      const std::string lead = columns_of(shown) < column
                                   ? shown + std::string(column - columns_of(shown), ' ')
                                   : shown + "\n" + std::string(column, ' ');
      return lead + join_lines(lines, column) + "\n";
    };
    const auto below = [&](const std::vector<std::string>& lines) {
      return shown + "\n" + std::string(indent, ' ') + join_lines(lines, indent) + "\n";
    };
    const std::size_t length = columns_of(text);
    if (length <= room) return at_column({text});
    if (length <= narrow_room) return below({text});
    const std::vector<std::string> lines = wrap(text, room);
    const bool cut_free = std::all_of(lines.begin(), lines.end(),
                                      [&](const std::string& l) { return columns_of(l) <= room; });
    return cut_free ? at_column(lines) : below(wrap(text, narrow_room));
  }

  std::size_t width_;
  bool wrap_paragraphs_;
  std::size_t column_;
  const OptionTexts& shown_;
};

// Names the value an option takes, for help and for the parser's messages.
CLI::Option* with_value_name(OptionTexts& shown, CLI::Option* option, const std::string& name) {
  shown[option].value_name = name;
  return option->type_name(name);
}

// A string option whose presence matters: absent is not the same as empty.
CLI::Option* add_text(OptionTexts& shown, CLI::App& app, const std::string& name,
                      std::optional<std::string>& target, const std::string& type_name,
                      const std::string& help = "") {
  return with_value_name(shown, app.add_option(name, target, help), type_name);
}

CLI::Option* add_u64(OptionTexts& shown, CLI::App& app, const std::string& name, U64Option& target,
                     const std::string& type_name, const std::string& help = "") {
  target.option = with_value_name(shown, app.add_option(name, target.raw, help), type_name)
                      ->check(u64_validator());
  return target.option;
}

// Everything the parser binds to, kept at stable addresses while the App holds pointers.
struct Bound {
  std::optional<std::string> api_base;
  std::optional<std::string> setup_token;
  std::optional<std::string> setup_token_file;
  bool json = false;
  U64Option service_timeout;

  std::optional<std::string> validate_file;
  bool validate_push_draft = false;
  std::optional<std::string> validate_env_file;

  std::optional<std::string> apply_file;
  SetupFlags apply_setup;  // all but --wait-timeout-seconds, which is checked as text first
  bool apply_wait = false;
  U64Option apply_wait_timeout;
  bool apply_converge = false;
  bool apply_dry_run = false;
  bool apply_force = false;
  bool apply_no_resume = false;
  std::optional<std::string> apply_env_file;

  bool progress_follow = false;
  U64Option progress_wait_timeout;

  std::optional<std::string> resume_from;
  bool resume_wait = false;
  U64Option resume_wait_timeout;

  bool clear_draft_yes = false;

  std::string template_llm;
  std::vector<std::string> template_gateways;
  bool template_cloud = false;
  std::optional<std::string> template_format;

  std::vector<std::string> firstboot_boot_dirs;
  std::string firstboot_etc_dir;
  std::string firstboot_state_dir;
  std::string firstboot_issue_dir;
  std::optional<std::string> firstboot_env_file;

  CLI::Option* verbose_option = nullptr;
  CLI::Option* api_base_option = nullptr;

  OptionTexts shown;          // what help shows beside each option's names
  ValueKinds value_kinds;     // what completion offers for an option's value
};

const CLI::Validator& llm_kind_validator() {
  static const CLI::Validator validator(
      [](std::string& value) -> std::string {
        if (auto kind = parse_llm_kind(value); !kind) return kind.error().message();
        return {};
      },
      "");
  return validator;
}

const CLI::Validator& gateway_kind_validator() {
  static const CLI::Validator validator(
      [](std::string& value) -> std::string {
        if (gateway_kind_from_wire(value)) return {};
        return "unknown gateway kind '" + value + "' (expected " +
               gateway_kind_choices("|") + ")";
      },
      "");
  return validator;
}

// Subcommand help does not list the parent's options, so say that they work here too.
std::string subcommand_footer(const CLI::App& app) {
  std::string names;
  for (const CLI::Option* option : app.get_options()) {
    if (option == app.get_help_ptr() || option == app.get_version_ptr()) continue;
    names += (names.empty() ? "--" : ", --") + option->get_lnames().front();
  }
  return "Global options (" + names + ") are accepted after the subcommand too.";
}

struct Subcommands {
  CLI::App* wizard = nullptr;
  CLI::App* status = nullptr;
  CLI::App* validate = nullptr;
  CLI::App* apply = nullptr;
  CLI::App* progress = nullptr;
  CLI::App* checkpoints = nullptr;
  CLI::App* resume = nullptr;
  CLI::App* clear_draft = nullptr;
  CLI::App* diagnose = nullptr;
  CLI::App* template_ = nullptr;
  CLI::App* firstboot = nullptr;
};

Subcommands define(CLI::App& app, Bound& b, std::size_t terminal_width) {
  // Before the subcommands are added: they take the formatter over.
  app.formatter(std::make_shared<WrappingFormatter>(terminal_width, b.shown));
  app.description(kShortDescription);
  const std::string wait_help = "Poll progress until terminal state";
  const std::string wait_timeout_help =
      fmt::format("Wait timeout seconds (default {})", kDefaultWaitTimeoutSeconds);
  // Both texts written here: help shows them as the parser of the day words them otherwise.
  // Subcommands copy the help flag when they are added.
  app.set_help_flag("-h,--help", "Print this help message and exit");
  app.set_version_flag("-V,--version", version_line(),
                       "Display program version information and exit");
  // Unknown options of a subcommand go up to the top level, which is how the global options
  // work after the subcommand name. Subcommands inherit this when they are added.
  app.fallthrough();
  app.require_subcommand(0, 1);
  // Switches take no value: "--yes=false" is a usage error, not a quiet "no". Subcommands
  // copy these defaults when they are added.
  app.option_defaults()->disable_flag_override();

  // What Tab offers for the option's value; one not tagged offers free text.
  const auto offer = [&b](ValueKind kind, CLI::Option* option) {
    b.value_kinds[option] = kind;
    return option;
  };

  // The default and the variable are applied after parsing (the variable through the Env
  // seam), so the parser has neither.
  b.api_base_option = add_text(b.shown, app, "--api-base", b.api_base, "API_BASE",
                               "Base URL of the local setup API");
  b.shown[b.api_base_option].default_text = kDefaultApiBase;
  b.shown[b.api_base_option].variable = kApiBaseVariable;
  add_text(b.shown, app, "--setup-token", b.setup_token, "SETUP_TOKEN",
           "Setup session token (when local-api requires one)");
  offer(ValueKind::any_file, add_text(b.shown, app, "--setup-token-file", b.setup_token_file,
                                      "SETUP_TOKEN_FILE", "Read setup token from a file"));
  app.add_flag("--json", b.json, "Emit machine-readable JSON on stdout");
  add_u64(b.shown, app, "--service-timeout", b.service_timeout, "SECONDS",
          "Wait up to SECONDS for local-api to answer its first health check (default 0)");
  // Counted from the parser's results, never from a bound number: some versions of the parser
  // give a number a default that counts as one use.
  b.verbose_option = app.add_flag("-v,--verbose")->description(
      "Trace every request on stderr; -vv adds headers and bodies (secrets shown as ********). "
      "Also ZEFRA_SETUP_DEBUG=1 or 2");

  Subcommands s;
  s.wizard = app.add_subcommand("wizard", "Interactive setup wizard (same flow as the browser UI)");
  s.status = app.add_subcommand("status", "Show device status, progress, and claim summary");
  s.validate =
      app.add_subcommand("validate", "Validate a setup file offline (schema + required fields)");
  s.apply =
      app.add_subcommand("apply", "Apply config: optional cloud config, put draft, start install");
  s.progress = app.add_subcommand("progress", "Show current install progress");
  s.checkpoints = app.add_subcommand("checkpoints", "List install checkpoints");
  s.resume = app.add_subcommand("resume", "Resume install from a checkpoint step");
  s.clear_draft = app.add_subcommand("clear-draft", "Clear staged setup draft (requires --yes)");
  s.diagnose = app.add_subcommand(
      "diagnose", "Report what is wrong and what to do next (reads only)");
  s.template_ = app.add_subcommand("template", "Print a starting setup file for the chosen kinds");
  s.firstboot = app.add_subcommand(
      "firstboot", "Set the device up from a setup file left for its first boot (run by the unit)");
  const std::string env_file_help =
      "File of NAME=VALUE lines answering ${NAME} references";
  // apply and template take the same spellings of an LLM kind.
  const std::string llm_help = "LLM kind: " + llm_kind_choices();

  offer(ValueKind::setup_file, add_text(b.shown, *s.validate, "--file", b.validate_file, "FILE",
                                        "Setup file to check (YAML or JSON)"))
      ->required();
  s.validate->add_flag("--push-draft", b.validate_push_draft,
                       "Also PUT the draft to local-api without starting install");
  offer(ValueKind::any_file,
        add_text(b.shown, *s.validate, "--env-file", b.validate_env_file, "FILE", env_file_help));

  CLI::App& apply = *s.apply;
  SetupFlags& f = b.apply_setup;
  offer(ValueKind::setup_file, add_text(b.shown, apply, "--file", b.apply_file, "FILE",
                                        "Setup file (YAML or JSON) instead of the setup flags"));
  add_text(b.shown, apply, "--device-name", f.device_name, "DEVICE_NAME", "Name for this device");
  add_text(b.shown, apply, "--timezone", f.timezone, "TIMEZONE", "Time zone, e.g. Europe/Berlin");
  offer(ValueKind::llm_kind, add_text(b.shown, apply, "--llm", f.llm, "LLM", llm_help));
  add_text(b.shown, apply, "--model", f.model, "MODEL",
           "Model to use (required except for ollama)");
  add_text(b.shown, apply, "--api-key-env", f.api_key_env, "API_KEY_ENV",
           "Env var name holding the provider API key");
  add_text(b.shown, apply, "--base-url", f.base_url, "BASE_URL",
           "Provider endpoint (ollama, openai-compatible)");
  add_text(b.shown, apply, "--ollama-default", f.ollama_default, "OLLAMA_DEFAULT",
           "Ollama's default model (overrides --model)");
  apply.add_flag("--no-gateway", f.no_gateway,
                 "Document that no messaging gateways are configured (default)");
  add_text(b.shown, apply, "--cloud-api-base-url", f.cloud_api_base_url, "CLOUD_API_BASE_URL",
           "zefra Cloud API base URL to register with");
  add_text(b.shown, apply, "--cloud-access-key-env", f.cloud_access_key_env, "CLOUD_ACCESS_KEY_ENV",
           "Env var name holding the cloud access key");
  offer(ValueKind::checkpoint, add_text(b.shown, apply, "--retry-from-step", f.retry_from_step,
                                        "RETRY_FROM_STEP",
                                        "Checkpoint step to start the install from"));
  apply.add_flag("--wait", b.apply_wait, wait_help);
  add_u64(b.shown, apply, "--wait-timeout-seconds", b.apply_wait_timeout, "WAIT_TIMEOUT_SECONDS",
          wait_timeout_help);
  apply.add_flag(
      "--converge", b.apply_converge,
      "Do what the device needs (nothing, follow, resume or apply), then follow to the end");
  apply.add_flag("--dry-run", b.apply_dry_run, "Show what would change and be sent; write nothing");
  apply.add_flag("--force", b.apply_force, "With --converge: apply even when already completed");
  apply.add_flag("--no-resume", b.apply_no_resume,
                 "With --converge: restart a stopped install from the beginning");
  offer(ValueKind::any_file,
        add_text(b.shown, apply, "--env-file", b.apply_env_file, "FILE", env_file_help));
  // Checked here rather than with the parser's own "needs", which help would show beside the
  // option names.
  apply.parse_complete_callback([&b] {
    if (b.apply_converge) return;
    if (b.apply_force) throw CLI::RequiresError("--force", "--converge");
    if (b.apply_no_resume) throw CLI::RequiresError("--no-resume", "--converge");
  });

  s.progress->add_flag("--follow", b.progress_follow,
                       "Keep polling until terminal state or Ctrl+C");
  add_u64(b.shown, *s.progress, "--wait-timeout-seconds", b.progress_wait_timeout,
          "WAIT_TIMEOUT_SECONDS", wait_timeout_help);

  offer(ValueKind::checkpoint, add_text(b.shown, *s.resume, "--from", b.resume_from, "FROM",
                                        "Checkpoint step to resume from (see checkpoints)"))
      ->required();
  s.resume->add_flag("--wait", b.resume_wait, wait_help);
  add_u64(b.shown, *s.resume, "--wait-timeout-seconds", b.resume_wait_timeout,
          "WAIT_TIMEOUT_SECONDS", wait_timeout_help);

  s.clear_draft->add_flag("--yes", b.clear_draft_yes, "Confirm clearing the staged draft");

  CLI::App& tmpl = *s.template_;
  offer(ValueKind::llm_kind,
        with_value_name(b.shown, tmpl.add_option("--llm", b.template_llm, llm_help), "LLM"))
      ->required()
      ->check(llm_kind_validator());
  offer(ValueKind::gateway_kind,
        with_value_name(b.shown,
                        tmpl.add_option("--gateway", b.template_gateways,
                                        "Gateway kind, once per gateway: " +
                                            gateway_kind_choices("|")),
                        "GATEWAY"))
      ->check(gateway_kind_validator());
  tmpl.add_flag("--cloud", b.template_cloud, "Add registration with zefra Cloud");
  CLI::Option* const template_format =
      add_text(b.shown, tmpl, "--format", b.template_format, "FORMAT", "yaml (default) or json");
  template_format->check(CLI::IsMember(kTemplateFormats));
  b.shown[template_format].choices = kTemplateFormats;

  // The defaults are the program's one list of locations, which the unit's conditions are
  // checked against.
  const firstboot::Locations at = firstboot::default_locations();
  CLI::App& fb = *s.firstboot;
  const auto directory = [&](CLI::Option* option) {
    return offer(ValueKind::any_file, with_value_name(b.shown, option, "DIR"));
  };
  for (const auto& dir : at.boot_dirs) b.firstboot_boot_dirs.push_back(dir.string());
  std::string boot_default;
  for (const auto& dir : b.firstboot_boot_dirs)
    boot_default += (boot_default.empty() ? "" : " ") + dir;
  directory(fb.add_option(
      "--boot-dir", b.firstboot_boot_dirs,
      "Boot partition to look in, once per directory (default " + boot_default + ")"));
  b.firstboot_etc_dir = at.etc_dir.string();
  directory(fb.add_option("--etc-dir", b.firstboot_etc_dir,
                                           "Where the setup is kept on the device (default " +
                                               b.firstboot_etc_dir + ")"));
  b.firstboot_state_dir = at.state_dir.string();
  directory(
        fb.add_option("--state-dir", b.firstboot_state_dir,
                      "Where firstboot.json is written (default " + b.firstboot_state_dir + ")"));
  b.firstboot_issue_dir = at.issue_dir.string();
  directory(fb.add_option("--issue-dir", b.firstboot_issue_dir,
                                           "Where the login screen's claim code goes (default " +
                                               b.firstboot_issue_dir + ")"));
  offer(ValueKind::any_file, add_text(b.shown, fb, "--env-file", b.firstboot_env_file, "FILE",
                                      env_file_help + " (over setup.env)"));

  const std::string footer = subcommand_footer(app);
  for (CLI::App* sub : app.get_subcommands({})) sub->footer(footer);
  // Set after the subcommands exist, which would otherwise inherit it.
  app.footer(kLongDescription);
  return s;
}

std::optional<std::filesystem::path> as_path(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  return std::filesystem::path(*text);
}

std::optional<Commands> chosen_command(const Subcommands& s, const Bound& b) {
  if (s.wizard->parsed()) return commands::Wizard{};
  if (s.status->parsed()) return commands::Status{};
  if (s.validate->parsed()) {
    // Required, so the parser has seen it.
    return commands::Validate{std::filesystem::path(b.validate_file.value_or("")),
                              b.validate_push_draft, as_path(b.validate_env_file)};
  }
  if (s.apply->parsed()) {
    commands::Apply a{as_path(b.apply_file), b.apply_setup, b.apply_wait};
    a.converge = b.apply_converge;
    a.dry_run = b.apply_dry_run;
    a.force = b.apply_force;
    a.no_resume = b.apply_no_resume;
    a.env_file = as_path(b.apply_env_file);
    a.setup.wait_timeout_seconds = b.apply_wait_timeout.get();
    return a;
  }
  if (s.progress->parsed()) {
    return commands::Progress{b.progress_follow, b.progress_wait_timeout.get()};
  }
  if (s.checkpoints->parsed()) return commands::Checkpoints{};
  if (s.resume->parsed()) {
    return commands::Resume{b.resume_from.value_or(""), b.resume_wait, b.resume_wait_timeout.get()};
  }
  if (s.clear_draft->parsed()) return commands::ClearDraft{b.clear_draft_yes};
  if (s.diagnose->parsed()) return commands::Diagnose{};
  if (s.template_->parsed()) {
    return commands::Template{b.template_llm, b.template_gateways, b.template_cloud,
                              b.template_format};
  }
  if (s.firstboot->parsed()) {
    commands::Firstboot f;
    for (const auto& dir : b.firstboot_boot_dirs) f.boot_dirs.emplace_back(dir);
    f.etc_dir = b.firstboot_etc_dir;
    f.state_dir = b.firstboot_state_dir;
    f.issue_dir = b.firstboot_issue_dir;
    f.env_file = as_path(b.firstboot_env_file);
    return f;
  }
  return std::nullopt;
}

// The parser names a switch given a value by its bare name ("yes was given a disallowed flag
// override"); say it with the option as the user typed it.
std::optional<CLI::ArgumentMismatch> reworded(const CLI::ParseError& e) {
  static constexpr std::string_view kOverride = " was given a disallowed flag override";
  const std::string_view what = e.what();
  if (!what.ends_with(kOverride)) return std::nullopt;
  const std::string name(what.substr(0, what.size() - kOverride.size()));
  return CLI::ArgumentMismatch("--" + name + " is a switch and takes no value");
}

// The known name that `word` probably meant, by the one rule of closest_name.
std::optional<std::string> near_name(std::string_view word, const std::vector<std::string>& known) {
  const std::vector<std::string_view> names(known.begin(), known.end());
  if (auto name = closest_name(word, names)) return std::string(*name);
  return std::nullopt;
}

std::vector<std::string> long_option_names(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* opt : app.get_options()) {
    for (const auto& name : opt->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// For an argument the parser did not expect: the option of the chosen subcommand (or of the
// top level) or, before any subcommand, the subcommand that was probably meant.
std::optional<std::string> suggestion_for(const CLI::App& app, std::string_view arg) {
  const std::vector<CLI::App*> chosen = app.get_subcommands();
  if (arg.starts_with("-")) {
    std::vector<std::string> known = long_option_names(app);
    if (!chosen.empty()) {
      const auto own = long_option_names(*chosen.front());
      known.insert(known.begin(), own.begin(), own.end());
    }
    return near_name(arg.substr(0, arg.find('=')), known);
  }
  if (!chosen.empty()) return std::nullopt;
  std::vector<std::string> known;
  for (const CLI::App* sub : app.get_subcommands({})) known.push_back(sub->get_name());
  return near_name(arg, known);
}

// An unexpected argument that looks like a misspelt name: the parser's message, then which
// name was probably meant.
std::optional<CLI::ExtrasError> with_suggestion(const CLI::ParseError& e, const CLI::App& app) {
  // The parser names this error after the application, so tell it by its type.
  if (dynamic_cast<const CLI::ExtrasError*>(&e) == nullptr) return std::nullopt;
  for (const std::string& arg : app.remaining(true)) {
    if (auto name = suggestion_for(app, arg)) {
      return CLI::ExtrasError(std::string(e.what()) + "\nDid you mean `" + *name + "`?",
                              e.get_exit_code());
    }
  }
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
  Bound bound;
  CLI::App app(kShortDescription, "zefra-setup");
  const Subcommands subs = define(app, bound, terminal_width);
  if (auto status = write_completion_if_asked(app, bound.value_kinds, argc, argv, out, err)) {
    return *status;
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version report success; every other parse error is a usage error. The message
    // and the "Run with --help" hint go to `err`.
    const auto renamed = reworded(e);
    const auto suggested = renamed ? std::nullopt : with_suggestion(e, app);
    const CLI::ParseError& shown = renamed     ? static_cast<const CLI::ParseError&>(*renamed)
                                   : suggested ? static_cast<const CLI::ParseError&>(*suggested)
                                               : e;
    const int parser_status = app.exit(shown, out, err);
    out.flush();
    err.flush();
    return parser_status == 0 ? ExitCode{0} : ExitCode{2};
  }

  Cli cli;
  cli.api_base = bound.api_base.value_or(kDefaultApiBase);
  cli.setup_token = bound.setup_token;
  cli.setup_token_file = as_path(bound.setup_token_file);
  cli.json = bound.json;
  cli.service_timeout_seconds = bound.service_timeout.get().value_or(0);
  cli.service_timeout_given = bound.service_timeout.get().has_value();
  cli.verbose = static_cast<int>(bound.verbose_option->count());
  if (bound.api_base) {
    cli.api_base_source = ApiBaseSource::option;
  } else if (auto value = env.get(kApiBaseVariable); value && !value->empty()) {
    // An empty variable counts as unset.
    cli.api_base = *value;
    cli.api_base_source = ApiBaseSource::environment;
  }
  cli.command = chosen_command(subs, bound);
  return cli;
}

}  // namespace zefra
