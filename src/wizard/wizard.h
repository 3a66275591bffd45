// The interactive wizard's entry.
#pragma once

#include "client/local_api_client.h"
#include "util/result.h"

namespace zefra {

// Runs on the process's terminal (stdin, stdout, stderr). Takes the client over; it may be
// replaced once by one that carries an entered setup token.
Result<ExitCode> run_wizard(LocalApiClient client, bool json);

}  // namespace zefra
