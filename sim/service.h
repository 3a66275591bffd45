// The simulated device behind the local API: staged draft, cloud settings, the install
// (install.h), diagnostics, and the test hooks that set what it reports (state_hooks.cc).
// Given a StateStore it keeps what a device keeps across a restart (saved_state.cc).
// Not thread-safe; the HTTP layer serialises every call under one mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install.h"
#include "json.h"
#include "options.h"
#include "state_store.h"

namespace sim {

// A response: status and JSON body text.
struct Reply {
  int status = 200;
  std::string body;
};

class SetupService {
 public:
  // With a store, the saved state is loaded (a StateError when it cannot be) and every change
  // is saved from then on.
  SetupService(SimOptions options, Clock now_ms, StateStore* store = nullptr);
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

  // Test hooks (/__sim/state, /__sim/claimed, /__sim/reset).
  Reply sim_state();
  Reply set_sim_state(std::string_view body);
  Reply mark_claimed(std::string_view body);
  void reset();

 private:
  void clear();
  // The saved form of what a restart keeps, and loading it back.
  Json saved_state();
  void restore(const std::string& text);
  // Saves the state when it differs from what was saved last.
  void persist();
  Reply persisted(Reply reply) {
    persist();
    return reply;
  }

  // What a reader sees now, without consuming a scripted entry.
  Json current_progress();
  Json cloud_bridge();

  SimOptions options_;
  Clock now_ms_;
  InstallModel install_;

  Json draft_ = nullptr;  // the SetupDraftView, or null
  std::uint16_t draft_version_ = 0;
  Json cloud_ = Json::object();
  std::optional<std::string> hostname_;
  // Set through the test hooks: a progress shown as given, a script of progresses, a fixed
  // cloud bridge.
  std::optional<Json> frozen_progress_;
  std::vector<Json> script_;
  std::size_t script_served_ = 0;
  std::optional<Json> bridge_override_;
  // The owner has claimed the device in the cloud: its claim code is no longer offered.
  bool claimed_ = false;

  StateStore* store_ = nullptr;
  std::string saved_text_;
};

}  // namespace sim
