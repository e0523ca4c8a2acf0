/*
 * Queries the skill hub over HTTP and keeps the hub token in the settings file. A search with text
 * becomes one request. A blank one starts a request per preset query, merges the answers by slug,
 * sorts them by score and cuts the list to the limit. Both ways end in the same request coroutine,
 * which turns hub JSON into result records and masks the token in transport errors. The token is
 * read from the settings once per search and handed down by value.
 */
#include "agent/skill_hub.hpp"

#include <algorithm>
#include <exception>
#include <memory>
#include <set>

#include "core/http.hpp"
#include "core/http_reason.hpp"
#include "core/service_urls.hpp"
#include "core/text.hpp"
#include "local/tolva_config.hpp"

// A build may name another hub with -DTOLVA_CLAWHUB_URL_DEFAULT="https://...".
#ifndef TOLVA_CLAWHUB_URL_DEFAULT
#define TOLVA_CLAWHUB_URL_DEFAULT "https://clawhub.ai"
#endif

namespace tolva {

namespace {

constexpr auto kHubTimeout = std::chrono::seconds(10);
constexpr auto kHubConnectTimeout = std::chrono::seconds(5);
constexpr const char* kTokenKey = "clawhubToken";

// A missing key and a value of another type both give nothing, so a malformed member costs only
// its own field instead of throwing.
std::optional<std::string> text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

using SearchOutcome = Result<std::vector<SkillSearchResult>>;

// A preset query's outcome, carried through co_spawn (which wants a default value).
struct PresetOutcome {
  std::optional<SearchOutcome> outcome;
};

}  // namespace

// An element that is not an object yields a default record with an empty slug. The preset merge
// drops such records; a search with text passes them on.
SkillSearchResult SkillSearchResult::from_hub(const Json& e) {
  SkillSearchResult r;
  if (!e.is_object()) return r;
  r.slug = text_member(e, "slug").value_or("");
  r.display_name = text_member(e, "displayName").value_or("");
  r.summary = text_member(e, "summary").value_or("");
  r.version = text_member(e, "version");
  if (auto it = e.find("updatedAt"); it != e.end()) {
    if (it->is_number_integer()) {
      if (it->is_number_unsigned()) {
        // Values above INT64_MAX stay unset, because the cast would make them negative:
        // 9223372036854775808 leaves updated_at empty. Negative integers take the other branch.
        const auto u = it->get<std::uint64_t>();
        if (u <= static_cast<std::uint64_t>(INT64_MAX)) r.updated_at = static_cast<std::int64_t>(u);
      } else {
        r.updated_at = it->get<std::int64_t>();
      }
    }
  }
  if (auto it = e.find("score"); it != e.end() && it->is_number()) r.score = it->get<double>();
  return r;
}

void to_json(OrderedJson& j, const SkillSearchResult& r) {
  j = OrderedJson::object();
  j["slug"] = r.slug;
  j["display_name"] = r.display_name;
  j["summary"] = r.summary;
  // Absent optionals are written as null, so the object has the same six keys for every record.
  j["version"] = r.version ? OrderedJson(*r.version) : OrderedJson(nullptr);
  j["updated_at"] = r.updated_at ? OrderedJson(*r.updated_at) : OrderedJson(nullptr);
  j["score"] = r.score ? OrderedJson(*r.score) : OrderedJson(nullptr);
}

std::string clawhub_api_base() {
  // Trailing slashes go first, so a configured origin that ends in "/" does not produce
  // "//api/v1".
  return without_trailing_slashes(service_url("CLAWHUB", TOLVA_CLAWHUB_URL_DEFAULT)) + "/api/v1";
}

std::string encode_hub_query(std::string_view q) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: as a negative char, a byte above 0x7F would index outside kHex. "a
  // é" in UTF-8 becomes "a+%C3%A9".
  for (unsigned char c : q) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

// Transport errors, HTTP statuses and unparsable bodies each fail with their own text; the HTTP
// failures also carry the status code.
Task<Result<std::vector<SkillSearchResult>>> clawhub_search(std::string api_base, std::string query,
                                                            std::uint32_t limit, std::optional<std::string> token) {
  HttpRequest req;
  req.url = api_base + "/search?q=" + encode_hub_query(query) + "&limit=" + std::to_string(limit);
  req.timeout = kHubTimeout;
  req.connect_timeout = kHubConnectTimeout;
  if (token) req.headers.emplace_back("Authorization", "Bearer " + *token);
  auto resp = co_await http_request(std::move(req));
  if (!resp) co_return fail("ClawHub 请求失败: " + (token ? redact_token(resp.error(), *token) : resp.error()));
  // Tested before the general status check, which would otherwise swallow it and lose the advice
  // to wait or set a token.
  if (resp->status == 429) co_return fail_http(429, "ClawHub 请求频率超限，请稍后再试或在设置里填入 Token");
  if (!resp->is_success()) {
    std::string reason(reason_phrase(resp->status));
    if (reason.empty()) reason = "<unknown status code>";
    co_return fail_http(resp->status, "ClawHub HTTP " + std::to_string(resp->status) + " " + reason);
  }
  auto body = parse_json(resp->body);
  if (!body) co_return fail(ErrorKind::Parse, "ClawHub 响应解析失败: " + body.error());
  std::vector<SkillSearchResult> out;
  // A parsed body without a "results" array counts as a success with no hits, not as an error.
  if (body->is_object()) {
    if (auto it = body->find("results"); it != body->end() && it->is_array())
      for (const auto& e : *it) out.push_back(SkillSearchResult::from_hub(e));
  }
  co_return out;
}

void sort_skills_by_score(std::vector<SkillSearchResult>& skills) {
  // Stability matters for equal scores: entries keep their merge order, so those of an earlier
  // preset stay ahead.
  std::stable_sort(skills.begin(), skills.end(), [](const SkillSearchResult& a, const SkillSearchResult& b) {
    return a.score.value_or(0.0) > b.score.value_or(0.0);
  });
}

Task<Result<std::vector<SkillSearchResult>>> search_clawhub_skills_via(std::string api_base, std::string query,
                                                                       std::optional<std::uint32_t> limit_arg) {
  // No limit gives 20, 200 is cut to 50, and 0 stays 0.
  const std::uint32_t limit = limit_arg ? std::min(*limit_arg, kSkillSearchMaxLimit) : kSkillSearchDefaultLimit;
  const auto token = read_clawhub_token();
  // Trimming only decides whether the query is blank; the request carries the query as it was
  // typed.
  if (!trim(query).empty()) co_return co_await clawhub_search(api_base, query, limit, token);

  // All ten at once, collected in list order so that the merge does not depend on which
  // answer came first.
  auto ex = co_await asio::this_coro::executor;
  // Each channel has room for one message, so a job can deliver before the loop below starts to
  // receive. Job and list share ownership, so neither depends on the other's lifetime.
  std::vector<std::shared_ptr<Channel<PresetOutcome>>> pending;
  for (const char* preset : kSkillPresetQueries) {
    auto done = std::make_shared<Channel<PresetOutcome>>(ex, 1);
    // The lambda captures nothing on purpose: parameters are stored in the coroutine frame, while
    // captures would sit in the lambda object, which is gone after this loop pass.
    auto job = [](std::shared_ptr<Channel<PresetOutcome>> done, std::string base, std::string q,
                  std::optional<std::string> tok) -> Task<void> {
      PresetOutcome out;
      // An exception has to become an outcome here. If it escaped, nothing would be sent and the
      // receiving loop would wait for this channel without end.
      try {
        out.outcome = co_await clawhub_search(std::move(base), std::move(q), kSkillPresetLimit, std::move(tok));
      } catch (const std::exception& e) {
        out.outcome = SearchOutcome(fail(std::string("join error: ") + e.what()));
      }
      done->try_send(boost::system::error_code{}, std::move(out));
    };
    spawn(job(done, api_base, preset, token));
    pending.push_back(std::move(done));
  }
  std::vector<SkillSearchResult> merged;
  std::set<std::string> seen;
  std::optional<std::string> last_error;
  for (auto& done : pending) {
    PresetOutcome got = co_await done->async_receive(asio::use_awaitable);
    if (!got.outcome) continue;
    auto& outcome = *got.outcome;
    if (!outcome) {
      // Errors are only remembered. One preset with a usable hit hides the failures of the others;
      // if nothing was merged, the error latest in list order is reported.
      last_error = outcome.error();
      continue;
    }
    for (auto& s : *outcome) {
      // The first occurrence wins: a slug found by both "agent" and "code" keeps the "agent" entry
      // and its score.
      if (s.slug.empty() || !seen.insert(s.slug).second) continue;
      merged.push_back(std::move(s));
    }
  }
  if (merged.empty()) co_return fail(last_error.value_or("ClawHub 返回为空"));
  // Sorting must come before the cut, or the limit would keep the earliest presets instead of the
  // highest scores.
  sort_skills_by_score(merged);
  if (merged.size() > limit) merged.resize(limit);
  co_return merged;
}

Task<Result<std::vector<SkillSearchResult>>> search_clawhub_skills(std::string query,
                                                                   std::optional<std::uint32_t> limit) {
  co_return co_await search_clawhub_skills_via(clawhub_api_base(), std::move(query), limit);
}

std::optional<std::string> read_clawhub_token() {
  const Json doc = read_tolva_config_or_empty();
  auto token = text_member(doc, kTokenKey);
  if (!token || token->empty()) return std::nullopt;
  return token;
}

Result<Json> get_clawhub_token() {
  auto token = read_clawhub_token();
  return token ? Json(*token) : Json(nullptr);
}

// A blank token removes the key, so the next read finds nothing; other text is stored trimmed.
Result<void> set_clawhub_token(const std::string& token) {
  const std::string trimmed(trim(token));
  return edit_tolva_config(
      [&](Json& doc) {
        if (trimmed.empty())
          doc.erase(kTokenKey);
        else
          doc[kTokenKey] = trimmed;
      },
      TolvaConfigWriteTexts{"mkdir: ", "写入 tolva.json 失败: "});
}

std::string token_shown_part(std::string_view token) {
  if (token.size() <= 8) return {};
  // Four characters at most, never cutting one in two.
  std::size_t end = 0;
  // Counts characters, not bytes: the inner loop takes in UTF-8 continuation bytes (10xxxxxx).
  // Four two-byte letters therefore give eight bytes.
  for (int n = 0; n < 4 && end < token.size(); ++n) {
    std::size_t len = 1;
    while (end + len < token.size() && (static_cast<unsigned char>(token[end + len]) & 0xC0) == 0x80) ++len;
    end += len;
  }
  return std::string(token.substr(0, end));
}

std::string redact_token(std::string text, std::string_view token) {
  // An empty token would match at every position, and the replacement loop would never end.
  if (token.empty()) return text;
  const std::string masked = token_shown_part(token) + "***";
  // The search resumes behind the inserted mask, so the mask itself is not scanned again.
  // "abcdefghij" becomes "abcd***".
  for (std::size_t pos = text.find(token); pos != std::string::npos; pos = text.find(token, pos + masked.size()))
    text.replace(pos, token.size(), masked);
  return text;
}

}  // namespace tolva
