// The interactive wizard's entry.
#pragma once

#include "claim/claim_qr.h"
#include "client/local_api_client.h"
#include "output/live_progress.h"
#include "util/result.h"

namespace zefra {

// Runs on the process's terminal (stdin, stdout, stderr). Takes the client over; it may be
// replaced once by one that carries an entered setup token. `claim_qr` says whether the claim
// block is followed by its URL as a QR code. `err_lines`, when given, carries the client's
// trace lines, which the live progress line then makes way for.
Result<ExitCode> run_wizard(LocalApiClient client, bool json, ClaimQr claim_qr,
                            ErrLines* err_lines = nullptr);

}  // namespace zefra
