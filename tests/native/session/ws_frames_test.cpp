// Frames, the response rule, the connect request, the forwarding table and the small
// policies of the connect loop, each checked without a network.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "gateway/port_owner.hpp"
#include "session/connect_loop.hpp"
#include "session/connect_request.hpp"
#include "session/event_frame.hpp"
#include "session/event_routing.hpp"
#include "session/log_redaction.hpp"
#include "session/ws_client.hpp"

namespace tolva {
namespace {

using namespace std::chrono_literals;

TEST(IncomingFrame, ParsesMembersAndRefusesBadShapes) {
  // The unknown member "other" is passed over without an error, so a gateway that adds members
  // does not break parsing.
  auto f = parse_incoming_frame(
      R"({"type":"res","id":"a","ok":true,"payload":{"x":1},"error":null,"event":null,"seq":7,"other":[1]})");
  ASSERT_TRUE(f) << f.error();
  EXPECT_EQ(f->type, "res");
  EXPECT_EQ(f->id, "a");
  EXPECT_EQ(f->ok, true);
  EXPECT_EQ(*f->payload, Json({{"x", 1}}));
  EXPECT_FALSE(f->error);  // null counts as absent
  EXPECT_FALSE(f->event);
  EXPECT_EQ(f->seq, 7u);

  // A payload's own repeated member is the gateway's business, not a frame error.
  EXPECT_TRUE(parse_incoming_frame(R"({"type":"event","payload":{"a":1,"a":2}})"));

  // error_part is searched for inside the parser's message, so the wording around it may change.
  // An empty part is found in any text, so for "not json" only the refusal itself is required.
  struct Bad {
    const char* text;
    const char* error_part;
  };
  // Each row breaks one rule: valid JSON, no repeated member at the top level, the right type for
  // a known member, an unsigned seq, and an object as the outermost value.
  const Bad bad[] = {
      {"not json", ""},
      {R"({"id":"a","id":"b"})", "duplicate field `id`"},
      {R"({"id":5})", "expected a string"},
      {R"({"ok":"true"})", "expected a boolean"},
      {R"({"seq":-1})", "expected u64"},
      {R"([1,2])", "expected struct IncomingFrame"},
  };
  for (const auto& b : bad) {
    auto r = parse_incoming_frame(b.text);
    ASSERT_FALSE(r) << b.text;
    EXPECT_NE(r.error().find(b.error_part), std::string::npos) << b.text << " -> " << r.error();
  }
}

// The read loop's fast reader must give what the general reader gives, payload text included.
TEST(IncomingFrame, FastReaderAgreesWithTheGeneralReader) {
  // The keys are i % 17 for i from 40 down to 1, so forty members share seventeen names, out of
  // sorted order. For k6 the values 40, 23 and 6 arrive in turn and 6 must win; for k0 they are 34
  // and then 17.
  std::string many = "{";
  for (int i = 40; i > 0; --i) many += "\"k" + std::to_string(i % 17) + "\":" + std::to_string(i) + ",";
  // The loop leaves a trailing comma, which becomes the closing brace.
  many.back() = '}';
  const std::string payloads[] = {
      R"({"stream":"tool","runId":"r1","data":{"z":[1,2,{"b":true,"a":null}],"a":"x"}})",
      R"({"b":1,"a":2,"b":3})",  // a repeated member: the last one counts
      R"({"t":"q\"b\\s\/n\n\r\t\b\f\u0001\u001f\u007f é 中 \ud83d\ude00 \u0000"})",
      // Escapes on and across eight-byte boundaries of long plain runs.
      R"({"l":"0123456\"89abcdef0123456\n89abcdefghijklmnopq\u0002","e":"01234567","u":"ééééééééé\tx\\"})",
      R"([-1,0,18446744073709551615,-9223372036854775808,1.0,0.1,-1.5e-7,1e300,2.5E+3])",
      R"({"":{},"e":[],"s":"","n":null,"f":false})",
      R"("only a text")",
      R"(42)",
      R"(-0)",
      many,
  };
  // One parser serves all the frames. simdjson reuses its buffers, so an element from one parse
  // must not be used after the next parse begins.
  simdjson::dom::parser parser;
  for (const std::string& p : payloads) {
    const std::string frame = R"({"type":"event","event":"agent","seq":3,"payload":)" + p + "}";
    auto general = parse_incoming_frame(frame);
    ASSERT_TRUE(general) << p << ": " << general.error();
    auto fast = read_frame_fast(parser, frame, false);
    ASSERT_TRUE(fast) << p;
    ASSERT_TRUE(fast->payload) << p;
    EXPECT_EQ(fast->type, "event");
    EXPECT_EQ(fast->event, "agent");
    EXPECT_EQ(fast->seq, 3u);
    // Comparing serialized text also catches a difference in how a number is written, such as 1.0
    // against 1, which a comparison of values could let through.
    EXPECT_EQ(compact(*fast->payload), compact(*general->payload)) << p;
    // payload_text is the normalized form, not a slice of the incoming frame: {"b":1,"a":2,"b":3}
    // has to come out as {"a":2,"b":3}.
    EXPECT_EQ(fast->payload_text, compact(*general->payload)) << p;
  }
  // What only the general reader may judge is left to it.
  for (std::string_view frame : {R"({"type":"event","payload":-0.0})", R"({"type":"event","type":"event"})",
                                 R"({"type":1})", R"({"type":"event","payload":[1,)"}) {
    // An empty result means that the fast reader declines, not that the frame is bad. A payload of
    // -0.0 is valid JSON, while the other three have a repeated member, a wrong type and a cut-off
    // payload.
    EXPECT_FALSE(read_frame_fast(parser, frame, false)) << frame;
  }
}

