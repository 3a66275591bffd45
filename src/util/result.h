// Errors as values: an Error carries a message and optionally the error that caused it;
// Result<T> is either a value or an Error. Only main prints an Error.
#pragma once

#include <cassert>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zefra {

class Error {
 public:
  explicit Error(std::string message) : message_(std::move(message)) {}
  Error(std::string message, Error cause)
      : message_(std::move(message)), cause_(std::make_shared<const Error>(std::move(cause))) {}

  // The user abandoned a prompt (Ctrl+C or Ctrl+D at a question): main prints nothing more and
  // ends with status 130. It travels up like any other error, so nothing below main exits.
  static Error interrupted() {
    Error e("interrupted");
    e.interrupted_ = true;
    return e;
  }
  // True when this error or one of its causes is the interruption.
  bool is_interrupted() const {
    for (const Error* e = this; e != nullptr; e = e->cause()) {
      if (e->interrupted_) return true;
    }
    return false;
  }

  // The service could not be reached or failed on its side (a transport failure or a 5xx
  // answer): the same request may succeed a little later. Only the top error is looked at.
  static Error unavailable(Error error) {
    error.unavailable_ = true;
    return error;
  }
  bool is_unavailable() const { return unavailable_; }

  // The service refused the request for want of a valid setup token (401 or 403). Only the
  // top error is looked at.
  static Error unauthorized(Error error) {
    error.unauthorized_ = true;
    return error;
  }
  bool is_unauthorized() const { return unauthorized_; }

  // The program would not send the request: the base URL's host is not loopback. Nothing
  // went out, and the same request will never be sent. Only the top error is looked at.
  static Error not_loopback(Error error) {
    error.not_loopback_ = true;
    return error;
  }
  bool is_not_loopback() const { return not_loopback_; }

  const std::string& message() const { return message_; }
  const Error* cause() const { return cause_.get(); }

  // The message followed by ": " and each cause's message in turn, as main prints it.
  std::string full_text() const {
    std::string text = message_;
    for (const Error* c = cause(); c != nullptr; c = c->cause()) {
      text += ": ";
      text += c->message();
    }
    return text;
  }

 private:
  std::string message_;
  std::shared_ptr<const Error> cause_;
  bool interrupted_ = false;
  bool unavailable_ = false;
  bool unauthorized_ = false;
  bool not_loopback_ = false;
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Error& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  Error&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& {
    assert(!ok());
    return *error_;
  }
  Error&& error() && {
    assert(!ok());
    return std::move(*error_);
  }

 private:
  std::optional<Error> error_;
};

// Exit status of a command (0, 1, 2, 3; 130 only from an abandoned wizard prompt).
using ExitCode = int;
inline constexpr ExitCode kInterruptedStatus = 130;

}  // namespace zefra

// Propagation helpers, used everywhere alike. ZEFRA_TRY returns the error of a failed Result
// expression from the enclosing function; ZEFRA_TRY_ASSIGN also moves a Result<T>'s value into
// `lhs` (a declaration such as `auto x` or an existing variable).
#define ZEFRA_TRY(expr)                                      \
  do {                                                       \
    if (auto zefra_try_result_ = (expr); !zefra_try_result_) \
      return std::move(zefra_try_result_).error();           \
  } while (false)

#define ZEFRA_TRY_CONCAT_INNER(a, b) a##b
#define ZEFRA_TRY_CONCAT(a, b) ZEFRA_TRY_CONCAT_INNER(a, b)
#define ZEFRA_TRY_ASSIGN(lhs, expr) \
  ZEFRA_TRY_ASSIGN_IMPL(ZEFRA_TRY_CONCAT(zefra_try_assign_, __LINE__), lhs, expr)
#define ZEFRA_TRY_ASSIGN_IMPL(tmp, lhs, expr) \
  auto tmp = (expr);                          \
  if (!tmp) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()
