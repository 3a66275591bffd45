/*
 * Checks how parsed setup YAML becomes a LoadedSetup: variable references are expanded, kind names
 * are resolved, and failures are worded so that secrets stay out. The cases pass YAML text through
 * a small helper that parses and then materializes it, with a MapEnv as the source of variables
 * and no setup files written. Results are compared as rendered strings. The last test also pins
 * the order in which fields are expanded, which decides the error a user sees first when several
 * variables are unset.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/setup_file.h"
#include "render.h"

namespace zefra {
namespace {

using testing::outcome;

// Joins the two stages under test. A parse error comes back in the same Result type, so a typo in
// a case's YAML shows up as an unexpected error text. Without a path the result has no source and
// renders as "src=-".
Result<LoadedSetup> materialize_yaml(const std::string& yaml, const Env& env,
                                     std::optional<std::filesystem::path> path = std::nullopt) {
  auto file = parse_setup_yaml(yaml);
  // The error must be returned before value() is taken below, because a failed parse holds no
  // value to move out.
  if (!file) return std::move(file).error();
  return materialize_setup_file(std::move(file).value(), path, env);
}

TEST(Materialize, BuildsTheDraft) {
  // SELF holds its own reference, so the result shows whether expansion runs once or repeats.
  // EMPTY is set but empty, which must be treated differently from a variable that is not set.
  const MapEnv env(std::map<std::string, std::string>{{"HOST", "kitchen"},
                                                      {"TZ_NAME", "Europe/Vienna"},
                                                      {"BOT", "123:abc"},
                                                      {"EMPTY", ""},
                                                      {"ID", "tg-main"},
                                                      {"STEP", "llm"},
                                                      {"URL", "https://cloud.example"},
                                                      {"SELF", "${SELF}"}});
  struct Case {
    std::string name;
    std::string yaml;
    std::string expected;
  };
  // In the first case the api_key stays "${SELF}", since expanded text is not scanned again, and
  // the settings key "${ID}" stays as written, since only map values are expanded. The kind '
  // OpenAI ' is trimmed and lower-cased before it is matched, then rendered under its canonical
  // name open-ai. "k-${EMPTY}" becomes "k-". A cloud section in which neither known key is set
  // counts as no cloud at all.
  const Case cases[] = {
      {"every expanded field",
       "device_name: ${HOST}-pi\ntimezone: ${TZ_NAME}\nretry_from_step: ${STEP}\n"
       "wait_timeout_seconds: 30\n"
       "llm_provider:\n  kind: '  OpenAI '\n  settings: {model: \"gpt-${HOST}\"}\n"
       "  secrets: {api_key: \"${SELF}\"}\n"
       "gateways:\n- id: ${ID}\n  kind: telegram\n  settings: {\"${ID}\": x}\n"
       "  secrets: {bot_token: \"${BOT}\"}\n"
       "cloud:\n  api_base_url: ${URL}\n  access_key: k-${EMPTY}\n",
       "ok: name='kitchen-pi' tz='Europe/Vienna' llm=open-ai{model=gpt-kitchen}{api_key=${SELF}} "
       "gw=[tg-main/telegram/on{${ID}=x}{bot_token=123:abc}] "
       "cloud='https://cloud.example','k-' retry='llm' wait=30 src=- warnings=0"},
      {"aliases of kinds", "llm_provider: {kind: GEMINI}\n",
       "ok: name=- tz=- llm=google{}{} gw=[] cloud=- retry=- wait=- src=- warnings=0"},
      {"an empty variable is no error",
       "gateways:\n- {id: a, kind: webhook, enabled: false, secrets: {secret: \"${EMPTY}\"}}\n",
       "ok: name=- tz=- llm=- gw=[a/webhook/off{}{secret=}] cloud=- retry=- wait=- src=- "
       "warnings=0"},
      {"cloud with only a base url", "cloud: {api_base_url: https://c}\n",
       "ok: name=- tz=- llm=- gw=[] cloud='https://c',- retry=- wait=- src=- warnings=0"},
      {"cloud with only an access key", "cloud: {access_key: \"${BOT}\"}\n",
       "ok: name=- tz=- llm=- gw=[] cloud=-,'123:abc' retry=- wait=- src=- warnings=0"},
      {"empty cloud section", "cloud: {}\n",
       "ok: name=- tz=- llm=- gw=[] cloud=- retry=- wait=- src=- warnings=0"},
      // Ignored, and the reader's warning about it is passed on.
      {"cloud keys in camel case are unknown", "cloud: {apiBaseUrl: https://c}\n",
       "ok: name=- tz=- llm=- gw=[] cloud=- retry=- wait=- src=- warnings=1"},
      {"unknown kind", "llm_provider: {kind: ' Llama '}\n",
       "error: unknown LLM provider kind 'llama' (expected "
       "ollama|openai|azure-openai|google|openai-compatible)"},
      {"unset variable in a gateway secret",
       "gateways:\n- {id: a, kind: webhook, secrets: {secret: \"${WEBHOOK_SECRET}\"}}\n",
       "error: environment variable 'WEBHOOK_SECRET' is not set (referenced as ${WEBHOOK_SECRET})"},
      {"malformed reference", "device_name: \"${HOST\"\n",
       "error: invalid environment expansion syntax near: ${HOST"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(outcome(materialize_yaml(c.yaml, env)), c.expected) << c.name;
}

// A malformed reference in a secret names the secret's place; the value stays out of the
// message. Settings and the device name keep quoting the fragment.
TEST(Materialize, MalformedReferencesInSecretsAreNamedByPlace) {
  struct Case {
    std::string name;
    std::string yaml;
    std::string expected;
  };
  // The three kinds of malformed reference are covered: no closing brace, an empty name, and a
  // forbidden character such as the "-" in "${SECRET-X}". The gateway place uses the expanded id
  // tg-main, unlike the file permission warning, which quotes the id as written.
  const Case cases[] = {
      {"llm provider secret", "llm_provider:\n  kind: openai\n  secrets:\n    api_key: \"${sk-proj-SECRETVALUE123\"\n",
       "error: invalid environment reference in llm_provider.secrets.api_key: '${' without a "
       "closing '}'"},
      {"gateway secret, named by the gateway's id",
       "gateways:\n- id: tg1\n  kind: telegram\n  secrets: {bot_token: \"12:SECRET${}\"}\n",
       "error: invalid environment reference in gateways[tg1].secrets.bot_token: '${}' without a "
       "variable name"},
      {"the id as expanded", "gateways:\n- {id: \"${ID}\", kind: webhook, secrets: {secret: \"${SECRET-X}\"}}\n",
       "error: invalid environment reference in gateways[tg-main].secrets.secret: '${...}' with a "
       "character other than A-Z, a-z, 0-9 or '_' in the name"},
      {"cloud access key", "cloud:\n  access_key: \"SECRET${KEY\"\n",
       "error: invalid environment reference in cloud.access_key: '${' without a closing '}'"},
      {"settings keep the fragment", "llm_provider: {kind: ollama, settings: {model: \"${M\"}}\n",
       "error: invalid environment expansion syntax near: ${M"},
      {"cloud base url keeps the fragment", "cloud: {api_base_url: \"${U-RL}\"}\n",
       "error: invalid environment expansion syntax near: ${U-RL}"},
  };
  // Only ID is defined. The malformed references fail on their syntax, so no lookup of the other
  // names matters.
  const MapEnv env(std::map<std::string, std::string>{{"ID", "tg-main"}});
  for (const auto& c : cases) {
    const auto r = materialize_yaml(c.yaml, env);
    EXPECT_EQ(outcome(r), c.expected) << c.name;
    // The secret values contain the upper-case marker SECRET, so finding it would mean that part
    // of a value leaked into the message. The search is case-sensitive, so the field names
    // "secret" and "secrets" do not trip it.
    EXPECT_EQ(outcome(r).find("SECRET"), std::string::npos) << c.name;
  }
}

// The ids z, a, m are in neither ascending nor descending order, so sorting them either way would
// show. The test creates no file at conf/setup.yaml; the path only has to come back as the source.
TEST(Materialize, KeepsGatewayOrderAndSetsTheSource) {
  auto r = materialize_yaml(
      "gateways:\n- {id: z, kind: webhook}\n- {id: a, kind: discord}\n"
      "- {id: m, kind: email}\n",
      MapEnv(), std::filesystem::path("conf/setup.yaml"));
  EXPECT_EQ(outcome(r),
            "ok: name=- tz=- llm=- gw=[z/webhook/on{}{};a/discord/on{}{};m/email/on{}{}] cloud=- "
            "retry=- wait=- src=conf/setup.yaml warnings=0");
}

// Every expandable field fails on its own unset variable; setting the variables one by one
// shows the order in which the fields are expanded.
TEST(Materialize, FirstFailureInFieldOrder) {
  // The keys are deliberately written in another order than they are expanded in: retry_from_step
  // comes first here but is expanded last, and secret b precedes a. A result that followed the
  // order of the text would therefore fail.
  const std::string yaml =
      "retry_from_step: ${V_RETRY}\n"
      "timezone: ${V_TZ}\n"
      "device_name: ${V_NAME}\n"
      "cloud:\n  access_key: ${V_CLOUD_KEY}\n  api_base_url: ${V_CLOUD_URL}\n"
      "gateways:\n"
      "- id: ${V_GW1_ID}\n  kind: webhook\n  secrets: {s: \"${V_GW1_SECRET}\"}\n"
      "  settings: {s: \"${V_GW1_SETTING}\"}\n"
      "- id: ${V_GW2_ID}\n  kind: webhook\n"
      "llm_provider:\n  secrets: {b: \"${V_LLM_SECRET_B}\", a: \"${V_LLM_SECRET_A}\"}\n"
      "  settings: {s: \"${V_LLM_SETTING}\"}\n  kind: ${NOT_EXPANDED}\n";
  // This is the expected expansion order. The provider comes first, then each gateway in full
  // before the next, then the cloud and the top-level fields. Settings precede secrets, and
  // secrets go by ascending key. A new expandable field needs its variable in the YAML and its
  // place in this list.
  const char* order[] = {"V_LLM_SETTING", "V_LLM_SECRET_A", "V_LLM_SECRET_B", "V_GW1_ID",
                         "V_GW1_SETTING", "V_GW1_SECRET",   "V_GW2_ID",       "V_CLOUD_URL",
                         "V_CLOUD_KEY",   "V_NAME",         "V_TZ",           "V_RETRY"};
  // The kind is never expanded: with it written as a reference, kind resolution fails first.
  EXPECT_EQ(outcome(materialize_yaml(yaml, MapEnv())),
            "error: unknown LLM provider kind '${not_expanded}' (expected "
            "ollama|openai|azure-openai|google|openai-compatible)");

  // The cut relies on the kind line being the last one in the YAML; text after it would be lost as
  // well.
  const std::string fixed =
      yaml.substr(0, yaml.find("  kind: ${NOT_EXPANDED}")) + "  kind: ollama\n";
  MapEnv env;
  // Before each round, the variables ahead of var are set and var is not, so the error must name
  // var. With an empty env that is V_LLM_SETTING; once it is set, the next round must stop at
  // V_LLM_SECRET_A.
  for (const char* var : order) {
    EXPECT_EQ(outcome(materialize_yaml(fixed, env)),
              "error: environment variable '" + std::string(var) +
                  "' is not set (referenced as ${" + var + "})");
    env.set(var, "v");
  }
  // Success here proves that the list left out no variable. Both gateways now have the id v, so
  // duplicate ids do not stop materialization.
  EXPECT_EQ(
      outcome(materialize_yaml(fixed, env)),
      "ok: name='v' tz='v' llm=ollama{s=v}{a=v,b=v} gw=[v/webhook/on{s=v}{s=v};v/webhook/on{}{}] "
      "cloud='v','v' retry='v' wait=- src=- warnings=0");
}

}  // namespace
}  // namespace zefra
