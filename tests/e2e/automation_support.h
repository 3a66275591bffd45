// Shared fixtures of the automation tests (apply, validate, resume, clear-draft): the setup
// files, the distinctive secret values they reference, and checks on what reached the service.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace automation {

using nlohmann::json;

// A device registered with the cloud, its claim code not yet used.
inline const json kBridge = {
    {"claim_code", "ZF-TEST-CODE"}, {"claim_state", "unclaimed"}, {"already_registered", false}};

// Distinctive values, so any leak into output is unmistakable.
inline const std::string kBotToken = "tg-bot-SECRET-5e1d77c2";
inline const std::string kCloudKey = "cloud-key-SECRET-90ab4f1e";
inline const std::string kOpenAiKey = "sk-SECRET-openai-3c9d2a";
inline const std::vector<std::string> kSecrets = {kBotToken, kCloudKey, kOpenAiKey};

inline std::map<std::string, std::string> secret_env() {
  return {{"TELEGRAM_BOT_TOKEN", kBotToken},
          {"ZEFRA_CLOUD_ACCESS_KEY", kCloudKey},
          {"OPENAI_API_KEY", kOpenAiKey}};
}

// Ollama, a telegram gateway and cloud settings; secrets by reference.
inline const std::string kFullYaml = R"(device_name: kitchen-agent
timezone: Europe/Berlin
llm_provider:
  kind: ollama
  settings:
    base_url: http://127.0.0.1:11434
    default: llama3.2
gateways:
  - id: tg1
    kind: telegram
    settings:
      chat_id: "-100123456"
    secrets:
      bot_token: ${TELEGRAM_BOT_TOKEN}
cloud:
  api_base_url: https://cloud.example/api
  access_key: ${ZEFRA_CLOUD_ACCESS_KEY}
)";

// What kFullYaml becomes on the wire.
inline const std::string kFullDraftBody =
    R"({"device_name":"kitchen-agent","timezone":"Europe/Berlin","gateways":[{"id":"tg1",)"
    R"("kind":"telegram","enabled":true,"settings":{"chat_id":"-100123456"},"secrets":)"
    R"({"bot_token":")" +
    kBotToken +
    R"("}}],"llm_provider":{"kind":"ollama","settings":{"base_url":"http://127.0.0.1:11434",)"
    R"("default":"llama3.2"},"secrets":{}}})";
inline const std::string kFullCloudBody =
    R"({"apiBaseUrl":"https://cloud.example/api","accessKey":")" + kCloudKey + R"("})";

// No cloud section, no gateways, no device name.
inline const std::string kOpenAiJson = R"({
  "llm_provider": {
    "kind": "OpenAI",
    "settings": {"model": "gpt-4o-mini"},
    "secrets": {"api_key": "${OPENAI_API_KEY}"}
  }
})";
inline const std::string kOpenAiDraftBody =
    R"({"device_name":null,"timezone":null,"gateways":[],"llm_provider":{"kind":"open-ai",)"
    R"("settings":{"model":"gpt-4o-mini"},"secrets":{"api_key":")" +
    kOpenAiKey + R"("}}})";

inline void expect_no_secrets(const e2e::RunResult& r) {
  for (const auto& secret : kSecrets) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << "secret on stdout: " << r.out;
    EXPECT_EQ(r.err.find(secret), std::string::npos) << "secret on stderr: " << r.err;
  }
}

// The body of the first recorded request "METHOD path"; fails the test when there is none.
inline std::string body_of(const json& requests, const std::string& method,
                           const std::string& path) {
  for (const auto& request : requests) {
    if (request["method"] == method && request["path"] == path) {
      return request["body"].get<std::string>();
    }
  }
  ADD_FAILURE() << "no " << method << " " << path << " request";
  return {};
}

// Every PUT and POST carries the write headers; reads carry neither.
inline void expect_write_headers_only_on_writes(const json& requests) {
  for (const auto& request : requests) {
    const std::string method = request["method"];
    const auto& headers = request["headers"];
    const std::string what = method + " " + request["path"].get<std::string>();
    if (method == "PUT" || method == "POST") {
      EXPECT_EQ(headers.value("x-zefra-local-write", ""), "setup-cli") << what;
      EXPECT_EQ(headers.value("content-type", ""), "application/json") << what;
    } else if (request["path"] != "/api/v1/install/progress") {
      EXPECT_FALSE(headers.contains("x-zefra-local-write")) << what;
      EXPECT_FALSE(headers.contains("content-type")) << what;
    }
  }
}

// A --json document: the whole of stdout is that document pretty-printed with its keys in
// ascending byte order at every level (nlohmann::json keeps keys sorted).
inline json sorted_document(const std::string& out) {
  json doc = json::parse(out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << out;
  if (doc.is_discarded()) return json();
  EXPECT_EQ(out, doc.dump(2) + "\n") << "not pretty-printed with sorted keys";
  return doc;
}

}  // namespace automation