TEST(IncomingFrame, ResponseOutcomes) {
  struct Case {
    const char* frame;
    bool ok;
    Json value;
    const char* error;
  };
  // Only an explicit ok of true is a success, and without a payload its value is null. A missing
  // ok is a failure even when a payload is present. The error text comes from error.message if
  // that is a string; otherwise it is "request failed".
  const Case cases[] = {
      {R"({"type":"res","id":"a","ok":true,"payload":{"n":1}})", true, Json{{"n", 1}}, ""},
      {R"({"type":"res","id":"a","ok":true})", true, Json(nullptr), ""},
      {R"({"type":"res","id":"a","ok":false,"error":{"message":"bad key"}})", false, {}, "bad key"},
      {R"({"type":"res","id":"a","ok":false,"error":{"message":5}})", false, {}, "request failed"},
      {R"({"type":"res","id":"a","ok":false,"error":"text"})", false, {}, "request failed"},
      {R"({"type":"res","id":"a","payload":{"n":1}})", false, {}, "request failed"},
  };
  for (const auto& c : cases) {
    auto f = parse_incoming_frame(c.frame);
    // A refused request is still a well-formed frame, so parsing has to succeed before the outcome
    // is judged.
    ASSERT_TRUE(f) << c.frame;
    auto out = response_outcome(*f);
    EXPECT_EQ(out.ok, c.ok) << c.frame;
    if (c.ok)
      EXPECT_EQ(out.value, c.value) << c.frame;
    else
      EXPECT_EQ(out.error, c.error) << c.frame;
  }
}

TEST(RequestFrame, MembersInDeclaredOrderParamsSorted) {
  // The outer members keep the order type, id, method, params, which is not alphabetical. The
  // params are given unsorted here and must come out sorted.
  auto t = request_frame_text("id-1", "chat.send",
                              Json{{"sessionKey", "main"}, {"message", "hi"}, {"idempotencyKey", "k"}});
  ASSERT_TRUE(t);
  EXPECT_EQ(
      *t,
      R"({"type":"req","id":"id-1","method":"chat.send","params":{"idempotencyKey":"k","message":"hi","sessionKey":"main"}})");
  // The byte 0xff cannot occur in UTF-8, so the text cannot be serialized. The failure has to come
  // back as an error value with a prefix naming the step.
  auto bad = request_frame_text("id", "m", Json{{"t", std::string("\xff")}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().starts_with("serialize request: ")) << bad.error();

  // This is the shape of a random (version 4) UUID: the third group starts with 4 and the fourth
  // with 8, 9, a or b.
  static const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  auto a = new_request_id(), b = new_request_id();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, b);
}

// The whole text is pinned, so any change to the scopes, capabilities, client identity or protocol
// range shows up here. Members are sorted at every level, which puts "type" last, unlike in
// request_frame_text.
TEST(ConnectRequest, ExactText) {
  EXPECT_EQ(compact(connect_request("CID", "IID", "tok", "0.1.0")),
            R"({"id":"CID","method":"connect","params":{"auth":{"token":"tok"},"caps":["tool-events"],)"
            R"("client":{"displayName":"Tolva Desktop","id":"openclaw-control-ui","instanceId":"IID","mode":"webchat",)"
            R"("platform":"linux","version":"0.1.0"},"maxProtocol":3,"minProtocol":3,"role":"operator",)"
            R"("scopes":["operator.admin","operator.read","operator.write","operator.approvals"]},"type":"req"})");
  // The version is the application's, whatever it is.
  EXPECT_EQ(connect_request("CID", "IID", "tok", "2.3.4")["params"]["client"]["version"], "2.3.4");
}

