#include "service.h"

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <vector>

#include "steps.h"

namespace sim {
namespace {

// Records keep their own key order on the wire.
using Json = nlohmann::ordered_json;

constexpr std::string_view kGatewayKinds[] = {"telegram", "discord", "email", "webhook"};
constexpr std::string_view kLlmKinds[] = {"ollama", "open-ai", "azure-open-ai", "google",
                                          "open-ai-compatible"};

Reply json_reply(int status, const Json& body) {
  return Reply{status, body.dump(-1, ' ', false, Json::error_handler_t::replace)};
}

Reply error_reply(int status, const std::string& message) {
  return json_reply(status, Json{{"error", message}});
}

// A bad request body: the message names what is wrong.
struct BadRequest {
  std::string message;
};

Json parse_body(std::string_view body) {
  try {
    return Json::parse(body);
  } catch (const Json::exception& e) {
    throw BadRequest{std::string("invalid JSON body: ") + e.what()};
  }
}

void require_object(const Json& value, const std::string& what) {
  if (!value.is_object()) throw BadRequest{what + " must be an object"};
}

// Rejects keys the record does not define, so a misspelt key is a visible error.
void require_known_keys(const Json& object, std::initializer_list<std::string_view> keys,
                        const std::string& what) {
  for (const auto& item : object.items()) {
    if (std::find(keys.begin(), keys.end(), item.key()) == keys.end()) {
      throw BadRequest{what + ": unknown field `" + item.key() + "`"};
    }
  }
}

const Json& field(const Json& object, const char* key, const std::string& what) {
  const auto it = object.find(key);
  if (it == object.end()) throw BadRequest{what + ": missing field `" + key + "`"};
  return *it;
}

std::string string_field(const Json& object, const char* key, const std::string& what) {
  const Json& value = field(object, key, what);
  if (!value.is_string()) throw BadRequest{what + ": `" + key + "` must be a string"};
  return value.get<std::string>();
}

std::optional<std::string> nullable_string_field(const Json& object, const char* key,
                                                 const std::string& what) {
  const Json& value = field(object, key, what);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) throw BadRequest{what + ": `" + key + "` must be a string or null"};
  return value.get<std::string>();
}

std::map<std::string, std::string> string_map_field(const Json& object, const char* key,
                                                    const std::string& what) {
  const Json& value = field(object, key, what);
  if (!value.is_object()) throw BadRequest{what + ": `" + key + "` must be an object"};
  std::map<std::string, std::string> out;
  for (const auto& item : value.items()) {
    if (!item.value().is_string()) {
      throw BadRequest{what + ": `" + key + "." + item.key() + "` must be a string"};
    }
    out[item.key()] = item.value().get<std::string>();
  }
  return out;
}

std::string kind_field(const Json& object, const std::string& what,
                       const std::string_view* kinds_begin, const std::string_view* kinds_end) {
  const std::string kind = string_field(object, "kind", what);
  if (std::find(kinds_begin, kinds_end, kind) == kinds_end) {
    throw BadRequest{what + ": unknown kind '" + kind + "'"};
  }
  return kind;
}

Json settings_json(const std::map<std::string, std::string>& settings) {
  Json out = Json::object();
  for (const auto& [key, value] : settings) out[key] = value;
  return out;
}

// Only the names of secrets that hold a value, never the values.
Json secret_fields(const std::map<std::string, std::string>& secrets) {
  Json out = Json::array();
  for (const auto& [key, value] : secrets) {
    if (!value.empty()) out.push_back(key);
  }
  return out;
}

Json gateway_view(const Json& gateway, std::size_t index) {
  const std::string what = "gateways[" + std::to_string(index) + "]";
  require_object(gateway, what);
  require_known_keys(gateway, {"id", "kind", "enabled", "settings", "secrets"}, what);
  const std::string id = string_field(gateway, "id", what);
  const std::string kind =
      kind_field(gateway, what, std::begin(kGatewayKinds), std::end(kGatewayKinds));
  const Json& enabled = field(gateway, "enabled", what);
  if (!enabled.is_boolean()) throw BadRequest{what + ": `enabled` must be a boolean"};
  const auto settings = string_map_field(gateway, "settings", what);
  const auto secrets = string_map_field(gateway, "secrets", what);
  return Json{{"id", id},
              {"kind", kind},
              {"enabled", enabled.get<bool>()},
              {"settings", settings_json(settings)},
              {"secret_fields", secret_fields(secrets)}};
}

Json llm_view(const Json& llm) {
  const std::string what = "llm_provider";
  require_object(llm, what);
  require_known_keys(llm, {"kind", "settings", "secrets"}, what);
  const std::string kind = kind_field(llm, what, std::begin(kLlmKinds), std::end(kLlmKinds));
  const auto settings = string_map_field(llm, "settings", what);
  const auto secrets = string_map_field(llm, "secrets", what);
  return Json{{"kind", kind},
              {"settings", settings_json(settings)},
              {"secret_fields", secret_fields(secrets)}};
}

Json cloud_from_request(const Json& body) {
  require_object(body, "cloud config");
  require_known_keys(body, {"apiBaseUrl", "accessKey"}, "cloud config");
  Json out = Json::object();
  for (const char* key : {"apiBaseUrl", "accessKey"}) {
    const auto it = body.find(key);
    if (it == body.end()) continue;
    if (!it->is_string())
      throw BadRequest{std::string("cloud config: `") + key + "` must be a string"};
    out[key] = *it;
  }
  return out;
}

bool cloud_configured(const Json& cloud) {
  for (const char* key : {"apiBaseUrl", "accessKey"}) {
    const auto it = cloud.find(key);
    if (it != cloud.end() && it->is_string() && !it->get<std::string>().empty()) return true;
  }
  return false;
}

std::uint64_t to_unix(std::int64_t ms) {
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms / 1000);
}

