// The provider checks against a loopback server standing in for the provider APIs: the
// key test's status rules and request forms, the model listing's two candidates, the
// OpenRouter credits, and the gateway tool's model listing.

#include <gtest/gtest.h>

#include "config_test_util.hpp"
#include "gateway/provider_checks.hpp"
#include "gateway_test_util.hpp"
#include "http_fixture.hpp"

namespace tolva::test {
namespace {

// The body travels inside a JSON string, so this suits only bodies that are valid UTF-8. A reply
// with raw bytes has to go through bodyBase64 instead, as the status table below does.
Json route(const std::string& method, const std::string& path, int status, const std::string& body = "") {
  return Json{{"method", method}, {"path", path}, {"status", status}, {"body", body}};
}

// Encodes raw bytes so that a route can carry a body JSON strings cannot hold, such as the lone
// \xff in the 418 case.
std::string base64(std::string_view bytes) {
  static const char* const kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  // Written as i + 2 < size() because size() - 2 would wrap around for inputs shorter than two
  // bytes and run past the end.
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts matter where char is signed: a byte like \xff would otherwise sign-extend and
    // overwrite the higher bits of v. "bad" gives 0x626164, split into 24, 38, 5 and 36, which is
    // "YmFk".
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int s = 18; s >= 0; s -= 6) out.push_back(kAlphabet[(v >> s) & 63]);
  }
  // One or two bytes are left over. The missing low bits count as zero and "=" pads the group to
  // four characters: "{}" gives 30, 55 and 52, so "e30=", while a single byte gives two characters
  // and "==".
  if (i < bytes.size()) {
    unsigned v = (unsigned char)bytes[i] << 16 | (i + 1 < bytes.size() ? (unsigned char)bytes[i + 1] << 8 : 0);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out += i + 1 < bytes.size() ? std::string(1, kAlphabet[(v >> 6) & 63]) + "=" : "==";
  }
  return out;
}

// Gives null for a header that was not sent, so a test can compare with nullptr to prove absence.
// The name must match the recorded one exactly, and callers pass it in lower case. The request
// must have a "headers" object, since indexing a const Json does not create one.
Json header_of(const Json& request, const std::string& name) {
  auto it = request["headers"].find(name);
  return it == request["headers"].end() ? Json(nullptr) : *it;
}

TEST(ValidateApiKey, StatusDecidesTheOutcome) {
  struct Case {
    int status;
    std::string body;
    std::string error;  // "" : valid
  };
  // 400, 402, 404 and 429 count as a valid key even though the request itself failed, while 201 is
  // an error although it is a 2xx status. Other failures quote the body, with invalid UTF-8
  // replaced by U+FFFD and the key masked.
  const std::vector<Case> cases = {
      {200, "{}", ""},
      {400, R"({"error":"max_tokens too small"})", ""},
      {402, "", ""},
      {404, "no such model", ""},
      {429, "", ""},
      {401, "bad", "API Key 无效或无权限"},
      {403, "", "API Key 无效或无权限"},
      {201, "created", "验证失败 (HTTP 201): created"},
      {500, "", "验证失败 (HTTP 500): "},
      {418, "bad \xff byte", "验证失败 (HTTP 418): bad \xEF\xBF\xBD byte"},
      // A provider that echoes the key does not get it shown.
      {502, "upstream refused key sk-test-123", "验证失败 (HTTP 502): upstream refused key ***"},
  };
  Json routes = Json::array();
  // Each status gets its own path prefix, so one server can serve the whole table. A status listed
  // twice would produce two routes with the same path.
  for (const auto& c : cases) {
    Json r = route("POST", "/s" + std::to_string(c.status) + "/chat/completions", c.status);
    r.erase("body");
    r["bodyBase64"] = base64(c.body);
    routes.push_back(r);
  }
  HttpFixture server(routes);
  for (const auto& c : cases) {
    auto r = block_on(validate_api_key("openai", server.url("/s" + std::to_string(c.status)), "sk-test-123", "m"));
    // The error is read only when the result is not ok: the streamed message is evaluated on
    // failure alone, and the other branch substitutes "ok" so that an unexpected success fails the
    // comparison with a readable value.
    if (c.error.empty())
      EXPECT_TRUE(r.ok()) << c.status << ": " << r.error();
    else
      EXPECT_EQ(r.ok() ? std::string("ok") : r.error(), c.error) << c.status;
  }
}

