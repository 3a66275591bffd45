// The identity the simulated device registers with: a device id and a claim code, both stable
// for a given host name and device name, so a test can rely on one sim giving one code.
#pragma once

#include <string>
#include <string_view>

namespace sim {

// "ZF-XXXX-XXXX" from an alphabet without 0/O and 1/I/L: codes are typed by hand.
std::string claim_code_for(std::string_view seed);

// "dev-" and twelve hex digits.
std::string device_id_for(std::string_view seed);

}  // namespace sim
