// The simulated device: staged draft, cloud settings, install run, diagnostics.
// Not thread-safe; the HTTP layer serialises every call under one mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "options.h"

namespace sim {

// A response: status and JSON body text.
struct Reply {
  int status = 200;
  std::string body;
};

// Milliseconds since the Unix epoch; a seam so installs can be reasoned about in time.
using Clock = std::function<std::int64_t()>;

class SetupService {
 public:
  SetupService(SimOptions options, Clock now_ms);
  ~SetupService();
  SetupService(const SetupService&) = delete;
  SetupService& operator=(const SetupService&) = delete;

  Reply get_draft();
  Reply put_draft(std::string_view body);
  Reply clear_staged_config(std::string_view body);
  Reply get_cloud_config();
  Reply put_cloud_config(std::string_view body);
  Reply device_status();
  Reply install_progress();  // consumes one entry of a progress script
  Reply install_checkpoints();
  Reply install_start(std::string_view body);
  Reply diagnostics();

  // Test hooks.
  Reply sim_state();
  Reply set_sim_state(std::string_view body);
  void reset();

  struct State;  // defined in service.cc

 private:
  SimOptions options_;
  Clock now_ms_;
  std::unique_ptr<State> state_;
};

}  // namespace sim
