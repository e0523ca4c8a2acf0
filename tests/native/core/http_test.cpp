/*
 * Runs the HTTP client against local HttpFixture servers. The tests describe routes in JSON, send
 * requests through http_request, http_request_sync or http_download, and check both the result
 * and, through requests(), what reached the server. A transfer that breaks down gives a Result
 * without a value, while a reply such as 404 is a good Result with that status, so ok() is checked
 * before the reply is read. The last tests need no server: they check reason phrases and how
 * environment variables replace service addresses.
 */
#include "core/http.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "core/http_reason.hpp"
#include "core/service_urls.hpp"
#include "http_fixture.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_bytes(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream closes on return, so the bytes are in the file before a fixture is asked to serve it.
void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// A port nobody listens on: bound once to learn a free number, then released.
int closed_port() {
  int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // The port is left at 0, which lets the system pick a free one; getsockname then tells which it
  // was. Nothing reserves the number after close, so the callers use it at once.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(s);
  return ntohs(a.sin_port);
}

// The five seconds turn a reply that does not come into a failed test instead of a hanging one.
// Tests with other needs change the fields afterwards.
HttpRequest get(std::string url) {
  HttpRequest r;
  r.url = std::move(url);
  r.timeout = 5000ms;
  return r;
}

TEST(Http, GetGivesStatusReasonHeadersAndBody) {
  HttpFixture fx(R"([
    {"path": "/hello", "body": "hi there", "headers": {"X-Multi": ["a", "b"], "Content-MD5": "  q1w2e3==  "}},
    {"path": "/missing", "status": 404, "body": "nope"}
  ])");

  // The route is declared as "/hello", so the query plays no part in matching it, yet it must show
  // in the server's log and in effective_url.
  auto r = block_on(http_request(get(fx.url("/hello?x=1"))));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->reason, "OK");
  EXPECT_TRUE(r->is_success());
  EXPECT_EQ(r->body, "hi there");
  // Names are looked up without regard to case, and the blanks around the value are gone.
  EXPECT_EQ(r->header("content-md5"), "q1w2e3==");
  EXPECT_EQ(r->header("CONTENT-LENGTH"), "8");
  EXPECT_EQ(r->header("X-Absent"), std::nullopt);
  // A header sent twice stays two entries. The names are compared exactly here, so this also shows
  // that the server's spelling is kept.
  int multi = 0;
  for (const auto& [k, v] : r->headers) multi += (k == "X-Multi");
  EXPECT_EQ(multi, 2);
  EXPECT_EQ(r->effective_url, fx.url("/hello?x=1"));

  // The blocking form must behave like the awaited one. A 404 is a reply, so ok() holds and only
  // is_success() is false.
  auto missing = http_request_sync(get(fx.url("/missing")));
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(missing->reason, "Not Found");
  EXPECT_FALSE(missing->is_success());
  EXPECT_EQ(missing->body, "nope");

  auto log = fx.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["path"], "/hello?x=1");
}

TEST(Http, HeadHasHeadersAndNoBody) {
  HttpFixture fx(R"([{"method": "GET", "path": "/pkg", "body": "0123456789", "headers": {"Content-MD5": "abc"}}])");
  HttpRequest req = get(fx.url("/pkg"));
  req.method = "HEAD";
  auto r = http_request_sync(req);
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 200);
  // The length is that of the body a GET would bring. The client must not wait for those 10 bytes,
  // as none follow a HEAD.
  EXPECT_EQ(r->header("Content-Length"), "10");
  EXPECT_EQ(r->header("Content-MD5"), "abc");
  EXPECT_EQ(r->body, "");
  EXPECT_EQ(fx.requests()[0]["method"], "HEAD");
}

