/*
 * Checks how load_from_flags() turns command-line flags and environment variables into a setup,
 * and which flags ignored_with_file_warning() reports as useless next to a file. Results are
 * rendered to one line by outcome() and compared whole, so both the values and the exact error
 * wording are fixed here. The environment is passed in as a MapEnv, which keeps the cases
 * independent of the variables of the machine that runs them.
 */
#include "config/flags.h"

#include <gtest/gtest.h>

#include <string>

#include "render.h"

namespace zefra {
namespace {

using testing::outcome;

// A provider decides which flags it needs. openai and google require a model and a key, read from
// OPENAI_API_KEY or GOOGLE_API_KEY unless another variable is named; ollama needs neither; the
// compatible kind requires a model and a base URL, and takes a key only when a variable is named.
// azure is refused whatever else is given.
TEST(LoadFromFlags, DefaultsChecksAndMessages) {
  // The byte 0xFF cannot occur in valid UTF-8. A variable holding it is reported with the same
  // message as one that is not set.
  const MapEnv env(std::map<std::string, std::string>{{"OPENAI_API_KEY", "sk-o"},
                                                      {"GOOGLE_API_KEY", "g-k"},
                                                      {"MY_KEY", "mine"},
                                                      {"EMPTY", ""},
                                                      {"CLOUD_KEY", "ck"},
                                                      {"NOT_UTF8", "\xFF"}});
  // An environment without variables. A case that succeeds with it proves that no variable was
  // needed: ollama ignores UNSET_IGNORED instead of failing on it.
  const MapEnv bare;
  struct Case {
    std::string name;
    SetupFlags flags;
    const Env* env;
    std::string expected;
  };
  // Builds a SetupFlags by applying the given setters from left to right to an empty one, so a
  // case names only the flags it sets and the rest stay absent.
  auto flags = [](auto&&... set) {
    SetupFlags f;
    (set(f), ...);
    return f;
  };
  // Each helper returns a setter that captures its value by copy, because the setter runs after
  // the helper's own parameter is gone.
  auto llm = [](std::string v) { return [v](SetupFlags& f) { f.llm = v; }; };
  auto model = [](std::string v) { return [v](SetupFlags& f) { f.model = v; }; };
  auto key_env = [](std::string v) { return [v](SetupFlags& f) { f.api_key_env = v; }; };
  auto base = [](std::string v) { return [v](SetupFlags& f) { f.base_url = v; }; };
  auto ollama_default = [](std::string v) { return [v](SetupFlags& f) { f.ollama_default = v; }; };
  auto cloud_url = [](std::string v) { return [v](SetupFlags& f) { f.cloud_api_base_url = v; }; };
  auto cloud_env = [](std::string v) { return [v](SetupFlags& f) { f.cloud_access_key_env = v; }; };
  // Sets the provider-related flags and a few more but not --llm, to show that the azure refusal
  // and the missing --llm error do not depend on what else is present.
  auto all_but_llm = [](SetupFlags& f) {
    f.device_name = "box";
    f.timezone = "UTC";
    f.model = "m";
    f.base_url = "http://b";
    f.api_key_env = "MY_KEY";
    f.no_gateway = true;
  };
  // The part of the rendering that stays the same when no gateway, cloud, retry or wait value is
  // set; a dash stands for an absent value. The cases with cloud values spell this part out
  // instead.
  const std::string tail = " gw=[] cloud=- retry=- wait=- src=- warnings=0";
  // Several cases fix the order of the checks by breaking two rules at once. Google with neither
  // model nor key reports the model, the compatible kind with neither model nor base URL also
  // reports the model, and openai without a model reports that before the unset NO_CLOUD. Provider
  // names are trimmed and matched without regard to case, so " OPENAI " gives open-ai, and "
  // Claude " is echoed as 'claude' in the error.
  const Case cases[] = {
      {"ollama alone", flags(llm("ollama")), &bare,
       "ok: name=- tz=- llm=ollama{base_url=http://127.0.0.1:11434,default=llama3.2}{}" + tail},
      {"ollama takes --model as default", flags(llm("Ollama"), model("qwen2")), &bare,
       "ok: name=- tz=- llm=ollama{base_url=http://127.0.0.1:11434,default=qwen2}{}" + tail},
      {"--ollama-default wins over --model",
       flags(llm("ollama"), model("qwen2"), ollama_default("phi3"), base("http://gpu:11434"),
             key_env("UNSET_IGNORED")),
       &bare, "ok: name=- tz=- llm=ollama{base_url=http://gpu:11434,default=phi3}{}" + tail},
      {"openai with the default key variable", flags(llm(" OPENAI "), model("gpt-4o"), base("x")),
       &env, "ok: name=- tz=- llm=open-ai{model=gpt-4o}{api_key=sk-o}" + tail},
      {"gemini with the default key variable", flags(llm("gemini"), model("g1")), &env,
       "ok: name=- tz=- llm=google{model=g1}{api_key=g-k}" + tail},
      {"google with a named key variable", flags(llm("google"), model("g1"), key_env("MY_KEY")),
       &env, "ok: name=- tz=- llm=google{model=g1}{api_key=mine}" + tail},
      {"an empty key passes here", flags(llm("openai"), model("m"), key_env("EMPTY")), &env,
       "ok: name=- tz=- llm=open-ai{model=m}{api_key=}" + tail},
      {"openai key unset", flags(llm("openai"), model("gpt-4o")), &bare,
       "error: environment variable 'OPENAI_API_KEY' is not set (use --api-key-env)"},
      {"gemini key unset", flags(llm("gemini"), model("g1")), &bare,
       "error: environment variable 'GOOGLE_API_KEY' is not set (use --api-key-env)"},
      {"named key not UTF-8", flags(llm("open_ai"), model("m"), key_env("NOT_UTF8")), &env,
       "error: environment variable 'NOT_UTF8' is not set (use --api-key-env)"},
      {"google without a model, before any variable", flags(llm("google")), &bare,
       "error: --model is required for google"},
      {"openai without a model", flags(llm("open-ai")), &bare,
       "error: --model is required for open-ai"},
      {"azure whatever else is given", flags(llm("azure"), all_but_llm), &env,
       "error: azure-open-ai flag apply requires --file in v1 (needs "
       "endpoint/deployment/api_version)"},
      {"compatible without model and base url", flags(llm("compatible")), &bare,
       "error: --model is required for open-ai-compatible"},
      {"compatible without base url", flags(llm("openai-compatible"), model("m")), &bare,
       "error: --base-url is required for open-ai-compatible"},
      {"compatible without a key variable", flags(llm("compatible"), model("m"), base("http://l")),
       &bare, "ok: name=- tz=- llm=open-ai-compatible{base_url=http://l,model=m}{}" + tail},
      {"compatible with a key variable",
       flags(llm("compatible"), model("m"), base("http://l"), key_env("MY_KEY")), &env,
       "ok: name=- tz=- llm=open-ai-compatible{base_url=http://l,model=m}{api_key=mine}" + tail},
      {"compatible key unset",
       flags(llm("compatible"), model("m"), base("http://l"), key_env("NOPE")), &env,
       "error: environment variable 'NOPE' is not set"},
      {"unknown kind", flags(llm(" Claude ")), &env,
       "error: unknown LLM provider kind 'claude' (expected "
       "ollama|openai|azure-openai|google|openai-compatible)"},
      {"no --llm even with every other flag", flags(all_but_llm, cloud_env("CLOUD_KEY")), &env,
       "error: --llm is required when not using --file"},
      {"cloud base url alone", flags(llm("ollama"), cloud_url("https://c")), &bare,
       "ok: name=- tz=- llm=ollama{base_url=http://127.0.0.1:11434,default=llama3.2}{} gw=[] "
       "cloud='https://c',- retry=- wait=- src=- warnings=0"},
      {"cloud key alone", flags(llm("ollama"), cloud_env("CLOUD_KEY")), &env,
       "ok: name=- tz=- llm=ollama{base_url=http://127.0.0.1:11434,default=llama3.2}{} gw=[] "
       "cloud=-,'ck' retry=- wait=- src=- warnings=0"},
      {"cloud key unset", flags(llm("ollama"), cloud_url("https://c"), cloud_env("NO_CLOUD")), &env,
       "error: environment variable 'NO_CLOUD' is not set for cloud access key"},
      // A name echoed in a message is shown escaped, on one line.
      {"named variable with control characters",
       flags(llm("openai"), model("m"), key_env("K\nX\x1b")), &env,
       "error: environment variable 'K\\nX\\x1b' is not set (use --api-key-env)"},
      {"cloud variable with control characters", flags(llm("ollama"), cloud_env("C\r")), &env,
       "error: environment variable 'C\\r' is not set for cloud access key"},
      {"the provider is checked before the cloud", flags(llm("openai"), cloud_env("NO_CLOUD")),
       &env, "error: --model is required for open-ai"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(load_from_flags(c.flags, *c.env)), c.expected) << c.name;
}

// Text from flags is neither trimmed nor expanded: ${HOSTNAME} keeps its surrounding spaces and
// stays literal although the environment defines HOSTNAME. Only the key flags lead to a lookup,
// and those name a variable directly.
TEST(LoadFromFlags, ValuesAreTakenAsGiven) {
  SetupFlags f;
  f.llm = "ollama";
  f.device_name = " ${HOSTNAME} ";
  f.timezone = "Europe/Paris";
  f.retry_from_step = "llm";
  // This is 2^64 - 1, the largest 64-bit unsigned value; it has to come through without being
  // rounded or narrowed.
  f.wait_timeout_seconds = 18446744073709551615ull;
  f.no_gateway = true;
  EXPECT_EQ(outcome(load_from_flags(
                f, MapEnv(std::map<std::string, std::string>{{"HOSTNAME", "expanded"}}))),
            "ok: name=' ${HOSTNAME} ' tz='Europe/Paris' "
            "llm=ollama{base_url=http://127.0.0.1:11434,default=llama3.2}{} gw=[] cloud=- "
            "retry='llm' wait=18446744073709551615 src=- warnings=0");
}

// The warning is one line that joins the flags with commas, or nullopt when there is nothing to
// report, so a caller can tell silence from an empty message.
TEST(IgnoredWithFile, NamesTheFlagsAFileMakesPointlessInOneLine) {
  struct Case {
    const char* what;
    SetupFlags flags;
    std::optional<std::string> warning;
  };
  // Sets all six flags that the warning can name in these cases, plus three that must not appear
  // in it, so the expected text checks both inclusion and omission.
  SetupFlags all;
  all.timezone = "UTC";
  all.base_url = "http://x";
  all.ollama_default = "m";
  all.no_gateway = true;
  all.cloud_api_base_url = "https://c";
  all.cloud_access_key_env = "KEY";
  // The flags that take effect with a file, or are refused next to it, are never named.
  all.retry_from_step = "llm";
  all.wait_timeout_seconds = 5;
  all.device_name = "box";
  SetupFlags one;
  one.no_gateway = true;
  SetupFlags effective;
  effective.retry_from_step = "llm";
  effective.wait_timeout_seconds = 0;
  // The first case also fixes the order of the names. It does not follow the order in which the
  // flags were given, since SetupFlags holds only their values.
  const Case cases[] = {
      {"every ignored flag, in a fixed order", all,
       "warning: ignored with --file: --timezone, --base-url, --ollama-default, --no-gateway, "
       "--cloud-api-base-url, --cloud-access-key-env"},
      {"one flag", one, "warning: ignored with --file: --no-gateway"},
      {"only flags that take effect", effective, std::nullopt},
      {"no flags", SetupFlags{}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ignored_with_file_warning(c.flags), c.warning) << c.what;
  }
}

}  // namespace
}  // namespace zefra
