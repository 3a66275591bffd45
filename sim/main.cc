// zefra-local-api-sim: a stand-in for the device's local setup service.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "options.h"
#include "server.h"
#include "state_store.h"

namespace {

std::string machine_hostname() {
  char name[256] = {};
  if (gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const sim::ParsedOptions parsed = sim::parse_options(args, machine_hostname());
  if (std::holds_alternative<sim::HelpRequested>(parsed)) {
    std::cout << sim::usage_text();
    return 0;
  }
  if (const auto* error = std::get_if<sim::OptionsError>(&parsed)) {
    std::cerr << "zefra-local-api-sim: " << error->message << "\nTry --help for usage.\n";
    return 2;
  }
  const auto& options = std::get<sim::SimOptions>(parsed);

  // Signals are taken by one thread with sigwait, so stopping never runs in a handler.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  // Loading a device's saved state happens before anything listens; state that cannot be read
  // stops the simulator rather than being dropped.
  std::unique_ptr<sim::SimServer> server_ptr;
  try {
    server_ptr = std::make_unique<sim::SimServer>(options);
  } catch (const sim::StateError& state_error) {
    std::cerr << "zefra-local-api-sim: " << state_error.message << "\n";
    return 1;
  }
  sim::SimServer& server = *server_ptr;
  std::string error;
  const int port = server.bind(error);
  if (port < 0) {
    std::cerr << "zefra-local-api-sim: " << error << "\n";
    return 1;
  }
  std::cout << "zefra-local-api-sim listening on " << sim::listen_url(options, port) << std::endl;

  std::atomic<bool> served{false};
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // A signal can come before the server loop has started; repeat until it has ended.
    while (!served.load()) {
      server.stop();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  const bool ok = server.run();
  served.store(true);
  kill(getpid(), SIGTERM);  // wakes the stopper when serving ended on its own
  stopper.join();
  if (!ok) {
    std::cerr << "zefra-local-api-sim: serving stopped unexpectedly\n";
    return 1;
  }
  return 0;
}
