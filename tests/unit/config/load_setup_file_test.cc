/*
 * Writes setup files with chosen names, contents and modes into a temporary directory and loads
 * them with load_setup_file. The extension picks the JSON or YAML reader, the environment passed
 * in fills ${...} references, and the result carries the draft, its source path and the warnings.
 * The tests pin how read, parse and expansion errors are worded, where the size limit lies, and
 * when a raw secret in a file that others can read causes a warning. A MapEnv stands in for the
 * process environment, so results do not depend on the machine's variables.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/setup_file.h"
#include "config/validate.h"
#include "render.h"

namespace zefra {
namespace {

namespace fs = std::filesystem;
using testing::outcome;

// A fresh directory per test for files with chosen names and modes.
class SetupFileDir : public ::testing::Test {
 protected:
  // mkdtemp replaces the X characters in place, so it needs the writable buffer of tmpl, and dir_
  // is taken from it afterwards. A failed ASSERT here keeps the test body from running.
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "zefra-setup-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  // Owner permissions are added back first, because a directory without them could not be emptied.
  // The error_code overloads report failures through ec instead of throwing, so cleanup does not
  // fail a test.
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // The temporary stream closes at the end of its statement, so the content is written before the
  // mode changes. chmod sets the exact mode whatever the umask is, and coming last it allows modes
  // such as 0000. The default of 0600 keeps the permission warning out of tests that are not about
  // it.
  fs::path write(const std::string& name, const std::string& content, mode_t mode = 0600) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    EXPECT_EQ(::chmod(p.c_str(), mode), 0);
    return p;
  }

  fs::path dir_;
};

// The paths are not opened and need not exist. Case is ignored, and just the last path component
// counts, so "dir.json/setup" is not JSON. By the std::filesystem rule a leading dot does not
// start an extension: ".json" has none, whereas "..json" has the stem "." and the extension
// ".json".
TEST(SetupSyntax, ChosenByExtensionAlone) {
  struct Case {
    std::string path;
    bool json;
  };
  const Case cases[] = {
      {"setup.json", true},   {"setup.JSON", true},
      {"setup.Json", true},   {"/etc/x.y/setup.jSoN", true},
      {"..json", true},       {"setup.json.bak", false},
      {"setup.yml", false},   {"setup.yaml", false},
      {"setup", false},       {".json", false},
      {"dir/.json", false},   {"setup.", false},
      {"setup.json5", false}, {"json", false},
      {"setup.\xFF", false},  {"dir.json/setup", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_json_setup_path(c.path), c.json) << c.path;
}

TEST_F(SetupFileDir, TheExtensionPicksTheReader) {
  // Valid for the YAML reader, which reads 993 as a text, but not for the JSON reader.
  const std::string doc =
      R"({"gateways": [{"id": "m", "kind": "email", "settings": {"imap_port": 993}}]})";
  const fs::path yaml = write("setup.yaml", doc);
  const fs::path json = write("setup.JSON", doc);
  // A name that is nothing but ".json" has no extension, so this copy goes to the YAML reader and
  // loads like setup.yaml.
  const fs::path none = write(".json", doc);
  EXPECT_EQ(outcome(load_setup_file(yaml, MapEnv())),
            "ok: name=- tz=- llm=- gw=[m/email/on{imap_port=993}{}] cloud=- retry=- wait=- src=" +
                yaml.string() + " warnings=0");
  EXPECT_EQ(outcome(load_setup_file(none, MapEnv())),
            "ok: name=- tz=- llm=- gw=[m/email/on{imap_port=993}{}] cloud=- retry=- wait=- src=" +
                none.string() + " warnings=0");
  EXPECT_EQ(outcome(load_setup_file(json, MapEnv())),
            "error: failed to parse JSON setup file " + json.string() +
                ": invalid type for `imap_port`: expected a string, found a number at line 1 "
                "column 72");
}

TEST_F(SetupFileDir, ReadAndParseFailures) {
  const fs::path missing = dir_ / "missing.yaml";
  // The literal is split because a hex escape takes in all hex digits that follow, and the "c" of
  // "che" is one. "device_name: K" fills 14 columns, so the bad byte is at 15.
  const fs::path latin1 = write("latin1.yaml",
                                "device_name: K\xFC"
                                "che\n");
  // The length of 11 keeps the zero bytes in the string. 0xC3 opens a two-byte sequence that 0x28
  // cannot complete, and it is the tenth byte. The zero bytes before it are not what gets
  // reported, so the UTF-8 check runs ahead of the NUL check and the JSON parser.
  const fs::path binary = write("blob.json", std::string("\x7F"
                                                         "ELF\x02\x01\x01\x00\x00\xC3\x28",
                                                         11));
  const fs::path late_bad_byte =
      write("late.yaml", "device_name: a\ntimezone: \xE2\x9C\xBB\nid: x\xC3(\n");
  const fs::path empty = write("empty.yaml", "");
  const fs::path comments = write("comments.yml", "# nothing here\n\n");
  const fs::path two_docs = write("two", "device_name: a\n---\ndevice_name: b\n");
  const fs::path no_kind = write("setup.json", "{\"gateways\": [{\"id\": \"a\"}]}");
  const fs::path dup = write("dup.yaml", "device_name: a\ndevice_name: b\n");
  // The object takes 20 bytes and the NUL is the 21st. It must be refused even though the JSON
  // before it is complete.
  const fs::path nul = write("nul.json", std::string("{\"device_name\": \"a\"}\0", 21));
  // File names may hold control characters; messages show them escaped.
  const fs::path odd_name = write("odd\x1b]0;t\x07\r.yaml", "");
  const fs::path odd_missing = dir_ / "gone\x1b[2J.json";
  struct Case {
    fs::path path;
    std::string expected;
  };
  // "failed to read" covers opening, size and encoding, and "failed to parse" what the reader for
  // the chosen syntax rejects. The numbers in the system messages are Linux errno values.
  const Case cases[] = {
      {missing, "failed to read setup file " + missing.string() +
                    ": No such file or directory (os error 2)"},
      {dir_, "failed to read setup file " + dir_.string() + ": Is a directory (os error 21)"},
      // The first byte that is not UTF-8 is named by its position.
      {latin1, "failed to read setup file " + latin1.string() +
                   ": stream did not contain valid UTF-8 at line 1 column 15"},
      {binary, "failed to read setup file " + binary.string() +
                   ": stream did not contain valid UTF-8 at line 1 column 10"},
      {late_bad_byte, "failed to read setup file " + late_bad_byte.string() +
                          ": stream did not contain valid UTF-8 at line 3 column 6"},
      {empty,
       "failed to parse YAML setup file " + empty.string() + ": the file holds no YAML document"},
      {comments, "failed to parse YAML setup file " + comments.string() +
                     ": the file holds no YAML document"},
      {two_docs, "failed to parse YAML setup file " + two_docs.string() +
                     ": the file holds more than one YAML document; the second starts at line 2 "
                     "column 1"},
      {no_kind, "failed to parse JSON setup file " + no_kind.string() +
                    ": missing field `kind` at line 1 column 15"},
      {dup, "failed to parse YAML setup file " + dup.string() +
                ": duplicate field `device_name` at line 2 column 1"},
      {nul, "failed to parse JSON setup file " + nul.string() +
                ": invalid NUL byte at line 1 column 21"},
      {odd_name, "failed to parse YAML setup file " + dir_.string() +
                     "/odd\\x1b]0;t\\x07\\r.yaml: the file holds no YAML document"},
      {odd_missing, "failed to read setup file " + dir_.string() +
                        "/gone\\x1b[2J.json: No such file or directory (os error 2)"},
      // An endless file is refused once it passes the size limit instead of filling memory.
      {"/dev/zero", "failed to read setup file /dev/zero: file is larger than 1 MiB"},
  };
  for (const auto& c : cases) {
    auto r = load_setup_file(c.path, MapEnv());
    // Has to stop the test on an unexpected success, since error() is read next.
    ASSERT_FALSE(r.ok()) << c.path;
    EXPECT_EQ(r.error().full_text(), c.expected);
    ASSERT_NE(r.error().cause(), nullptr) << "the reader's message is attached as the cause";
  }
}

// The bounds on a setup file leave room for what the project promises to validate quickly:
// a thousand gateways of the kind with the most keys, in either syntax, with comments.
TEST_F(SetupFileDir, AThousandOfTheLargestGatewaysAreRead) {
  std::string yaml = "# " + std::string(200, '-') + "\ndevice_name: many\ngateways:\n";
  std::string json = R"({"device_name": "many", "gateways": [)";
  for (int i = 0; i < 1000; ++i) {
    // The number makes each id and sender address distinct, so the last gateway can be recognised
    // after loading.
    const std::string n = std::to_string(i);
    yaml += "  # gateway " + n + "\n  - id: mail" + n +
            "\n    kind: email\n    enabled: true\n    settings:\n"
            "      imap_host: imap.example.com\n      imap_port: \"993\"\n"
            "      smtp_host: smtp.example.com\n      smtp_port: \"587\"\n"
            "      sender_email: agent" + n + "@example.com\n"
            "    secrets:\n      smtp_password: ${SMTP_PASSWORD}\n";
    // Counting keys and values alike, one gateway holds 23 and the whole document 23 x 1000 + 5 =
    // 23005. That is below the 25000 values at which the JSON reader gives up, so adding keys here
    // uses up the remaining room.
    json += std::string(i == 0 ? "" : ",") + "\n  {\"id\": \"mail" + n +
            R"(", "kind": "email", "enabled": true, "settings": {"imap_host": "imap.example.com", )"
            R"("imap_port": "993", "smtp_host": "smtp.example.com", "smtp_port": "587", )"
            R"("sender_email": "agent)" + n + R"(@example.com"}, "secrets": {"smtp_password": "${SMTP_PASSWORD}"}})";
  }
  json += "]}\n";
  MapEnv env;
  // The gateways all refer to this variable, and an unset one would make the load fail.
  env.set("SMTP_PASSWORD", "pw");
  for (const auto& p : {write("many.yaml", yaml), write("many.json", json)}) {
    auto r = load_setup_file(p, env);
    ASSERT_TRUE(r.ok()) << p << ": " << r.error().full_text();
    EXPECT_EQ(r->draft.gateways.size(), 1000u) << p;
    // Checking the last entry shows that order is kept and nothing is cut off at the end.
    EXPECT_EQ(r->draft.gateways.back().settings.at("sender_email"), "agent999@example.com") << p;
  }
}

// The size bound is exact: a file of 1 MiB is read, one byte more is refused before parsing.
TEST_F(SetupFileDir, SizeBound) {
  const std::string head = "device_name: ";
  const std::string name(std::size_t{1} << 20, 'n');
  // head has 13 bytes. Dropping 14 from the 1048576 of name leaves room for head and the newline,
  // so the file is 13 + 1048562 + 1 = 1048576 bytes, exactly 1 MiB.
  const fs::path largest = write("largest.yaml", head + name.substr(head.size() + 1) + "\n");
  // Drops 13 bytes instead of 14, which makes the file 1048577 bytes long.
  const fs::path over = write("over.yaml", head + name.substr(head.size()) + "\n");
  auto read = load_setup_file(largest, MapEnv());
  ASSERT_TRUE(read.ok()) << read.error().full_text();
  // 1048576 - 13 - 1 = 1048562 characters, so the name arrives whole.
  EXPECT_EQ(read->draft.device_name.value_or("").size(), (std::size_t{1} << 20) - head.size() - 1);
  EXPECT_EQ(outcome(load_setup_file(over, MapEnv())),
            "error: failed to read setup file " + over.string() + ": file is larger than 1 MiB");
}

TEST_F(SetupFileDir, UnreadableFile) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads files whatever their mode";
  const fs::path p = write("locked.yaml", "device_name: a\n", 0000);
  EXPECT_EQ(outcome(load_setup_file(p, MapEnv())),
            "error: failed to read setup file " + p.string() + ": Permission denied (os error 13)");
}

// A lone "---" opens a document with no content, which loads as an empty setup, unlike an empty
// file, which holds no document and is an error. Required parts are checked by
// validate_client_side, not by the load, so the two steps have to be run in this order.
TEST_F(SetupFileDir, DocumentStartAloneLoadsAndFailsValidation) {
  const fs::path p = write("setup.yaml", "---\n");
  auto r = load_setup_file(p, MapEnv());
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_EQ(testing::render(*r),
            "name=- tz=- llm=- gw=[] cloud=- retry=- wait=- src=" + p.string() + " warnings=0");
  auto v = validate_client_side(*r);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error().full_text(), "llm_provider is required");
}

TEST_F(SetupFileDir, PermissionWarning) {
  // The warning starts at 16 bytes: raw16 must trigger it and raw15 must not. raw40 is well above
  // the limit.
  const std::string raw40(40, 'k');
  const std::string raw16(16, 'q');
  const std::string raw15(15, 'q');
  // KEY expands to 40 characters, enough to be flagged if the expanded value were examined. The
  // cases that refer to it expect no warning, so the check must look at the text as written in the
  // file. GW_ID does the same for the gateway id in the message.
  const MapEnv env(
      std::map<std::string, std::string>{{"KEY", std::string(40, 'z')}, {"GW_ID", "expanded-id"}});
  // Starts at the top level and ends with a newline, so it can be joined to other top-level
  // blocks.
  const std::string gateway_tg1 =
      "gateways:\n- id: tg1\n  kind: telegram\n  secrets:\n"
      "    bot_token: " +
      raw40 + "\n";
  struct Case {
    std::string name;
    mode_t mode;
    std::string yaml;
    std::string field;  // empty: no warning expected
  };
  // What matters is a read bit for group or others: 0640 and 0604 have one, while 0620 gives the
  // group write access alone. At most one warning is expected, for the first match in the order
  // provider, gateways, cloud access key, with secret names ascending, so "aa" is named before
  // "zz". Disabled gateways are examined too; settings and the cloud address are not.
  const Case cases[] = {
      {"0644 llm key", 0644, "llm_provider:\n  kind: openai\n  secrets: {api_key: " + raw40 + "}\n",
       "llm_provider.secrets.api_key"},
      {"0600 llm key", 0600, "llm_provider:\n  kind: openai\n  secrets: {api_key: " + raw40 + "}\n",
       ""},
      {"0400", 0400, "llm_provider:\n  kind: openai\n  secrets: {api_key: " + raw40 + "}\n", ""},
      {"0620 group may write, not read", 0620,
       "llm_provider:\n  kind: openai\n  secrets: {api_key: " + raw40 + "}\n", ""},
      {"0604 others may read", 0604,
       "llm_provider:\n  kind: openai\n  secrets: {api_key: " + raw40 + "}\n",
       "llm_provider.secrets.api_key"},
      {"0644 reference", 0644, "llm_provider:\n  kind: openai\n  secrets: {api_key: \"${KEY}\"}\n",
       ""},
      {"0640 llm before gateways", 0640,
       "llm_provider:\n  kind: openai\n  secrets: {api_key: " + raw40 + "}\n" + gateway_tg1,
       "llm_provider.secrets.api_key"},
      {"0640 gateway only", 0640, gateway_tg1, "gateways[tg1].secrets.bot_token"},
      {"15 bytes", 0644, "llm_provider:\n  kind: openai\n  secrets: {api_key: " + raw15 + "}\n",
       ""},
      {"16 bytes", 0644, "llm_provider:\n  kind: openai\n  secrets: {api_key: " + raw16 + "}\n",
       "llm_provider.secrets.api_key"},
      {"first key in ascending order", 0644,
       "llm_provider:\n  kind: openai\n  secrets: {zz: " + raw40 + ", aa: " + raw40 + "}\n",
       "llm_provider.secrets.aa"},
      {"later gateway when the first is clean", 0644,
       "gateways:\n- {id: a, kind: webhook, secrets: {secret: short}}\n"
       "- {id: b, kind: webhook, enabled: false, secrets: {secret: " +
           raw40 + "}}\n",
       "gateways[b].secrets.secret"},
      {"the id as written", 0644,
       "gateways:\n- {id: \"${GW_ID}\", kind: webhook, secrets: {secret: " + raw40 + "}}\n",
       "gateways[${GW_ID}].secrets.secret"},
      {"settings are not looked at", 0644,
       "llm_provider:\n  kind: ollama\n  settings: {token: " + raw40 + "}\n", ""},
      {"the cloud access key is a secret too", 0644,
       "llm_provider:\n  kind: ollama\n  settings: {token: " + raw40 + "}\n" +
           "cloud: {api_base_url: " + raw40 + ", access_key: " + raw40 + "}\n",
       "cloud.access_key"},
      {"the cloud access key comes after the gateways", 0644,
       gateway_tg1 + "cloud: {access_key: " + raw40 + "}\n", "gateways[tg1].secrets.bot_token"},
      {"a cloud access key from the environment", 0644, "cloud: {access_key: \"${KEY}\"}\n", ""},
  };
  for (const auto& c : cases) {
    const fs::path p = write("setup.yaml", c.yaml, c.mode);
    auto r = load_setup_file(p, env);
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().full_text();
    std::vector<std::string> expected;
    if (!c.field.empty()) {
      expected.push_back("warning: config file '" + p.string() +
                         "' may be group/world-readable and field '" + c.field +
                         "' looks like a raw secret; prefer ${ENV} expansion and chmod 600");
    }
    // Comparing the whole list also fails on a second warning or an unrelated one.
    EXPECT_EQ(r->warnings, expected) << c.name;
  }
}

TEST_F(SetupFileDir, UnknownKeyWarningsComeFirstThenThePermissionWarning) {
  // Both misspelled keys are ignored, so the load still succeeds. The mode 0644 and the raw key
  // add the permission warning.
  const fs::path p =
      write("setup.yaml",
            "llm_provider:\n  kind: openai\n  secrets: {api_key: " + std::string(40, 'k') +
                "}\n  setings: {}\ntimzone: UTC\n",
            0644);
  auto r = load_setup_file(p, MapEnv());
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  const std::vector<std::string> expected = {
      "warning: unknown key `setings` at line 4 column 3 is ignored; did you mean `settings`?",
      "warning: unknown key `timzone` at line 5 column 1 is ignored; did you mean `timezone`?",
      "warning: config file '" + p.string() +
          "' may be group/world-readable and field 'llm_provider.secrets.api_key' looks like a "
          "raw secret; prefer ${ENV} expansion and chmod 600"};
  EXPECT_EQ(r->warnings, expected);
}

TEST_F(SetupFileDir, PermissionsAreThoseOfTheLinkTarget) {
  // The content would cause a warning if others could read it, so the empty list below depends on
  // the target's mode of 0600. On Linux a link reports 0777 for itself, which would wrongly count
  // as readable by others.
  const fs::path target = write(
      "real.yaml",
      "llm_provider:\n  kind: openai\n  secrets: {api_key: " + std::string(40, 'k') + "}\n", 0600);
  const fs::path link = dir_ / "link.yaml";
  fs::create_symlink(target, link);
  auto r = load_setup_file(link, MapEnv());
  ASSERT_TRUE(r.ok()) << r.error().full_text();
  EXPECT_TRUE(r->warnings.empty());
  // source keeps the path that was given, not the one the link leads to.
  EXPECT_EQ(r->source, link);
}

TEST_F(SetupFileDir, WarningDroppedWhenMaterializationFails) {
  // Two things apply at once: a raw key in a 0644 file, which would cause a warning, and a
  // reference to a variable that the empty environment does not have.
  const fs::path p =
      write("setup.yaml",
            "llm_provider:\n  kind: openai\n  secrets: {api_key: " + std::string(40, 'k') +
                "}\n"
                "gateways:\n- {id: a, kind: webhook, secrets: {secret: \"${NOPE}\"}}\n",
            0644);
  // A failed load gives just the error, with no trace of the warning. Expansion errors name the
  // variable and, unlike read and parse errors, do not mention the file.
  EXPECT_EQ(outcome(load_setup_file(p, MapEnv())),
            "error: environment variable 'NOPE' is not set (referenced as ${NOPE})");
}

TEST_F(SetupFileDir, SecretsComeFromTheGivenEnvironment) {
  const fs::path p = write("setup.json", R"({"llm_provider": {"kind": "google",
      "settings": {"model": "gemini-pro"}, "secrets": {"api_key": "${GOOGLE_API_KEY}"}}})");
  // The key in the result is the value from the map, which shows that the reference was replaced
  // during the load. parse_setup_json on its own leaves such references as they are.
  EXPECT_EQ(outcome(load_setup_file(
                p, MapEnv(std::map<std::string, std::string>{{"GOOGLE_API_KEY", "g-key"}}))),
            "ok: name=- tz=- llm=google{model=gemini-pro}{api_key=g-key} gw=[] cloud=- retry=- "
            "wait=- src=" +
                p.string() + " warnings=0");
}

}  // namespace
}  // namespace zefra