// A reply whose head says `status` and whose body is reset after its first bytes.
Json cut_reply(const std::string& method, const std::string& path, int status) {
  // The head promises 4000 bytes but only the 15 of the body are sent before the reset. The client
  // therefore learns the status and then fails while reading the body.
  return {{"method", method},
          {"path", path},
          {"status", status},
          {"body", R"({"error":{"mess)"},
          {"headers", {{"Content-Length", "4000"}}},
          {"reset", true}};
}

// Runs both calls against the same broken replies. The key test can decide from the status alone,
// but a listing needs the body, so a 200 is a valid key for the first and a parse failure for the
// second.
TEST(ProviderReplies, ABodyCutHalfWayKeepsTheStatusDecision) {
  struct Case {
    int status;
    std::string validate;  // "" : valid
    std::string listing;   // fetch_custom_models' error; a prefix
  };
  const std::vector<Case> cases = {
      {200, "", "解析响应失败: "},
      {400, "", "HTTP 400"},
      {402, "", "HTTP 402"},
      {404, "", "HTTP 404"},
      {429, "", "HTTP 429"},
      {401, "API Key 无效或无权限", "需要 API Key"},
      {403, "API Key 无效或无权限", "需要 API Key"},
      // The body cannot be read, so the message holds none of it.
      {500, "验证失败 (HTTP 500): ", "HTTP 500"},
  };
  Json routes = Json::array();
  for (const auto& c : cases) {
    const std::string base = "/s" + std::to_string(c.status);
    // The two calls differ in method and path under one base URL, so each status needs a POST
    // route for the key test and a GET route for the listing.
    routes.push_back(cut_reply("POST", base + "/chat/completions", c.status));
    routes.push_back(cut_reply("GET", base + "/models", c.status));
  }
  HttpFixture server(routes);
  for (const auto& c : cases) {
    const std::string base = server.url("/s" + std::to_string(c.status));
    auto v = block_on(validate_api_key("openai", base, "sk-test-123", "m"));
    if (c.validate.empty())
      EXPECT_TRUE(v.ok()) << c.status << ": " << v.error();
    else
      EXPECT_EQ(v.ok() ? std::string("ok") : v.error(), c.validate) << c.status;
    auto l = block_on(fetch_custom_models(base, "sk-test-123"));
    ASSERT_FALSE(l.ok()) << c.status;
    EXPECT_TRUE(starts_with(l.error(), c.listing)) << c.status << ": " << l.error();
    // The prefix check alone would pass with nothing after the colon; the longer size proves that
    // a reason follows it.
    if (c.status == 200) {
      EXPECT_GT(l.error().size(), c.listing.size()) << "the read error is named";
    }
  }
}

// The custom form probes an endpoint as Anthropic first: a 404 counts as a valid key there
// only when it comes from a messages route, which answers in Anthropic's error form.
TEST(ValidateApiKey, AnthropicFormTakesA404OnlyFromAMessagesRoute) {
  // Four bases cover the ways a 404 can arise: an Anthropic error object, a path with no route, a
  // JSON error of another shape, and an error object cut off before its form can be recognised.
  HttpFixture server(Json::array({
      route("POST", "/anthropic/v1/messages", 404,
            R"({"type":"error","error":{"type":"not_found_error","message":"model: probe"}})"),
      route("POST", "/openai/v1/chat/completions", 200, "{}"),
      route("POST", "/fastapi/v1/messages", 404, R"({"detail":"Not Found"})"),
      cut_reply("POST", "/cut/v1/messages", 404),
  }));
  EXPECT_TRUE(block_on(validate_api_key("anthropic", server.url("/anthropic"), "k", "probe")).ok());
  // An OpenAI-compatible endpoint has no /v1/messages: the fixture's own 404.
  EXPECT_EQ(block_on(validate_api_key("anthropic", server.url("/openai/v1"), "k", "probe")).error(),
            "验证失败 (HTTP 404): no route for POST /openai/v1/v1/messages");
  // The same endpoint and key that just failed in the Anthropic form pass here, because this form
  // appends /chat/completions to a base that already ends in /v1.
  EXPECT_TRUE(block_on(validate_api_key("openai", server.url("/openai/v1"), "k", "probe")).ok());
  EXPECT_EQ(block_on(validate_api_key("anthropic", server.url("/fastapi"), "k", "probe")).error(),
            R"(验证失败 (HTTP 404): {"detail":"Not Found"})");
  // The status is 404 but the body is unreadable, so nothing shows that a messages route answered.
  // The key is not accepted and the message ends after the colon.
  EXPECT_EQ(block_on(validate_api_key("anthropic", server.url("/cut"), "k", "probe")).error(), "验证失败 (HTTP 404): ");
  // The OpenAI form keeps taking any 404 (a model the provider does not offer).
  EXPECT_TRUE(block_on(validate_api_key("openai", server.url("/fastapi"), "k", "probe")).ok());
}

