// Loading and validating large setup files: generated YAML and JSON files with 1,000 and
// 10,000 gateways, each loaded from disk, materialized against a fixed environment and
// validated. Prints the median of several runs and the cost per gateway, which stays flat
// when loading is linear.
//
// Usage: validate_bench [runs]   (default 15)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/setup_file.h"
#include "config/validate.h"

namespace {

namespace fs = std::filesystem;

// Every kind in turn, secrets as environment references, as a real fleet file would be.
std::string yaml_setup(int gateways) {
  // The preamble ends with `gateways:`, so the loop only has to append list items indented by two
  // spaces.
  std::string s =
      "device_name: bench-agent\ntimezone: UTC\nllm_provider:\n  kind: openai\n"
      "  settings:\n    model: gpt-4o-mini\n  secrets:\n    api_key: ${BENCH_API_KEY}\ngateways:\n";
  for (int i = 0; i < gateways; ++i) {
    // The index becomes part of each id, so no two gateways share one: tg0, dc1, mail2, hook3, tg4
    // and so on. Both sizes used here divide by four, so 1,000 gateways are 250 of each kind.
    const std::string n = std::to_string(i);
    switch (i % 4) {
      case 0:
        s += "  - id: tg" + n + "\n    kind: telegram\n    settings:\n      chat_id: -100" + n +
             "\n    secrets:\n      bot_token: ${BENCH_BOT_TOKEN}\n";
        break;
      case 1:
        // The quotes keep an all-digit id a string in YAML, where a bare 5 would resolve to a
        // number.
        s += "  - id: dc" + n + "\n    kind: discord\n    settings:\n      guild_id: \"" + n +
             "\"\n      channel_id: \"" + n + "\"\n    secrets:\n      bot_token: ${BENCH_BOT_TOKEN}\n";
        break;
      case 2:
        s += "  - id: mail" + n +
             "\n    kind: email\n    settings:\n      imap_host: imap.example.com\n"
             "      imap_port: 993\n      smtp_host: smtp.example.com\n      smtp_port: 587\n"
             "      sender_email: agent" + n + "@example.com\n    secrets:\n"
             "      smtp_password: ${BENCH_SMTP_PASSWORD}\n";
        break;
      default:
        s += "  - id: hook" + n + "\n    kind: webhook\n    enabled: true\n    settings:\n"
             "      route_name: route-" + n + "\n    secrets:\n      secret: ${BENCH_WEBHOOK_SECRET}\n";
        break;
    }
  }
  // Returning to column zero ends the gateway list and makes `cloud` a top-level key.
  s += "cloud:\n  api_base_url: https://cloud.example\n  access_key: ${BENCH_ACCESS_KEY}\n";
  return s;
}

// Builds the same fleet as yaml_setup(), with the same ids and references, so the two syntaxes can
// be compared. Chat ids and ports are quoted here but bare in the YAML.
std::string json_setup(int gateways) {
  std::string s =
      "{\n  \"device_name\": \"bench-agent\",\n  \"timezone\": \"UTC\",\n"
      "  \"llm_provider\": {\"kind\": \"openai\", \"settings\": {\"model\": \"gpt-4o-mini\"},\n"
      "    \"secrets\": {\"api_key\": \"${BENCH_API_KEY}\"}},\n  \"gateways\": [\n";
  for (int i = 0; i < gateways; ++i) {
    const std::string n = std::to_string(i);
    // The comma goes before every entry but the first, because JSON allows none after the last.
    s += i == 0 ? "    " : ",\n    ";
    switch (i % 4) {
      case 0:
        s += "{\"id\": \"tg" + n + "\", \"kind\": \"telegram\", \"settings\": {\"chat_id\": \"-100" +
             n + "\"}, \"secrets\": {\"bot_token\": \"${BENCH_BOT_TOKEN}\"}}";
        break;
      case 1:
        s += "{\"id\": \"dc" + n + "\", \"kind\": \"discord\", \"settings\": {\"guild_id\": \"" + n +
             "\", \"channel_id\": \"" + n +
             "\"}, \"secrets\": {\"bot_token\": \"${BENCH_BOT_TOKEN}\"}}";
        break;
      case 2:
        s += "{\"id\": \"mail" + n +
             "\", \"kind\": \"email\", \"settings\": {\"imap_host\": \"imap.example.com\", "
             "\"imap_port\": \"993\", \"smtp_host\": \"smtp.example.com\", \"smtp_port\": "
             "\"587\", \"sender_email\": \"agent" + n +
             "@example.com\"}, \"secrets\": {\"smtp_password\": \"${BENCH_SMTP_PASSWORD}\"}}";
        break;
      default:
        s += "{\"id\": \"hook" + n +
             "\", \"kind\": \"webhook\", \"enabled\": true, \"settings\": {\"route_name\": "
             "\"route-" + n + "\"}, \"secrets\": {\"secret\": \"${BENCH_WEBHOOK_SECRET}\"}}";
        break;
    }
  }
  s += "\n  ],\n  \"cloud\": {\"api_base_url\": \"https://cloud.example\", \"access_key\": "
       "\"${BENCH_ACCESS_KEY}\"}\n}\n";
  return s;
}

// Sorts its own copy, so the caller's order survives. An even count averages the middle pair: {4,
// 1, 3, 2} gives 2.5. The input must not be empty, or the even branch would index before the
// start.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  // atoi() gives 0 for text that is not a number, and the lower bound turns that into one run.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  // Covers each variable name the two generators reference, so expansion does not depend on the
  // caller's shell.
  const zefra::MapEnv env(std::map<std::string, std::string>{
      {"BENCH_API_KEY", "bench-api-key"},
      {"BENCH_BOT_TOKEN", "bench-bot-token"},
      {"BENCH_SMTP_PASSWORD", "bench-smtp-password"},
      {"BENCH_WEBHOOK_SECRET", "bench-webhook-secret"},
      {"BENCH_ACCESS_KEY", "bench-access-key"}});

