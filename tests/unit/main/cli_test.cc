/*
 * Feeds argument lists to parse_cli and checks what comes back: a Cli with its fields, or an
 * ExitCode with the text written to two string streams. The tests reach the parser through
 * parse(), which puts the program name in front and supplies the streams, the environment and the
 * terminal width, so a case needs neither a process nor a terminal. Accepted command lines are
 * flattened by describe() into one line of text that a table row can state in full. Usage errors,
 * version and help are compared as text, by fragment where order matters and whole where layout
 * matters. Each parse() call builds its own streams and argument copies, so rows and tests do not
 * depend on the order they run in.
 */
#include "main/cli.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "main/cmd_apply.h"
#include "main/cmd_checkpoints.h"
#include "main/cmd_clear_draft.h"
#include "main/cmd_diagnose.h"
#include "main/cmd_firstboot.h"
#include "main/cmd_progress.h"
#include "main/cmd_resume.h"
#include "main/cmd_status.h"
#include "main/cmd_template.h"
#include "main/cmd_validate.h"
#include "main/cmd_wizard.h"
#include "util/env.h"

namespace zefra {
namespace {

// What one call of parse_cli produced. The two texts are complete, so a test can also require that
// a stream stayed empty.
struct Parsed {
  // A Cli when the arguments were accepted. An ExitCode when parsing alone settled the run: 0
  // after help or version, 2 after a usage error.
  std::variant<Cli, ExitCode> result;
  std::string out;
  std::string err;
};

// `env` holds ZEFRA_SETUP_API_BASE when a case gives it; the real environment is never read.
Parsed parse(std::vector<std::string> args, std::size_t terminal_width = 0,
             const Env& env = MapEnv()) {
  // Fills the place of argv[0], so the tables list just what follows the program name. args is a
  // copy, so the caller's table stays as it was. The insertion has to come before the pointers are
  // taken below, because it moves the strings.
  args.insert(args.begin(), "zefra-setup");
  std::vector<const char*> argv;
  // These pointers lead into args, which must not change until parse_cli has returned. {"status"}
  // becomes "zefra-setup", "status" with a count of 2. No null pointer closes the array, so that
  // count is its one limit.
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  // A width of 0 stands for output that is not a terminal; the help tests rely on it to get the
  // unwrapped description lines.
  auto result =
      parse_cli(static_cast<int>(argv.size()), argv.data(), env, out, err, terminal_width);
  // args, argv and both streams end with this call, while the tests read the result afterwards.
  // The texts are therefore copied out, and a Cli that kept pointers into argv would dangle here.
  return {std::move(result), out.str(), err.str()};
}

// Keeps two situations apart: nullopt leaves the variable out of the environment, while an empty
// string sets it to nothing. The parser has to treat both as unset, and the base URL tests try
// each.
MapEnv api_base_env(const std::optional<std::string>& value) {
  MapEnv env;
  if (value) env.set("ZEFRA_SETUP_API_BASE", *value);
  return env;
}

// The quotes make a given but empty value visible: it prints as '' while an absent one prints as a
// bare dash. A value that is itself a dash prints as '-', so it cannot be mistaken for absence
// either.
std::string opt(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "-"; }
// string() yields the bare text. Streaming a path would add double quotes of its own and escape
// characters, which the expected lines do not have.
std::string opt(const std::optional<std::filesystem::path>& v) {
  return v ? "'" + v->string() + "'" : "-";
}
// Numbers go unquoted and are printed from the parsed value, not from what was typed: "007" shows
// as 7. A given 0 shows as 0 and stays distinct from the dash of an absent option.
std::string opt(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "-"; }

// The chosen command's options as one line; each command's options are its class's.
template <class C>
const C* as(const Cli& cli) {
  // Null when the command is of another class, and also when there is no command, since
  // dynamic_cast of a null pointer is null. The pointer belongs to cli and must not outlive it.
  return dynamic_cast<const C*>(cli.command.get());
}

// Asks for one command class after another and prints the options of the one that matches.
// Switches such as qr and the optional env_file are appended only when set. Rows without them stay
// short, yet one set by mistake still changes the text and fails the row.
std::string describe_command(const Cli& cli) {
  // This branch is reached by the name "wizard" and also by a bare --qr, for which the parser
  // picks the wizard by itself. Both give "wizard qr=1" when the switch is present.
  if (const auto* w = as<CommandOf<WizardOptions>>(cli)) {
    return std::string("wizard") + (w->options.qr ? " qr=1" : "");
  }
  if (const auto* st = as<CommandOf<StatusOptions>>(cli)) {
    return std::string("status") + (st->options.qr ? " qr=1" : "");
  }
  if (const auto* v = as<CommandOf<ValidateOptions>>(cli)) {
    // file is a plain path because --file is required for validate, so absence needs no notation
    // here. In apply the same option is optional and goes through opt().
    const ValidateOptions& c = v->options;
    return "validate file='" + c.file.string() + "' push_draft=" + (c.push_draft ? "1" : "0") +
           (c.env_file ? " env_file=" + opt(c.env_file) : "");
  }
  if (const auto* a = as<CommandOf<ApplyOptions>>(cli)) {
    // The converge, dry_run, force and no_resume switches are not part of this text, so a row
    // compared with it cannot notice them. ConvergeSwitchesAndServiceTimeout reads them straight
    // from the options.
    const ApplyOptions& c = a->options;
    // The flags that describe a setup sit in a nested struct, while file, wait, env_file and qr
    // belong to apply itself. The text puts them on one level.
    const SetupFlags& f = c.setup;
    return "apply file=" + opt(c.file) + " device_name=" + opt(f.device_name) +
           " timezone=" + opt(f.timezone) + " llm=" + opt(f.llm) + " model=" + opt(f.model) +
           " api_key_env=" + opt(f.api_key_env) + " base_url=" + opt(f.base_url) +
           " ollama_default=" + opt(f.ollama_default) +
           " no_gateway=" + (f.no_gateway ? "1" : "0") +
           " cloud_api_base_url=" + opt(f.cloud_api_base_url) +
           " cloud_access_key_env=" + opt(f.cloud_access_key_env) +
           " retry_from_step=" + opt(f.retry_from_step) + " wait=" + (c.wait ? "1" : "0") +
           " timeout=" + opt(f.wait_timeout_seconds) +
           (c.env_file ? " env_file=" + opt(c.env_file) : "") + (c.qr ? " qr=1" : "");
  }
  if (const auto* p = as<CommandOf<ProgressOptions>>(cli)) {
    // The timeout stays optional after parsing. "timeout=-" shows that the default of 3600 seconds
    // named in the help is not filled in by the parser, so code that waits has to supply it.
    const ProgressOptions& c = p->options;
    return std::string("progress follow=") + (c.follow ? "1" : "0") +
           " timeout=" + opt(c.wait_timeout_seconds);
  }
  // There is no option to print, so matching the class is the whole check. The same holds for
  // diagnose below.
  if (as<CommandOf<CheckpointsOptions>>(cli)) return "checkpoints";
  if (const auto* r = as<CommandOf<ResumeOptions>>(cli)) {
    // from is a plain string since --from is required. The quotes are added by hand to match the
    // form opt() gives.
    const ResumeOptions& c = r->options;
    return "resume from='" + c.from + "' wait=" + (c.wait ? "1" : "0") +
           " timeout=" + opt(c.wait_timeout_seconds) + (c.qr ? " qr=1" : "");
  }
  if (const auto* d = as<CommandOf<ClearDraftOptions>>(cli)) {
    return std::string("clear-draft yes=") + (d->options.yes ? "1" : "0");
  }
  if (as<CommandOf<DiagnoseOptions>>(cli)) return "diagnose";
  if (const auto* fb = as<CommandOf<FirstbootOptions>>(cli)) {
    const FirstbootOptions& c = fb->options;
    // Each directory gets a comma in front, so the text shows number and order: /b1 and /b2 give
    // ",/b1,/b2", and an empty list would give nothing. With no --boot-dir the list holds the two
    // defaults; given ones replace them and are not added to them.
    std::string boot;
    for (const auto& d : c.boot_dirs) boot += "," + d.string();
    return "firstboot boot=" + boot + " etc=" + c.etc_dir.string() +
           " state=" + c.state_dir.string() + " issue=" + c.issue_dir.string() +
           " env_file=" + opt(c.env_file);
  }
  if (const auto* t = as<CommandOf<TemplateOptions>>(cli)) {
    // llm is printed as typed. " OpenAI " is accepted with its spaces and capitals and keeps them,
    // so the parser checks the kind but leaves normalising it to later code.
    const TemplateOptions& c = t->options;
    // Same form as the boot directories: telegram, email, telegram gives
    // ",telegram,email,telegram". Repeats and order are kept, and no gateway gives an empty text.
    std::string gateways;
    for (const auto& g : c.gateways) gateways += "," + g;
    return "template llm='" + c.llm + "' gateways=" + gateways + " cloud=" + (c.cloud ? "1" : "0") +
           " format=" + opt(c.format);
  }
  // Reached when the command matches no class above, for instance after a subcommand was added
  // without a branch here. The name in the text tells which branch a failing row needs.
  return "unknown command '" + cli.command_name + "'";
}

// One line that names every parsed field, so a table row states the whole expected result.
std::string describe(const Cli& cli) {
  // The source of the base URL, the service timeout and the verbose count are not in this text;
  // each has a test of its own that reads the field directly. A new global option needs either a
  // place here, and then in kDefaults too, or such a test.
  std::string text = "api_base='" + cli.api_base + "' token=" + opt(cli.setup_token) +
                     " token_file=" + opt(cli.setup_token_file) +
                     " json=" + (cli.json ? "1" : "0") + " | ";
  // Parsing succeeds without a subcommand: an empty command line or a lone --json gives a Cli
  // whose command is null. Code that uses a Cli has to test for that before it touches the
  // command.
  if (!cli.command) return text + "none";
  return text + describe_command(cli);
}

// Holds nothing and only groups the tests under one name, since parse() sets up what a case needs.
class ParseCliTest : public ::testing::Test {};

// The part describe() writes when no global option is given. It ends with the separator, so the
// text of a command can be appended directly. A changed default for the base URL has to be changed
// here as well.
const std::string kDefaults = "api_base='http://127.0.0.1:8081' token=- token_file=- json=0 | ";
// What describe_command() gives for apply without options. The parser accepts that command line,
// so whether there is enough to apply is not decided at this stage. The env_file and qr parts are
// absent because they are printed only when set.
const std::string kApplyNothing =
    "apply file=- device_name=- timezone=- llm=- model=- api_key_env=- base_url=- "
    "ollama_default=- no_gateway=0 cloud_api_base_url=- cloud_access_key_env=- "
    "retry_from_step=- wait=0 timeout=-";

// One accepted command line and the complete text describe() must give for it, so a value that
// lands in the wrong field fails the row.
struct AcceptedCase {
  std::vector<std::string> args;
  std::string expected;
};

// The converge switches of apply and the global service timeout, which the table above does
// not spell out.
TEST_F(ParseCliTest, ConvergeSwitchesAndServiceTimeout) {
  // A local form with the five values as numbers in one string, in the order its comment gives.
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // converge dry_run force no_resume service_timeout
  };
  // --dry-run is accepted without --converge, whereas --force and --no-resume are not; the usage
  // error table holds those refusals. The service timeout works before and after the subcommand,
  // and the last row uses the largest unsigned 64-bit value to show that nothing is lost.
  const std::vector<Case> cases = {
      {{"apply", "--llm", "ollama"}, "0 0 0 0 0"},
      {{"apply", "--converge", "--file", "f"}, "1 0 0 0 0"},
      {{"apply", "--dry-run", "--file", "f"}, "0 1 0 0 0"},
      {{"apply", "--converge", "--force", "--no-resume", "--dry-run"}, "1 1 1 1 0"},
      {{"--service-timeout", "120", "apply", "--converge"}, "1 0 0 0 120"},
      {{"apply", "--converge", "--json", "--service-timeout=18446744073709551615"},
       "1 0 0 0 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    // ASSERT and not EXPECT, because std::get on the wrong alternative would throw in the next
    // step. Streaming the error text shows why the parser refused the row. The other tables of
    // accepted lines do the same.
    ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << p.err;
    const Cli& cli = std::get<Cli>(p.result);
    // Guards the dereference that follows: as() gives null when another command was chosen.
    ASSERT_NE(as<CommandOf<ApplyOptions>>(cli), nullptr);
    const ApplyOptions& a = as<CommandOf<ApplyOptions>>(cli)->options;
    // Each digit carries its own trailing space, so the timeout can follow at once: --converge
    // with 120 becomes "1 0 0 0 120". The first piece is wrapped in std::string because two C
    // strings cannot be added.
    const auto bit = [](bool b) { return b ? "1 " : "0 "; };
    EXPECT_EQ(std::string(bit(a.converge)) + bit(a.dry_run) + bit(a.force) + bit(a.no_resume) +
                  std::to_string(cli.service_timeout_seconds),
              c.expected);
  }
}

// Compares the full text of every row, so options that were not given are checked to be absent
// too. It covers both ways of writing a value, "--file s.yaml" and "--file=s.json", as well as
// global options on either side of the subcommand.
TEST_F(ParseCliTest, AcceptedCommandLinesGiveTheirFields) {
  // Numbers worth keeping in the table: 0 is a given timeout and not a missing one, leading zeros
  // are read as decimal, and 18446744073709551615 is the largest value that fits. The number one
  // above it is in the usage error table.
  const std::vector<AcceptedCase> cases = {
      {{}, kDefaults + "none"},
      {{"wizard"}, kDefaults + "wizard"},
      {{"--json"}, "api_base='http://127.0.0.1:8081' token=- token_file=- json=1 | none"},
      {{"status"}, kDefaults + "status"},
      {{"checkpoints"}, kDefaults + "checkpoints"},
      {{"validate", "--file", "s.yaml"}, kDefaults + "validate file='s.yaml' push_draft=0"},
      {{"validate", "--push-draft", "--file=s.json"},
       kDefaults + "validate file='s.json' push_draft=1"},
      {{"apply"}, kDefaults + kApplyNothing},
      {{"apply",
        "--file",
        "f.yaml",
        "--device-name",
        "Kitchen Pi",
        "--timezone",
        "UTC",
        "--llm",
        "openai",
        "--model",
        "gpt",
        "--api-key-env",
        "KEY",
        "--base-url",
        "http://b",
        "--ollama-default",
        "llama3",
        "--no-gateway",
        "--cloud-api-base-url",
        "https://c",
        "--cloud-access-key-env",
        "CK",
        "--retry-from-step",
        "runtime",
        "--wait",
        "--wait-timeout-seconds",
        "42"},
       kDefaults + "apply file='f.yaml' device_name='Kitchen Pi' timezone='UTC' llm='openai' "
                   "model='gpt' api_key_env='KEY' base_url='http://b' ollama_default='llama3' "
                   "no_gateway=1 cloud_api_base_url='https://c' cloud_access_key_env='CK' "
                   "retry_from_step='runtime' wait=1 timeout=42"},
      // An empty value is a given value, not an absent one.
      {{"apply", "--device-name", ""},
       kDefaults + "apply file=- device_name='' timezone=- llm=- model=- api_key_env=- "
                   "base_url=- ollama_default=- no_gateway=0 cloud_api_base_url=- "
                   "cloud_access_key_env=- retry_from_step=- wait=0 timeout=-"},
      {{"progress"}, kDefaults + "progress follow=0 timeout=-"},
      {{"progress", "--follow", "--wait-timeout-seconds", "0"},
       kDefaults + "progress follow=1 timeout=0"},
      {{"progress", "--wait-timeout-seconds=18446744073709551615"},
       kDefaults + "progress follow=0 timeout=18446744073709551615"},
      {{"progress", "--wait-timeout-seconds", "007"}, kDefaults + "progress follow=0 timeout=7"},
      {{"resume", "--from", "runtime"}, kDefaults + "resume from='runtime' wait=0 timeout=-"},
      {{"resume", "--wait", "--from", "x", "--wait-timeout-seconds", "5"},
       kDefaults + "resume from='x' wait=1 timeout=5"},
      {{"clear-draft"}, kDefaults + "clear-draft yes=0"},
      {{"validate", "--file", "s.yaml", "--env-file", "s.env"},
       kDefaults + "validate file='s.yaml' push_draft=0 env_file='s.env'"},
      {{"apply", "--env-file=s.env", "--file", "s.yaml"},
       kDefaults + "apply file='s.yaml' device_name=- timezone=- llm=- model=- api_key_env=- "
                   "base_url=- ollama_default=- no_gateway=0 cloud_api_base_url=- "
                   "cloud_access_key_env=- retry_from_step=- wait=0 timeout=- env_file='s.env'"},
      // The defaults are first boot's one list of locations.
      {{"firstboot"},
       kDefaults + "firstboot boot=,/boot/firmware,/boot etc=/etc/zefra-setup "
                   "state=/var/lib/zefra-setup issue=/etc/issue.d env_file=-"},
      {{"firstboot", "--boot-dir", "/b1", "--boot-dir=/b2", "--etc-dir", "/e", "--state-dir", "/s",
        "--issue-dir", "/i", "--env-file", "/x.env"},
       kDefaults + "firstboot boot=,/b1,/b2 etc=/e state=/s issue=/i env_file='/x.env'"},
      {{"clear-draft", "--yes"}, kDefaults + "clear-draft yes=1"},
      {{"diagnose"}, kDefaults + "diagnose"},
      {{"template", "--llm", "ollama"},
       kDefaults + "template llm='ollama' gateways= cloud=0 format=-"},
      // Any spelling of an LLM kind; gateways in the order given, repeats kept.
      {{"template", "--llm", " OpenAI ", "--gateway", "telegram", "--gateway=email", "--gateway",
        "telegram", "--cloud", "--format", "json"},
       kDefaults + "template llm=' OpenAI ' gateways=,telegram,email,telegram cloud=1 "
                   "format='json'"},
      // Global options before the subcommand ...
      {{"--api-base", "http://h:1/", "--setup-token", "tok", "--setup-token-file", "/t", "--json",
        "status"},
       "api_base='http://h:1/' token='tok' token_file='/t' json=1 | status"},
      // ... and after it, mixed with the subcommand's own options.
      {{"progress", "--follow", "--json", "--api-base", "http://h:2", "--setup-token-file=/f"},
       "api_base='http://h:2' token=- token_file='/f' json=1 | progress follow=1 timeout=-"},
      {{"validate", "--setup-token", "", "--file", "a.yml"},
       "api_base='http://127.0.0.1:8081' token='' token_file=- json=0 | "
       "validate file='a.yml' push_draft=0"},
      // --qr, on the commands that print the claim block.
      {{"status", "--qr"}, kDefaults + "status qr=1"},
      {{"wizard", "--qr"}, kDefaults + "wizard qr=1"},
      {{"apply", "--llm", "ollama", "--qr", "--wait"},
       kDefaults + "apply file=- device_name=- timezone=- llm='ollama' model=- api_key_env=- "
                   "base_url=- ollama_default=- no_gateway=0 cloud_api_base_url=- "
                   "cloud_access_key_env=- retry_from_step=- wait=1 timeout=- qr=1"},
      {{"resume", "--qr", "--from", "x", "--wait"},
       kDefaults + "resume from='x' wait=1 timeout=- qr=1"},
      // Without a subcommand the wizard runs, and takes its option there too.
      {{"--qr"}, kDefaults + "wizard qr=1"},
      {{"--json", "--qr", "--api-base", "http://h:1"},
       "api_base='http://h:1' token=- token_file=- json=1 | wizard qr=1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << p.err;
    EXPECT_EQ(describe(std::get<Cli>(p.result)), c.expected);
    // An accepted command line must print nothing. Under --json, standard output is meant for the
    // machine-readable result, and a stray line from the parser would spoil it.
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, "");
  }
}

// One mix of environment and option with the base URL that has to come out of it.
struct ApiBaseCase {
  // Shown in the trace of a failure. The arguments alone would not tell rows apart, since several
  // differ only in the environment.
  const char* name;
  // nullopt means the variable is not set, an empty string that it is set to nothing.
  std::optional<std::string> env;
  std::vector<std::string> args;
  std::string expected;
};

TEST_F(ParseCliTest, ApiBaseOptionWinsOverEnvironmentWhichWinsOverDefault) {
  const std::vector<ApiBaseCase> cases = {
      {"neither", std::nullopt, {"status"}, "http://127.0.0.1:8081"},
      {"env only", "http://env:9", {"status"}, "http://env:9"},
      {"env only, no subcommand", "http://env:9", {}, "http://env:9"},
      {"option over env", "http://env:9", {"--api-base", "http://opt:7", "status"}, "http://opt:7"},
      {"option after subcommand over env",
       "http://env:9",
       {"status", "--api-base=http://o:1"},
       "http://o:1"},
      {"empty env counts as unset", "", {"status"}, "http://127.0.0.1:8081"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The width is spelled out just to reach the third parameter. The environment is a temporary
    // that lives until this statement ends, which is long enough for the call; the result must not
    // refer to it later.
    Parsed p = parse(c.args, 0, api_base_env(c.env));
    ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << p.err;
    EXPECT_EQ(std::get<Cli>(p.result).api_base, c.expected);
  }
}

// The Cli records the source next to the URL itself, because the URL alone cannot tell it.
TEST_F(ParseCliTest, ApiBaseSourceSaysWhereTheBaseUrlCameFrom) {
  struct Case {
    std::optional<std::string> env;
    std::vector<std::string> args;
    ApiBaseSource expected;
  };
  const std::vector<Case> cases = {
      {std::nullopt, {"diagnose"}, ApiBaseSource::built_in},
      {"", {"diagnose"}, ApiBaseSource::built_in},
      {"http://env:9", {"diagnose"}, ApiBaseSource::environment},
      {"http://env:9", {"--api-base", "http://env:9", "diagnose"}, ApiBaseSource::option},
      {std::nullopt, {"diagnose", "--api-base=http://o:1"}, ApiBaseSource::option},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args, 0, api_base_env(c.env));
    ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << p.err;
    EXPECT_EQ(std::get<Cli>(p.result).api_base_source, c.expected);
  }
}

// The count is a sum over the whole command line, and the subcommand name does not start it again.
TEST_F(ParseCliTest, VerboseCountsEveryGivenTimeInAnyPlace) {
  // "-vv" is two, and the short and long forms add up: "status --verbose -vv" is 1 + 2 = 3. One
  // "-v" before the subcommand and one after it make 2.
  const std::vector<std::pair<std::vector<std::string>, int>> cases = {
      {{"status"}, 0},
      {{"-v", "status"}, 1},
      {{"--verbose", "status"}, 1},
      {{"-vv", "status"}, 2},
      {{"-v", "status", "-v"}, 2},
      {{"status", "--verbose", "-vv"}, 3},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Parsed p = parse(args);
    ASSERT_TRUE(std::holds_alternative<Cli>(p.result)) << p.err;
    EXPECT_EQ(std::get<Cli>(p.result).verbose, expected);
  }
}

// A command line the parser must refuse. Only a part of the message is given, so the wording
// around it is free to change.
struct UsageErrorCase {
  std::vector<std::string> args;
  // Mostly the offending argument, or the required option that was not given. For rules between
  // switches it is the sentence that states the rule.
  std::string message_part;  // what the parser must name
};

// Checks the same four things for every refusal: exit code 2, an empty standard output, the
// telling part of the message, and the closing hint. The exact wording is left to the test for
// suggestions.
TEST_F(ParseCliTest, UsageErrorsExitTwoWithMessageAndHintOnStderr) {
  // The timeout rows keep number parsing strict: digits and nothing else. "-1" must not turn into
  // a huge unsigned value, "5 " and "+5" are not trimmed or tolerated, and 18446744073709551616,
  // one above the 64-bit maximum, must be refused rather than wrap to 0. In the row "--qr --bogus"
  // the message has to name --bogus, since --qr alone is accepted there.
  const std::vector<UsageErrorCase> cases = {
      {{"frobnicate"}, "frobnicate"},
      {{"--bogus"}, "--bogus"},
      {{"status", "--bogus"}, "--bogus"},
      {{"status", "extra"}, "extra"},
      {{"status", "progress"}, "progress"},
      {{"validate"}, "--file"},
      {{"validate", "--push-draft"}, "--file"},
      {{"resume"}, "--from"},
      {{"resume", "--wait"}, "--from"},
      {{"validate", "--file"}, "--file"},
      {{"--api-base"}, "--api-base"},
      {{"status", "--setup-token"}, "--setup-token"},
      {{"status", "--follow"}, "--follow"},  // another subcommand's option
      {{"apply", "--from", "x"}, "--from"},  // resume's option
      {{"--json=maybe", "status"}, "--json"},
      // A switch takes no value, so none can turn it off.
      {{"--json=false", "status"}, "--json"},
      {{"clear-draft", "--yes=false"}, "--yes"},
      {{"progress", "--follow=0"}, "--follow"},
      {{"validate", "--file", "f", "--push-draft=no"}, "--push-draft"},
      {{"progress", "--wait-timeout-seconds", "abc"}, "abc"},
      {{"progress", "--wait-timeout-seconds", "-1"}, "-1"},
      {{"progress", "--wait-timeout-seconds=-1"}, "-1"},
      {{"progress", "--wait-timeout-seconds", "1.5"}, "1.5"},
      {{"progress", "--wait-timeout-seconds", "0x10"}, "0x10"},
      {{"progress", "--wait-timeout-seconds", " 5"}, " 5"},
      {{"progress", "--wait-timeout-seconds", "5 "}, "5 "},
      {{"progress", "--wait-timeout-seconds", "+5"}, "+5"},
      {{"progress", "--wait-timeout-seconds", ""}, "--wait-timeout-seconds"},
      {{"progress", "--wait-timeout-seconds", "18446744073709551616"}, "18446744073709551616"},
      {{"apply", "--wait-timeout-seconds", "99999999999999999999999"}, "99999999999999999999999"},
      {{"resume", "--from", "x", "--wait-timeout-seconds", "1e3"}, "1e3"},
      {{"progress", "--wait-timeout-seconds"}, "--wait-timeout-seconds"},
      {{"-j"}, "-j"},  // no short letters besides -h, -V and -v
      {{"template"}, "--llm"},
      {{"template", "--llm", "llama"}, "unknown LLM provider kind 'llama'"},
      {{"template", "--llm", "ollama", "--gateway", "slack"}, "unknown gateway kind 'slack'"},
      {{"template", "--llm", "ollama", "--gateway", "Telegram"}, "Telegram"},
      {{"template", "--llm", "ollama", "--format", "toml"}, "toml"},
      {{"--verbose=2", "status"}, "--verbose"},
      {{"apply", "--force", "--llm", "ollama"}, "--force requires --converge"},
      {{"apply", "--dry-run", "--no-resume"}, "--no-resume requires --converge"},
      {{"--service-timeout", "-5", "status"}, "-5"},
      {{"status", "--service-timeout"}, "--service-timeout"},
      // Only the commands that print the claim block take --qr; before a subcommand's name it
      // is no global option.
      {{"progress", "--qr"}, "--qr"},
      {{"checkpoints", "--qr"}, "--qr"},
      {{"validate", "--file", "f", "--qr"}, "--qr"},
      {{"--qr", "status"}, "--qr"},
      {{"--qr", "--bogus"}, "--bogus"},
      {{"--qr=yes"}, "--qr"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    // std::get would throw if the line had been accepted, so the row stops here in that case.
    ASSERT_TRUE(std::holds_alternative<ExitCode>(p.result));
    EXPECT_EQ(std::get<ExitCode>(p.result), 2);
    // Errors belong on the other stream, so a script that captures standard output does not take a
    // message for a result.
    EXPECT_EQ(p.out, "");
    EXPECT_NE(p.err.find(c.message_part), std::string::npos) << p.err;
    EXPECT_NE(p.err.find("Run with --help for more information."), std::string::npos) << p.err;
  }
}

// The flag is answered after a subcommand too, and status then does not become the result. The
// expected text holds the version number, so a new version has to be entered here.
TEST_F(ParseCliTest, VersionPrintsNameAndVersionOnStdout) {
  // The vector type is written out because nested braces alone give the loop no type to deduce.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"status", "--version"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    Parsed p = parse(args);
    ASSERT_TRUE(std::holds_alternative<ExitCode>(p.result));
    EXPECT_EQ(std::get<ExitCode>(p.result), 0);
    EXPECT_EQ(p.out, "zefra-setup 0.1.0\n");
    EXPECT_EQ(p.err, "");
  }
}

// Every fragment must appear, in this order.
void expect_in_order(const std::string& text, const std::vector<std::string>& fragments) {
  // Where the next search starts. Text between two fragments is ignored, so this checks presence
  // and order but not layout.
  std::size_t from = 0;
  for (const auto& f : fragments) {
    const std::size_t at = text.find(f, from);
    // A failed ASSERT returns from this helper only, which is also why it returns void. The
    // calling test goes on with its next row, and the whole text is printed to show where the
    // order broke.
    ASSERT_NE(at, std::string::npos) << "missing or out of order: \"" << f << "\" in\n" << text;
    // Continues behind the match, so fragments cannot overlap and one listed twice must occur
    // twice. A fragment of 6 characters found at 10 moves the start to 16.
    from = at + f.size();
  }
}

// Fixes the order of options, subcommands and closing text, with their descriptions. Subcommands
// that are not listed, such as diagnose, do not disturb it, because the search skips over them;
// the exact page further down includes them. Both spellings of the flag must exit 0 and leave the
// error stream empty.
TEST_F(ParseCliTest, TopLevelHelpListsDescriptionsGlobalOptionsAndSubcommandsInOrder) {
  for (const char* flag : {"--help", "-h"}) {
    SCOPED_TRACE(flag);
    Parsed p = parse({flag});
    ASSERT_TRUE(std::holds_alternative<ExitCode>(p.result));
    EXPECT_EQ(std::get<ExitCode>(p.result), 0);
    EXPECT_EQ(p.err, "");
    expect_in_order(p.out, {
                               "Finish zefra BYOH setup from the terminal via loopback local-api",
                               "--api-base",
                               "Base URL of the local setup API",
                               "--setup-token",
                               "Setup session token (when local-api requires one)",
                               "--setup-token-file",
                               "Read setup token from a file",
                               "--json",
                               "Emit machine-readable JSON on stdout",
                               "wizard",
                               "Interactive setup wizard (same flow as the browser UI)",
                               "status",
                               "Show device status, progress, and claim summary",
                               "validate",
                               "Validate a setup file offline (schema + required fields)",
                               "apply",
                               "Apply config: optional cloud config, put draft, start install",
                               "progress",
                               "Show current install progress",
                               "checkpoints",
                               "List install checkpoints",
                               "resume",
                               "Resume install from a checkpoint step",
                               "clear-draft",
                               "Clear staged setup draft (requires --yes)",
                               "Thin HTTP client over zefra-local-api. Does not reimplement "
                               "Phase 3.\n"
                               "Default API base: http://127.0.0.1:8081 (override with "
                               "--api-base or ZEFRA_SETUP_API_BASE).\n"
                               "Writes send x-zefra-local-write: setup-cli. Secrets never "
                               "appear in --json output.\n"
                               "\n"
                               "Interactive (mirrors browser setup UI):\n"
                               "zefra-setup wizard\n"
                               "\n"
                               "Non-interactive / automation:\n"
                               "zefra-setup apply --file setup.yaml --wait",
                           });
  }
}

// A help request and the pieces its page must show, in page order, since they go to
// expect_in_order().
struct SubcommandHelpCase {
  std::vector<std::string> args;
  std::vector<std::string> fragments;
};

// A command may have several rows. Each row searches its page from the start, so names and texts
// can be checked in separate passes without being merged into one list.
TEST_F(ParseCliTest, SubcommandHelpShowsEveryOptionWithItsHelpText) {
  // Two apply fragments for --qr end in a newline and so also fix where that text wraps when no
  // terminal width is given. The last row asks for help without the required --from: help has to
  // win, or a user could not look up which options are required.
  const std::vector<SubcommandHelpCase> cases = {
      {{"validate", "--help"},
       {"--file", "--push-draft", "Also PUT the draft to local-api without starting install"}},
      {{"apply", "-h"},
       {"--file", "--device-name", "--timezone", "--llm",
        "LLM kind: ollama|openai|azure-openai|google|openai-compatible", "--model", "--api-key-env",
        "Env var name holding the provider API key", "--base-url", "--ollama-default",
        "--no-gateway", "Document that no messaging gateways are configured (default)",
        "--cloud-api-base-url", "--cloud-access-key-env", "--retry-from-step", "--wait",
        "Poll progress until terminal state", "--wait-timeout-seconds",
        "Wait timeout seconds (default 3600)"}},
      {{"progress", "--help"},
       {"--follow", "Keep polling until terminal state or Ctrl+C", "--wait-timeout-seconds"}},
      {{"resume", "--help"}, {"--from", "--wait", "--wait-timeout-seconds"}},
      {{"clear-draft", "--help"}, {"--yes"}},
      {{"template", "--help"},
       {"--llm", "LLM kind: ollama|openai|azure-openai|google|openai-compatible", "--gateway",
        "Gateway kind, once per gateway: telegram|discord|email|webhook", "--cloud", "--format"}},
      // The options the command line left without a text have one now.
      {{"validate", "--help"}, {"--file", "Setup file to check (YAML or JSON)"}},
      {{"apply", "--help"},
       {"--file", "Setup file (YAML or JSON) instead of the setup flags", "--device-name",
        "Name for this device", "--timezone", "Time zone, e.g. Europe/Berlin", "--model",
        "Model to use (required except for ollama)", "--base-url",
        "Provider endpoint (ollama, openai-compatible)", "--ollama-default",
        "Ollama's default model (overrides --model)", "--cloud-api-base-url",
        "zefra Cloud API base URL to register with", "--cloud-access-key-env",
        "Env var name holding the cloud access key", "--retry-from-step",
        "Checkpoint step to start the install from"}},
      {{"progress", "--help"}, {"--wait-timeout-seconds", "Wait timeout seconds (default 3600)"}},
      {{"resume", "--help"},
       {"--from", "Checkpoint step to resume from (see checkpoints)", "--wait",
        "Poll progress until terminal state", "--wait-timeout-seconds",
        "Wait timeout seconds (default 3600)"}},
      {{"apply", "--help"},
       {"--env-file", "--qr", "With --wait or --converge: draw the claim URL as a QR\n",
        "code (terminal only)\n"}},
      {{"clear-draft", "--help"}, {"--yes", "Confirm clearing the staged draft"}},
      // Help is answered before required options are checked.
      {{"--json", "resume", "-h"}, {"Resume install from a checkpoint step", "--from"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ExitCode>(p.result));
    EXPECT_EQ(std::get<ExitCode>(p.result), 0);
    EXPECT_EQ(p.err, "");
    // A missing fragment fails the row but does not end the loop, so one run reports the other
    // pages as well.
    expect_in_order(p.out, c.fragments);
  }
}

// The footer of every subcommand's help names the global options, and the top-level help the
// variable --api-base falls back to.
TEST_F(ParseCliTest, HelpNamesTheGlobalOptionsAndTheBaseUrlVariable) {
  // The leading newline is part of the check: the sentence has to begin on a line of its own. A
  // new global option has to be added to this list and to the exact pages.
  const std::string footer =
      "\nGlobal options (--api-base, --setup-token, --setup-token-file, --json, "
      "--service-timeout, --verbose) are accepted after the subcommand too.\n";
  // The names are listed by hand, so a new subcommand is covered only once it is added here.
  for (const char* sub : {"wizard", "status", "validate", "apply", "progress", "checkpoints",
                          "resume", "clear-draft", "diagnose", "template", "firstboot"}) {
    SCOPED_TRACE(sub);
    const Parsed p = parse({sub, "--help"});
    ASSERT_TRUE(std::holds_alternative<ExitCode>(p.result));
    // The sentence must be the very end of the page; text printed after it fails the check.
    EXPECT_TRUE(p.out.ends_with(footer)) << p.out;
  }
  // The top-level page carries the variable and the default on the same line as the option.
  // Finding that whole line, with its indent and newline, makes sure it is not split.
  const Parsed top = parse({"--help"});
  EXPECT_NE(top.out.find("\n  --api-base API_BASE=http://127.0.0.1:8081 "
                         "(Env:ZEFRA_SETUP_API_BASE)\n"),
            std::string::npos)
      << top.out;
  // The top-level page lists the global options in full, so the sentence about them would be out
  // of place there.
  EXPECT_EQ(top.out.find("Global options ("), std::string::npos) << top.out;
}

// Every line of these pages is the program's own: names, value names, defaults, choices,
// "..." and REQUIRED read the same whatever the parser's version.
TEST_F(ParseCliTest, HelpPagesAreExactlyAsWritten) {
  // Whole pages, compared byte for byte, spaces and final newline included, with no terminal width
  // given. Some texts stand under the option name with a smaller indent, as for --llm and
  // --etc-dir, and that choice is fixed here too. A changed help text, default or option order on
  // one of these pages has to be repeated here.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--help"},
       "Finish zefra BYOH setup from the terminal via loopback local-api\n"
       "Usage: zefra-setup [OPTIONS] [SUBCOMMAND]\n"
       "\n"
       "Options:\n"
       "  -h,--help               Print this help message and exit\n"
       "  -V,--version            Display program version information and exit\n"
       "  --api-base API_BASE=http://127.0.0.1:8081 (Env:ZEFRA_SETUP_API_BASE)\n"
       "                          Base URL of the local setup API\n"
       "  --setup-token SETUP_TOKEN\n"
       "                          Setup session token (when local-api requires one)\n"
       "  --setup-token-file SETUP_TOKEN_FILE\n"
       "                          Read setup token from a file\n"
       "  --json                  Emit machine-readable JSON on stdout\n"
       "  --service-timeout SECONDS\n"
       "                          Wait up to SECONDS for local-api to answer its first\n"
       "                          health check (default 0)\n"
       "  -v,--verbose            Trace every request on stderr; -vv adds headers and\n"
       "                          bodies (secrets shown as ********). Also\n"
       "                          ZEFRA_SETUP_DEBUG=1 or 2\n"
       "\n"
       "Subcommands:\n"
       "  wizard       Interactive setup wizard (same flow as the browser UI)\n"
       "  status       Show device status, progress, and claim summary\n"
       "  validate     Validate a setup file offline (schema + required fields)\n"
       "  apply        Apply config: optional cloud config, put draft, start install\n"
       "  progress     Show current install progress\n"
       "  checkpoints  List install checkpoints\n"
       "  resume       Resume install from a checkpoint step\n"
       "  clear-draft  Clear staged setup draft (requires --yes)\n"
       "  diagnose     Report what is wrong and what to do next (reads only)\n"
       "  template     Print a starting setup file for the chosen kinds\n"
       "  firstboot    Set the device up from a setup file left for its first boot (run\n"
       "               by the unit)\n"
       "\n"
       "Thin HTTP client over zefra-local-api. Does not reimplement Phase 3.\n"
       "Default API base: http://127.0.0.1:8081 (override with --api-base or "
       "ZEFRA_SETUP_API_BASE).\n"
       "Writes send x-zefra-local-write: setup-cli. Secrets never appear in --json output.\n"
       "\n"
       "Interactive (mirrors browser setup UI):\n"
       "zefra-setup wizard\n"
       "\n"
       "Non-interactive / automation:\n"
       "zefra-setup apply --file setup.yaml --wait\n"},
      // --qr is the one option of status and wizard, and the last of resume.
      {{"status", "--help"},
       "Show device status, progress, and claim summary\n"
       "Usage: zefra-setup status [OPTIONS]\n"
       "\n"
       "Options:\n"
       "  -h,--help               Print this help message and exit\n"
       "  --qr                    Draw the claim URL as a QR code (terminal only)\n"
       "\n"
       "Global options (--api-base, --setup-token, --setup-token-file, --json, "
       "--service-timeout, --verbose) are accepted after the subcommand too.\n"},
      {{"wizard", "--help"},
       "Interactive setup wizard (same flow as the browser UI)\n"
       "Usage: zefra-setup wizard [OPTIONS]\n"
       "\n"
       "Options:\n"
       "  -h,--help               Print this help message and exit\n"
       "  --qr                    Draw the claim URL as a QR code (terminal only)\n"
       "\n"
       "Global options (--api-base, --setup-token, --setup-token-file, --json, "
       "--service-timeout, --verbose) are accepted after the subcommand too.\n"},
      {{"resume", "--help"},
       "Resume install from a checkpoint step\n"
       "Usage: zefra-setup resume [OPTIONS]\n"
       "\n"
       "Options:\n"
       "  -h,--help               Print this help message and exit\n"
       "  --from FROM REQUIRED    Checkpoint step to resume from (see checkpoints)\n"
       "  --wait                  Poll progress until terminal state\n"
       "  --wait-timeout-seconds WAIT_TIMEOUT_SECONDS\n"
       "                          Wait timeout seconds (default 3600)\n"
       "  --qr                    With --wait: once completed, show the claim and its\n"
       "                          URL as a QR code (terminal only)\n"
       "\n"
       "Global options (--api-base, --setup-token, --setup-token-file, --json, "
       "--service-timeout, --verbose) are accepted after the subcommand too.\n"},
      {{"template", "--help"},
       "Print a starting setup file for the chosen kinds\n"
       "Usage: zefra-setup template [OPTIONS]\n"
       "\n"
       "Options:\n"
       "  -h,--help               Print this help message and exit\n"
       "  --llm LLM REQUIRED\n"
       "      LLM kind: ollama|openai|azure-openai|google|openai-compatible\n"
       "  --gateway GATEWAY ...\n"
       "      Gateway kind, once per gateway: telegram|discord|email|webhook\n"
       "  --cloud                 Add registration with zefra Cloud\n"
       "  --format FORMAT:{yaml,json}\n"
       "                          yaml (default) or json\n"
       "\n"
       "Global options (--api-base, --setup-token, --setup-token-file, --json, "
       "--service-timeout, --verbose) are accepted after the subcommand too.\n"},
      {{"firstboot", "--help"},
       "Set the device up from a setup file left for its first boot (run by the unit)\n"
       "Usage: zefra-setup firstboot [OPTIONS]\n"
       "\n"
       "Options:\n"
       "  -h,--help               Print this help message and exit\n"
       "  --boot-dir DIR ...      Boot partition to look in, once per directory\n"
       "                          (default /boot/firmware /boot)\n"
       "  --etc-dir DIR\n"
       "      Where the setup is kept on the device (default /etc/zefra-setup)\n"
       "  --state-dir DIR\n"
       "      Where firstboot.json is written (default /var/lib/zefra-setup)\n"
       "  --issue-dir DIR\n"
       "      Where the login screen's claim code goes (default /etc/issue.d)\n"
       "  --env-file FILE\n"
       "      File of NAME=VALUE lines answering ${NAME} references (over setup.env)\n"
       "\n"
       "Global options (--api-base, --setup-token, --setup-token-file, --json, "
       "--service-timeout, --verbose) are accepted after the subcommand too.\n"},
  };
  for (const auto& [args, page] : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Parsed p = parse(args);
    // For unequal texts of several lines googletest prints a line diff, which points to the
    // changed line of a long page.
    EXPECT_EQ(p.out, page);
    EXPECT_EQ(p.err, "");
  }
}

// A mistyped command line and all that the error stream must then hold.
struct SuggestionCase {
  std::vector<std::string> args;
  std::string err;  // exactly
};

// Compares the whole error text. A suggestion stands on its own line between the parser's message
// and the hint, and with nothing close enough the hint follows the message directly, so an
// unwanted suggestion fails a row as surely as an absent one.
TEST_F(ParseCliTest, UnknownNameCloseToAKnownOneIsNamedInTheUsageError) {
  // Ends each expected text, so nothing may be printed after it.
  const std::string hint = "Run with --help for more information.\n";
  // For "--wiat=5" the message repeats the argument as typed, but the name is matched without
  // "=5", which leads to --wait. For "--api-bse x status" the parser cannot know that the unknown
  // option was meant to take a value, so x is reported as unexpected too, and the suggestion still
  // has to be for the option. Names are offered only where they would be valid: --json after
  // status, but not --follow.
  const std::vector<SuggestionCase> cases = {
      {{"staus"},
       "The following argument was not expected: staus\nDid you mean `status`?\n" + hint},
      {{"checkpoint"},
       "The following argument was not expected: checkpoint\nDid you mean `checkpoints`?\n" + hint},
      {{"apply", "--wiat"},
       "The following argument was not expected: --wiat\nDid you mean `--wait`?\n" + hint},
      {{"apply", "--wiat=5"},
       "The following argument was not expected: --wiat=5\nDid you mean `--wait`?\n" + hint},
      // A global option after the subcommand name.
      {{"status", "--jsn"},
       "The following argument was not expected: --jsn\nDid you mean `--json`?\n" + hint},
      {{"--api-bse", "x", "status"},
       "The following arguments were not expected: x --api-bse\nDid you mean `--api-base`?\n" +
           hint},
      // Nothing close: the parser's message alone.
      {{"frobnicate"}, "The following argument was not expected: frobnicate\n" + hint},
      {{"apply", "--wxyz"}, "The following argument was not expected: --wxyz\n" + hint},
      // Another subcommand's option is not offered here.
      {{"status", "--follow"}, "The following argument was not expected: --follow\n" + hint},
      // The completion entries are no typo fix, and take no options before them.
      {{"__complet"}, "The following argument was not expected: __complet\n" + hint},
      {{"completio"}, "The following argument was not expected: completio\n" + hint},
      {{"--json", "__complete", "st"},
       "The following arguments were not expected: st __complete\n" + hint},
      // After a subcommand, a stray word is not taken for a subcommand.
      {{"status", "statu"}, "The following argument was not expected: statu\n" + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    Parsed p = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<ExitCode>(p.result));
    EXPECT_EQ(std::get<ExitCode>(p.result), 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err, c.err);
  }
}

// Splits at newlines and drops them. The newline at the end of a page adds no empty last line,
// while blank lines inside it are kept: "a\n\nb\n" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs of white space as one space: what a reader sees of wrapped text.
std::string flowed(const std::string& text) {
  // Undoes wrapping, so a text can be found whatever the width: "Wait timeout\n      seconds"
  // becomes "Wait timeout seconds". A word cut in two stays cut, because the break turns into a
  // space: "sec\nonds" gives "sec onds" and is not found.
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    // Skips a blank that follows another blank and those at the very start. A run at the end still
    // leaves one space, which does no harm to a search.
    if (blank && (out.empty() || out.back() == ' ')) continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Counts UTF-8 characters rather than bytes, so a text with accents is not judged too wide. A
// character that a terminal draws two columns wide still counts as one.
std::size_t columns(const std::string& line) {
  std::size_t n = 0;
  // Continuation bytes have the top bits 10 and add nothing. The two bytes C3 A9 of an accented e
  // count as 1 + 0 = 1.
  for (unsigned char c : line) n += (c & 0xC0) != 0x80;
  return n;
}

// Renders the apply page and the top-level page at several widths and checks two things that pull
// against each other: lines stay within the width, and no text is lost or has a word cut to get
// there.
TEST_F(ParseCliTest, HelpFitsTheTerminalWithoutCuttingWordsAndKeepsEveryText) {
  // All five are help texts of apply. The list of LLM kinds is the hardest, as its choices form
  // one word of 51 characters, wider than the smallest terminal tried.
  const std::vector<std::string> texts = {
      "LLM kind: ollama|openai|azure-openai|google|openai-compatible",
      "Document that no messaging gateways are configured (default)",
      "Env var name holding the provider API key",
      "Wait timeout seconds (default 3600)",
      "Setup file (YAML or JSON) instead of the setup flags",
  };
  // One line of the closing description, 91 characters long. It stays whole at 120 and without a
  // terminal, and has to break at 40 and 60, which is what the limit of 90 in the check below
  // separates.
  const std::string footer =
      "Default API base: http://127.0.0.1:8081 (override with --api-base or "
      "ZEFRA_SETUP_API_BASE).";
  // 0 means no terminal and no limit. The others are two narrow terminals and one wide enough for
  // every text looked for.
  for (const std::size_t width : {0u, 40u, 60u, 120u}) {
    SCOPED_TRACE(width);
    const Parsed apply = parse({"apply", "--help"}, width);
    const Parsed top = parse({"--help"}, width);
    for (const auto& help : {apply.out, top.out}) {
      for (const auto& line : lines_of(help)) {
        // Looks for a space after the first character that is not one. A word too long for the
        // line, such as the list of LLM kinds at 40, cannot be wrapped and is excused. An empty
        // line counts as one word as well, because both searches then find nothing.
        const bool one_word = line.find(' ', line.find_first_not_of(' ')) == std::string::npos;
        // An option's name and value name cannot be broken.
        const bool name_line = line.rfind("  -", 0) == 0 && line.find("   ") == std::string::npos;
        // A line with a name and its text side by side has a run of spaces between them, so it is
        // not taken for a bare name line and is still measured.
        if (width != 0 && !one_word && !name_line) {
          // Strictly less, so the last column stays free: at 40 a line may have 39 characters.
          EXPECT_LT(columns(line), width) << line;
        }
      }
    }
    for (const auto& text : texts) {
      // Whole on one line where the width allows it; never with a word cut.
      if (width == 0 || width >= 80) {
        // Applies at 0 and 120. At 40 and 60 a text may be spread over lines, and the check on the
        // flowed page takes over.
        EXPECT_NE(apply.out.find(text), std::string::npos) << text << "\n" << apply.out;
      }
      // Holds at all widths, since a line break between words reads as a single space after
      // flowed().
      EXPECT_NE(flowed(apply.out).find(text), std::string::npos) << text << "\n" << apply.out;
    }
    // The program's description keeps its lines off a terminal, and wraps on a narrow one.
    EXPECT_EQ(top.out.find(footer + "\n") != std::string::npos, width == 0 || width > 90)
        << top.out;
    // The same for the description: however it was wrapped, its words must all be there, in order
    // and uncut.
    EXPECT_NE(flowed(top.out).find(footer), std::string::npos) << top.out;
  }
}

}  // namespace
}  // namespace zefra
