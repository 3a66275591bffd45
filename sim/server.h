// HTTP front of the simulator: the local API routes, the setup-token and local-write
// checks, request recording, fault injection and the /__sim/ test hooks.
#pragma once

#include <memory>
#include <string>

#include "options.h"

namespace sim {

class SimServer {
 public:
  // With --state-dir the saved state is loaded here: a StateError when it cannot be.
  explicit SimServer(SimOptions options);
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Binds the listening socket; returns the bound port, or -1 with `error` set.
  int bind(std::string& error);
  // Serves until stop(); returns false when serving failed.
  bool run();
  // Safe from any thread; also wakes requests that are sleeping in an injected delay.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim
