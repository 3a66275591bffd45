// The install steps of the simulated device, in the order an install runs them.
#pragma once

#include <array>
#include <string_view>

namespace sim {

struct InstallStep {
  std::string_view name;
  std::string_view label;
};

// register_cloud only runs when cloud settings are stored when the install starts.
inline constexpr std::array<InstallStep, 6> kInstallSteps{{
    {"check_device", "Checking the device"},
    {"write_config", "Writing the configuration"},
    {"install_runtime", "Installing the runtime"},
    {"prepare_llm", "Preparing the AI provider"},
    {"register_cloud", "Registering with zefra Cloud"},
    {"start_agent", "Starting the agent"},
}};

inline constexpr std::string_view kRegisterCloudStep = "register_cloud";

inline bool is_install_step(std::string_view name) {
  for (const auto& step : kInstallSteps) {
    if (step.name == name) return true;
  }
  return false;
}

}  // namespace sim