Json progress_json(std::string_view state, std::string_view step, std::string_view detail,
                   std::uint64_t at) {
  return Json{{"state", state}, {"step", step}, {"detail", detail}, {"updated_at_unix", at}};
}

std::string progress_state(const Json& progress) {
  const auto it = progress.find("state");
  return it != progress.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Stable per input, so a test can rely on one sim giving one code.
std::uint64_t fnv1a(std::string_view text) {
  std::uint64_t hash = 1469598103934665603ull;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  return hash;
}

std::string claim_code_for(std::string_view seed) {
  // No 0/O, 1/I/L: codes are typed by hand.
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKMNPQRSTUVWXYZ23456789";
  std::uint64_t hash = fnv1a(seed);
  std::string code = "ZF-";
  for (int i = 0; i < 8; ++i) {
    if (i == 4) code += '-';
    code += kAlphabet[hash % kAlphabet.size()];
    hash /= kAlphabet.size();
  }
  return code;
}

std::string device_id_for(std::string_view seed) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t hash = fnv1a(seed);
  std::string id = "dev-";
  for (int i = 0; i < 12; ++i) {
    id += kHex[hash & 0xF];
    hash >>= 4;
  }
  return id;
}

struct Checkpoint {
  std::string name;
  std::string label;
  bool completed = false;
  std::optional<std::uint64_t> completed_at;
};

Json checkpoint_json(const Checkpoint& checkpoint) {
  return Json{{"name", checkpoint.name},
              {"label", checkpoint.label},
              {"completed", checkpoint.completed},
              {"completed_at_unix",
               checkpoint.completed_at ? Json(*checkpoint.completed_at) : Json(nullptr)}};
}

Checkpoint checkpoint_from_json(const Json& value, std::size_t index) {
  const std::string what = "checkpoints[" + std::to_string(index) + "]";
  require_object(value, what);
  Checkpoint checkpoint;
  checkpoint.name = string_field(value, "name", what);
  checkpoint.label = string_field(value, "label", what);
  const Json& completed = field(value, "completed", what);
  if (!completed.is_boolean()) throw BadRequest{what + ": `completed` must be a boolean"};
  checkpoint.completed = completed.get<bool>();
  const auto at = value.find("completed_at_unix");
  if (at != value.end() && !at->is_null()) {
    if (!at->is_number_unsigned()) {
      throw BadRequest{what + ": `completed_at_unix` must be an unsigned integer or null"};
    }
    checkpoint.completed_at = at->get<std::uint64_t>();
  }
  return checkpoint;
}

// One accepted start: runs checkpoints[from..] one after another, each taking step_ms.
struct Run {
  std::size_t from = 0;
  std::int64_t started_ms = 0;
  std::optional<std::string> fail_at;
  std::optional<std::string> block_at;
  std::optional<std::string> device_name;
};

}  // namespace

