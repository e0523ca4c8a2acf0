/*
 * Runs one HTTP exchange at a time on a libcurl easy handle, blocking the thread it is on; the
 * coroutine entry points move that work to the blocking pool. They and the synchronous one meet in
 * perform, which checks the request, then makes one curl transfer per hop and rewrites the request
 * between hops. During a transfer curl calls back into a Transfer, which gathers the head, decides
 * at its end what to do with the body, and sends that body to memory, to a file or nowhere. A
 * callback that refuses to go on records its reason there first, and perform reads that before
 * curl's own result code.
 */
#include "core/http.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/files.hpp"
#include "core/http_reason.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

// Works on ASCII alone, so the process locale cannot change how header names, schemes or hosts
// compare; bytes above 127 come back as they are.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

// RFC 9110 token characters: what a field name or a method may consist of.
bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s) {
    if (c >= 'a' && c <= 'z') continue;
    if (c >= 'A' && c <= 'Z') continue;
    if (c >= '0' && c <= '9') continue;
    switch (c) {
      case '!':
      case '#':
      case '$':
      case '%':
      case '&':
      case '\'':
      case '*':
      case '+':
      case '-':
      case '.':
      case '^':
      case '_':
      case '`':
      case '|':
      case '~': continue;
      default: return false;
    }
  }
  return true;
}

