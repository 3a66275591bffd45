/*
 * Points a LocalApiClient at a scripted local server, or at a port that refuses connections, and
 * checks the lines its Trace hands to a sink. Captured supplies that sink and stores the lines;
 * without_times and normalized then blank out the measured milliseconds, so whole lines can be
 * compared as text. Lines about the request start with > and lines about the answer or failure
 * with <, so the stored order also shows the course of a call.
 */
#include "client/trace.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "client/local_api_client.h"
#include "support/scripted_server.h"

namespace zefra {
namespace {

using namespace std::chrono_literals;
using testing::RecordedRequest;
using testing::ScriptedServer;

// The sink made by trace keeps a pointer to this object, so a Captured must stay in place and
// outlive the clients built with it. Declaring it before the client gives that order of
// destruction.
struct Captured {
  std::vector<std::string> lines;
  Trace trace(TraceLevel level) {
    return Trace{level, [this](std::string_view line) { lines.emplace_back(line); }};
  }
};

// "3 ms" and the like vary from run to run; the rest of a line does not.
std::string without_times(std::string line) {
  // Cuts from " in " up to " ms" and leaves the unit: "< 200 OK in 12 ms (5 bytes)" becomes "< 200
  // OK in N ms (5 bytes)".
  const auto in = line.find(" in ");
  const auto after = line.find(" ms", in == std::string::npos ? 0 : in);
  if (in != std::string::npos && after != std::string::npos) {
    line.replace(in, after - in, " in N");
  }
  const auto failed = line.find("failed after ");
  if (failed != std::string::npos) {
    const auto ms = line.find(" ms", failed);
    // "failed after " is 13 characters long, so the replaced part starts at the first digit.
    line.replace(failed + 13, ms - failed - 13, "N");
  }
  return line;
}

std::vector<std::string> normalized(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(without_times(l));
  return out;
}

TEST(Trace, OneLinePerRequestAndAnswerThenHeadersAndBodiesRedacted) {
  const std::string view =
      R"({"version":1,"updated_at_unix":2,"device_name":null,"timezone":null,"gateways":[],)"
      R"("llm_provider":{"kind":"open-ai","settings":{"model":"m"},"secret_fields":["api_key"]}})";
  ScriptedServer server([&](const RecordedRequest&) { return testing::respond(200, view); });
  ASSERT_TRUE(server.listening());
  SetupDraftRequest draft;
  draft.llm_provider =
      LlmProviderDraftRequest{LlmProviderKind::open_ai, {{"model", "m"}}, {{"api_key", "sk-1"}}};
  // The byte count belongs to the body as sent, with the real key. The body shown in the trace is
  // longer because its mask has 8 characters, so the count cannot be taken from there.
  const std::string sent_size = std::to_string(
      std::string(R"({"device_name":null,"timezone":null,"gateways":[],"llm_provider":)"
                  R"({"kind":"open-ai","settings":{"model":"m"},"secrets":{"api_key":"sk-1"}}})")
          .size());

  Captured requests, bodies;
  for (auto* captured : {&requests, &bodies}) {
    const TraceLevel level = captured == &requests ? TraceLevel::requests : TraceLevel::bodies;
    const auto client = LocalApiClient::create({server.url(), "tok-1", 2s}, captured->trace(level));
    ASSERT_TRUE(client.put_draft(draft).ok());
  }
  const std::string answer = "< 200 OK in N ms (" + std::to_string(view.size()) + " bytes)";
  EXPECT_EQ(normalized(requests.lines),
            (std::vector<std::string>{"> PUT /api/v1/setup/draft (" + sent_size + " bytes)", answer}));
  // The setup token and the secret value are masked, while the model setting and the answer, which
  // carries just the names of secret fields, appear in full.
  EXPECT_EQ(normalized(bodies.lines),
            (std::vector<std::string>{
                "> PUT /api/v1/setup/draft (" + sent_size + " bytes)",
                "> x-zefra-local-write: setup-cli",
                "> content-type: application/json",
                "> x-zefra-setup-token: ********",
                R"(> {"device_name":null,"timezone":null,"gateways":[],"llm_provider":{"kind":)"
                R"("open-ai","settings":{"model":"m"},"secrets":{"api_key":"********"}}})",
                answer,
                "< " + view,
            }));
}

TEST(Trace, AnswersThatAreNotJsonAreCutAndEscaped) {
  const std::string long_text = std::string(600, 'x');
  struct Case {
    std::string body;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {long_text, "< " + std::string(500, 'x')},
      {"bad\x1b[2Jthing\n", "< bad\\x1b[2Jthing\\n"},
      {"{\"accessKey\":\"k\"", "< {\"accessKey\":\"k\""},  // not whole JSON: shown raw, cut
  };
  for (const auto& c : cases) {
    ScriptedServer server([&](const RecordedRequest&) { return testing::respond(500, c.body); });
    ASSERT_TRUE(server.listening());
    Captured captured;
    const auto client =
        LocalApiClient::create({server.url(), std::nullopt, 2s}, captured.trace(TraceLevel::bodies));
    EXPECT_FALSE(client.status().ok());
    // Request line, status line and body: this call adds no header lines. The assertion also
    // guards the indexing below.
    ASSERT_EQ(captured.lines.size(), 3u);
    // The count is that of the whole body, 600 for the first case, although 500 characters are
    // shown.
    EXPECT_EQ(without_times(captured.lines[1]),
              "< 500 Internal Server Error in N ms (" + std::to_string(c.body.size()) + " bytes)");
    EXPECT_EQ(captured.lines[2], c.shown);
  }
}

TEST(Trace, TransportFailureIsOneLineWithTheTimeItTook) {
  testing::RefusingPort refusing;
  Captured captured;
  const auto client =
      LocalApiClient::create({refusing.url(), std::nullopt, 2s}, captured.trace(TraceLevel::requests));
  EXPECT_FALSE(client.health().ok());
  // The failure line takes the place of the status line, so a failed call still gives two lines.
  EXPECT_EQ(normalized(captured.lines),
            (std::vector<std::string>{"> GET /healthz", "< failed after N ms: Connection refused"}));
}

TEST(Trace, OffOrWithoutASinkWritesNothingAndDerivedClientsKeepTheTrace) {
  ScriptedServer server([](const RecordedRequest&) { return testing::respond(200, "ok"); });
  ASSERT_TRUE(server.listening());
  Captured off;
  const auto quiet = LocalApiClient::create({server.url(), std::nullopt, 2s}, off.trace(TraceLevel::off));
  EXPECT_TRUE(quiet.health().ok());
  EXPECT_TRUE(off.lines.empty());
  // A level that would write lines combined with a null sink: the call must succeed without
  // invoking the sink.
  const auto no_sink =
      LocalApiClient::create({server.url(), std::nullopt, 2s}, Trace{TraceLevel::bodies, nullptr});
  EXPECT_TRUE(no_sink.health().ok());

  Captured on;
  const auto first =
      LocalApiClient::create({server.url(), std::nullopt, 2s}, on.trace(TraceLevel::requests));
  // The token call yields another client, and its request and answer must still reach the sink
  // given to the first.
  EXPECT_TRUE(first.with_setup_token("t").health().ok());
  EXPECT_EQ(on.lines.size(), 2u);
}

}  // namespace
}  // namespace zefra