  // mkdtemp() overwrites the six trailing X characters in place, so it needs this writable string,
  // which then holds the real directory name.
  std::string tmpl = (fs::temp_directory_path() / "zefra-validate-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = tmpl;

  std::printf("load_setup_file + validate_client_side, median of %d runs\n", runs);
  std::printf("  %-8s %9s %10s %10s %14s\n", "syntax", "gateways", "file KB", "ms", "us/gateway");
  int status = 0;
  for (const char* syntax : {"yaml", "json"}) {
    for (int gateways : {1000, 10000}) {
      const bool json = syntax[0] == 'j';
      const fs::path path = dir / (std::string("setup-") + std::to_string(gateways) + "." + syntax);
      const std::string text = json ? json_setup(gateways) : yaml_setup(gateways);
      // The temporary stream is destroyed at the end of this statement, which flushes and closes
      // the file before it is loaded.
      std::ofstream(path, std::ios::binary) << text;
      fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);

      std::vector<double> ms;
      for (int r = 0; r < runs; ++r) {
        // Generating and writing the text stay outside the timed span.
        const auto t0 = std::chrono::steady_clock::now();
        auto loaded = zefra::load_setup_file(path, env);
        // The && order matters: `loaded` is dereferenced only once it is known to hold a value.
        // The count check keeps a load that lost gateways from being timed as a success.
        const bool ok = loaded.ok() && zefra::validate_client_side(*loaded).ok() &&
                        loaded->draft.gateways.size() == static_cast<std::size_t>(gateways);
        const auto t1 = std::chrono::steady_clock::now();
        if (!ok) {
          std::fprintf(stderr, "%s: %s\n", path.c_str(),
                       loaded.ok() ? "did not validate" : loaded.error().full_text().c_str());
          // A failed run adds no sample and ends this combination; the others still run, and the
          // exit status stays 1.
          status = 1;
          break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
      }
      // Empty only when the very first run failed, and median() needs at least one sample.
      if (ms.empty()) continue;
      const double m = median(ms);
      // Milliseconds times 1,000 are microseconds: 12 ms for 1,000 gateways prints as 12.00 us
      // each.
      std::printf("  %-8s %9d %10.0f %10.2f %14.2f\n", syntax, gateways, text.size() / 1024.0, m,
                  m * 1000.0 / gateways);
    }
  }
  std::error_code ec;
  // The error_code overload does not report a failed removal by throwing, so cleanup cannot change
  // the result.
  fs::remove_all(dir, ec);
  return status;
}
