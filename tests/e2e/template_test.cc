// template: for every LLM kind and every gateway kind, in both formats, the printed file with
// its variables set passes validate, and it agrees with the JSON Schema.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/harness.h"
#include "model/kinds.h"
#include "support/temp_dir.h"

namespace {

using e2e::run_cli;
using e2e::RunResult;

// Every ${NAME} the text references, set to a value that looks like a secret.
std::map<std::string, std::string> variables_of(const std::string& text) {
  // The group captures the bare name, without the dollar sign and braces. The pattern takes
  // capitals, digits and underscores, so a reference holding a lower-case letter is not matched
  // and stays unset.
  static const std::regex reference(R"(\$\{([A-Z0-9_]+)\})");
  std::map<std::string, std::string> env;
  for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
    // A name referenced several times collapses into one entry: two uses of ${OPENAI_API_KEY} give
    // a single OPENAI_API_KEY set to value-of-OPENAI_API_KEY.
    env[(*it)[1].str()] = "value-of-" + (*it)[1].str();
  }
  return env;
}

// One template command line to try. The name becomes part of a file name in a shared directory, so
// it has to be unique among the combinations.
struct Combination {
  std::vector<std::string> args;  // after "template"
  std::string name;
};

// Built from the model's own kind tables, so a kind added there is covered without a change here.
// Five LLM kinds and three gateway kinds would give 5 * 2 + 3 + 1 = 14 combinations.
std::vector<Combination> every_kind() {
  std::vector<Combination> out;
  for (const auto name : zefra::llm_kind_names()) {
    const std::string llm(name);
    out.push_back({{"--llm", llm}, llm});
    out.push_back({{"--llm", llm, "--cloud"}, llm + "-cloud"});
  }
  std::vector<std::string> all = {"--llm", "openai", "--cloud"};
  for (const auto name : zefra::gateway_kind_names()) {
    const std::string gateway(name);
    out.push_back({{"--llm", "ollama", "--gateway", gateway}, "gateway-" + gateway});
    // Each gateway goes in twice, so the last combination also covers a kind repeated within one
    // file.
    all.insert(all.end(), {"--gateway", gateway, "--gateway", gateway});
  }
  out.push_back({all, "everything-twice"});
  return out;
}

