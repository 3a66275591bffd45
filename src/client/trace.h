// The request trace (-v, -vv): one line per request and per answer, written to a sink the
// client is given. Secrets never reach it: the setup token header and every value the records
// mark secret are written as "********".
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "client/http.h"
#include "util/result.h"

namespace zefra {

enum class TraceLevel {
  off,       // nothing
  requests,  // "> GET /path", "< 200 OK in 3 ms (318 bytes)"
  bodies,    // also the request headers and both bodies
};

struct Trace {
  TraceLevel level = TraceLevel::off;
  // Takes one line without its line end; the text is safe for a terminal.
  std::function<void(std::string_view line)> write;

  bool on() const { return level != TraceLevel::off && static_cast<bool>(write); }
};

// The lines for a request about to be sent: "> PUT /api/v1/setup/draft (412 bytes)", then at
// TraceLevel::bodies its headers and its body.
void trace_request(const Trace& trace, std::string_view method, std::string_view path,
                   const HeaderList& headers, const std::string* body);

// The lines for its outcome: "< 200 OK in 3 ms (318 bytes)" and at TraceLevel::bodies the
// body, or "< failed after 30000 ms: <transport error>".
void trace_answer(const Trace& trace, const Result<HttpResponse>& answer,
                  std::chrono::steady_clock::duration elapsed);

// A body as the trace shows it: JSON with its secrets redacted, else the first 500 characters,
// escaped. Empty for an empty body.
std::string traced_body(std::string_view body);

}  // namespace zefra