struct SetupService::State {
  std::int64_t idle_since_ms = 0;
  Json draft = nullptr;  // the SetupDraftView, or null
  std::uint16_t draft_version = 0;
  Json cloud = Json::object();
  std::optional<std::string> hostname;

  std::vector<Checkpoint> checkpoints;
  std::optional<Run> run;
  bool simulated_trouble_spent = false;  // --fail-at/--block-at act on the first run only
  std::optional<Json> frozen_progress;
  std::vector<Json> script;
  std::size_t script_served = 0;
  std::optional<Json> bridge_override;

  // Set when register_cloud has passed; the identity it registered with.
  bool registered = false;
  std::optional<std::string> registered_name;
};

SetupService::SetupService(SimOptions options, Clock now_ms)
    : options_(std::move(options)), now_ms_(std::move(now_ms)) {
  reset();
}

SetupService::~SetupService() = default;

void SetupService::reset() {
  state_ = std::make_unique<State>();
  state_->idle_since_ms = now_ms_();
  state_->hostname = options_.hostname;
}

namespace {

// Advances the run to `now`: marks the steps that have passed and gives the progress.
Json advance(SetupService::State& s, const SimOptions& options, std::int64_t now) {
  if (!s.run) {
    return progress_json("idle", "", "Waiting for setup", to_unix(s.idle_since_ms));
  }
  const Run& run = *s.run;
  const std::int64_t step_ms = options.step_ms;
  const std::int64_t elapsed = now - run.started_ms;
  for (std::size_t k = run.from; k < s.checkpoints.size(); ++k) {
    Checkpoint& checkpoint = s.checkpoints[k];
    const auto position = static_cast<std::int64_t>(k - run.from);
    const std::int64_t begins = position * step_ms;
    const std::int64_t ends = begins + step_ms;
    if (elapsed < ends) {
      return progress_json("running", checkpoint.name, checkpoint.label + "…",
                           to_unix(run.started_ms + begins));
    }
    if (run.fail_at && *run.fail_at == checkpoint.name) {
      return progress_json("failed", checkpoint.name,
                           checkpoint.label + " failed: simulated failure",
                           to_unix(run.started_ms + ends));
    }
    if (run.block_at && *run.block_at == checkpoint.name) {
      return progress_json("blocked", checkpoint.name,
                           checkpoint.label + " is blocked: simulated block; resume when ready",
                           to_unix(run.started_ms + ends));
    }
    if (!checkpoint.completed) {
      checkpoint.completed = true;
      checkpoint.completed_at = to_unix(run.started_ms + ends);
      if (checkpoint.name == kRegisterCloudStep) {
        s.registered = true;
        s.registered_name = run.device_name;
      }
    }
  }
  const auto steps = static_cast<std::int64_t>(s.checkpoints.size() - run.from);
  return progress_json("completed", "done", "Setup complete",
                       to_unix(run.started_ms + steps * step_ms));
}

// What a reader sees now, without consuming a scripted entry.
Json current_progress(SetupService::State& s, const SimOptions& options, std::int64_t now) {
  if (!s.script.empty()) {
    const std::size_t shown = s.script_served == 0 ? 0 : s.script_served - 1;
    return s.script[std::min(shown, s.script.size() - 1)];
  }
  if (s.frozen_progress) return *s.frozen_progress;
  return advance(s, options, now);
}

Json cloud_bridge(SetupService::State& s, const SimOptions& options, std::int64_t now) {
  if (s.bridge_override) return *s.bridge_override;
  if (!s.frozen_progress) advance(s, options, now);
  if (s.registered) {
    const std::string host = s.hostname.value_or("zefra-device");
    const std::string device_id = device_id_for(host);
    Json bridge = Json::object();
    if (options.already_registered) {
      bridge["claim_state"] = "registered";
      bridge["already_registered"] = true;
      bridge["last_error"] = "device serial is already registered";
    } else {
      bridge["claim_code"] = claim_code_for(device_id + "/" + s.registered_name.value_or(""));
      bridge["claim_state"] = "unclaimed";
      bridge["already_registered"] = false;
    }
    bridge["device_id"] = device_id;
    if (s.registered_name) bridge["device_name"] = *s.registered_name;
    return bridge;
  }
  return Json{{"claim_state", cloud_configured(s.cloud) ? "not_registered" : "not_configured"},
              {"already_registered", false}};
}

Reply start_reply(bool accepted, const Json& progress, const std::string& message) {
  return json_reply(200,
                    Json{{"accepted", accepted}, {"progress", progress}, {"message", message}});
}

template <class F>
Reply guarded(F&& body) {
  try {
    return body();
  } catch (const BadRequest& bad) {
    return error_reply(400, bad.message);
  }
}

}  // namespace

