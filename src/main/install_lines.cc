// What the commands show while an install starts and is followed.
#include <ostream>

#include "main/commands.h"
#include "progress/wait.h"

namespace zefra {

install::OnStarted show_start(bool json, Streams io) {
  return [json, io](const InstallStartResponse& started) -> Result<void> {
    if (json) return {};
    io.out << started.message << '\n' << std::flush;
    print_progress_line(io.err, started.progress);
    return {};
  };
}

install::FollowOptions follow_on_stderr(std::uint64_t timeout_seconds, Streams io) {
  return {timeout_seconds, [io](const InstallProgress& p) { print_progress_line(io.err, p); },
          [io](const Error& cause) { print_lost_contact_warning(io.err, cause); }};
}

}  // namespace zefra