TEST(ValidateApiKey, RequestFormsAndWhereTheyGo) {
  HttpFixture server(
      Json::array({route("POST", "/v1/messages", 200, "{}"), route("POST", "/chat/completions", 200, "{}")}));
  // All trailing slashes are dropped before the path is appended; otherwise the request would miss
  // the /chat/completions route.
  ASSERT_TRUE(block_on(validate_api_key("openai", server.url("///"), "k1", "gpt-x")).ok());
  ASSERT_TRUE(block_on(validate_api_key("anthropic", server.origin() + "/", "k2", "claude-x")).ok());
  // Only the exact word selects the Anthropic form.
  ASSERT_TRUE(block_on(validate_api_key("Anthropic", server.origin(), "k3", "m")).ok());
  ASSERT_TRUE(block_on(validate_api_key("anthropic-messages", server.origin(), "k4", "m")).ok());

  // Each call was run to completion before the next, so the recorded requests stand in call order:
  // index 0 is k1 and index 3 is k4.
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0]["path"], "/chat/completions");
  // Bodies are compared as text, which also fixes the key order and shows that "stream" is sent in
  // the OpenAI form but not in the Anthropic one.
  EXPECT_EQ(reqs[0]["body"],
            R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":"gpt-x","stream":false})");
  EXPECT_EQ(header_of(reqs[0], "authorization"), "Bearer k1");
  EXPECT_EQ(header_of(reqs[0], "content-type"), "application/json");
  // Each form sends the key in one header only, so the header of the other form must be absent.
  EXPECT_EQ(header_of(reqs[0], "x-api-key"), nullptr);

  EXPECT_EQ(reqs[1]["path"], "/v1/messages");
  EXPECT_EQ(reqs[1]["body"], R"({"max_tokens":1,"messages":[{"content":"hi","role":"user"}],"model":"claude-x"})");
  EXPECT_EQ(header_of(reqs[1], "x-api-key"), "k2");
  EXPECT_EQ(header_of(reqs[1], "anthropic-version"), "2023-06-01");
  EXPECT_EQ(header_of(reqs[1], "authorization"), nullptr);

  // These are the "Anthropic" and "anthropic-messages" calls, which both fell back to the OpenAI
  // path and bearer header.
  for (int i : {2, 3}) {
    EXPECT_EQ(reqs[i]["path"], "/chat/completions");
    EXPECT_TRUE(header_of(reqs[i], "authorization").is_string());
  }
}