TEST(Template, EveryKindInBothFormatsPassesValidateAndTheSchema) {
  zefra::testing::ScopedTempDir dir;
  std::vector<std::string> files;
  for (const auto& c : every_kind()) {
    // The list holds C strings; taking each as std::string makes the comparison with "yaml" below
    // compare text rather than pointers.
    for (const std::string format : {"yaml", "json"}) {
      SCOPED_TRACE(c.name + "." + format);
      std::vector<std::string> args = {"template"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      args.insert(args.end(), {"--format", format});
      // A secret already in the environment never reaches the file.
      const RunResult t = run_cli(args, {{"OPENAI_API_KEY", "sk-planted-9f3e"}});
      // A failed print ends the whole test here, because the checks below need a printed file to
      // look at.
      ASSERT_EQ(t.status, 0) << t.err;
      EXPECT_EQ(t.err, "");
      EXPECT_EQ(t.out.find("sk-planted-9f3e"), std::string::npos);
      if (format == "yaml") {
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with".
        EXPECT_EQ(t.out.rfind("# yaml-language-server: $schema=/usr/share/zefra-setup/setup-file.schema.json\n", 0), 0u);
        // A comment on every line that holds a key.
        for (std::size_t at = 0, end; at < t.out.size(); at = end + 1) {
          end = t.out.find('\n', at);
          const std::string line = t.out.substr(at, end - at);
          // Lines that are wholly a comment are exempt. Any other line, even a blank one, must
          // contain two spaces and a hash.
          if (line.rfind("#", 0) != 0) {
            EXPECT_NE(line.find("  # "), std::string::npos) << line;
          }
        }
      } else {
        // JSON has no comment syntax, so the note travels as a key, which must come first.
        EXPECT_EQ(t.out.rfind("{\n  \"_comment\": \"A starting setup file: ", 0), 0u) << t.out;
      }
      const std::string path =
          e2e::write_file(dir, c.name + "." + format, t.out);
      files.push_back(path);
      // The environment is derived from the printed text itself, so an unset variable is not what
      // makes validate fail.
      const RunResult v = run_cli({"validate", "--file", path}, variables_of(t.out));
      EXPECT_EQ(v.status, 0) << t.out << v.err;
      EXPECT_EQ(v.out.rfind("Config valid.\n", 0), 0u) << v.out;
      EXPECT_EQ(v.err, "") << "no unknown-key or raw-secret warning";
    }
  }

  // The editor's view agrees: one python run checks every file against the schema.
  std::string script =
      "import json, sys, yaml\n"
      "from jsonschema import Draft202012Validator\n"
      "schema = json.load(open(sys.argv[1]))\n"
      "v = Draft202012Validator(schema)\n"
      "bad = 0\n"
      "for path in sys.argv[2:]:\n"
      "    text = open(path).read()\n"
      "    doc = json.loads(text) if path.endswith('.json') else yaml.safe_load(text)\n"
      "    for e in v.iter_errors(doc):\n"
      "        bad += 1\n"
      "        print(path, e.message)\n"
      "print('checked', len(sys.argv) - 2, 'bad', bad)\n";
  // Not added to the list of files, which must hold the templates alone for the count at the end.
  const std::string script_path = e2e::write_file(dir, "check.py", script);
  // The order matters to the script: argv[1] is the schema and the rest are documents. With 28
  // files argv has 30 entries, and 30 - 2 gives the 28 it prints.
  std::vector<std::string> command = {"python3", script_path,
                                      std::string(ZEFRA_SOURCE_DIR) + "/schema/setup-file.schema.json"};
  command.insert(command.end(), files.begin(), files.end());
  std::string shell;
  // Single quotes stop the shell from splitting or expanding a word, as long as the word has no
  // single quote in it.
  for (const auto& word : command) shell += "'" + word + "' ";
  FILE* pipe = ::popen(shell.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[4096];
  while (const std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
  // The script exits with 0 even when documents are bad, so the status catches only a failed run,
  // such as a missing Python module.
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << output;
  // This is what catches a schema violation: its message is printed before the summary and the bad
  // count is no longer 0.
  EXPECT_EQ(output, "checked " + std::to_string(files.size()) + " bad 0\n");
}

// "OPEN-AI": capitals are folded like blanks are trimmed.
std::string shouted(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; hyphens and digits stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Every spelling that apply takes and completion offers, template takes for the same kind; the
// file names the kind by its wire spelling whichever was typed.
TEST(Template, TakesEverySpellingOfAnLlmKind) {
  for (const auto& row : zefra::llm_kinds()) {
    const std::string wire(row.wire);
    const RunResult expected = run_cli({"template", "--llm", wire});
    ASSERT_EQ(expected.status, 0) << expected.err;
    // The two spaces and hash after the name pin the whole value; without them "openai" would also
    // be found in "openai-compatible".
    EXPECT_NE(expected.out.find("\n  kind: " + wire + "  # "), std::string::npos) << expected.out;
    for (const std::string_view spelling : row.spellings) {
      // Each spelling is tried as listed, then in capitals behind a leading blank, so "open-ai" is
      // also typed as " OPEN-AI".
      for (const std::string& typed : {std::string(spelling), " " + shouted(spelling)}) {
        SCOPED_TRACE(typed);
        const RunResult t = run_cli({"template", "--llm", typed});
        EXPECT_EQ(t.status, 0) << t.err;
        EXPECT_EQ(t.err, "");
        EXPECT_EQ(t.out, expected.out);
      }
    }
  }
}

TEST(Template, JsonOptionPrintsJsonAndRefusesYaml) {
  const RunResult yaml = run_cli({"template", "--llm", "google"});
  const RunResult json_option = run_cli({"--json", "template", "--llm", "google"});
  const RunResult json_format = run_cli({"template", "--llm", "google", "--format", "json"});
  EXPECT_EQ(yaml.status, 0);
  EXPECT_EQ(yaml.out.rfind("# yaml-language-server:", 0), 0u);
  EXPECT_EQ(json_option.status, 0);
  // Comparing the two outputs is enough here, as the JSON itself is checked by the first test.
  EXPECT_EQ(json_option.out, json_format.out);
  const RunResult both = run_cli({"--json", "template", "--llm", "google", "--format", "yaml"});
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.err, "error: template --format yaml cannot be printed with --json\n");
  EXPECT_EQ(both.out, "");
}

}  // namespace
