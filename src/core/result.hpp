#pragma once
// A command body's outcome: a value, or one error text that goes to the page as it is.
// Where callers must tell failures apart, the error also has a kind: they branch on it,
// never on the text.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tolva {

enum class ErrorKind {
  Other,
  NotFound,
  TimedOut,
  Cancelled,
  HttpStatus,    // the peer answered with a status that is not a success (see http_status)
  Io,            // reading or writing a local file or folder
  Parse,         // a document or frame that cannot be read as what it should be
  NotConnected,  // the request never left: no connection
  SendFailed,    // the request could not be handed to the connection
  Disconnected,  // the connection ended while the request waited for its answer
  Rejected,      // the peer answered the request with a failure
};

struct Error {
  std::string text;
  ErrorKind kind = ErrorKind::Other;
  long http_status = 0;  // with HttpStatus
};

inline Error fail(std::string text) { return Error{std::move(text)}; }
inline Error fail(ErrorKind kind, std::string text) { return Error{std::move(text), kind}; }
inline Error fail_http(long status, std::string text) { return Error{std::move(text), ErrorKind::HttpStatus, status}; }

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}
  template <class U>
    requires(std::is_constructible_v<T, U&&> && !std::is_same_v<std::decay_t<U>, Result> &&
             !std::is_same_v<std::decay_t<U>, Error> && !std::is_same_v<std::decay_t<U>, T>)
  Result(U&& value) : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // On a temporary Result the value comes out by value: a reference into it would dangle
  // once the full expression ends (`for (auto& x : *make())` would read freed memory).
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T value() && { return std::get<0>(std::move(v_)); }
  T value() const&& = delete;
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T operator*() && { return std::move(*this).value(); }
  T operator*() const&& = delete;
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).text; }
  ErrorKind error_kind() const { return std::get<1>(v_).kind; }
  const Error& error_info() const { return std::get<1>(v_); }
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : err_(std::move(e)) {}

  bool ok() const { return !err_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return err_->text; }
  ErrorKind error_kind() const { return err_->kind; }
  const Error& error_info() const { return *err_; }
  Error take_error() && { return std::move(*err_); }

 private:
  std::optional<Error> err_;
};

}  // namespace tolva

// Early return of an error from a function returning any Result<U>.
#define TOLVA_TRY(expr)                                                  \
  do {                                                                   \
    auto tolva_try_r_ = (expr);                                          \
    if (!tolva_try_r_.ok()) return std::move(tolva_try_r_).take_error(); \
  } while (0)

#define TOLVA_CONCAT_INNER(a, b) a##b
#define TOLVA_CONCAT(a, b) TOLVA_CONCAT_INNER(a, b)
// Binds the value of a Result to `decl`, or returns its error.
#define TOLVA_ASSIGN(decl, expr) TOLVA_ASSIGN_IMPL(TOLVA_CONCAT(tolva_r_, __LINE__), decl, expr)
#define TOLVA_ASSIGN_IMPL(tmp, decl, expr)           \
  auto tmp = (expr);                                 \
  if (!tmp.ok()) return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()

// The same two inside coroutines.
#define TOLVA_CO_TRY(expr)                                                  \
  do {                                                                      \
    auto tolva_try_r_ = (expr);                                             \
    if (!tolva_try_r_.ok()) co_return std::move(tolva_try_r_).take_error(); \
  } while (0)
#define TOLVA_CO_ASSIGN(decl, expr) TOLVA_CO_ASSIGN_IMPL(TOLVA_CONCAT(tolva_r_, __LINE__), decl, expr)
#define TOLVA_CO_ASSIGN_IMPL(tmp, decl, expr)           \
  auto tmp = (expr);                                    \
  if (!tmp.ok()) co_return std::move(tmp).take_error(); \
  decl = std::move(tmp).value()