Reply SetupService::get_draft() { return json_reply(200, state_->draft); }

Reply SetupService::put_draft(std::string_view body) {
  return guarded([&] {
    const Json request = parse_body(body);
    const std::string what = "setup draft";
    require_object(request, what);
    require_known_keys(request, {"device_name", "timezone", "gateways", "llm_provider"}, what);
    const auto device_name = nullable_string_field(request, "device_name", what);
    const auto timezone = nullable_string_field(request, "timezone", what);
    const Json& gateways = field(request, "gateways", what);
    if (!gateways.is_array()) throw BadRequest{what + ": `gateways` must be an array"};
    Json gateway_views = Json::array();
    for (std::size_t i = 0; i < gateways.size(); ++i) {
      gateway_views.push_back(gateway_view(gateways[i], i));
    }
    const Json& llm = field(request, "llm_provider", what);
    const Json llm_provider = llm.is_null() ? Json(nullptr) : llm_view(llm);

    State& s = *state_;
    s.draft_version =
        s.draft_version == 0xFFFF ? 1 : static_cast<std::uint16_t>(s.draft_version + 1);
    s.draft = Json{{"version", s.draft_version},
                   {"updated_at_unix", to_unix(now_ms_())},
                   {"device_name", device_name ? Json(*device_name) : Json(nullptr)},
                   {"timezone", timezone ? Json(*timezone) : Json(nullptr)},
                   {"gateways", gateway_views},
                   {"llm_provider", llm_provider}};
    return json_reply(200, s.draft);
  });
}

Reply SetupService::clear_staged_config(std::string_view body) {
  return guarded([&] {
    require_object(parse_body(body), "request body");
    state_->draft = nullptr;
    return json_reply(200, Json{{"accepted", true}, {"message", "Staged configuration cleared."}});
  });
}

Reply SetupService::get_cloud_config() { return json_reply(200, state_->cloud); }

Reply SetupService::put_cloud_config(std::string_view body) {
  return guarded([&] {
    state_->cloud = cloud_from_request(parse_body(body));
    return json_reply(200, state_->cloud);
  });
}

Reply SetupService::device_status() {
  State& s = *state_;
  const Json progress = current_progress(s, options_, now_ms_());
  return json_reply(200, Json{{"staged_draft_present", !s.draft.is_null()},
                              {"install_progress", progress},
                              {"setup_token_required", options_.require_token.has_value()},
                              {"local_hostname", s.hostname ? Json(*s.hostname) : Json(nullptr)}});
}

Reply SetupService::install_progress() {
  State& s = *state_;
  if (!s.script.empty()) {
    const Json& entry = s.script[std::min(s.script_served, s.script.size() - 1)];
    if (s.script_served < s.script.size()) ++s.script_served;
    return json_reply(200, entry);
  }
  return json_reply(200, current_progress(s, options_, now_ms_()));
}

Reply SetupService::install_checkpoints() {
  State& s = *state_;
  if (!s.frozen_progress) advance(s, options_, now_ms_());
  Json list = Json::array();
  for (const auto& checkpoint : s.checkpoints) list.push_back(checkpoint_json(checkpoint));
  return json_reply(200, list);
}

