// Fault rules: how many requests each one takes, in which order, for which method.
#include "faults.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace sim {
namespace {

constexpr const char* kProgress = "/api/v1/install/progress";

// A rule as the control API receives it, JSON text.
Fault rule(const char* text) { return fault_from_json(Json::parse(text)); }

// What a run of requests meets: "503", "close", "delay" or "-" for no fault.
std::vector<std::string> meet(FaultQueue& queue, const std::vector<std::string>& methods,
                              const std::string& path = kProgress) {
  std::vector<std::string> out;
  for (const auto& method : methods) {
    // take() uses the queue up: each match spends one of a counted rule's requests, so successive
    // meet() calls on one queue continue where the last stopped.
    const auto fault = queue.take(method, path);
    // A close is looked at before a status, and a fault with neither is reported as a delay,
    // whatever its length.
    if (!fault) {
      out.push_back("-");
    } else if (fault->close) {
      out.push_back("close");
    } else if (fault->status) {
      out.push_back(std::to_string(*fault->status));
    } else {
      out.push_back("delay");
    }
  }
  return out;
}

// A short outage as a later test needs it: the next N polls fail, then the service recovers.
TEST(FaultQueue, CountedRulesTakeThatManyRequestsInTheOrderTheyWereAdded) {
  // The rules are used strictly in turn: 503 three times, then two closes, then 502 once because a
  // rule without a count takes one request. The seventh request finds nothing left. The lower-case
  // "get" still matches GET.
  FaultQueue queue;
  queue.add(rule(R"({"path":"/api/v1/install/progress","status":503,"count":3})"));
  queue.add(rule(R"({"path":"/api/v1/install/progress","method":"get","close":true,"count":2})"));
  queue.add(rule(R"({"path":"/api/v1/install/progress","status":502})"));
  EXPECT_EQ(meet(queue, {"GET", "GET", "GET", "GET", "GET", "GET", "GET"}),
            (std::vector<std::string>{"503", "503", "503", "close", "close", "502", "-"}));
}

TEST(FaultQueue, MethodAndPathLimitARuleAndCountZeroLastsUntilCleared) {
  FaultQueue queue;
  // A GET passes this PUT rule without using it, and count 0 sets no limit, so the third PUT still
  // gets 500.
  queue.add(rule(R"({"path":"/api/v1/install/progress","method":"PUT","status":500,"count":0})"));
  queue.add(rule(R"({"path":"/healthz","delay_ms":10})"));
  EXPECT_EQ(meet(queue, {"GET", "PUT", "PUT", "PUT", "GET"}),
            (std::vector<std::string>{"-", "500", "500", "500", "-"}));
  // The /healthz rule names no method or count, so it takes one GET and is then spent.
  EXPECT_EQ(meet(queue, {"GET", "GET"}, "/healthz"), (std::vector<std::string>{"delay", "-"}));
  queue.clear();
  EXPECT_EQ(meet(queue, {"PUT"}), std::vector<std::string>{"-"});
}

TEST(FaultFromJson, RefusesRulesItCannotApply) {
  // An unknown field is an error rather than ignored: a rule with a mistyped `count` would
  // otherwise quietly take one request.
  const std::vector<std::pair<Json, std::string>> cases = {
      {Json::array(), "fault must be an object"},
      {Json{{"status", 503}}, "fault: `path` must be a non-empty string"},
      {Json{{"path", ""}}, "fault: `path` must be a non-empty string"},
      {Json{{"path", "/x"}, {"count", -1}}, "fault: `count` must be an unsigned integer"},
      {Json{{"path", "/x"}, {"count", "3"}}, "fault: `count` must be an unsigned integer"},
      {Json{{"path", "/x"}, {"status", 600}}, "fault: `status` must be an integer from 100 to 599"},
      {Json{{"path", "/x"}, {"close", 1}}, "fault: `close` must be a boolean"},
      {Json{{"path", "/x"}, {"times", 2}}, "fault: unknown field `times`"},
  };
  for (const auto& [rule, message] : cases) {
    try {
      // Here `rule` is the JSON from the table and hides the helper of that name. A missing
      // exception is added as a failure rather than asserted, so the remaining cases still run.
      fault_from_json(rule);
      ADD_FAILURE() << "accepted " << rule.dump();
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), message) << rule.dump();
    }
  }
}

}  // namespace
}  // namespace sim
