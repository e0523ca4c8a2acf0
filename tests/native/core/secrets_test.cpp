// The outgoing filter: each written form of a secret, credential headers whatever their
// value, control bytes, cuts, and JSON values.

#include "core/secrets.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace tolva {
namespace {

// A key with the bytes that encoders change ('+', '/', '=') and one that JSON escapes.
const std::string kKey = "sk-live-4Fq9+zR/8sT=Lm2\"Xv7pQ";
const std::string kToken = "9f2c4b7d1e8a6053";

// Writes each byte that is not unreserved in a URL as '%' and two hex digits; with `all` the
// unreserved ones are encoded too. '+' is 0x2B, so it gives hex[2] and hex[11]: %2B or %2b.
std::string percent(std::string_view s, bool all, bool upper) {
  static const char* hex_upper = "0123456789ABCDEF";
  static const char* hex_lower = "0123456789abcdef";
  const char* hex = upper ? hex_upper : hex_lower;
  std::string out;
  // Unsigned, because std::isalnum is undefined for a negative char other than EOF, and a negative
  // value would index `hex` out of range.
  for (unsigned char c : s) {
    const bool plain = std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~';
    if (plain && !all) {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Covers what kKey needs: '/' (an escape JSON allows but does not require) and '"'. Backslashes
// and control bytes are copied as they are, so an input must not hold them.
std::string json_escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '/')
      out += "\\/";
    else if (c == '"')
      out += "\\\"";
    else
      out.push_back(c);
  }
  return out;
}

std::string unicode_escaped(std::string_view s) {
  std::string out;
  char buf[8];
  for (unsigned char c : s) {
    std::snprintf(buf, sizeof buf, "\\u%04X", c);
    out += buf;
  }
  return out;
}

class Filter : public ::testing::Test {
 protected:
  void SetUp() override {
    remember_secret(kToken);
    // The lambda captures nothing and reads the static list at each call, so set_list takes effect
    // without a new registration and no fixture object has to outlive its test.
    register_secret_source("table", [] { return list(); });
    set_list({kKey});
  }
  // The source is not unregistered here, so its list is emptied to keep the key from counting in a
  // later test.
  void TearDown() override { set_list({}); }