// A field value may hold tabs, visible characters and bytes above 127; a CR or LF would
// let the value start a header or a request of its own.
bool is_field_value(std::string_view s) {
  for (unsigned char c : s) {
    if (c == '\t') continue;
    if (c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

// Strips CR and LF at the end only, as curl hands over header lines with their line break. A bare
// "\r\n" thus becomes empty, which is how header_cb knows the end of a head. The result is a view
// into the argument and must not outlive it.
std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// The outcome of the single initialisation is kept, so after a failure each later call reports the
// same error without trying again. Threads that arrive together wait in call_once until rc is set.
Result<void> ensure_curl() {
  static std::once_flag once;
  static CURLcode rc = CURLE_OK;
  std::call_once(once, [] { rc = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (rc != CURLE_OK) return fail(std::string("curl_global_init failed: ") + curl_easy_strerror(rc));
  return {};
}

// The detail is left out when it is empty or only repeats the general text, so a message does not
// read "Timeout was reached: Timeout was reached".
std::string curl_error(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  std::string_view d = detail ? trim_ows(detail) : std::string_view();
  if (!d.empty() && d != text) {
    text += ": ";
    text += d;
  }
  return text;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Copies the part out and frees curl's string at once. A part that is absent gives an empty
// string, not an error.
std::string take_part(CURLU* u, CURLUPart part, unsigned flags) {
  char* p = nullptr;
  if (curl_url_get(u, part, &p, flags) != CURLUE_OK || !p) return {};
  std::string s(p);
  curl_free(p);
  return s;
}

// Parses the URL the way the transfer will and refuses anything that is not http(s):
// curl would otherwise guess a scheme for "example.com/x" or speak ftp, file, smb...
Result<Origin> check_url(const std::string& url) {
  std::unique_ptr<CURLU, CurlUrlDeleter> u(curl_url());
  if (!u) return fail("out of memory");
  CURLUcode uc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0);
  if (uc != CURLUE_OK) {
    return fail(std::string(curl_easy_strerror(CURLE_URL_MALFORMAT)) + ": " + curl_url_strerror(uc));
  }
  Origin o;
  o.scheme = take_part(u.get(), CURLUPART_SCHEME, 0);
  for (char& c : o.scheme) c = ascii_lower(c);
  if (o.scheme != "http" && o.scheme != "https") {
    return fail(std::string(curl_easy_strerror(CURLE_UNSUPPORTED_PROTOCOL)) + ": Protocol \"" +
                printable(o.scheme, Printable::Ascii) + "\" not supported");
  }
  o.host = take_part(u.get(), CURLUPART_HOST, 0);
  for (char& c : o.host) c = ascii_lower(c);
  o.port = take_part(u.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  return o;
}

// The name is checked before the value, so by the time a bad value is reported the name is known
// to be plain token characters and can be quoted without printable.
Result<void> check_request(const HttpRequest& req) {
  if (!is_token(req.method)) return fail("invalid HTTP method `" + printable(req.method, Printable::Ascii) + "`");
  for (const auto& [name, value] : req.headers) {
    if (!is_token(name)) return fail("invalid HTTP header name `" + printable(name, Printable::Ascii) + "`");
    if (!is_field_value(value)) return fail("invalid HTTP header value for `" + name + "`");
  }
  return {};
}

bool has_header(const HttpHeaders& h, std::string_view name) {
  for (const auto& kv : h) {
    if (iequals(kv.first, name)) return true;
  }
  return false;
}

void remove_header(HttpHeaders& h, std::string_view name) {
  std::erase_if(h, [&](const auto& kv) { return iequals(kv.first, name); });
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// On success the caller owns the list and must keep it until the transfer is over, since curl
// keeps only the pointer.
Result<Slist> build_header_list(const HttpHeaders& headers, bool has_body) {
  curl_slist* list = nullptr;
  auto add = [&](const std::string& line) -> bool {
    // A failed append returns null and leaves the old list intact, so list is replaced only on
    // success; otherwise the entries so far would leak.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (!next) return false;
    list = next;
    return true;
  };
  bool ok = true;
  for (const auto& [name, value] : headers) {
    // "Name:" would tell curl to drop its own header of that name; "Name;" sends it empty.
    ok = ok && add(value.empty() ? name + ";" : name + ": " + value);
  }
  // curl labels a request body as a form and announces large ones with Expect; neither is
  // what the caller asked for.
  if (has_body && !has_header(headers, "Content-Type")) ok = ok && add("Content-Type:");
  if (!has_header(headers, "Expect")) ok = ok && add("Expect:");
  // Ownership is taken before ok is looked at, so a half-built list is freed on the error path
  // too.
  Slist owned(list);
  if (!ok) return fail("out of memory");
  return owned;
}

// Loopback never goes through a proxy, whatever the environment says about the rest.
std::string no_proxy_list() {
  std::string list;
  for (const char* var : {"no_proxy", "NO_PROXY"}) {
    if (const char* v = std::getenv(var); v && *v) {
      list = v;
      break;
    }
  }
  // curl takes "*" as "no proxy for any host" only when it is the whole value; with the loopback
  // names appended it would lose that meaning.
  if (trim_ows(list) == "*") return "*";
  if (!list.empty()) list += ",";
  return list + "127.0.0.1,localhost,::1";
}

// 300 and 304 are left out on purpose: they are answers for the caller even if they carry a
// Location.
bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Closes the descriptor on whichever path perform leaves by. The file itself is never removed
// here.
struct FileSink {
  std::filesystem::path path;
  int fd = -1;
  ~FileSink() {
    if (fd >= 0) ::close(fd);
  }
};

// The state of one call, shared by the curl callbacks across its redirect hops.
struct Transfer {
  CURL* curl = nullptr;
  HttpResponse resp;
  bool following = false;  // redirects are still allowed on this hop
  bool head_done = false;  // the final response's head arrived
  // Downloads.
  FileSink* file = nullptr;
  const DownloadOptions* dl = nullptr;
  bool stopped_unsuccessful = false;  // success_only turned the response away
  std::optional<DownloadStep> local_failure;
  std::string local_error;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> total;
  std::size_t max_body = kMaxHttpBody;
  std::uint64_t skipped = 0;  // bytes of redirect bodies dropped on this hop

  // Asks curl instead of parsing the status line, and works from within the callbacks, where the
  // code of the current response is already known.
  long status() const {
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    return code;
  }

  // The blank line that ends a response head. False stops the transfer.
  bool on_head_end() {
    long code = status();
    if (code >= 100 && code < 200) return true;  // an interim response; the real one follows
    // Leaving head_done false is what makes on_body drop this body.
    if (following && is_followed_redirect(code) && resp.header("Location")) return true;
    head_done = true;
    if (!file) return true;
    // Comes before the open below, so a response that is turned away leaves dest untouched.
    if (dl->success_only && (code < 200 || code > 299)) {
      stopped_unsuccessful = true;
      return false;
    }
    // curl gives -1 when the length is not stated; total then stays empty and the size bound is
    // enforced only as the bytes arrive.
    curl_off_t len = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
    if (len >= 0) total = static_cast<std::uint64_t>(len);
    if (total && dl->max_bytes && *total > *dl->max_bytes) return too_large(*dl->max_bytes);
    file->fd = ::open(file->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (file->fd < 0) {
      local_failure = DownloadStep::Create;
      local_error = os_error_text(errno);
      return false;
    }
    return true;
  }

  // Returns false in every case, so a callback can record the failure and stop the transfer in one
  // return statement.
  bool too_large(std::uint64_t limit) {
    local_failure = DownloadStep::Receive;
    local_error = body_too_large_text(limit);
    return false;
  }

  bool on_body(const char* data, std::size_t n) {
    if (!head_done) {
      // The body of a redirect being followed: dropped, but not read without end.
      skipped += n;
      return skipped <= max_body || too_large(max_body);
    }
    if (!file) {
      // Compares with the room left instead of adding, which cannot overflow because the body
      // never exceeds max_body. With a bound of 10 and 8 bytes held, a piece of 2 fits and a piece
      // of 3 ends the call, with none of it appended.
      if (n > max_body - resp.body.size()) return too_large(max_body);
      resp.body.append(data, n);
      return true;
    }
    if (dl->max_bytes && n > *dl->max_bytes - received) return too_large(*dl->max_bytes);
    std::size_t done = 0;
    // write may take only part of the piece or be interrupted by a signal, so it repeats from
    // where it stopped. received grows only once the whole piece is written, which keeps the
    // progress figures true.
    while (done < n) {
      ssize_t w = ::write(file->fd, data + done, n - done);
      if (w < 0) {
        if (errno == EINTR) continue;
        local_failure = DownloadStep::Write;
        local_error = os_error_text(errno);
        return false;
      }
      done += static_cast<std::size_t>(w);
    }
    received += n;
    if (dl->progress) dl->progress(received, total);
    return true;
  }
};

std::size_t header_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t len = size * n;
  std::string_view line(data, len);
  if (line.starts_with("HTTP/")) {
    // Interim and final responses on one hop share this list; without the clearing, fields of a
    // 1xx response would show up in the final one.
    t->resp.headers.clear();  // a new response begins (after 1xx)
    return len;
  }
  // Returning a count other than len makes curl abort the transfer; 0 is the signal for that here
  // and in write_cb.
  if (trim_ows(line).empty()) return t->on_head_end() ? len : 0;
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation of the previous field.
    if (!t->resp.headers.empty()) {
      t->resp.headers.back().second += ' ';
      t->resp.headers.back().second += trim_ows(line);
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  t->resp.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return len;
}

std::size_t write_cb(char* data, std::size_t size, std::size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return t->on_body(data, size * n) ? size * n : 0;
}

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// Runs the whole exchange, redirects included, on the calling thread. Redirects are
// followed here rather than by curl because curl would carry custom credential headers
// such as x-api-key to whatever host a Location names.
Result<HttpResponse> perform(HttpRequest req, FileSink* file, const DownloadOptions* dl) {
  DownloadStep* const step_out = req.failed_step;
  auto set_step = [&](DownloadStep s) {
    if (dl && dl->failed_step) *dl->failed_step = s;
    if (step_out) *step_out = s;
  };
  // Set before the first check, so each early return already reports the right step. A successful
  // call leaves a value here too, so it means something only after a failure.
  set_step(DownloadStep::Request);
  TOLVA_TRY(ensure_curl());
  TOLVA_TRY(check_request(req));
  TOLVA_ASSIGN(Origin first_origin, check_url(req.url));

  // Everything the handle points at is declared before it, so it outlives the handle:
  // curl may still write to the error buffer while it closes connections.
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  Slist header_list;
  Transfer t;
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("failed to create a curl handle");
  CURL* h = easy.get();

  using Clock = std::chrono::steady_clock;
  const bool limited = req.timeout.count() > 0;
  // Fixed once for the whole exchange. With a 30 s timeout and 12 s spent on the first hop, the
  // second gets about 18 s.
  const auto deadline = Clock::now() + req.timeout;
  const std::string no_proxy = no_proxy_list();
  bool credentials_dropped = false;

  t.curl = h;
  t.file = file;
  t.dl = dl;
  t.max_body = req.max_body;
  const long stall_seconds = static_cast<long>(req.stall_window.value_or(http_stall_window()).count());

  for (int hop = 0;; ++hop) {
    // Each redirect target passes the same check as the first URL, so a Location naming another
    // scheme ends the call here.
    TOLVA_ASSIGN(Origin origin, check_url(req.url));
    // The headers are erased from the request itself, so a chain from a to b and back to a does
    // not regain them. Host goes too, since it names the first server.
    if (!credentials_dropped && !(origin == first_origin)) {
      std::erase_if(req.headers,
                    [](const auto& kv) { return is_credential_header(kv.first) || iequals(kv.first, "Host"); });
      credentials_dropped = true;
    }

    long timeout_ms = 0;
    if (limited) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // A remainder under one millisecond rounds down to 0, which curl would read as no limit at
      // all, so it must end the call here.
      if (left <= 0) return fail(ErrorKind::TimedOut, curl_easy_strerror(CURLE_OPERATION_TIMEDOUT));
      timeout_ms = static_cast<long>(left);
    }

    const bool is_head = iequals(req.method, "HEAD");
    const bool send_body = req.body.has_value() && !is_head;
    // Clears the previous hop's options but keeps open connections for reuse. It has to come
    // before header_list is replaced, or the handle would for a moment point at a freed list.
    curl_easy_reset(h);
    TOLVA_ASSIGN(header_list, build_header_list(req.headers, send_body));
    errbuf[0] = '\0';
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_URL, req.url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps curl from using signals for its time-outs, which does not work well with many threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_NOPROXY, no_proxy.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    // A window of 0 seconds in the request switches the stall check off.
    if (stall_seconds > 0) {
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
      curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, stall_seconds);
    }
    if (req.connect_timeout) {
      long ct = static_cast<long>(req.connect_timeout->count());
      if (limited && ct > timeout_ms) ct = timeout_ms;
      // To curl 0 means its own long default, so a connect limit of 0 is passed as 1 ms.
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, ct > 0 ? ct : 1L);
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, header_cb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_cb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

    if (is_head) {
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (send_body) {
      // curl does not copy this data; req.body must stay unchanged until the transfer returns. The
      // explicit size lets the body contain zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, req.body->data());
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
      // POSTFIELDS already implies POST; for PUT and the like only the method word is replaced.
      if (req.method != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    } else if (req.method == "POST") {
      curl_easy_setopt(h, CURLOPT_POST, 1L);
      // Without a stated size of 0 curl would wait for body data from its read callback.
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    } else if (req.method != "GET") {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, req.method.c_str());
    }

    t.following = hop < req.max_redirects;
    t.head_done = false;
    t.skipped = 0;
    t.resp.headers.clear();
    CURLcode rc = curl_easy_perform(h);
    // Both of these stops reach curl as a callback failure, so rc holds only a generic write
    // error. They are tested before rc so that the real reason is the one reported.
    if (t.stopped_unsuccessful) {
      t.resp.status = t.status();
      break;
    }
    if (t.local_failure) {
      set_step(*t.local_failure);
      return fail(t.local_error);
    }
    // Covers a time-out after the head as well. A body that grew past its bound does not get here:
    // it was returned above as a local failure.
    if (rc != CURLE_OK && t.head_done && req.keep_broken_body && !file) {
      t.resp.status = t.status();
      t.resp.body_error = curl_error(rc, errbuf);
      break;
    }
    if (rc != CURLE_OK) {
      if (t.head_done) set_step(DownloadStep::Receive);
      return fail(rc == CURLE_OPERATION_TIMEDOUT ? ErrorKind::TimedOut : ErrorKind::Other, curl_error(rc, errbuf));
    }

    t.resp.status = t.status();
    if (!is_followed_redirect(t.resp.status) || req.max_redirects <= 0) break;
    char* next = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next);
    if (!next) break;  // a redirect status without a Location is an answer like any other
    // With a limit of 5, hops 0 to 4 may each lead on to another; the sixth request is still made,
    // and fails the call only if it redirects again.
    if (hop >= req.max_redirects) {
      return fail(curl_error(CURLE_TOO_MANY_REDIRECTS,
                             ("Maximum (" + std::to_string(req.max_redirects) + ") redirects followed").c_str()));
    }
    std::string next_url = next;
    long code = t.resp.status;
    // A PUT answered with 303 becomes a GET, but answered with 301 it is repeated as a PUT with
    // its body; 307 and 308 never change the method.
    if ((code == 303 && !is_head) || ((code == 301 || code == 302) && req.method == "POST")) {
      req.method = "GET";
      req.body.reset();
      remove_header(req.headers, "Content-Type");
      remove_header(req.headers, "Content-Length");
    }
    req.url = std::move(next_url);
  }

  char* eff = nullptr;
  curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &eff);
  t.resp.effective_url = eff ? eff : req.url;
  t.resp.reason = std::string(reason_phrase(t.resp.status));
  if (file && file->fd >= 0) {
    // Closed here and not left to FileSink, because some file systems report a failed write only
    // at close. The exchange clears fd first, so the destructor cannot close it twice.
    int fd = std::exchange(file->fd, -1);
    if (::close(fd) != 0) {
      set_step(DownloadStep::Flush);
      return fail(os_error_text(errno));
    }
  }
  return std::move(t.resp);
}

}  // namespace

std::chrono::seconds http_stall_window() {
  if (const char* v = std::getenv("TOLVA_HTTP_STALL_SECONDS"); v && *v) {
    char* end = nullptr;
    // The end pointer must reach the terminator, so "45" counts but "45s" does not, and falls back
    // to 30 like "0" or "-3".
    long n = std::strtol(v, &end, 10);
    if (end && *end == '\0' && n > 0) return std::chrono::seconds(n);
  }
  return std::chrono::seconds(30);
}

std::string body_too_large_text(std::uint64_t limit) {
  return "the reply is larger than " + std::to_string(limit) + " bytes";
}

// perform relies on this list alone: a credential header under any other name would follow a
// redirect to another origin.
bool is_credential_header(std::string_view name) {
  return iequals(name, "Authorization") || iequals(name, "Proxy-Authorization") || iequals(name, "Cookie") ||
         iequals(name, "x-api-key");
}

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

HttpRequest& with_json_body(HttpRequest& req, const Json& body) {
  req.body = compact(body);
  if (!has_header(req.headers, "Content-Type")) req.headers.emplace_back("Content-Type", "application/json");
  return req;
}

// Blocks the calling thread for the whole exchange. The request is copied, so the caller's own
// stays as it was.
Result<HttpResponse> http_request_sync(const HttpRequest& req) { return perform(req, nullptr, nullptr); }

// The jobs are named locals (the coroutine rule, core/async.hpp).
Task<Result<HttpResponse>> http_request(HttpRequest req) {
  auto job = [req = std::move(req)]() mutable { return perform(std::move(req), nullptr, nullptr); };
  auto r = co_await run_blocking(std::move(job));
  co_return r;
}

Task<Result<HttpResponse>> http_download(HttpRequest req, std::filesystem::path dest, DownloadOptions opts) {
  // The closure owns the options and the sink lives inside the call, so the pointers given to
  // perform stay valid until it returns.
  auto job = [req = std::move(req), dest = std::move(dest), opts = std::move(opts)]() mutable {
    FileSink sink{dest};
    return perform(std::move(req), &sink, &opts);
  };
  auto r = co_await run_blocking(std::move(job));
  co_return r;
}

Task<Result<HttpResponse>> http_download(HttpRequest req, std::filesystem::path dest, DownloadProgress progress) {
  DownloadOptions opts;
  opts.progress = std::move(progress);
  auto r = co_await http_download(std::move(req), std::move(dest), std::move(opts));
  co_return r;
}

}  // namespace tolva
