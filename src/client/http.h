// Minimal blocking HTTP/1.1 over plain TCP: one request, one response, a whole-request
// time limit. No proxy is ever consulted; https:// is refused with a clear message.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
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

// A base URL that paths are appended to: what http_request takes, without a query, since an
// appended path would land inside it (a fragment or user name is refused by either). The
// errors are http_request's own texts.
Result<void> check_base_url(std::string_view base_url);

// False for a value with a control character other than tab, which would split or forge a
// header line.
bool is_valid_header_value(std::string_view value);

// "404 Not Found"; "<unknown status code>" in place of the phrase when the code has none.
std::string status_with_reason(int status);

}  // namespace zefra
