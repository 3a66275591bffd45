/*
 * Checks which source wins when the wizard suggests a device name, a time zone or a cloud base
 * URL: the saved value first, then what the system says, then a fixed fallback. FakeSources stands
 * in for files, environment variables and command output, and records the commands run. An absent
 * value and an empty one are kept apart throughout, because they do not always lead to the same
 * result.
 */
#include "wizard/defaults.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/fake_sources.h"
#include "wizard/constants.h"

namespace zefra {
namespace {

using testing::FakeSources;

// Passing nothing means the draft has no such value; an empty string means it was saved empty. The
// tables below rely on that difference.
SetupDraftView draft_with(std::optional<std::string> name, std::optional<std::string> zone) {
  SetupDraftView draft;
  draft.device_name = std::move(name);
  draft.timezone = std::move(zone);
  return draft;
}

TEST(DefaultDeviceName, PrefillThenHostnameFileThenFallback) {
  struct Case {
    const char* name;
    std::optional<SetupDraftView> prefill;
    std::optional<std::string> hostname_file;
    std::string expected;
  };
  // A saved empty name ends the search and is returned as it is, but a draft without a name goes
  // on to the file. A file that is not UTF-8 is dropped whole, not repaired, so the fallback is
  // used.
  const Case cases[] = {
      {"saved name wins", draft_with("saved-box", std::nullopt), "host-a\n", "saved-box"},
      {"saved empty name is kept", draft_with("", std::nullopt), "host-a\n", ""},
      {"saved draft without a name", draft_with(std::nullopt, "UTC"), "host-a\n", "host-a"},
      {"line end removed", std::nullopt, "host-a\n", "host-a"},
      {"surrounding white space removed", std::nullopt, " \t host-b \r\n", "host-b"},
      {"blank file", std::nullopt, " \n", "my-zefra"},
      {"missing file", std::nullopt, std::nullopt, "my-zefra"},
      {"not text", std::nullopt, "h\xFF\n", "my-zefra"},
  };
  for (const auto& c : cases) {
    FakeSources sources;
    // A file that is not entered in the map is a missing one, which is a different case from a
    // blank file.
    if (c.hostname_file) sources.files["/etc/hostname"] = *c.hostname_file;
    // A decoy: if the name were ever taken from the wrong file, this text would turn up in the
    // result.
    sources.files["/etc/timezone"] = "never/read-for-names";
    // Null stands for no saved draft. The pointer goes into the row itself, which outlives the
    // call.
    const SetupDraftView* prefill = c.prefill ? &*c.prefill : nullptr;
    EXPECT_EQ(default_device_name(prefill, sources), c.expected) << c.name;
  }
}

TEST(DefaultTimezone, SourcesInOrder) {
  struct Case {
    const char* name;
    std::optional<SetupDraftView> prefill;
    std::optional<std::string> tz;
    std::optional<std::string> timezone_file;
    std::optional<std::string> command_output;
    std::string expected;
    // True where nothing earlier gave a usable zone. A saved zone, a usable TZ or a file with text
    // must end the search before a command is run.
    bool command_asked;
  };
  // TZ keeps its surrounding spaces, while file and command output are trimmed. A bad byte rules
  // TZ out, but in the command output it is replaced by U+FFFD and the rest is kept.
  const Case cases[] = {
      {"saved zone wins", draft_with(std::nullopt, "Asia/Tokyo"), "Europe/Paris", "Etc/UTC\n",
       "America/Lima\n", "Asia/Tokyo", false},
      {"saved empty zone is kept", draft_with(std::nullopt, ""), "Europe/Paris", std::nullopt,
       std::nullopt, "", false},
      {"TZ, not trimmed", std::nullopt, " Europe/Paris ", "Etc/UTC\n", "America/Lima\n",
       " Europe/Paris ", false},
      {"empty TZ falls to the file", std::nullopt, "", "Etc/UTC\n", "America/Lima\n", "Etc/UTC",
       false},
      {"TZ that is not text falls to the file", std::nullopt, "Europe/\xFF", " Etc/UTC \n",
       std::nullopt, "Etc/UTC", false},
      {"blank file falls to the command", std::nullopt, std::nullopt, "\n\n", "America/Lima\n",
       "America/Lima", true},
      {"missing file falls to the command", std::nullopt, std::nullopt, std::nullopt,
       "  Africa/Accra\n", "Africa/Accra", true},
      {"command output decoded lossily", std::nullopt, std::nullopt, std::nullopt, "Bad\xFFZone\n",
       "Bad\xEF\xBF\xBDZone", true},
      {"command blank", std::nullopt, std::nullopt, std::nullopt, " \n", "UTC", true},
      {"nothing anywhere", std::nullopt, "", std::nullopt, std::nullopt, "UTC", true},
  };
  for (const auto& c : cases) {
    FakeSources sources;
    if (c.tz) sources.vars.set("TZ", *c.tz);
    if (c.timezone_file) sources.files["/etc/timezone"] = *c.timezone_file;
    sources.command_output = c.command_output;
    const SetupDraftView* prefill = c.prefill ? &*c.prefill : nullptr;
    EXPECT_EQ(default_timezone(prefill, sources), c.expected) << c.name;
    if (c.command_asked) {
      // Stops the test before the element is read, and also pins that the command runs once.
      ASSERT_EQ(sources.commands_run.size(), 1u) << c.name;
      EXPECT_EQ(sources.commands_run[0],
                (std::vector<std::string>{"timedatectl", "show", "-p", "Timezone", "--value"}));
    } else {
      EXPECT_TRUE(sources.commands_run.empty()) << c.name;
    }
  }
}

TEST(DefaultCloudApiBase, StoredThenEnvironmentThenBuiltIn) {
  struct Case {
    const char* name;
    std::optional<CloudConfig> stored;
    std::optional<std::string> env;
    std::string expected;
  };
  // Unlike a saved name or zone, a stored empty base URL does not win; it falls through to the
  // environment. That value is used untrimmed.
  const Case cases[] = {
      {"stored wins", CloudConfig{"https://stored.test", "k"}, "https://env.test",
       "https://stored.test"},
      {"stored empty falls to env", CloudConfig{"", "k"}, "https://env.test", "https://env.test"},
      {"stored absent falls to env", CloudConfig{std::nullopt, std::nullopt}, "https://env.test",
       "https://env.test"},
      {"nothing stored", std::nullopt, " https://env.test ", " https://env.test "},
      {"empty env", std::nullopt, "", kDefaultCloudApiBase},
      {"unset env", std::nullopt, std::nullopt, kDefaultCloudApiBase},
  };
  for (const auto& c : cases) {
    FakeSources sources;
    if (c.env) sources.vars.set("ZEFRA_CLOUD_API_BASE_URL", *c.env);
    EXPECT_EQ(default_cloud_api_base(c.stored, sources), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace zefra
