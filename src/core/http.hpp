#pragma once
// HTTP client on libcurl: one easy handle per call, total and connect time-outs, http and
// https only, no proxy for loopback, bounded redirects that never carry credential headers
// to another origin, header values checked for control characters.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// Where a transfer stopped, for callers that word each step's failure differently.
enum class DownloadStep {
  Request,  // no final response head arrived (the errors of http_request)
  Create,   // dest could not be created; the text is os_error_text's
  Receive,  // the body broke off after the head (curl's words), or grew past its bound
  Write,    // writing to dest failed; os_error_text's words
  Flush,    // closing dest failed; os_error_text's words
};

// A transfer that moves less than kStallBytesPerSecond on average over its stall window
// ends with curl's time-out ("Timeout was reached: Operation too slow. Less than 1024
// bytes/sec transferred the last 30 seconds"), whatever its total time-out: a peer that
// stops sending, before or after the head, cannot hold a call for long.
inline constexpr long kStallBytesPerSecond = 1024;
// 30 s, or the whole seconds of TOLVA_HTTP_STALL_SECONDS when that is a positive number
// (tests use a short window).
std::chrono::seconds http_stall_window();

// What an in-memory body may grow to unless the request says otherwise; the readers of
// small documents set far smaller bounds.
inline constexpr std::size_t kMaxHttpBody = std::size_t(64) << 20;

// The error text of a body that grew past `limit` bytes.
std::string body_too_large_text(std::uint64_t limit);

// Build a request as a named variable and pass it with std::move, never as a braced
// temporary inside a co_await (the coroutine rule, core/async.hpp).
struct HttpRequest {
  std::string method = "GET";  // GET, HEAD, POST, PUT, DELETE
  std::string url;
  HttpHeaders headers;
  std::optional<std::string> body;
  std::chrono::milliseconds timeout{30000};  // the whole exchange, redirects included; 0: none
  std::optional<std::chrono::milliseconds> connect_timeout;
  int max_redirects = 5;  // 0: redirects are not followed
  // A body (or a redirect's discarded body) longer than this ends the call with
  // body_too_large_text at the Receive step, as soon as it is exceeded.
  std::size_t max_body = kMaxHttpBody;
  // The stall window (see kStallBytesPerSecond); nothing: http_stall_window().
  std::optional<std::chrono::seconds> stall_window;
  // When set, receives the step at which a failed call stopped (Request or Receive).
  DownloadStep* failed_step = nullptr;
  // A body that breaks off after the final response's head still gives the response, with
  // body_error set, instead of failing the call: for callers that decide on the status.
  bool keep_broken_body = false;
};

// Headers that prove who the caller is; they are dropped for good once a redirect leaves
// the origin (scheme, host, port) of the first URL, as is a Host header set by the caller.
bool is_credential_header(std::string_view name);

struct HttpResponse {
  long status = 0;
  std::string reason;   // the standard reason phrase of `status` ("OK", "Not Found")
  HttpHeaders headers;  // of the final response, names as sent, values without surrounding blanks
  std::string body;
  std::string effective_url;
  // Only with keep_broken_body: why the body broke off (curl's words); `body` holds the
  // part that came.
  std::optional<std::string> body_error;
  // First header with this name, compared without regard to case.
  std::optional<std::string> header(std::string_view name) const;
  bool is_success() const { return status >= 200 && status < 300; }
};

// Sets the body to the compact JSON text and adds Content-Type application/json unless
// the request already names a Content-Type.
HttpRequest& with_json_body(HttpRequest& req, const Json& body);

// Performs the request on the blocking pool. The error says why no response came (bad
// URL, scheme not http/https, invalid header, refused, time-out, TLS, too many redirects).
// Transfer failures are curl's own words: its description of the failure, then ": " and
// curl's detail when it gives one, e.g.
//   "Couldn't connect to server: Failed to connect to 127.0.0.1 port 1 after 0 ms: ..."
//   "Timeout was reached: Operation timed out after 1001 milliseconds with 0 bytes received"
//   "Unsupported protocol: Protocol \"ftp\" not supported"
//   "Number of redirects hit maximum amount: Maximum (5) redirects followed"
// so callers that tell failures apart compare the start of the text. A header that is not
// a valid field name or holds a control character in its value fails before anything is
// sent: "invalid HTTP header value for `Authorization`" (the value itself is never quoted,
// since it may be a secret). A redirect is followed for 301, 302, 303, 307 and 308; a
// 303, and a 301 or 302 after POST, continues as GET without the body.
Task<Result<HttpResponse>> http_request(HttpRequest req);
Result<HttpResponse> http_request_sync(const HttpRequest& req);

using DownloadProgress = std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)>;

struct DownloadOptions {
  // Called on the blocking pool once per piece of the body, with the bytes written so far
  // and the final response's Content-Length when it states one.
  DownloadProgress progress;
  // When set, a final status outside 200–299 ends the call with that response (status and
  // headers, empty body) before dest is created or touched.
  bool success_only = false;
  // When set, receives the step at which a failed call stopped.
  DownloadStep* failed_step = nullptr;
  // When set, a final response whose Content-Length states more is refused before dest is
  // created, and a body that grows past it stops there; both fail at the Receive step with
  // body_too_large_text.
  std::optional<std::uint64_t> max_bytes;
};

// Streams the final response's body into `dest` instead of memory. The file is created
// (mode 0666 before the umask) or truncated only once that response's head has arrived, so
// a request that fails early leaves an existing file as it was; after a later failure the
// part written so far stays and the caller removes it. A non-2xx status is still a
// response (unless success_only); the caller decides. The body member stays empty.
Task<Result<HttpResponse>> http_download(HttpRequest req, std::filesystem::path dest, DownloadOptions opts);
Task<Result<HttpResponse>> http_download(HttpRequest req, std::filesystem::path dest, DownloadProgress progress = {});

}  // namespace tolva
