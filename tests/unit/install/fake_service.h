// A local service that answers each "METHOD /path" as a test scripts it, for the install
// module's tests; anything not scripted is a 500.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/local_api_client.h"
#include "support/scripted_server.h"

namespace zefra {

// "METHOD /path" -> the answer. Records the "METHOD /path" of every request, in order.
class FakeService {
 public:
  explicit FakeService(std::map<std::string, testing::Reply> answers)
      : answers_(std::move(answers)), server_([this](const testing::RecordedRequest& r) {
          const std::string line = r.request_line.substr(0, r.request_line.rfind(' '));
          const auto it = answers_.find(line);
          return it == answers_.end() ? testing::respond(500, R"({"error":"not scripted"})")
                                      : it->second;
        }) {}

  LocalApiClient client() const {
    return LocalApiClient::create({server_.url(), std::nullopt, std::chrono::seconds(5)});
  }

  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) {
      out.push_back(r.request_line.substr(0, r.request_line.rfind(' ')));
    }
    return out;
  }

 private:
  std::map<std::string, testing::Reply> answers_;
  testing::ScriptedServer server_;
};

}  // namespace zefra