  static SecretList& list() {
    static SecretList l;
    return l;
  }
  static void set_list(std::vector<std::string> v) { list() = std::make_shared<const std::vector<std::string>>(v); }
};

TEST_F(Filter, TakesOutEveryFormOfASecretHeaderValuesAndControlBytes) {
  struct Case {
    std::string name, in, out;
  };
  const std::string R(kRedacted);
  // Literals are split where a hex escape would swallow the next letter, and the row with a NUL
  // gives its length, 9, since a plain char pointer would end at the NUL. CR before LF goes, but a
  // lone CR becomes a line feed; ESC [ takes its whole sequence along, but C2 9B goes alone and
  // leaves "31m".
  const Case cases[] = {
      {"literal", "provider rejected key " + kKey + " (gateway token " + kToken + ")",
       "provider rejected key " + R + " (gateway token " + R + ")"},
      {"in a URL", "GET http://h/?t=" + kToken + "&x=1", "GET http://h/?t=" + R + "&x=1"},
      {"percent-encoded, upper hex", "key=" + percent(kKey, false, true) + "&", "key=" + R + "&"},
      {"percent-encoded, lower hex", "key=" + percent(kKey, false, false), "key=" + R},
      {"every byte percent-encoded", "k=" + percent(kKey, true, true), "k=" + R},
      {"JSON-escaped", R"({"apiKey":")" + json_escaped(kKey) + R"("})", R"({"apiKey":")" + R + R"("})"},
      {"\\u escapes", "\"" + unicode_escaped(kKey) + "\"", "\"" + R + "\""},
      {"forms mixed", "x " + unicode_escaped(kKey.substr(0, 3)) + percent(kKey.substr(3), true, false) + " y",
       "x " + R + " y"},
      {"twice and a member name", kToken + kToken + " {\"" + kToken + "\":1}", R + R + " {\"" + R + "\":1}"},
      {"Authorization header", "Authorization: Bearer abc.def-unknown\nnext", "Authorization: Bearer " + R + "\nnext"},
      {"header of any case, any value", "X-Api-Key: whatever it is", "X-Api-Key: " + R},
      {"header quoted in JSON", R"({"authorization":"Basic dXNlcjpwYXNz","a":1})",
       R"({"authorization":"Basic )" + R + R"(","a":1})"},
      {"header in escaped JSON", R"({\"x-goog-api-key\":\"AIzaXYZ\"})", R"({\"x-goog-api-key\":\")" + R + R"(\"})"},
      {"header on a command line", "curl -H 'x-auth-token: t0k' http://h",
       "curl -H 'x-auth-token: " + R + "' http://h"},
      {"no header", "invalid token: expired at 12:30:05, see http://127.0.0.1:18789/",
       "invalid token: expired at 12:30:05, see http://127.0.0.1:18789/"},
      {"a short remembered text is a word", "short words stay", "short words stay"},
      {"terminal colours", "\x1b[1;31mError:\x1b[0m failed", "Error: failed"},
      {"a title sequence", "\x1b]0;openclaw\x07ready", "ready"},
      {"NUL, DEL, CR, bell",
       std::string("a\0b\x7f"
                   "c\r\n\x07"
                   "d",
                   9),
       "abc\nd"},
      {"a progress line drawn over", "npm 10%\r50%\r100%\n", "npm 10%\n50%\n100%\n"},
      {"C1 as UTF-8 and raw",
       "a\xc2\x9b"
       "31mb\x85"
       "c\x9b"
       "d",
       "a31mbcd"},
      {"tab, line feed and Chinese stay", "通道列表未能读取：\n\tError: x", "通道列表未能读取：\n\tError: x"},
      {"not UTF-8", "bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) {
    const std::string once = filter_outgoing(c.in);
    EXPECT_EQ(once, c.out) << c.name;
    EXPECT_EQ(filter_outgoing(once), once) << c.name << ": filtering twice changes nothing more";
  }
}

// The source is asked at every text: a changed list counts from the next text on, and the
// old secret is no longer one.
TEST_F(Filter, ASourceCountsAsItStandsWhenTheTextIsFiltered) {
  EXPECT_EQ(filter_outgoing("k " + kKey), "k [redacted]");
  set_list({"another-key-0123456789"});
  EXPECT_EQ(filter_outgoing("k another-key-0123456789"), "k [redacted]");
  EXPECT_EQ(filter_outgoing("k " + kKey), "k " + kKey);
}

TEST_F(Filter, ACutLeavesNoPartOfASecret) {
  // A secret across the cut, in each form: nothing of it is before the cut either.
  for (const std::string& form : {kKey, percent(kKey, true, true), unicode_escaped(kKey)}) {
    for (std::size_t before : {1u, 5u, 20u}) {
      const std::string text = std::string(100, 'a') + form + std::string(3000, 'b');
      const std::string head = filtered_head(text, 100 + before);
      EXPECT_EQ(head.substr(0, 100), std::string(100, 'a'));
      EXPECT_EQ(head.find("sk-"), std::string::npos) << head;
      EXPECT_EQ(head.find("%73"), std::string::npos) << head;
      EXPECT_EQ(head.find("\\u0073"), std::string::npos) << head;
    }
  }
  // A long text is filtered only as far as the head can reach; control bytes that go
  // bring later text forward, up to a secret the window ends in: wherever that end falls,
  // no part of the secret is kept.
  for (std::size_t n = 0; n < 400; ++n) {
    // Once the ESC bytes are dropped the key stands at offset 90, and the 10 bytes of [redacted]
    // would just fill the limit, though in the raw text the key starts as late as offset 489.
    const std::string text = std::string(90, 'a') + std::string(n, '\x1b') + kKey + std::string(1 << 16, 'c');
    const std::string head = filtered_head(text, 100);
    // The set is the letters of the marker, which cover both fillers, 'a' and 'c'; the key's first
    // byte, 's', is not among them, so a kept start of the key shows.
    EXPECT_EQ(head.find_first_not_of("a[redact]"), std::string::npos) << n << ": " << head;
  }
  // A character is never cut in two.
  EXPECT_EQ(filtered_head("ab通道", 4), "ab");

  // A text cut at its start that begins with the end of a secret.
  EXPECT_EQ(filter_outgoing_cut_start(kKey.substr(9) + " rest"), " rest");
  // One last character, here '3', already counts as the end of a secret.
  EXPECT_EQ(filter_outgoing_cut_start(kToken.substr(15) + "rest"), "rest");
  EXPECT_EQ(filter_outgoing_cut_start("plain rest"), "plain rest");
}

TEST_F(Filter, JsonValuesAreFilteredStringByString) {
  OrderedJson v = {{"error", "rejected " + kKey + " \x1b[31m"},
                   {"nested", {{"list", {1, "x-api-key: abc", true}}, {kToken, nullptr}}},
                   {"plain", "通道"}};
  ASSERT_TRUE(outgoing_json_needs_filter(v));
  ASSERT_TRUE(filter_outgoing_json(v));
  // Member names are filtered like values, in the nested object too, while the number, the boolean
  // and null pass through.
  EXPECT_EQ(v.dump(), R"({"error":"rejected [redacted] ","nested":{"list":[1,"x-api-key: [redacted]",true],)"
                      R"("[redacted]":null},"plain":"通道"})");
  // Quotes and the backslash would be escaped in a dump, but the string itself holds nothing to
  // take out, so both calls answer false and the value stays equal to its copy.
  OrderedJson plain = {{"a", "text \"quoted\" and \\ back"}, {"n", 3}};
  const OrderedJson before = plain;
  EXPECT_FALSE(outgoing_json_needs_filter(plain));
  EXPECT_FALSE(filter_outgoing_json(plain));
  EXPECT_EQ(plain, before);
}

// "author" contains "auth" and still is no secret, though "Authorization" is, so a plain substring
// match would fail; apiKey and API_KEY both count, whatever their case and underscore.
TEST(IsSecretName, CredentialMembersByName) {
  struct Case {
    const char* name;
    bool secret;
  };
  const Case cases[] = {
      {"token", true}, {"botToken", true}, {"apiKey", true},        {"API_KEY", true}, {"appSecret", true},
      {"auth", true},  {"password", true}, {"Authorization", true}, {"author", false}, {"tok", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_name(c.name), c.secret) << c.name;
}

}  // namespace
}  // namespace tolva