TEST(Forwarding, Table) {
  const Json p = Json{{"k", "v"}};
  struct Case {
    const char* gateway;
    const char* page;   // "" when dropped
    const char* shape;  // "payload", "approval:<kind>", "envelope"
  };
  // The exec and plugin approvals share one page event, so the page can tell them apart only by
  // the kind in the payload. A name that is neither listed nor silent is still forwarded, under a
  // general event name.
  const Case cases[] = {
      {"agent", "tolva:agent-event", "payload"},
      {"chat", "tolva:chat-event", "payload"},
      {"cron", "tolva:cron-event", "payload"},
      {"session.message", "tolva:session-message", "payload"},
      {"sessions.changed", "tolva:sessions-changed", "payload"},
      {"exec.approval.requested", "tolva:approval-requested", "approval:exec"},
      {"plugin.approval.requested", "tolva:approval-requested", "approval:plugin"},
      {"exec.approval.resolved", "tolva:approval-resolved", "approval:exec"},
      {"plugin.approval.resolved", "tolva:approval-resolved", "approval:plugin"},
      {"tick", "", ""},
      {"health", "", ""},
      {"heartbeat", "", ""},
      {"presence", "", ""},
      {"unknown", "tolva:gateway-event", "envelope"},
      {"node.pair.requested", "tolva:gateway-event", "envelope"},
  };
  for (const auto& c : cases) {
    auto fw = forward_gateway_event(c.gateway, p);
    std::string shape = c.shape;
    // A dropped event must be reported the same way by both functions: nothing to forward, and
    // silent.
    if (std::string(c.page).empty()) {
      EXPECT_FALSE(fw) << c.gateway;
      EXPECT_TRUE(is_silent_gateway_event(c.gateway));
      continue;
    }
    ASSERT_TRUE(fw) << c.gateway;
    EXPECT_EQ(fw->name, c.page);
    if (shape == "payload") {
      EXPECT_EQ(fw->payload.dump(), p.dump());
    } else if (shape == "envelope") {
      // The general page event says nothing about its origin, so the gateway's own event name
      // travels inside the envelope.
      EXPECT_EQ(fw->payload.dump(), std::string(R"({"event":")") + c.gateway + R"(","payload":{"k":"v"}})");
    } else {
      // "approval:" is nine characters long, so substr(9) turns "approval:plugin" into "plugin".
      EXPECT_EQ(fw->payload.dump(), R"({"kind":")" + shape.substr(9) + R"(","payload":{"k":"v"}})");
    }
  }
  // A null payload is still wrapped and stays as an explicit null; the member is not left out.
  EXPECT_EQ(forward_gateway_event("exec.approval.requested", Json(nullptr))->payload.dump(),
            R"({"kind":"exec","payload":null})");
}

TEST(LogTexts, HelloCutOnCharacterBoundary) {
  // 998 ASCII bytes then a 3-byte character spanning bytes 999..1001: the cut falls before it.
  std::string text(998, 'a');
  text += "\xe4\xb8\xad";  // 中
  ASSERT_EQ(text.size(), 1001u);
  // A plain cut at 1000 bytes would keep two of the character's three bytes and leave invalid
  // UTF-8, so the cut moves back to 998.
  EXPECT_EQ(hello_log_text(text), std::string(998, 'a') + "...");
  // Exactly 1000 bytes is within the limit, so nothing is cut and no dots are added.
  EXPECT_EQ(hello_log_text(std::string(1000, 'b')), std::string(1000, 'b'));
  EXPECT_EQ(hello_log_text("null"), "null");
}

TEST(LogTexts, EventPreview) {
  // The function appends to a line already begun, so the lambda supplies a prefix of twenty
  // characters and strips it again. The expected lengths therefore cover the payload alone.
  auto event_trace_preview = [](std::string_view payload) {
    std::string out = "[ws] event: agent | ";
    append_event_trace_preview(out, payload);
    return out.substr(20);
  };
  // A text of 500 is kept whole although a cut text keeps only 200, so the length that triggers a
  // cut and the length kept are separate limits.
  EXPECT_EQ(event_trace_preview(std::string(500, 'x')), std::string(500, 'x'));
  EXPECT_EQ(event_trace_preview(std::string(10000, 'x')), std::string(200, 'x') + "...");
  // Characters, not bytes.
  std::string wide;
  // These 300 characters take 600 bytes. They are cut although 500 one-byte characters were not,
  // so the character count alone does not decide whether to cut. What remains is 200 characters,
  // or 400 bytes.
  for (int i = 0; i < 300; ++i) wide += "\xc3\xa9";  // é
  std::string want;
  for (int i = 0; i < 200; ++i) want += "\xc3\xa9";
  EXPECT_EQ(event_trace_preview(wide), want + "...");
}

TEST(LogTexts, SecretsRedacted) {
  Json hello = {{"auth", {{"deviceToken", "dt-1"}, {"role", "operator"}}},
                {"server", {{"version", "1"}, {"apiKey", "k"}, {"note", "uses tok-9 here"}}},
                {"policy", {{"tickIntervalMs", 30000}}}};
  // Two rules act together: a member with a secret name loses its whole value, and the token
  // passed in is replaced wherever it stands inside other text.
  auto red = redact_secrets(hello, "tok-9");
  std::string text = compact(red);
  // The whole object under "auth" becomes one string, so the harmless "role" goes with it.
  EXPECT_EQ(red["auth"], "[redacted]");
  EXPECT_EQ(red["server"]["apiKey"], "[redacted]");
  EXPECT_EQ(red["server"]["note"], "uses [redacted] here");
  // A value that neither rule touches keeps its type; the number does not turn into text.
  EXPECT_EQ(red["policy"]["tickIntervalMs"], 30000);
  EXPECT_EQ(text.find("dt-1"), std::string::npos);

  // Case is ignored. "auth" and "authorization" count only as whole names, so "author" and "oauth"
  // stay readable, while "token" and "secret" count anywhere in a name, as in "deviceToken" or
  // "client_secret".
  struct Case {
    std::string_view name;
    bool secret;
  } cases[] = {
      {"auth", true},     {"AUTH", true},          {"Authorization", true}, {"author", false},
      {"authors", false}, {"oauth", false},        {"deviceToken", true},   {"TOKENS", true},
      {"tok", false},     {"client_secret", true}, {"Secrets", true},       {"passwd", false},
      {"PassWord", true}, {"apiKey", true},        {"x-API_KEY", true},     {"api-key", false},
      {"", false},        {"tokeN", true},         {"\xc3\x84token", true}, {"secre", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_secret_name(c.name), c.secret) << c.name;
}

TEST(Backoff, DoublesToCapResetsAndShortensAfterStart) {
  // The arguments are the first wait, the cap and the wait expected after gateway_started.
  ReconnectBackoff b(1000ms, 30000ms, 2000ms);
  std::vector<long> waits;
  // The wait is read before waited_out doubles it, so the first entry is the starting 1000. After
  // 16000 the doubled 32000 is held at the cap of 30000 and stays there.
  for (int i = 0; i < 8; ++i) {
    waits.push_back(static_cast<long>(b.current().count()));
    b.waited_out();
  }
  EXPECT_EQ(waits, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000}));
  b.normal_end();
  EXPECT_EQ(b.current(), 1000ms);
  b.waited_out();
  b.gateway_started();
  EXPECT_EQ(b.current(), 2000ms);
  // Doubling carries on from the 2000 ms wait, giving 4000.
  b.waited_out();
  EXPECT_EQ(b.current(), 4000ms);
}

