// Minimal blocking HTTP/1.1 over plain TCP to loopback: one request, one response, a
// whole-request time limit. No proxy is ever consulted; https:// is refused with a clear
// message.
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
// is the transport's own text; a host that is not loopback is refused (check_loopback).
Result<HttpResponse> http_request(const std::string& method, const std::string& url,
                                  const HeaderList& headers, const std::string* body,
                                  std::chrono::milliseconds timeout);

// A base URL that paths are appended to: what http_request takes, without a query, since an
// appended path would land inside it (a fragment or user name is refused by either). The
// errors are http_request's own texts.
Result<void> check_base_url(std::string_view base_url);

// True for an address in 127.0.0.0/8 or ::1, also in its IPv4-mapped form (::ffff:127.0.0.1);
// false for any other address and for anything that is not an address.
bool is_loopback_address(std::string_view address);

// The setup token and secrets go to loopback only, so a request goes out only when every
// address its host stands for is loopback: `addresses` are what the host resolved to (the
// host itself when it is an address). Otherwise an Error::not_loopback that names the host
// and, for a name, the first address that is not loopback. http_request checks the addresses
// it is about to connect to, so no connection to any other host is ever attempted.
Result<void> check_loopback(std::string_view host, const std::vector<std::string>& addresses);

// False for a value with a control character other than tab, which would split or forge a
// header line.
bool is_valid_header_value(std::string_view value);

// "404 Not Found"; "<unknown status code>" in place of the phrase when the code has none.
std::string status_with_reason(int status);

}  // namespace zefra
