// The skill hub's search against the loopback fixture server, and the hub token in the
// settings file.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "agent/skill_hub.hpp"
#include "agent_test_util.hpp"
#include "core/text.hpp"
#include "http_fixture.hpp"

namespace tolva::test {
namespace {

// Runs skill searches against a local HTTP fixture and checks how the access token is stored, sent
// and hidden. route and results build the fixture's canned replies, search sends a query to that
// server and waits for the answer, and the requests it recorded show what went over the wire. A
// query with text makes one request, while a blank one is spread over preset queries whose answers
// are merged. The token lives in the settings file of the temporary home, so setting it in a test
// changes the searches that follow.
Json route(const std::string& path, Json reply) {
  reply["method"] = "GET";
  reply["path"] = path;
  return reply;
}
// The body is a string holding JSON text, so the items are wrapped in "results" and dumped here.
Json results(std::initializer_list<Json> items) { return {{"body", Json{{"results", Json(items)}}.dump()}}; }

// OrderedJson keeps the fields in the order they are written, so the output can be compared as
// plain text.
std::string dump(const std::vector<SkillSearchResult>& v) { return OrderedJson(v).dump(); }

class SkillHub : public ::testing::Test {
 protected:
  // Leaving out the limit passes nullopt, so the search picks its own default.
  Result<std::vector<SkillSearchResult>> search(HttpFixture& hub, const std::string& q,
                                                std::optional<std::uint32_t> limit = std::nullopt) {
    return run(search_clawhub_skills_via(hub.url("/api/v1"), q, limit));
  }
  TempHome home_;
};

TEST_F(SkillHub, OneQueryIsSentEncodedWithTheTokenAndAnsweredInTheHubsOrder) {
  // The items go from complete to unusable: a field that is missing or has the wrong type falls
  // back to an empty string or null, and even a plain string gives an entry, so one odd item does
  // not fail the answer.
  HttpFixture hub(Json::array({route("/api/v1/search*", results({{{"slug", "b"}, {"score", 1}},
                                                                 {{"slug", "a"},
                                                                  {"displayName", "A"},
                                                                  {"summary", "s"},
                                                                  {"version", "1.0"},
                                                                  {"updatedAt", 1700000000000},
                                                                  {"score", 9.5}},
                                                                 {{"slug", "c"}, {"updatedAt", 1.5}, {"version", 3}},
                                                                 "not an object"}))}));
  auto r = search(hub, " 中文 a~*");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(dump(*r),
            R"([{"slug":"b","display_name":"","summary":"","version":null,"updated_at":null,"score":1.0},)"
            R"({"slug":"a","display_name":"A","summary":"s","version":"1.0","updated_at":1700000000000,"score":9.5},)"
            R"({"slug":"c","display_name":"","summary":"","version":null,"updated_at":null,"score":null},)"
            R"({"slug":"","display_name":"","summary":"","version":null,"updated_at":null,"score":null}])");

  // The blanks around the token are trimmed on storing, as the exact Bearer header below shows.
  ASSERT_TRUE(set_clawhub_token("  tok-123456789  "));
  ASSERT_TRUE(search(hub, "x", 80));
  ASSERT_TRUE(search(hub, "y", 0));
  auto reqs = hub.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // The query is sent untrimmed: the leading blank becomes "+", the Chinese characters their UTF-8
  // bytes, and "*" becomes %2A while "~" stays. The default limit is 20.
  EXPECT_EQ(reqs[0]["path"], "/api/v1/search?q=+%E4%B8%AD%E6%96%87+a~%2A&limit=20");
  EXPECT_FALSE(reqs[0]["headers"].contains("authorization"));
  // A limit of 80 is lowered to 50, but 0 is passed on as it is.
  EXPECT_EQ(reqs[1]["path"], "/api/v1/search?q=x&limit=50");
  EXPECT_EQ(reqs[1]["headers"]["authorization"], "Bearer tok-123456789");
  EXPECT_EQ(reqs[2]["path"], "/api/v1/search?q=y&limit=0");
}

TEST_F(SkillHub, FailuresOfOneQuery) {
  HttpFixture hub(Json::array({
      route("/api/v1/search?q=busy&limit=20", {{"status", 429}}),
      route("/api/v1/search?q=down&limit=20", {{"status", 503}}),
      route("/api/v1/search?q=odd&limit=20", {{"status", 599}}),
      route("/api/v1/search?q=html&limit=20", {{"body", "<html>"}}),
      route("/api/v1/search?q=other&limit=20", {{"body", R"({"items":[]})"}}),
      route("/api/v1/search?q=stall&limit=20", {{"delayMs", 2147483647}}),
  }));
  // Only the start of the message is compared, because the parser adds its own detail. 599 has no
  // standard reason phrase, hence the placeholder, and the stalled reply is ended by the client's
  // own timeout.
  const std::pair<const char*, const char*> cases[] = {
      {"busy", "ClawHub 请求频率超限，请稍后再试或在设置里填入 Token"},
      {"down", "ClawHub HTTP 503 Service Unavailable"},
      {"odd", "ClawHub HTTP 599 <unknown status code>"},
      {"html", "ClawHub 响应解析失败: "},
      {"stall", "ClawHub 请求失败: Timeout was reached"},
  };
  for (const auto& [q, want] : cases) {
    auto r = search(hub, q);
    ASSERT_FALSE(r) << q;
    EXPECT_TRUE(starts_with(r.error(), want)) << r.error();
  }
  // Valid JSON without "results" counts as an empty answer, not as a failure.
  auto empty = search(hub, "other");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // A token that is not a valid header value fails before anything is sent, and is not
  // quoted in the error.
  write_bytes(tolva_config_path(), R"({"clawhubToken":"bad\ntoken-value"})");
  auto bad = search(hub, "other");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(starts_with(bad.error(), "ClawHub 请求失败: ")) << bad.error();
  EXPECT_EQ(bad.error().find("token-value"), std::string::npos);
}

TEST_F(SkillHub, ABlankSearchMergesThePresetQueries) {
  auto preset = [](const char* q) { return "/api/v1/search?q=" + std::string(q) + "&limit=10"; };
  // The replies cover the merge rules: "dup" comes twice with scores 1 and 50, an item with an
  // empty slug has the highest score and is still dropped, and one query fails without failing the
  // search.
  Json routes = Json::array({
      route(preset("agent"),
            results({{{"slug", "dup"}, {"score", 1}}, {{"slug", ""}, {"score", 99}}, {{"slug", "none"}}})),
      route(preset("code"), {{"status", 503}}),
      route(preset("git"), results({{{"slug", "dup"}, {"score", 50}}, {{"slug", "neg"}, {"score", -1}}})),
      route(preset("test"), results({{{"slug", "top"}, {"score", 7}}, {{"slug", "tie"}, {"score", 1}}})),
  });
  for (const char* q : {"task", "review", "search", "file", "data", "claude"})
    routes.push_back(route(preset(q), results({})));
  HttpFixture hub(routes);

  auto r = search(hub, "  \t ");
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> slugs;
  for (auto& s : *r) slugs.push_back(s.slug);
  // Sorted by score, ties in list order, "dup" once as the earlier query found it.
  EXPECT_EQ(slugs, (std::vector<std::string>{"top", "dup", "tie", "none", "neg"}));
  EXPECT_EQ(r->at(1).score, 1.0);
  // Four queries with special replies and six empty ones make ten, each sent once.
  EXPECT_EQ(hub.requests().size(), 10u);

  auto cut = search(hub, "", 2);
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->size(), 2u);
  // A limit of 0 cuts the merged list to nothing but is still a success, unlike a search that
  // found nothing.
  auto none = search(hub, "", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST_F(SkillHub, ABlankSearchThatFindsNothing) {
  // Two presets fail and the others are empty. With no result to show, a failure is returned, and
  // here it is the 429 text, not the 500.
  Json failing = Json::array({route("/api/v1/search?q=agent&limit=10", {{"status", 500}}),
                              route("/api/v1/search?q=data&limit=10", {{"status", 429}}),
                              route("/api/v1/search*", results({}))});
  HttpFixture hub(failing);
  auto r = search(hub, "");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ClawHub 请求频率超限，请稍后再试或在设置里填入 Token");

  // When no query fails but none finds anything, the error says that the answer was empty.
  HttpFixture empty(Json::array({route("/api/v1/search*", results({}))}));
  r = search(empty, " ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ClawHub 返回为空");
}

TEST_F(SkillHub, TheTokenInTheSettingsFile) {
  EXPECT_TRUE(get_clawhub_token()->is_null());
  write_bytes(tolva_config_path(), R"({"ui":{"theme":"green"},"clawhubToken":"old"})");
  ASSERT_TRUE(set_clawhub_token("  new-token \n"));
  // The other settings survive the rewrite, the keys come out sorted, and the new token is
  // trimmed.
  EXPECT_EQ(read_bytes(tolva_config_path()),
            "{\n  \"clawhubToken\": \"new-token\",\n  \"ui\": {\n    \"theme\": \"green\"\n  }\n}");
  EXPECT_EQ(*get_clawhub_token(), "new-token");
  struct stat st;
  ASSERT_EQ(::stat(tolva_config_path().c_str(), &st), 0);
  // The file holds a secret, so only its owner may read or write it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // A blank token removes the key instead of storing an empty string.
  ASSERT_TRUE(set_clawhub_token(" \t "));
  EXPECT_EQ(read_bytes(tolva_config_path()), "{\n  \"ui\": {\n    \"theme\": \"green\"\n  }\n}");
  EXPECT_TRUE(get_clawhub_token()->is_null());

  // An empty token, a wrong type, a document that is not an object and broken JSON are each read
  // as no token, not as an error.
  for (const char* doc : {R"({"clawhubToken":""})", R"({"clawhubToken":5})", "[1]", "{broken"}) {
    write_bytes(tolva_config_path(), doc);
    EXPECT_TRUE(get_clawhub_token()->is_null()) << doc;
  }
  // An untrimmed stored token is given back as it is.
  write_bytes(tolva_config_path(), R"({"clawhubToken":" spaced "})");
  EXPECT_EQ(*get_clawhub_token(), " spaced ");

  // A document that is not an object has no keys to keep, so it is replaced by a new object.
  write_bytes(tolva_config_path(), "[1]");
  ASSERT_TRUE(set_clawhub_token("t"));
  EXPECT_EQ(read_bytes(tolva_config_path()), "{\n  \"clawhubToken\": \"t\"\n}");
}

TEST_F(SkillHub, ATolvaFolderThatCannotBeMadeFailsAtOnceWithItsReason) {
  const fs::path dir = tolva_config_path().parent_path();
  fs::remove_all(dir);
  // A plain file under the folder's name makes mkdir fail with "File exists", and the call has to
  // report that without waiting or retrying.
  write_bytes(dir, "a plain file where the folder belongs");
  const auto started = std::chrono::steady_clock::now();
  auto r = set_clawhub_token("tok-123456789");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "mkdir: File exists (os error 17)");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  EXPECT_EQ(read_bytes(dir), "a plain file where the folder belongs");
}

TEST(SkillHubToken, WhatOfATokenMayBeShown) {
  // Up to 8 bytes nothing is shown; beyond that, the first four characters are. "ab中文字符" has only
  // 6 characters but 14 bytes, so it qualifies, and the cut after four characters does not split
  // one.
  const std::pair<const char*, const char*> cases[] = {{"12345678", ""},
                                                       {"123456789", "1234"},
                                                       {"ab中文字符", "ab中文"},
                                                       {"", ""}};
  for (const auto& [token, shown] : cases) EXPECT_EQ(token_shown_part(token), shown) << token;
  // Each occurrence is replaced by the part that may be shown and "***"; a 6-byte token leaves
  // only the stars.
  EXPECT_EQ(redact_token("login tok-abcdefgh failed; tok-abcdefgh", "tok-abcdefgh"), "login tok-*** failed; tok-***");
  EXPECT_EQ(redact_token("short secret", "secret"), "short ***");
}

}  // namespace
}  // namespace tolva::test
