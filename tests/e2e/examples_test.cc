// The shipped example setup files stay valid, and each one names the variables it needs.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/automation_support.h"
#include "e2e/harness.h"
#include "model/records.h"

namespace {

namespace fs = std::filesystem;
using e2e::run_cli;
using e2e::RunResult;

// ZEFRA_SOURCE_DIR is a macro that the build has to define for this test.
const fs::path kExamples = fs::path(ZEFRA_SOURCE_DIR) / "examples";

// Looks at the top level of the directory, without descending, and matches the extension exactly,
// so a .yml file would be passed over.
std::vector<fs::path> example_files() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(kExamples)) {
    const auto ext = entry.path().extension();
    if (ext == ".yaml" || ext == ".json") files.push_back(entry.path());
  }
  // Directory order is unspecified; sorting keeps the order of failures the same between runs.
  std::sort(files.begin(), files.end());
  return files;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The variables named after "Needs:" in the file's comment (or its _comment key).
std::map<std::string, std::string> needed_variables(const std::string& text) {
  std::map<std::string, std::string> env;
  const auto at = text.find("Needs:");
  if (at == std::string::npos) return env;
  // The note ends at a line end, as in a YAML comment, or at a quote, which closes the _comment
  // string in JSON. If neither follows, substr stops at the end of the text.
  const std::string line = text.substr(at, text.find_first_of("\n\"", at) - at);
  // Takes words of at least three characters that begin with a capital, so "Needs" itself does not
  // match. A word such as API in the note would count as a variable.
  static const std::regex name("[A-Z][A-Z0-9_]{2,}");
  for (std::sregex_iterator it(line.begin(), line.end(), name), end; it != end; ++it) {
    // Each value contains its variable's name, which makes it unique and easy to find if it leaks
    // into the output.
    env[it->str()] = "example-value-" + it->str();
  }
  return env;
}

std::set<std::string> references(const std::string& text) {
  std::set<std::string> names;
  // Group 1 is the name without the braces, and the set folds repeats: ${A} used twice gives one
  // A. References inside comments count too.
  static const std::regex reference(R"(\$\{([A-Za-z0-9_]+)\})");
  for (std::sregex_iterator it(text.begin(), text.end(), reference), end; it != end; ++it) {
    names.insert((*it)[1].str());
  }
  return names;
}

// Validation runs against a dead address, so it has to succeed without a service.
TEST(Examples, EachValidatesWithExactlyTheVariablesItsCommentNames) {
  std::map<std::string, std::set<std::string>> kinds_by_syntax;
  const auto files = example_files();
  ASSERT_FALSE(files.empty());
  for (const auto& file : files) {
    SCOPED_TRACE(file.filename().string());
    const std::string text = read_all(file);
    const auto env = needed_variables(text);
    ASSERT_NE(text.find("Needs:"), std::string::npos) << "no Needs: note";
    std::set<std::string> named;
    for (const auto& [key, value] : env) named.insert(key);
    // Works in both directions: a variable named but not used fails, and so does one used but not
    // named.
    EXPECT_EQ(named, references(text));

    const RunResult r =
        run_cli({"--api-base", e2e::dead_url(), "validate", "--file", file.string()}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(r.out.rfind("Config valid.\n", 0), 0u) << r.out;
    static const std::regex llm_line("\n  llm: ([a-z-]+)\n");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, llm_line)) << r.out;
    // Kinds are collected per extension, because each syntax must cover the full list on its own.
    kinds_by_syntax[file.extension().string()].insert(m[1].str());
    for (const auto& [key, value] : env) {
      EXPECT_EQ(r.out.find(value), std::string::npos) << "a secret reached stdout";
    }
  }
  const auto names = zefra::llm_kind_names();
  const std::set<std::string> all_kinds(names.begin(), names.end());
  // A kind added to llm_kind_names therefore needs a YAML and a JSON example before this passes.
  EXPECT_EQ(kinds_by_syntax[".yaml"], all_kinds);
  EXPECT_EQ(kinds_by_syntax[".json"], all_kinds);
}

// The demo's own job: the main example applied and followed to the claim information.
TEST(Examples, MainSetupAppliesToTheClaimInformation) {
  e2e::Sim sim({"--step-seconds", "0"});
  // Both demo values contain SECRET, so one search per stream at the end covers the two of them.
  const RunResult r = run_cli(
      {"--api-base", sim.url(), "apply", "--file", (kExamples / "setup.yaml").string(), "--wait"},
      {{"ZEFRA_CLOUD_ACCESS_KEY", "demo-cloud-key-SECRET"},
       {"TELEGRAM_BOT_TOKEN", "demo-bot-token-SECRET"}});
  EXPECT_EQ(r.status, 0) << r.err;
  // Matched against the whole output, not a part of it. \\1 repeats the captured code, so the link
  // must carry the same code as the line above it.
  static const std::regex expected(
      "Cloud config saved\\.\nDraft saved \\(version 1\\)\\.\nInstallation started\\.\n"
      "\nSetup completed\\.\n\n"
      "Claim this agent in zefra Cloud:\n"
      "  Code: (ZF-[A-Z0-9]{4}-[A-Z0-9]{4})\n"
      "  URL:  https://api\\.zefra\\.cloud/claim\\?code=\\1&name=kitchen-agent\n"
      "\n"
      "Or open the local browser UI if you prefer:\n"
      "  http://127\\.0\\.0\\.1:8081/\n");
  EXPECT_TRUE(std::regex_match(r.out, expected)) << r.out;
  EXPECT_EQ(r.out.find("SECRET"), std::string::npos);
  EXPECT_EQ(r.err.find("SECRET"), std::string::npos);
}

}  // namespace
