// Install state spellings (the kinds' are in model/kinds.cc).
#include "model/records.h"

#include <array>
#include <utility>

namespace zefra {
namespace {

// Read in both directions, by value and by spelling, so the two cannot disagree. Row order matters
// only to install_state_names, which returns it as it stands.
constexpr std::array<std::pair<std::string_view, InstallState>, 6> kInstallStates{{
    {"idle", InstallState::idle},
    {"queued", InstallState::queued},
    {"running", InstallState::running},
    {"blocked", InstallState::blocked},
    {"completed", InstallState::completed},
    {"failed", InstallState::failed},
}};

}  // namespace

std::string_view to_string(InstallState state) {
  for (const auto& [spelling, value] : kInstallStates) {
    if (value == state) return spelling;
  }
  // Reached only by a value without a row, such as a number cast to the enum.
  // install_state_from_wire does not accept this text back.
  return "unknown";
}

std::optional<InstallState> install_state_from_wire(std::string_view text) {
  for (const auto& [spelling, value] : kInstallStates) {
    if (spelling == text) return value;
  }
  return std::nullopt;
}

std::vector<std::string_view> install_state_names() {
  std::vector<std::string_view> names;
  for (const auto& entry : kInstallStates) names.push_back(entry.first);
  return names;
}

// Blocked counts as an end state like completed and failed; idle, queued and running do not.
bool is_terminal(InstallState state) {
  return state == InstallState::blocked || state == InstallState::completed ||
         state == InstallState::failed;
}

}  // namespace zefra