TEST(ListenerOwner, OwnListenerCountsAndNoListenerDoesNot) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Zeroing the address leaves the port at 0, so the system picks a free one and the test cannot
  // collide with a service already running. getsockname then reads back the port chosen.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  // The socket address holds the port in network byte order, while the lookup is given it in host
  // order.
  const auto port = ntohs(a.sin_port);
  EXPECT_FALSE(loopback_listener_is_ours(port));  // bound, not listening
  ASSERT_EQ(::listen(fd, 1), 0);
  EXPECT_TRUE(loopback_listener_is_ours(port));
  ::close(fd);

  // A dual-stack listener on the IPv6 wildcard takes 127.0.0.1 as well.
  int fd6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_addr = in6addr_any;
  // IPV6_V6ONLY is turned off explicitly because its default depends on system settings, and it
  // has to be set before bind. With it on, the socket would not take IPv4 connections.
  int off = 0;
  ::setsockopt(fd6, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ASSERT_EQ(::bind(fd6, reinterpret_cast<sockaddr*>(&a6), sizeof a6), 0);
  // len still holds the size of the IPv4 address. getsockname reads it as the buffer size, so
  // without this reset the longer IPv6 address would be cut short.
  len = sizeof a6;
  ::getsockname(fd6, reinterpret_cast<sockaddr*>(&a6), &len);
  ASSERT_EQ(::listen(fd6, 1), 0);
  EXPECT_TRUE(loopback_listener_is_ours(ntohs(a6.sin6_port)));
  ::close(fd6);
}

}  // namespace
}  // namespace tolva