TEST(ValidateApiKey, SendFailuresAndKeysThatCannotBeSent) {
  // Answers any method and path, so a redirected request is recorded whatever form it arrives in.
  HttpFixture other(Json::array({route("*", "/*", 200, "{}")}));
  // A redirect to another origin goes there without the key.
  HttpFixture server(Json::array(
      {Json{{"path", "/chat/completions"}, {"status", 307}, {"redirect", other.url("/chat/completions")}}}));
  ASSERT_TRUE(block_on(validate_api_key("openai", server.origin(), "sk-secret-1", "m")).ok());
  // The count proves the redirect was followed. Without it, a missing authorization header would
  // prove nothing.
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(header_of(other.requests()[0], "authorization"), nullptr);

  // An empty base URL leaves no host to contact, and this is reported as a connection failure like
  // the refused port below.
  auto empty = block_on(validate_api_key("openai", "", "k", "m"));
  ASSERT_FALSE(empty.ok());
  EXPECT_TRUE(starts_with(empty.error(), "连接失败: ")) << empty.error();

  auto refused = block_on(validate_api_key("openai", "http://127.0.0.1:" + std::to_string(free_port()), "k", "m"));
  EXPECT_TRUE(starts_with(refused.error(), "连接失败: ")) << refused.error();

  // A key with a line break never goes out, and is not quoted in the error.
  for (const char* type : {"openai", "anthropic"}) {
    auto bad = block_on(validate_api_key(type, server.origin(), "sk-evil\r\nX-Injected: 1", "m"));
    ASSERT_FALSE(bad.ok());
    // The prefix stops at the backquote because the header name that follows depends on the form.
    EXPECT_TRUE(starts_with(bad.error(), "连接失败: invalid HTTP header value for `")) << bad.error();
    EXPECT_EQ(bad.error().find("sk-evil"), std::string::npos);
  }
  // The one request is the redirected call at the top; neither key with a line break reached the
  // server.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(FetchCustomModels, CandidatesAndTheirFailures) {
  // A base ending in /api/v1 has two candidates: that base itself, and the base with the suffix
  // replaced by /v1. The first routes let one candidate fail with 404 so that the listing has to
  // come from the other.
  HttpFixture server(Json::array({
      route("GET", "/or/api/v1/models", 404),
      route("GET", "/or/v1/models", 200, R"({"data":[{"id":"m1"}]})"),
      route("GET", "/twice/api/v1/api/v1/models", 404),
      route("GET", "/twice/v1/models", 200, "[1]"),
      route("GET", "/auth/api/v1/models", 401),
      Json{{"path", "/auth/v1/models"},
           {"status", 200},
           {"body", "{"},
           {"headers", {{"Content-Length", "100"}}},
           {"drop", true}},
      route("GET", "/broken/models", 500),
      route("GET", "/text/models", 200, "<html>"),
      route("GET", "/plain/models", 200, "  {\"object\":\"list\",\"data\":[]} \n"),
  }));
  auto first = block_on(fetch_custom_models(server.url("/or/api/v1/"), "k"));
  ASSERT_TRUE(first.ok()) << first.error();
  // The returned baseUrl is the candidate that answered, not the one passed in, and has no
  // trailing slash. The provider's reply is nested unchanged under "models".
  EXPECT_EQ(first->dump(), R"({"baseUrl":")" + server.url("/or/v1") + R"(","models":{"data":[{"id":"m1"}]}})");

  // A doubled suffix is stripped as a whole: /twice/api/v1/api/v1 becomes /twice/v1, not
  // /twice/api/v1/v1. The reply "[1]" also shows that any JSON value is passed on, not just an
  // object.
  auto twice = block_on(fetch_custom_models(server.url("/twice/api/v1/api/v1"), "k"));
  ASSERT_TRUE(twice.ok()) << twice.error();
  EXPECT_EQ((*twice)["baseUrl"], server.url("/twice/v1"));

  // A refused key wins over what the other attempt said.
  EXPECT_EQ(block_on(fetch_custom_models(server.url("/auth/api/v1"), "k")).error(), "需要 API Key");
  EXPECT_EQ(block_on(fetch_custom_models(server.url("/broken"), "k")).error(), "HTTP 500");
  auto text = block_on(fetch_custom_models(server.url("/text"), "k"));
  EXPECT_TRUE(starts_with(text.error(), "解析响应失败: ")) << text.error();

  // Whitespace around the JSON and an empty model list still count as success.
  auto plain = block_on(fetch_custom_models(server.url("/plain"), ""));
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_EQ((*plain)["baseUrl"], server.url("/plain"));

  auto reqs = server.requests();
  ASSERT_FALSE(reqs.empty());
  EXPECT_EQ(header_of(reqs.front(), "authorization"), "Bearer k");
  EXPECT_EQ(reqs.back()["path"], "/plain/models");
  EXPECT_EQ(header_of(reqs.back(), "authorization"), nullptr);  // an empty key sends none

  auto refused = block_on(fetch_custom_models("http://127.0.0.1:" + std::to_string(free_port()), "k"));
  EXPECT_TRUE(starts_with(refused.error(), "连接失败: ")) << refused.error();
}

// Credits are looked up only when the gateway tool is present, so every test here needs the layout
// as well as the home that holds the credentials.
class ProviderCreditsTest : public ConfigHome {
 protected:
  GatewayLayout layout_;
};

