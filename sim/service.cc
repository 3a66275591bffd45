/*
 * Keeps the simulated device's state and answers the local API from it. The writing calls parse
 * and check the body inside guarded(), change the state, and hand their reply to persisted().
 * Progress has three sources, taken in this order: a script set by the tests, a frozen value such
 * as one restored from disk, and the running install model. Nothing here locks, so callers must
 * serialise their calls, as the server does with its mutex.
 */
#include "service.h"

#include "claim.h"
#include "validation.h"

namespace sim {
namespace {

Reply json_reply(int status, const Json& body) { return Reply{status, dump(body)}; }

// One non-empty string is enough: an empty apiBaseUrl with accessKey "k" counts as configured.
// Missing keys and values of other types are ignored.
bool cloud_configured(const Json& cloud) {
  for (const char* key : {"apiBaseUrl", "accessKey"}) {
    const auto it = cloud.find(key);
    if (it != cloud.end() && it->is_string() && !it->get<std::string>().empty()) return true;
  }
  return false;
}

std::string progress_state(const Json& progress) {
  const auto it = progress.find("state");
  return it != progress.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Refusals are sent with status 200 as well, so a client has to read `accepted` to learn whether
// the install began.
Reply start_reply(bool accepted, const Json& progress, const std::string& message) {
  return json_reply(200,
                    Json{{"accepted", accepted}, {"progress", progress}, {"message", message}});
}

// A bad request body becomes 400 {"error": what is wrong}; nothing is stored then.
template <class F>
Reply guarded(F&& body) {
  // Only BadRequest is caught. A body passed in must finish its checks before it assigns a member,
  // since nothing is rolled back here.
  try {
    return body();
  } catch (const BadRequest& bad) {
    return json_reply(400, Json{{"error", bad.message}});
  }
}

}  // namespace

SetupService::SetupService(SimOptions options, Clock now_ms, StateStore* store)
    : options_(std::move(options)),
      now_ms_(std::move(now_ms)),
      install_(InstallSettings{options_.step_ms, options_.fail_at, options_.block_at}, now_ms_),
      store_(store) {
  // Runs before loading because the saved file does not cover everything: the script, the bridge
  // override and the host name keep the values set here.
  clear();
  if (!store_) return;
  if (const auto text = store_->load()) {
    try {
      restore(*text);
    } catch (const StateError& error) {
      throw StateError{"cannot load state from " + store_->file() + ": " + error.message};
    }
  }
  // Saved at once: an interrupted install is recorded as such, and a directory that cannot
  // be written stops the simulator now rather than at its first change.
  saved_text_ = dump(saved_state());
  store_->save_or_throw(saved_text_);
}

void SetupService::reset() {
  clear();
  persist();
}

// Shared by the constructor and reset(), so state added to the class has to get its starting value
// here to be covered by both.
void SetupService::clear() {
  install_.reset();
  draft_ = nullptr;
  draft_version_ = 0;
  cloud_ = Json::object();
  hostname_ = options_.hostname;
  frozen_progress_.reset();
  script_.clear();
  script_served_ = 0;
  bridge_override_.reset();
  claimed_ = false;
}

// Shows progress without moving the script on. After two of three entries have been served,
// script_served_ is 2 and the index 1, the entry the last poll returned; before the first poll it
// is entry 0.
Json SetupService::current_progress() {
  if (!script_.empty()) {
    const std::size_t shown = script_served_ == 0 ? 0 : script_served_ - 1;
    return script_[std::min(shown, script_.size() - 1)];
  }
  if (frozen_progress_) return *frozen_progress_;
  return install_.progress();
}

Json SetupService::cloud_bridge() {
  if (bridge_override_) return *bridge_override_;
  if (const auto registration = install_.registration()) {
    const std::string host = hostname_.value_or("zefra-device");
    const std::string device_id = device_id_for(host);
    Json bridge = Json::object();
    // already_registered wins over a claim made through the test hook. Only the unclaimed branch
    // reports a claim_code.
    if (options_.already_registered) {
      bridge["claim_state"] = "registered";
      bridge["already_registered"] = true;
      bridge["last_error"] = "device serial is already registered";
    } else if (claimed_) {
      bridge["claim_state"] = "claimed";
      bridge["already_registered"] = false;
    } else {
      // The code is computed from the device id and name at each call, not stored; a missing name
      // counts as empty.
      bridge["claim_code"] =
          claim_code_for(device_id + "/" + registration->device_name.value_or(""));
      bridge["claim_state"] = "unclaimed";
      bridge["already_registered"] = false;
    }
    bridge["device_id"] = device_id;
    if (registration->device_name) bridge["device_name"] = *registration->device_name;
    return bridge;
  }
  return Json{{"claim_state", cloud_configured(cloud_) ? "not_registered" : "not_configured"},
              {"already_registered", false}};
}

Reply SetupService::get_draft() { return json_reply(200, draft_); }

Reply SetupService::put_draft(std::string_view body) {
  return persisted(guarded([&] {
    // Versions run 1 to 65535 and then start again at 1, leaving 0 for the state before the first
    // draft. The member changes only after draft_view succeeds, so a rejected body uses up no
    // version.
    const auto version = draft_version_ == 0xFFFF ? std::uint16_t{1}
                                                  : static_cast<std::uint16_t>(draft_version_ + 1);
    draft_ = draft_view(parse_body(body), version, to_unix(now_ms_()));
    draft_version_ = version;
    return json_reply(200, draft_);
  }));
}

Reply SetupService::clear_staged_config(std::string_view body) {
  return persisted(guarded([&] {
    require_object(parse_body(body), "request body");
    // draft_version_ is kept: if version 7 is cleared, the next draft gets 8.
    draft_ = nullptr;
    return json_reply(200, Json{{"accepted", true}, {"message", "Staged configuration cleared."}});
  }));
}

Reply SetupService::get_cloud_config() { return json_reply(200, cloud_); }

Reply SetupService::put_cloud_config(std::string_view body) {
  return persisted(guarded([&] {
    cloud_ = cloud_config(parse_body(body));
    return json_reply(200, cloud_);
  }));
}

Reply SetupService::device_status() {
  return persisted(json_reply(200, Json{{"staged_draft_present", !draft_.is_null()},
                              {"install_progress", current_progress()},
                              {"setup_token_required", options_.require_token.has_value()},
                              {"local_hostname", hostname_ ? Json(*hostname_) : Json(nullptr)}}));
}

Reply SetupService::install_progress() {
  if (!script_.empty()) {
    // Each poll moves one entry on and the last one repeats: a script A, B answers A, B, B. The
    // counter stops at the script's size.
    const Json& entry = script_[std::min(script_served_, script_.size() - 1)];
    if (script_served_ < script_.size()) ++script_served_;
    return persisted(json_reply(200, entry));
  }
  return persisted(json_reply(200, current_progress()));
}

Reply SetupService::install_checkpoints() {
  Json list = Json::array();
  for (const auto& checkpoint : install_.checkpoints()) list.push_back(checkpoint_json(checkpoint));
  return persisted(json_reply(200, list));
}

Reply SetupService::install_start(std::string_view body) {
  return persisted(guarded([&] {
    const std::optional<std::string> retry_from = retry_from_step(parse_body(body));
    const Json progress = current_progress();
    const std::string state = progress_state(progress);
    if (state == "queued" || state == "running") {
      return start_reply(false, progress, "An installation is already in progress.");
    }
    // A resume that cannot happen says why before anything else does.
    std::size_t resume_index = 0;
    if (retry_from) {
      if (state != "blocked" && state != "failed") {
        return start_reply(false, progress,
                           "Nothing to resume: the installation is " +
                               (state.empty() ? std::string("unknown") : state) +
                               ", not blocked or failed.");
      }
      const auto index = install_.find_checkpoint(*retry_from);
      if (!index) return start_reply(false, progress, "Unknown checkpoint '" + *retry_from + "'.");
      resume_index = *index;
    }
    // Checked for a resume too, since both paths take the device name from the draft.
    if (draft_.is_null()) {
      return start_reply(false, progress, "No staged draft; PUT /api/v1/setup/draft first.");
    }

    std::optional<std::string> device_name;
    if (draft_.contains("device_name") && draft_["device_name"].is_string()) {
      device_name = draft_["device_name"].get<std::string>();
    }
    // Must go before the install starts, or current_progress() would keep showing the old failure
    // instead of the new run. It is dropped only once no refusal is left.
    frozen_progress_.reset();
    const Json queued = retry_from
                            ? install_.resume(resume_index, std::move(device_name))
                            : install_.start(cloud_configured(cloud_), std::move(device_name));
    return start_reply(true, queued,
                       retry_from ? "Resuming from " + *retry_from + "." : "Installation started.");
  }));
}

Reply SetupService::diagnostics() {
  return persisted(json_reply(200, Json{{"cloud_bridge", cloud_bridge()}}));
}

}  // namespace sim
