// The interactive wizard's entry.
#pragma once

#include "client/local_api_client.h"
#include "output/live_progress.h"
#include "util/result.h"

namespace zefra {

// Runs on the process's terminal (stdin, stdout, stderr). Takes the client over; it may be
// replaced once by one that carries an entered setup token. `err_lines`, when given, carries
// the client's trace lines, which the live progress line then makes way for.
Result<ExitCode> run_wizard(LocalApiClient client, bool json, ErrLines* err_lines = nullptr);

}  // namespace zefra
