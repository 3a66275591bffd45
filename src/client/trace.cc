/*
 * Turns one exchange with the service into trace lines: trace_request writes those starting with
 * ">", trace_answer those starting with "<". Neither keeps any state, so the caller pairs the two
 * calls and measures the elapsed time itself.
 */
#include "client/trace.h"

#include <fmt/format.h>

#include "client/headers.h"
#include "model/secrets.h"
#include "util/terminal_text.h"
#include "util/text.h"

namespace zefra {
namespace {

// How much of a body that is not JSON is shown (characters).
constexpr std::size_t kRawBodyChars = 500;

// The cast truncates: 1.9 ms is shown as 1, and anything under a millisecond as 0.
long long milliseconds(std::chrono::steady_clock::duration elapsed) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
}

}  // namespace

std::string traced_body(std::string_view body) {
  if (body.empty()) return {};
  if (auto redacted = redact_secrets(body)) return escape_for_terminal(*redacted);
  // Cut before escaping, so the limit counts the body's own characters and cannot split an escape
  // sequence.
  return escape_for_terminal(first_chars(to_lossy_utf8(body), kRawBodyChars));
}

void trace_request(const Trace& trace, std::string_view method, std::string_view path,
                   const HeaderList& headers, const std::string* body) {
  // on() also requires a sink; calling an empty std::function would throw.
  if (!trace.on()) return;
  std::string line = fmt::format("> {} {}", method, path);
  // A null body adds no size, an empty one adds "(0 bytes)".
  if (body != nullptr) line += fmt::format(" ({} bytes)", body->size());
  trace.write(line);
  if (trace.level != TraceLevel::bodies) return;
  for (const auto& [name, value] : headers) {
    // Header names are case-insensitive, so the name is lowercased before it is compared.
    const bool secret = ascii_lower(name) == kSetupTokenHeader;
    trace.write(fmt::format("> {}: {}", escape_for_terminal(name),
                            secret ? std::string(kRedacted) : escape_for_terminal(value)));
  }
  if (body != nullptr && !body->empty()) {
    // A request body is always the program's own JSON; anything else is not shown at all.
    auto redacted = redact_secrets(*body);
    trace.write("> " + (redacted ? escape_for_terminal(*redacted) : "(body not shown)"));
  }
}

void trace_answer(const Trace& trace, const Result<HttpResponse>& answer,
                  std::chrono::steady_clock::duration elapsed) {
  if (!trace.on()) return;
  if (!answer) {
    trace.write(fmt::format("< failed after {} ms: {}", milliseconds(elapsed),
                            escape_for_terminal(answer.error().full_text())));
    return;
  }
  // The size counts the body as received, before redaction, cutting or escaping.
  trace.write(fmt::format("< {} in {} ms ({} bytes)", status_with_reason(answer->status),
                          milliseconds(elapsed), answer->body.size()));
  if (trace.level == TraceLevel::bodies && !answer->body.empty()) {
    trace.write("< " + traced_body(answer->body));
  }
}

}  // namespace zefra