TEST_F(ProviderCreditsTest, OpenRouterKeyInformation) {
  struct Case {
    const char* name;
    Json reply;  // route: status and body
    const char* expected;
  };
  // Numbers come out as doubles, and remaining is limit minus usage: 10 - 0.25 gives 9.75. It is
  // null without a limit. In the last case, subtracting -1 from about 1.8e19 adds less than a
  // double can resolve there, so remaining equals limit.
  const std::vector<Case> cases = {
      {"used and limited",
       {{"status", 200}, {"body", R"({"data":{"usage":0.25,"limit":10,"label":"x"}})"}},
       R"([{"provider":"openrouter","usage":0.25,"limit":10.0,"remaining":9.75,"error":null}])"},
      {"no limit",
       {{"status", 200}, {"body", R"({"data":{"usage":3,"limit":null}})"}},
       R"([{"provider":"openrouter","usage":3.0,"limit":null,"remaining":null,"error":null}])"},
      {"refused key",
       {{"status", 401}, {"body", R"({"error":{"message":"No auth"}})"}},
       R"([{"provider":"openrouter","usage":null,"limit":null,"remaining":null,"error":null}])"},
      {"not JSON",
       {{"status", 200}, {"body", "oops"}},
       R"([{"provider":"openrouter","usage":null,"limit":null,"remaining":null,"error":null}])"},
      // A body that cannot be read is no failed request.
      {"cut half-way",
       {{"status", 200},
        {"body", R"({"data":{"usage":1,)"},
        {"headers", {{"Content-Length", "4000"}}},
        {"reset", true}},
       R"([{"provider":"openrouter","usage":null,"limit":null,"remaining":null,"error":null}])"},
      {"negative and huge",
       {{"status", 200}, {"body", R"({"data":{"usage":-1,"limit":18446744073709551615}})"}},
       R"([{"provider":"openrouter","usage":-1.0,"limit":1.8446744073709552e+19,"remaining":1.8446744073709552e+19,"error":null}])"},
  };
  write_auth(R"({"profiles":{"openrouter:default":{"type":"api_key","provider":"openrouter","key":"or-key-1"}}})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json r = c.reply;
    r["path"] = "/api/v1/auth/key";
    // A fresh server for each case keeps the request count below at one per lookup.
    HttpFixture server(Json::array({r}));
    // The trailing slash is deliberate input: the request must still arrive at /api/v1/auth/key,
    // the only route.
    ScopedEnv url("TOLVA_OPENROUTER_URL", server.origin() + "/");
    auto credits = block_on(get_provider_credits());
    ASSERT_TRUE(credits.ok());
    // The ordered type keeps the fields in the sequence the expected text spells out.
    EXPECT_EQ(OrderedJson(*credits).dump(), c.expected);
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0]["method"], "GET");
    EXPECT_EQ(header_of(server.requests()[0], "authorization"), "Bearer or-key-1");
  }

  ScopedEnv url("TOLVA_OPENROUTER_URL", "http://127.0.0.1:" + std::to_string(free_port()));
  auto down = block_on(get_provider_credits());
  // An unreachable provider does not fail the call. It still yields one entry, with the error
  // filled in and no usage, unlike a 401 or an unreadable body, which leave the error null.
  ASSERT_EQ(down->size(), 1u);
  ASSERT_TRUE((*down)[0].error);
  EXPECT_TRUE(starts_with(*(*down)[0].error, "Couldn't connect to server")) << *(*down)[0].error;
  EXPECT_FALSE((*down)[0].usage);
}

