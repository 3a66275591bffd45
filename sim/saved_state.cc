// What the simulated device keeps across a restart (--state-dir): the draft, the cloud
// settings, the install's progress and checkpoints, the registration and the claimed mark.
// The test hooks' scripts, a fixed cloud bridge and a set host name are not kept.
#include "service.h"
#include "validation.h"

namespace sim {
namespace {

constexpr std::uint64_t kFormat = 1;
constexpr const char* kInterrupted = "Interrupted: the service restarted.";

std::string text_or_empty(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::uint64_t unsigned_field(const Json& object, const char* key, std::uint64_t max) {
  const Json& value = field(object, key, "state");
  if (!value.is_number_unsigned() || value.get<std::uint64_t>() > max) {
    throw BadRequest{"state: `" + std::string(key) + "` must be a whole number up to " +
                     std::to_string(max)};
  }
  return value.get<std::uint64_t>();
}

bool bool_field(const Json& object, const char* key) {
  const Json& value = field(object, key, "state");
  if (!value.is_boolean()) throw BadRequest{"state: `" + std::string(key) + "` must be a boolean"};
  return value.get<bool>();
}

}  // namespace

Json SetupService::saved_state() {
  // Progress first: a step that ends in between is then saved completed, never skipped.
  Json progress = frozen_progress_ ? *frozen_progress_ : install_.progress();
  const InstallModel::Kept kept = install_.kept();
  Json checkpoints = Json::array();
  for (const auto& checkpoint : kept.checkpoints) checkpoints.push_back(checkpoint_json(checkpoint));
  Json registration = nullptr;
  if (kept.registration) {
    registration = Json{{"device_name", kept.registration->device_name
                                            ? Json(*kept.registration->device_name)
                                            : Json(nullptr)}};
  }
  return Json{{"format", kFormat},
              {"draft", draft_},
              {"draft_version", draft_version_},
              {"cloud", cloud_},
              {"progress", std::move(progress)},
              {"checkpoints", std::move(checkpoints)},
              {"trouble_spent", kept.trouble_spent},
              {"registration", std::move(registration)},
              {"claimed", claimed_}};
}

void SetupService::restore(const std::string& text) {
  Json state;
  try {
    state = Json::parse(text);
  } catch (const Json::parse_error& error) {
    // The position only: the file holds the cloud access key, which must not be echoed.
    throw StateError{"not valid JSON (at byte " + std::to_string(error.byte) + ")"};
  }
  try {
    require_object(state, "state");
    require_known_keys(state,
                       {"format", "draft", "draft_version", "cloud", "progress", "checkpoints",
                        "trouble_spent", "registration", "claimed"},
                       "state");
    if (field(state, "format", "state") != Json(kFormat)) {
      throw BadRequest{"state: unsupported `format` (this simulator writes format " +
                       std::to_string(kFormat) + ")"};
    }
    const Json& draft = field(state, "draft", "state");
    if (!draft.is_null()) require_object(draft, "state: `draft`");
    const auto draft_version = unsigned_field(state, "draft_version", 0xFFFF);
    const Json& cloud = field(state, "cloud", "state");
    require_object(cloud, "state: `cloud`");
    Json progress = field(state, "progress", "state");
    require_object(progress, "state: `progress`");
    const Json& list = field(state, "checkpoints", "state");
    if (!list.is_array()) throw BadRequest{"state: `checkpoints` must be an array"};
    InstallModel::Kept kept;
    for (std::size_t i = 0; i < list.size(); ++i) {
      kept.checkpoints.push_back(checkpoint_from_json(list[i], i));
    }
    kept.trouble_spent = bool_field(state, "trouble_spent");
    const Json& registration = field(state, "registration", "state");
    if (!registration.is_null()) {
      require_object(registration, "state: `registration`");
      const Json& name = field(registration, "device_name", "state: `registration`");
      if (!name.is_null() && !name.is_string()) {
        throw BadRequest{"state: `registration.device_name` must be a string or null"};
      }
      kept.registration = InstallModel::Registration{
          name.is_null() ? std::nullopt : std::optional<std::string>(name.get<std::string>())};
    }
    const bool claimed = bool_field(state, "claimed");

    // Nothing ran while the service was down: an install it was running has failed at its
    // step, and a resume from that step takes it on.
    const std::string shown = text_or_empty(progress, "state");
    if (shown == "queued" || shown == "running") {
      progress = progress_json("failed", text_or_empty(progress, "step"), kInterrupted,
                               to_unix(now_ms_()));
    }
    draft_ = draft;
    draft_version_ = static_cast<std::uint16_t>(draft_version);
    cloud_ = cloud;
    install_.restore(std::move(kept));
    frozen_progress_ = std::move(progress);
    claimed_ = claimed;
  } catch (const BadRequest& bad) {
    throw StateError{bad.message};
  }
}

void SetupService::persist() {
  if (!store_) return;
  std::string text = dump(saved_state());
  if (text == saved_text_) return;
  // A failed save is reported and tried again at the next request; the old file stands.
  if (store_->save(text)) saved_text_ = std::move(text);
}

}  // namespace sim
