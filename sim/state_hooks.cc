// The test hooks of the simulated device: GET and POST /__sim/state, POST /__sim/claimed.
#include "service.h"
#include "validation.h"

namespace sim {

// Builds the whole reply before persisted() saves, so the body shows the state at the time of the
// call. set_sim_state() ends here too and relies on this call for its own saving.
Reply SetupService::sim_state() {
  const Json progress = current_progress();
  Json checkpoints = Json::array();
  for (const auto& checkpoint : install_.checkpoints()) {
    checkpoints.push_back(checkpoint_json(checkpoint));
  }
  return persisted(
      Reply{200, dump(Json{{"progress", progress},
                           {"checkpoints", checkpoints},
                           {"draft", draft_},
                           {"cloud", cloud_},
                           {"cloud_bridge", cloud_bridge()},
                           {"hostname", hostname_ ? Json(*hostname_) : Json(nullptr)}})});
}

// Works in two passes: the first checks each given key and throws, the second assigns. A bad
// `hostname` next to a valid `draft` therefore leaves the draft untouched. Keys that are absent
// keep their current value, while null clears those that accept it.
Reply SetupService::set_sim_state(std::string_view body) {
  try {
    const Json request = parse_body(body);
    require_object(request, "state");
    require_known_keys(request,
                       {"progress", "progress_script", "checkpoints", "draft", "cloud",
                        "cloud_bridge", "hostname"},
                       "state");
    // Validate everything before changing anything.
    std::optional<std::vector<Checkpoint>> checkpoints;
    // The entries are converted during the checking pass because the conversion is itself the
    // check. An empty array still sets the optional, so it replaces the list with nothing, unlike
    // an absent key.
    if (const auto it = request.find("checkpoints"); it != request.end()) {
      if (!it->is_array()) throw BadRequest{"state: `checkpoints` must be an array"};
      checkpoints.emplace();
      for (std::size_t i = 0; i < it->size(); ++i) {
        checkpoints->push_back(checkpoint_from_json((*it)[i], i));
      }
    }
    if (const auto it = request.find("progress"); it != request.end()) {
      require_object(*it, "state: `progress`");
    }
    if (const auto it = request.find("progress_script"); it != request.end()) {
      if (!it->is_array() && !it->is_null()) {
        throw BadRequest{"state: `progress_script` must be an array or null"};
      }
      if (it->is_array()) {
        for (const auto& entry : *it) require_object(entry, "state: `progress_script` entry");
      }
    }
    if (const auto it = request.find("draft"); it != request.end() && !it->is_null()) {
      require_object(*it, "state: `draft`");
    }
    if (const auto it = request.find("cloud"); it != request.end()) {
      require_object(*it, "state: `cloud`");
    }
    if (const auto it = request.find("cloud_bridge"); it != request.end() && !it->is_null()) {
      require_object(*it, "state: `cloud_bridge`");
    }
    if (const auto it = request.find("hostname"); it != request.end()) {
      if (!it->is_string() && !it->is_null()) {
        throw BadRequest{"state: `hostname` must be a string or null"};
      }
    }

    // Taking manual control of progress or checkpoints ends the running install where it is.
    if (request.contains("progress") || checkpoints) {
      // The progress has to be read before stop() ends the run it describes. It matters when only
      // `checkpoints` is given: readers keep seeing the point the install had reached. A progress
      // frozen earlier is kept.
      if (!frozen_progress_ && install_.has_run()) frozen_progress_ = install_.progress();
      install_.stop();
    }
    if (checkpoints) install_.set_checkpoints(std::move(*checkpoints));
    // A fixed progress drops any script left from an earlier request. This runs before the script
    // is assigned, so a request with both keys ends with the new progress and the new script.
    if (const auto it = request.find("progress"); it != request.end()) {
      frozen_progress_ = *it;
      script_.clear();
      script_served_ = 0;
    }
    // Serving restarts at the first entry whenever a script is set; null empties it.
    if (const auto it = request.find("progress_script"); it != request.end()) {
      script_ = it->is_null() ? std::vector<Json>{} : it->get<std::vector<Json>>();
      script_served_ = 0;
    }
    // Stored as given: the fields of a draft are not checked here, only that it is an object or
    // null.
    if (const auto it = request.find("draft"); it != request.end()) draft_ = *it;
    if (const auto it = request.find("cloud"); it != request.end()) cloud_ = *it;
    if (const auto it = request.find("cloud_bridge"); it != request.end()) {
      bridge_override_ = it->is_null() ? std::nullopt : std::optional<Json>(*it);
    }
    if (const auto it = request.find("hostname"); it != request.end()) {
      hostname_ = it->is_null() ? std::nullopt : std::optional<std::string>(it->get<std::string>());
    }
    return sim_state();
  } catch (const BadRequest& bad) {
    return Reply{400, dump(Json{{"error", bad.message}})};
  }
}

// The owner has entered the claim code in the cloud; only a registered device has one.
Reply SetupService::mark_claimed(std::string_view body) {
  // An empty body is accepted and must skip parse_body(), which would refuse it as invalid JSON.
  // Otherwise only an object without keys passes.
  if (!body.empty()) {
    try {
      const Json request = parse_body(body);
      require_object(request, "claimed");
      require_known_keys(request, {}, "claimed");
    } catch (const BadRequest& bad) {
      return Reply{400, dump(Json{{"error", bad.message}})};
    }
  }
  if (!install_.registration()) {
    return Reply{409, dump(Json{{"error", "claimed: the device has not registered with the cloud"}})};
  }
  // Set before the reply is built, so that cloud_bridge() already reflects the claim.
  claimed_ = true;
  return persisted(Reply{200, dump(Json{{"ok", true}, {"cloud_bridge", cloud_bridge()}})});
}

}  // namespace sim
