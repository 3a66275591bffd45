// The setup-file readers on arbitrary text, then materialization and validation of
// whatever reads: none may crash, hang or leak, and a file that reads must come out whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/setup_file.h"
#include "config/validate.h"
#include "util/env.h"

namespace {

const zefra::Env& fuzz_env() {
  static const zefra::MapEnv env(std::map<std::string, std::string>{{"A", "a"},
                                                                    {"HOME", "/root"},
                                                                    {"EMPTY", ""},
                                                                    {"REF", "${A}"},
                                                                    {"BAD", "\xFF"},
                                                                    {"OPENAI_API_KEY", "sk-fuzz"},
                                                                    {"BOT_TOKEN", "123:abc"}});
  return env;
}

void check(const zefra::Result<zefra::SetupFile>& file) {
  if (!file.ok()) return;
  const std::size_t gateways = file->gateways.size();
  auto loaded = zefra::materialize_setup_file(*file, std::nullopt, fuzz_env());
  if (!loaded.ok()) return;
  // Materialization never drops or invents a gateway.
  if (loaded->draft.gateways.size() != gateways) std::abort();
  (void)zefra::validate_client_side(*loaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(zefra::parse_setup_yaml(text));
  check(zefra::parse_setup_json(text));
  return 0;
}