Reply SetupService::install_start(std::string_view body) {
  return guarded([&] {
    const Json request = parse_body(body);
    require_object(request, "install start");
    require_known_keys(request, {"retry_from_step"}, "install start");
    std::optional<std::string> retry_from;
    if (const auto it = request.find("retry_from_step"); it != request.end()) {
      if (!it->is_string()) throw BadRequest{"install start: `retry_from_step` must be a string"};
      retry_from = it->get<std::string>();
    }

    State& s = *state_;
    const std::int64_t now = now_ms_();
    const Json progress = current_progress(s, options_, now);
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
      const auto it = std::find_if(s.checkpoints.begin(), s.checkpoints.end(),
                                   [&](const Checkpoint& c) { return c.name == *retry_from; });
      if (it == s.checkpoints.end()) {
        return start_reply(false, progress, "Unknown checkpoint '" + *retry_from + "'.");
      }
      resume_index = static_cast<std::size_t>(it - s.checkpoints.begin());
    }
    if (s.draft.is_null()) {
      return start_reply(false, progress, "No staged draft; PUT /api/v1/setup/draft first.");
    }

    Run run;
    run.started_ms = now;
    if (s.draft.contains("device_name") && s.draft["device_name"].is_string()) {
      run.device_name = s.draft["device_name"].get<std::string>();
    }
    if (retry_from) {
      run.from = resume_index;
      for (std::size_t k = resume_index; k < s.checkpoints.size(); ++k) {
        s.checkpoints[k].completed = false;
        s.checkpoints[k].completed_at.reset();
      }
    } else {
      const bool with_cloud = cloud_configured(s.cloud);
      s.checkpoints.clear();
      for (const auto& step : kInstallSteps) {
        if (step.name == kRegisterCloudStep && !with_cloud) continue;
        s.checkpoints.push_back(
            Checkpoint{std::string(step.name), std::string(step.label), false, std::nullopt});
      }
      s.registered = false;
      s.registered_name.reset();
    }
    if (!s.simulated_trouble_spent) {
      run.fail_at = options_.fail_at;
      run.block_at = options_.block_at;
      s.simulated_trouble_spent = true;
    }
    s.frozen_progress.reset();
    s.run = run;

    const Json queued = s.checkpoints.empty()
                            ? progress_json("queued", "", "Installation queued", to_unix(now))
                            : progress_json("queued", s.checkpoints[run.from].name,
                                            "Installation queued", to_unix(now));
    return start_reply(true, queued,
                       retry_from ? "Resuming from " + *retry_from + "." : "Installation started.");
  });
}

Reply SetupService::diagnostics() {
  return json_reply(200, Json{{"cloud_bridge", cloud_bridge(*state_, options_, now_ms_())}});
}

Reply SetupService::sim_state() {
  State& s = *state_;
  const std::int64_t now = now_ms_();
  const Json progress = current_progress(s, options_, now);
  Json checkpoints = Json::array();
  for (const auto& checkpoint : s.checkpoints) checkpoints.push_back(checkpoint_json(checkpoint));
  return json_reply(200, Json{{"progress", progress},
                              {"checkpoints", checkpoints},
                              {"draft", s.draft},
                              {"cloud", s.cloud},
                              {"cloud_bridge", cloud_bridge(s, options_, now)},
                              {"hostname", s.hostname ? Json(*s.hostname) : Json(nullptr)}});
}

Reply SetupService::set_sim_state(std::string_view body) {
  return guarded([&] {
    const Json request = parse_body(body);
    require_object(request, "state");
    require_known_keys(request,
                       {"progress", "progress_script", "checkpoints", "draft", "cloud",
                        "cloud_bridge", "hostname"},
                       "state");
    // Validate everything before changing anything.
    std::optional<std::vector<Checkpoint>> checkpoints;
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

    State& s = *state_;
    const std::int64_t now = now_ms_();
    // Taking manual control of progress or checkpoints ends the running install where it is.
    if (request.contains("progress") || checkpoints) {
      if (!s.frozen_progress && s.run) s.frozen_progress = advance(s, options_, now);
      s.run.reset();
    }
    if (checkpoints) s.checkpoints = std::move(*checkpoints);
    if (const auto it = request.find("progress"); it != request.end()) {
      s.frozen_progress = *it;
      s.script.clear();
      s.script_served = 0;
    }
    if (const auto it = request.find("progress_script"); it != request.end()) {
      s.script = it->is_null() ? std::vector<Json>{} : it->get<std::vector<Json>>();
      s.script_served = 0;
    }
    if (const auto it = request.find("draft"); it != request.end()) s.draft = *it;
    if (const auto it = request.find("cloud"); it != request.end()) s.cloud = *it;
    if (const auto it = request.find("cloud_bridge"); it != request.end()) {
      s.bridge_override = it->is_null() ? std::nullopt : std::optional<Json>(*it);
    }
    if (const auto it = request.find("hostname"); it != request.end()) {
      s.hostname =
          it->is_null() ? std::nullopt : std::optional<std::string>(it->get<std::string>());
    }
    return sim_state();
  });
}

}  // namespace sim