TEST_F(ProviderCreditsTest, NothingToAskWithout) {
  // The route would answer with usable credits, so a lookup that should not have happened shows up
  // as an entry and in the request count.
  HttpFixture server(Json::array({route("GET", "/api/v1/auth/key", 200, R"({"data":{"usage":1,"limit":2}})")}));
  ScopedEnv url("TOLVA_OPENROUTER_URL", server.origin());
  // In turn: no document, broken JSON, another provider's key, a profile with a token but no key,
  // and a profile that is not an object. The cast lets the list's element type be deduced, which a
  // bare nullptr among string literals would prevent.
  for (const char* auth :
       {static_cast<const char*>(nullptr), "{", R"({"profiles":{"openai:default":{"key":"k"}}})",
        R"({"profiles":{"openrouter:default":{"token":"t"}}})", R"({"profiles":{"openrouter:default":"k"}})"}) {
    // Clears the document of the previous round. Removing a file that does not exist is no error,
    // so the first round passes too.
    fs::remove(auth_file());
    if (auth) write_auth(auth);
    auto credits = block_on(get_provider_credits());
    ASSERT_TRUE(credits.ok());
    EXPECT_TRUE(credits->empty()) << (auth ? auth : "no file");
  }
  // The credential document sits in the folder the tool reports when ~/.openclaw has no
  // configuration document.
  const fs::path elsewhere = home() / "gw";
  layout_.set_cli_answer("config file", {{"stdout", (elsewhere / "openclaw.json").string()}});
  write_bytes(elsewhere / "agents/main/agent/auth-profiles.json", R"({"profiles":{"openrouter:default":{"key":"k"}}})");
  EXPECT_EQ(block_on(get_provider_credits())->size(), 1u);
  write_config("{}");  // now ~/.openclaw is the folder, and it holds no key
  EXPECT_TRUE(block_on(get_provider_credits())->empty());
  // The single request belongs to the lookup through the tool's folder; all the others ended
  // before anything was sent.
  EXPECT_EQ(server.requests().size(), 1u);

  // No gateway tool: nothing, even with a key in place.
  write_auth(R"({"profiles":{"openrouter:default":{"key":"k"}}})");
  // Both steps are needed: the layout's own tool is removed, and PATH points at a folder without
  // one so that a copy installed on the machine is not found.
  fs::remove(layout_.tolva() / "bin" / "openclaw");
  ScopedEnv path("PATH", home().string());
  EXPECT_TRUE(block_on(get_provider_credits())->empty());
}

// Members are built in declaration order and destroyed in reverse, so the temporary home exists
// before the layout and outlives it.
class ListProviderModels : public ::testing::Test {
 protected:
  TempHome home_;
  GatewayLayout layout_;
};

TEST_F(ListProviderModels, TheToolsListing) {
  // Answers are keyed by the full argument string, so a change in the arguments or their order
  // would miss them.
  layout_.set_cli_answer("models list --all --provider openai --json",
                         {{"stdout", R"({"count":2,"models":[{"key":"openai/a"},{"key":"openai/b"}]})"}});
  layout_.set_cli_answer("models list --all --provider arr --json", {{"stdout", "[1,2]"}});
  layout_.set_cli_answer("models list --all --provider none --json", {{"stdout", R"({"models":{}})"}});
  layout_.set_cli_answer("models list --all --provider bad --json", {{"stdout", "Models:\n a\n"}});
  layout_.set_cli_answer("models list --all --provider fails --json",
                         {{"exit", 1}, {"stderr", "plugin id mismatch\nError: unknown provider\n"}});

  // Only the "models" array is handed on; the count is dropped. Valid JSON without such an array,
  // like "[1,2]" or an object under "models", gives an empty list rather than an error.
  EXPECT_EQ(block_on(list_provider_models("openai"))->dump(), R"([{"key":"openai/a"},{"key":"openai/b"}])");
  EXPECT_EQ(block_on(list_provider_models("arr"))->dump(), "[]");
  EXPECT_EQ(block_on(list_provider_models("none"))->dump(), "[]");
  EXPECT_TRUE(starts_with(block_on(list_provider_models("bad")).error(), "invalid JSON: "));
  // Of the two stderr lines, only the one with the actual error reaches the message.
  EXPECT_EQ(block_on(list_provider_models("fails")).error(), "获取模型列表失败: Error: unknown provider");
  EXPECT_EQ(block_on(list_provider_models("--all")).error(),
            "获取模型列表失败: provider may not begin with \"-\": --all");
  // Six listings were requested but five reached the tool: "--all" was rejected beforehand, since
  // the command line would take it for an option instead of a provider name.
  EXPECT_EQ(layout_.cli_calls().size(), 5u);
  EXPECT_EQ(layout_.cli_calls()[0]["argv"], Json::parse(R"(["models","list","--all","--provider","openai","--json"])"));

  fs::remove(layout_.tolva() / "bin" / "openclaw");
  ScopedEnv path("PATH", home_.path().string());
  EXPECT_EQ(block_on(list_provider_models("openai")).error(), "openclaw not found in PATH");
}

}  // namespace
}  // namespace tolva::test
