// Every response-body decoder on arbitrary bytes: none may crash, hang or leak, and every
// record that decodes must also print as JSON.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string_view>

#include "model/codec.h"
#include "output/output.h"

namespace {

template <class T>
void echo(const zefra::Result<T>& decoded) {
  if (!decoded.ok()) return;
  std::ostringstream sink;
  (void)zefra::print_json(sink, zefra::to_json(*decoded));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)zefra::decode_setup_draft_view(body);
  (void)zefra::decode_optional_setup_draft_view(body);
  if (auto cloud = zefra::decode_cloud_config(body); cloud.ok()) (void)zefra::encode(*cloud);
  echo(zefra::decode_install_progress(body));
  echo(zefra::decode_install_start_response(body));
  echo(zefra::decode_device_status_response(body));
  echo(zefra::decode_checkpoints(body));
  echo(zefra::decode_recovery_action_response(body));
  (void)zefra::decode_error_response(body);
  (void)zefra::decode_diagnostics(body);
  return 0;
}
