// What an apply would do to a device, worked out from what it holds and sent nowhere: the
// changes to its stored setup and the requests, in the order the install sequence sends them.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "install/converge.h"
#include "model/records.h"

namespace zefra::install {

// One difference between the setup and what the device holds. Secret values are never
// compared (the device reports only the names of the secrets it holds): a secret the setup
// carries is "set", one the device holds and the setup drops is "removed".
struct Change {
  enum class Form {
    value,    // path: from → to ("(none)" for an absent value)
    secret,   // path: set | removed; `from` is "set" when the device holds it
    added,    // gateways: + id (kind); `to` is "id (kind)"
    removed,  // gateways: - id (kind); `from` is "id (kind)"
  };
  std::string path;
  std::optional<std::string> from;
  std::optional<std::string> to;
  Form form = Form::value;
};

inline constexpr std::string_view kSecretSet = "set";
inline constexpr std::string_view kSecretRemoved = "removed";

// The changes that storing `draft` (and `cloud`, when the setup has cloud settings) would make
// to what the device holds (`stored`, none when no draft is staged; `stored_cloud`), in the
// order: device_name, timezone, llm_provider, gateways, cloud.
std::vector<Change> setup_changes(const SetupDraftRequest& draft,
                                  const std::optional<CloudConfig>& cloud,
                                  const std::optional<SetupDraftView>& stored,
                                  const std::optional<CloudConfig>& stored_cloud);

// The requests an action sends, as "METHOD path", in order: cloud settings (when the setup
// has them), the draft, the start; none for an action that writes nothing.
std::vector<std::string_view> planned_writes(Action action, bool has_cloud);

// "path: from → to", "path: set", "gateways: + id (kind)", ...: one line, without its end,
// every text from the setup or the service escaped for the terminal.
std::string change_line(const Change& change);

}  // namespace zefra::install
