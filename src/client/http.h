// Minimal blocking HTTP/1.1 over plain TCP: one request, one response, a whole-request
// time limit. No proxy is ever consulted; https:// is refused with a clear message.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace zefra {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpResponse {
  int status = 0;
  std::string body;  // raw bytes
};

// `url` is absolute: http://host[:port][/path][?query]. A transport failure (malformed URL,
// refused connection, time limit, closed connection, bad framing) is an Error whose message
// is the transport's own text.
Result<HttpResponse> http_request(const std::string& method, const std::string& url,
                                  const HeaderList& headers, const std::string* body,
                                  std::chrono::milliseconds timeout);

// "404 Not Found"; "<unknown status code>" in place of the phrase when the code has none.
std::string status_with_reason(int status);

}  // namespace zefra