TEST(Http, BodiesAndHeadersReachTheServerExactly) {
  HttpFixture fx(R"([{"path": "/v1/*", "status": 201, "body": "{}"}])");

  HttpRequest post = get(fx.url("/v1/messages"));
  post.method = "POST";
  // Two values under one name must both go out, in this order. The empty value is an edge case of
  // its own: in libcurl's header list a name with nothing after the colon means "leave this header
  // out".
  post.headers = {{"Authorization", "Bearer one"}, {"Authorization", "Bearer two"}, {"X-Empty", ""}};
  with_json_body(post, Json{{"model", "m"}, {"max_tokens", 1}, {"text", "h\u00e9"}});
  auto r = block_on(http_request(post));
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->reason, "Created");

  // A plain body keeps the caller's silence about its type: curl would call it a form.
  HttpRequest put = get(fx.url("/v1/put"));
  put.method = "PUT";
  // Nine bytes with a NUL inside; without the length the string would end after "raw".
  put.body = std::string("raw\0bytes", 9);
  ASSERT_TRUE(http_request_sync(put).ok());

  // A large body goes out at once, without an Expect: 100-continue round trip.
  HttpRequest big = get(fx.url("/v1/big"));
  big.method = "POST";
  big.body = std::string(2 << 20, 'x');
  ASSERT_TRUE(http_request_sync(big).ok());

  auto log = fx.requests();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0]["method"], "POST");
  // The keys come out in alphabetical order, not in the order they were given: max_tokens before
  // model.
  EXPECT_EQ(log[0]["body"], "{\"max_tokens\":1,\"model\":\"m\",\"text\":\"h\u00e9\"}");
  EXPECT_EQ(log[0]["headers"]["content-type"], "application/json");
  // The length must count bytes: the accented letter is one character but two bytes in UTF-8.
  EXPECT_EQ(log[0]["headers"]["content-length"], std::to_string(std::string(log[0]["body"]).size()));
  EXPECT_EQ(log[0]["headers"]["x-empty"], "");
  // The parsed headers are keyed by lower-case name, so the repeated Authorization is checked in
  // the raw list, which has each header line as a pair of name and value.
  Json auths = Json::array();
  for (const auto& h : log[0]["rawHeaders"]) {
    if (h[0] == "Authorization") auths.push_back(h[1]);
  }
  EXPECT_EQ(auths, Json({"Bearer one", "Bearer two"}));

  EXPECT_EQ(log[1]["method"], "PUT");
  // Compared in base64 because of the NUL: nine bytes make twelve characters without padding.
  EXPECT_EQ(log[1]["bodyBase64"], "cmF3AGJ5dGVz");
  EXPECT_FALSE(log[1]["headers"].contains("content-type"));

  EXPECT_FALSE(log[2]["headers"].contains("expect"));
  // 2 << 20 is 2097152 bytes, all of which must arrive.
  EXPECT_EQ(std::string(log[2]["body"]).size(), std::size_t(2 << 20));
}

TEST(Http, JsonBodyKeepsACallersContentType) {
  HttpRequest req;
  // The name is in lower case on purpose of the check: the caller's type must be found whatever
  // its case, or a second Content-Type would be added and the count below would be 2.
  req.headers = {{"content-type", "application/vnd.x+json"}};
  with_json_body(req, Json::array({1, 2}));
  EXPECT_EQ(req.body, "[1,2]");
  ASSERT_EQ(req.headers.size(), 1u);
  EXPECT_EQ(req.headers[0].second, "application/vnd.x+json");
}

TEST(Http, TotalTimeOutCoversWaitingAndReading) {
  // The first route sends nothing in time, the second sends its head and then holds the body back.
  // The delay of about 24 days is far beyond the time-out.
  HttpFixture fx(R"([
    {"path": "/never", "delayMs": 2147483647},
    {"path": "/stall", "body": "late", "bodyDelayMs": 2147483647}
  ])");
  for (const char* path : {"/never", "/stall"}) {
    SCOPED_TRACE(path);
    HttpRequest req = get(fx.url(path));
    req.timeout = 700ms;
    auto start = std::chrono::steady_clock::now();
    auto r = block_on(http_request(req));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with("Timeout was reached")) << r.error();
    // The lower bound shows that the call did wait for its 700 ms; the upper one leaves room for a
    // slow machine.
    EXPECT_GE(took, 600ms);
    EXPECT_LT(took, 2500ms);
  }
}

TEST(Http, RefusedConnectionIsCurlsError) {
  const std::string url = "http://127.0.0.1:" + std::to_string(closed_port()) + "/x";
  HttpRequest req = get(url);
  req.connect_timeout = 2000ms;
  auto r = http_request_sync(req);
  ASSERT_FALSE(r.ok());
  // Only the start is compared, as more detail may follow the general text.
  EXPECT_TRUE(r.error().starts_with("Couldn't connect to server")) << r.error();
}

TEST(Http, RequestsThatMustNotBeSentAreRefused) {
  // The route answers every path, so a request that did slip out would get a reply and show in the
  // log checked at the end.
  HttpFixture fx(R"([{"path": "*", "body": "ok"}])");
  struct Case {
    const char* what;
    std::string url;
    HttpHeaders headers;
    std::string method;
    std::string error_start;
  };
  // The line feed in a name is shown as \x0a, which keeps the error on one line. The row with the
  // NUL gives its length of 10, as the value would otherwise end after "Bearer a" and be quite
  // valid.
  const Case cases[] = {
      {"ftp scheme", "ftp://127.0.0.1:" + std::to_string(fx.port()) + "/x", {}, "GET", "Unsupported protocol"},
      {"file scheme", "file:///etc/passwd", {}, "GET", "Unsupported protocol"},
      {"no scheme", "127.0.0.1:" + std::to_string(fx.port()) + "/x", {}, "GET", "URL using bad/illegal format"},
      {"empty url", "", {}, "GET", "URL using bad/illegal format"},
      {"line feed in value",
       fx.url("/x"),
       {{"x-api-key", "secret\r\nX-Injected: 1"}},
       "GET",
       "invalid HTTP header value for `x-api-key`"},
      {"nul in value",
       fx.url("/x"),
       {{"Authorization", std::string("Bearer a\0b", 10)}},
       "GET",
       "invalid HTTP header value for `Authorization`"},
      {"space in name", fx.url("/x"), {{"Bad Name", "v"}}, "GET", "invalid HTTP header name `Bad Name`"},
      {"line feed in name", fx.url("/x"), {{"X\nY", "v"}}, "GET", "invalid HTTP header name `X\\x0aY`"},
      {"method with space", fx.url("/x"), {}, "GET /y", "invalid HTTP method"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HttpRequest req = get(c.url);
    req.headers = c.headers;
    req.method = c.method;
    auto r = http_request_sync(req);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    // A header value may be a key, so the error names the header and leaves the value out. The row
    // with the line feed has "secret" in its value to show this.
    EXPECT_EQ(r.error().find("secret"), std::string::npos) << r.error();
  }
  EXPECT_EQ(fx.requests().size(), 0u);
}

TEST(Http, DownloadStreamsToFileWithProgress) {
  TempHome home;
  // 3145745 bytes, not a multiple of the 100000-byte chunks: 31 full ones and a last one of 45745.
  std::string payload(3 * 1024 * 1024 + 17, '\0');
  std::mt19937 rng(7);
  for (auto& c : payload) c = static_cast<char>(rng());
  const auto body = home.path() / "payload.bin";
  write_bytes(body, payload);

  HttpFixture fx(Json::array({
      {{"path", "/sized"}, {"bodyFile", body.string()}, {"headers", {{"Content-MD5", "abc=="}}}},
      {{"path", "/chunked"}, {"bodyFile", body.string()}, {"chunked", true}, {"chunkSize", 100000}},
  }));
  struct Case {
    const char* path;
    // Empty for the chunked reply, which states no length; progress must then report the total as
    // unknown rather than as 0.
    std::optional<std::uint64_t> total;
  };
  for (const Case& c : {Case{"/sized", payload.size()}, Case{"/chunked", std::nullopt}}) {
    SCOPED_TRACE(c.path);
    const auto dest = home.path() / "out.bin";
    write_bytes(dest, "old content that must be replaced, not kept at the end of the file ......");
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> seen;
    auto r = block_on(
        http_download(get(fx.url(c.path)), dest,
                      [&](std::uint64_t got, std::optional<std::uint64_t> total) { seen.emplace_back(got, total); }));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "");
    // EXPECT_TRUE on the comparison, because EXPECT_EQ would print megabytes of random bytes on a
    // failure.
    EXPECT_TRUE(read_bytes(dest) == payload) << "downloaded file differs";
    ASSERT_GT(seen.size(), 1u);
    // The last report must be the full size, and the loop below wants each report larger than the
    // one before, so no count is given twice.
    EXPECT_EQ(seen.back().first, payload.size());
    for (std::size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].second, c.total);
      if (i > 0) {
        EXPECT_GT(seen[i].first, seen[i - 1].first);
      }
    }
  }
}

TEST(Http, DownloadFailuresSayWhereTheyStopped) {
  TempHome home;
  HttpFixture fx(R"([
    {"path": "/gone", "status": 404, "body": "not here"},
    {"path": "/cut", "headers": {"Content-Length": "1000"}, "body": "only a part", "drop": true},
    {"path": "/ok", "body": "fine"}
  ])");
  const auto dest = home.path() / "keep.bin";

  // Nothing answered: an existing file is left as it was.
  write_bytes(dest, "precious");
  // Starts as a step that is not the expected one, so the check below passes only if the call has
  // set it. The later resets to Request do the same.
  DownloadStep step = DownloadStep::Flush;
  DownloadOptions opts;
  opts.failed_step = &step;
  auto refused = block_on(http_download(get("http://127.0.0.1:" + std::to_string(closed_port()) + "/"), dest, opts));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(step, DownloadStep::Request);
  EXPECT_EQ(read_bytes(dest), "precious");

  // A refused status need not touch the file either.
  opts.success_only = true;
  // With success_only a refused status is still a good Result, so the caller can read the 404;
  // only its body is kept out of the file.
  auto gone = block_on(http_download(get(fx.url("/gone")), dest, opts));
  ASSERT_TRUE(gone.ok()) << gone.error();
  EXPECT_EQ(gone->status, 404);
  EXPECT_EQ(read_bytes(dest), "precious");

  // Without success_only the error page is the download.
  auto page = block_on(http_download(get(fx.url("/gone")), home.path() / "page.html"));
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(read_bytes(home.path() / "page.html"), "not here");

  // A body that breaks off is a failure, not a short file passed off as whole.
  step = DownloadStep::Request;
  // The head promises 1000 bytes, but the connection drops after the 11 of "only a part".
  auto cut = block_on(http_download(get(fx.url("/cut")), dest, opts));
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(step, DownloadStep::Receive);
  EXPECT_TRUE(cut.error().starts_with("Transferred a partial file")) << cut.error();

  step = DownloadStep::Request;
  auto nodir = block_on(http_download(get(fx.url("/ok")), home.path() / "no" / "such" / "dir", opts));
  ASSERT_FALSE(nodir.ok());
  // The server's reply is fine here; the step tells the caller that the local file was the
  // problem, and the error is the system's own text.
  EXPECT_EQ(step, DownloadStep::Create);
  EXPECT_EQ(nodir.error(), "No such file or directory (os error 2)");
}

// Nothing from outside can hold a call or fill memory: a peer that goes quiet (before the
// head, after it, or half-way through the body) or trickles ends the call after the stall
// window, far inside its total time-out; a body that never ends stops at its bound.
TEST(Http, StalledAndEndlessRepliesEndTheCall) {
  TempHome home;
  // 1 MiB, twice kBound, so a reply that states this length is over the limit from the start.
  const std::string big(1 << 20, 'b');
  HttpFixture fx(Json::array({
      {{"path", "/no-head"}, {"delayMs", 2147483647}},
      {{"path", "/no-body"}, {"body", "late"}, {"bodyDelayMs", 2147483647}},
      {{"path", "/half"}, {"body", std::string(300000, 'h')}, {"stallAfterBytes", 100000}},
      {{"path", "/trickle"}, {"body", big}, {"chunked", true}, {"chunkSize", 100}, {"chunkDelayMs", 400}},
      // Paced, so that a client without a bound fills memory slowly, not at loopback speed.
      {{"path", "/endless"}, {"endless", true}, {"chunkDelayMs", 10}},
      {{"path", "/endless-redirect"}, {"status", 302}, {"redirect", "/half"}, {"endless", true}, {"chunkDelayMs", 10}},
      {{"path", "/stated-big"}, {"body", big}},
  }));
  // Longer than the plain "Timeout was reached" on purpose of the check: the words after it tell a
  // stall from the total time-out, which would otherwise pass as well.
  constexpr auto kStall = "Timeout was reached: Operation too slow";
  constexpr std::size_t kBound = 512 * 1024;
  const std::string too_large = "the reply is larger than 524288 bytes";
  // `step` shows how far the call came: Request while no head has arrived, Receive once the body
  // is due. The trickle sends 100 bytes every 400 ms, about 250 a second, so data does keep coming
  // and the call must still end. In the endless redirect it is the redirect's own body that has no
  // end, and the bound must hold there too.
  struct Case {
    const char* method;
    const char* path;
    bool download;
    DownloadStep step;
    std::string error_start;
  } cases[] = {
      {"GET", "/no-head", false, DownloadStep::Request, kStall},
      {"HEAD", "/no-head", false, DownloadStep::Request, kStall},
      {"GET", "/no-body", false, DownloadStep::Receive, kStall},
      {"GET", "/half", false, DownloadStep::Receive, kStall},
      {"GET", "/half", true, DownloadStep::Receive, kStall},
      {"GET", "/trickle", true, DownloadStep::Receive, kStall},
      {"GET", "/endless", false, DownloadStep::Receive, too_large},
      {"GET", "/endless", true, DownloadStep::Receive, too_large},
      {"GET", "/endless-redirect", false, DownloadStep::Receive, too_large},
      // A stated length past the bound is refused before anything is written.
      {"GET", "/stated-big", true, DownloadStep::Receive, too_large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + (c.download ? " (download)" : ""));
    HttpRequest req = get(fx.url(c.path));
    req.method = c.method;
    // The total time-out is sixty times the stall window, so a call that ends in under 20 s was
    // not ended by it.
    req.timeout = 60000ms;
    req.stall_window = std::chrono::seconds(1);
    req.max_body = kBound;
    DownloadStep step = DownloadStep::Flush;
    const auto dest = home.path() / "dl.bin";
    std::error_code ec;
    // Takes away the file of the row before, so that the checks on `dest` speak only of this row.
    std::filesystem::remove(dest, ec);
    auto start = std::chrono::steady_clock::now();
    // Only a starting value: both branches below replace it.
    Result<HttpResponse> r = fail("not run");
    if (c.download) {
      // A download takes its bound and its step pointer from the options, a plain request from the
      // request itself.
      DownloadOptions opts;
      opts.failed_step = &step;
      opts.max_bytes = kBound;
      r = block_on(http_download(req, dest, opts));
    } else {
      req.failed_step = &step;
      r = block_on(http_request(req));
    }
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().starts_with(c.error_start)) << r.error();
    EXPECT_EQ(step, c.step);
    EXPECT_LT(took, 20s);
    if (c.download) {
      // A file that was never created counts as size 0. Where there is one, it may hold part of
      // the body but no more than the bound.
      EXPECT_LE(std::filesystem::exists(dest) ? std::filesystem::file_size(dest) : 0, kBound);
      if (std::string(c.path) == "/stated-big") {
        EXPECT_FALSE(std::filesystem::exists(dest));
      }
    }
  }

  // Bodies within the bounds, and a reply that is slow but moving, arrive whole.
  HttpRequest ok = get(fx.url("/stated-big"));
  // The same 1 MiB reply that was refused above, now without max_body set: the default bound must
  // leave room for it.
  ok.stall_window = std::chrono::seconds(1);
  auto whole = block_on(http_request(ok));
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->body.size(), big.size());
}

TEST(Http, StallWindowComesFromTheEnvironment) {
  struct Case {
    // Null stands for an unset variable, which is a different case from one that is set but empty;
    // both give the default.
    const char* value;
    long seconds;
  } cases[] = {{nullptr, 30}, {"2", 2}, {"0", 30}, {"-4", 30}, {"5s", 30}, {"", 30}};
  for (const auto& c : cases) {
    if (c.value)
      ::setenv("TOLVA_HTTP_STALL_SECONDS", c.value, 1);
    else
      ::unsetenv("TOLVA_HTTP_STALL_SECONDS");
    // Only a whole number above zero is taken; "5s" is not read as 5 but falls back to 30. As the
    // value changes from row to row in one process, the function must read the environment at each
    // call.
    EXPECT_EQ(http_stall_window().count(), c.seconds) << (c.value ? c.value : "(unset)");
  }
  ::unsetenv("TOLVA_HTTP_STALL_SECONDS");
}

TEST(Http, RedirectsNeverCarryCredentialsToAnotherOrigin) {
  // Created first, because its address, with a port known only once it runs, goes into the routes
  // of the second server.
  HttpFixture other(R"([{"path": "/land", "body": "landed"}])");
  HttpFixture fx(Json::array({
      {{"path", "/to-other-port"}, {"redirect", other.url("/land")}},
      {{"path", "/to-localhost"}, {"status", 307}, {"redirect", "http://localhost:{{PORT}}/land"}},
      {{"path", "/same"}, {"status", 301}, {"redirect", "/land"}},
      {{"path", "/land"}, {"body", "landed"}},
  }));
  // Four headers that carry credentials and one that does not; X-Other has to arrive in all cases,
  // so dropping every header would fail too.
  const HttpHeaders sent = {{"Authorization", "Bearer sk-1"},
                            {"x-api-key", "sk-2"},
                            {"Cookie", "a=b"},
                            {"Proxy-Authorization", "Basic eA=="},
                            {"X-Other", "kept"}};
  struct Case {
    const char* path;
    HttpFixture* lands_on;
    bool credentials_kept;
  };
  for (const Case& c :
       {Case{"/to-other-port", &other, false}, Case{"/to-localhost", &fx, false}, Case{"/same", &fx, true}}) {
    SCOPED_TRACE(c.path);
    HttpRequest req = get(fx.url(c.path));
    req.headers = sent;
    auto r = block_on(http_request(req));
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "landed");
    EXPECT_TRUE(r->effective_url.ends_with("/land")) << r->effective_url;
    // The last entry in the log of the server where the redirect ended, hence the request sent
    // after it and not the first one.
    const Json last = c.lands_on->requests().back();
    EXPECT_EQ(last["path"], "/land");
    EXPECT_EQ(last["headers"]["x-other"], "kept");
    for (const char* h : {"authorization", "x-api-key", "cookie", "proxy-authorization"}) {
      // Checked both ways: the credentials must be gone at another origin and must still be there
      // at the same one.
      EXPECT_EQ(last["headers"].contains(h), c.credentials_kept) << h;
    }
  }
}

TEST(Http, RedirectMethodRules) {
  HttpFixture fx(R"([
    {"path": "/see-other", "status": 303, "redirect": "/land"},
    {"path": "/temporary", "status": 307, "redirect": "/land"},
    {"path": "/land", "body": "landed"}
  ])");
  for (const char* path : {"/see-other", "/temporary"}) {
    HttpRequest req = get(fx.url(path));
    req.method = "POST";
    with_json_body(req, Json{{"k", 1}});
    ASSERT_TRUE(http_request_sync(req).ok());
  }
  auto log = fx.requests();
  // Each POST leaves two entries, itself and the request that followed the redirect, so 1 and 3
  // are the followed ones.
  ASSERT_EQ(log.size(), 4u);
  // A 303 turns the POST into a GET, and the body goes together with the header that described it.
  // A 307 repeats the method and the body unchanged.
  EXPECT_EQ(log[1]["method"], "GET");
  EXPECT_EQ(log[1]["body"], "");
  EXPECT_FALSE(log[1]["headers"].contains("content-type"));
  EXPECT_EQ(log[3]["method"], "POST");
  EXPECT_EQ(log[3]["body"], "{\"k\":1}");
}

TEST(Http, RedirectsAreBounded) {
  HttpFixture fx(R"([{"path": "/loop", "redirect": "/loop"}])");
  HttpRequest req = get(fx.url("/loop"));
  req.max_redirects = 3;
  auto r = block_on(http_request(req));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Number of redirects hit maximum amount: Maximum (3) redirects followed");
  // The first request and the three redirects followed; the fourth redirect is received but not
  // followed.
  EXPECT_EQ(fx.requests().size(), 4u);

  // Zero does not make a redirect an error: it is handed back as the reply, with its Location for
  // the caller to read. One more request makes five.
  req.max_redirects = 0;
  auto first = http_request_sync(req);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ(first->status, 302);
  EXPECT_EQ(first->reason, "Found");
  EXPECT_EQ(first->header("location"), "/loop");
  EXPECT_EQ(fx.requests().size(), 5u);
}

TEST(Http, ReasonPhrases) {
  // A code without a known phrase gives an empty string, whether it is in the usual range like 599
  // or no status at all like 0.
  const std::pair<long, std::string_view> cases[] = {{200, "OK"},
                                                     {204, "No Content"},
                                                     {302, "Found"},
                                                     {404, "Not Found"},
                                                     {429, "Too Many Requests"},
                                                     {500, "Internal Server Error"},
                                                     {599, ""},
                                                     {0, ""}};
  for (const auto& [code, phrase] : cases) EXPECT_EQ(reason_phrase(code), phrase) << code;
}

TEST(ServiceUrl, EnvironmentOverridesTheDefault) {
  ::unsetenv("TOLVA_GITHUB_API_URL");
  EXPECT_EQ(service_url("GITHUB_API", "https://api.github.com"), "https://api.github.com");
  ::setenv("TOLVA_GITHUB_API_URL", "", 1);
  // A variable that is set but empty counts as unset, so the default stays.
  EXPECT_EQ(service_url("GITHUB_API", "https://api.github.com"), "https://api.github.com");
  ::setenv("TOLVA_GITHUB_API_URL", "http://127.0.0.1:9/gh", 1);
  EXPECT_EQ(service_url("GITHUB_API", "https://api.github.com"), "http://127.0.0.1:9/gh");
  // The service name is put in upper case before the variable is looked up, so both spellings find
  // TOLVA_GITHUB_API_URL.
  EXPECT_EQ(service_url("github_api", "https://api.github.com"), "http://127.0.0.1:9/gh");
  // Each service has its own variable: the override for GITHUB_API, still set here, must not reach
  // another name.
  EXPECT_EQ(service_url("NPM_REGISTRY", "https://registry.npmjs.org"), "https://registry.npmjs.org");
  ::unsetenv("TOLVA_GITHUB_API_URL");
}

}  // namespace
}  // namespace tolva
