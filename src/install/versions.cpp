/*
 * Works out which gateway version is installed and where the newest package can be fetched. For an
 * install, the storage's version file is read and its package probed; if either step fails,
 * GitHub's latest release is searched for an asset with the wanted suffix. Version text from both
 * sources must pass one syntax check before a release is handed back. The installed version comes
 * from running the local tool, and an expired wait is kept apart from an absent tool until a
 * caller chooses to merge them. Failures travel as Result values, and the install lookup turns
 * them into stderr lines and an empty answer.
 */
#include "install/versions.hpp"

#include "core/diagnostics.hpp"
#include "core/http.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "core/version_text.hpp"
#include "install/install_progress.hpp"
#include "install/install_sources.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The reason phrase may be empty, as HTTP/2 sends none, so the text is "404 Not Found" or just
// "404".
std::string status_text(const HttpResponse& r) {
  std::string s = std::to_string(r.status);
  if (!r.reason.empty()) s += " " + r.reason;
  return s;
}

// Network text in a diagnostic line: short, and without control characters.
std::string shown(std::string_view s) { return printable(utf8_prefix(s, 80), Printable::Masked); }

void warn(const std::string& line) { write_stderr_line(line); }

Result<std::string> require_member_string(const Json& obj, const char* name) {
  auto it = obj.find(name);
  if (it == obj.end()) return fail(std::string("missing field `") + name + "`");
  if (!it->is_string()) return fail(type_mismatch(*it, "a string"));
  return it->get<std::string>();
}

struct GithubAsset {
  std::string name;
  std::string browser_download_url;
};
struct GithubRelease {
  std::string tag_name;
  std::vector<GithubAsset> assets;
};

// One malformed asset fails the whole document, even if its name would not have matched the wanted
// suffix. Members other than the ones read here are ignored.
Result<GithubRelease> parse_github_release(std::string_view body) {
  TOLVA_ASSIGN(Json doc, parse_json(body));
  if (!doc.is_object()) return fail(type_mismatch(doc, "struct GithubRelease"));
  GithubRelease rel;
  TOLVA_ASSIGN(rel.tag_name, require_member_string(doc, "tag_name"));
  auto assets = doc.find("assets");
  if (assets == doc.end()) return fail("missing field `assets`");
  if (!assets->is_array()) return fail(type_mismatch(*assets, "a sequence"));
  for (const auto& a : *assets) {
    if (!a.is_object()) return fail(type_mismatch(a, "struct GithubAsset"));
    GithubAsset asset;
    TOLVA_ASSIGN(asset.name, require_member_string(a, "name"));
    TOLVA_ASSIGN(asset.browser_download_url, require_member_string(a, "browser_download_url"));
    rel.assets.push_back(std::move(asset));
  }
  return rel;
}

Task<Result<GatewayRelease>> from_storage(HttpClient client, std::string suffix) {
  const std::string base = openclaw_storage_base();
  DownloadStep step = DownloadStep::Request;
  HttpRequest req = client.request("GET", base + "/latest.txt");
  req.max_body = kMaxVersionFile;
  // The request reports through this pointer how far it got, so `step` must outlive the await; as
  // a local of the coroutine it does. It is what separates a failed read of the body from a failed
  // request below.
  req.failed_step = &step;
  auto r = co_await http_request(std::move(req));
  if (!r && step == DownloadStep::Receive) co_return fail("OSS manifest read failed: " + r.error());
  if (!r) co_return fail("OSS manifest request failed: " + r.error());
  if (!r->is_success()) co_return fail("OSS manifest HTTP " + status_text(*r));
  if (!is_valid_utf8(r->body)) co_return fail("OSS manifest read failed: stream did not contain valid UTF-8");
  const std::string v(trim(r->body));
  if (v.empty()) co_return fail("OSS manifest is empty");
  // The text goes into an address, a file name and the gateway's configuration.
  if (!is_version_text(v)) co_return fail("OSS manifest is not a version: " + shown(v));

  // The version keeps its "v" while the file name loses it: "v1.2.3" with suffix "x.zip" gives
  // version "v1.2.3" and a URL ending in "/openclaw-1.2.3-x.zip".
  GatewayRelease rel{v, base + "/openclaw-" + std::string(drop_v(v)) + "-" + suffix};
  // The version file may name a package that is not there. Probing it without fetching the body
  // turns that into a failure here, while the caller can still go on to GitHub.
  HttpRequest head = client.request("HEAD", rel.url);
  auto h = co_await http_request(std::move(head));
  if (!h) co_return fail("OSS HEAD failed: " + h.error());
  if (!h->is_success()) co_return fail("OSS file not found: " + rel.url);
  co_return rel;
}

Task<Result<GatewayRelease>> from_github(HttpClient client, std::string suffix) {
  HttpRequest req = client.request("GET",
                                   github_api_url() + "/repos/" + std::string(kGithubReleaseRepo) + "/releases/latest");
  req.headers.emplace_back("User-Agent", "tolva-app");
  DownloadStep step = DownloadStep::Request;
  req.max_body = kMaxReleaseDocument;
  req.failed_step = &step;
  auto r = co_await http_request(std::move(req));
  if (!r && step == DownloadStep::Receive) co_return fail("GitHub API 响应解析失败: " + r.error());
  if (!r) co_return fail("GitHub API request failed: " + r.error());
  // GitHub answers 403 as well as 429 when its rate limit is reached, so both are tested before
  // the general status check.
  if (r->status == 403 || r->status == 429) co_return fail("GitHub API 请求频率超限");
  if (!r->is_success()) co_return fail("GitHub API HTTP " + status_text(*r));
  auto rel = parse_github_release(r->body);
  if (!rel) co_return fail("GitHub API 响应解析失败: " + rel.error());
  for (const auto& a : rel->assets) {
    // The first match in the document's order wins. The tag is checked only after a match, so a
    // release without a fitting asset reports the missing asset, whatever its tag looks like.
    if (!a.name.ends_with(suffix)) continue;
    if (!is_version_text(rel->tag_name)) co_return fail("GitHub release tag is not a version: " + shown(rel->tag_name));
    co_return GatewayRelease{rel->tag_name, a.browser_download_url};
  }
  co_return fail("no asset for suffix: " + suffix);
}

}  // namespace

bool is_version_text(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  std::size_t i = s.front() == 'v' ? 1 : 0;
  // True at the start and after each dot, where a digit has to follow. "1.2" leaves it false,
  // while "v", "1." and "1..2" stop with it true and are refused.
  bool want_digit = true;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (is_digit(c)) {
      want_digit = false;
    } else if (c == '.' && !want_digit) {
      want_digit = true;
    } else {
      break;
    }
  }
  if (want_digit) return false;  // empty, or ends with a dot
  if (i == s.size()) return true;
  // `i` is at the first character that is not part of the dotted numbers. "1.2-beta.1" goes on
  // from the "-", "1.2beta" is refused here, and "1.2-" fails next because nothing follows the
  // sign.
  if (s[i] != '-' && s[i] != '+') return false;
  if (++i == s.size()) return false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    bool ok = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' || c == '+';
    if (!ok) return false;
  }
  return true;
}

Task<ToolVersion> read_openclaw_version(std::chrono::milliseconds timeout) {
  auto bin = find_openclaw_bin();
  if (!bin) co_return ToolVersion{};
  co_return co_await query_openclaw_version(std::move(*bin), timeout);
}

Task<std::optional<std::string>> get_openclaw_version(std::chrono::milliseconds timeout) {
  const ToolVersion v = co_await read_openclaw_version(timeout);
  co_return v.version;
}

std::string openclaw_version_timeout_text(std::chrono::milliseconds timeout) {
  // Rounds up to whole seconds, so 1500 ms reads as 2 and a wait under a second is not shown as 0.
  const auto s = (timeout.count() + 999) / 1000;
  return "OpenClaw 版本未能及时读出：命令行工具 " + std::to_string(s) + " 秒内没有回答";
}

Task<Result<Json>> openclaw_version_answer(std::chrono::milliseconds timeout) {
  const ToolVersion v = co_await read_openclaw_version(timeout);
  // Tested before the version, since a null answer would tell the page that the tool is missing.
  if (v.timed_out) co_return fail(openclaw_version_timeout_text(timeout));
  co_return v.version ? Json(*v.version) : Json(nullptr);
}

Task<Result<Json>> get_openclaw_version_command() {
  co_return co_await openclaw_version_answer(kOpenclawVersionTimeout);
}

Task<Result<std::string>> fetch_latest_version() {
  HttpClient client{std::chrono::seconds(5), std::chrono::seconds(3)};
  HttpRequest req = client.request("GET", openclaw_storage_base() + "/latest.txt");
  DownloadStep step = DownloadStep::Request;
  req.max_body = kMaxVersionFile;
  req.failed_step = &step;
  auto r = co_await http_request(std::move(req));
  if (!r && step == DownloadStep::Receive) co_return fail("读取版本信息失败: " + r.error());
  if (!r) co_return fail("获取版本信息失败: " + r.error());
  // An error page is not a version.
  if (!r->is_success()) co_return fail("获取版本信息失败: HTTP " + status_text(*r));
  if (!is_valid_utf8(r->body)) co_return fail("读取版本信息失败: stream did not contain valid UTF-8");
  // Trimming comes first so that a "v" after leading blanks is still found: " v1.2.3\n" becomes
  // "1.2.3". The result is copied into a string of its own.
  std::string v(drop_v(trim(r->body)));
  if (v.empty()) co_return fail("版本信息为空");
  if (!is_version_text(v)) co_return fail("版本信息无效");
  co_return v;
}

Task<Result<std::string>> check_latest_version_command() { co_return co_await fetch_latest_version(); }

std::vector<std::uint32_t> parse_version_numbers(std::string_view text) {
  const auto numbers = version_numbers(text, VersionPart::Whole);
  return {numbers.begin(), numbers.end()};
}

bool is_newer_version(const std::vector<std::uint32_t>& latest, const std::vector<std::uint32_t>& installed) {
  // Vectors compare number by number from the left, so {1, 10} is newer than {1, 9}. When one list
  // is the start of the other, the longer is greater: {1, 2, 0} counts as newer than {1, 2}, and
  // an empty `latest` is never newer.
  return latest > installed;
}

Task<std::optional<GatewayRelease>> resolve_gateway_release(HttpClient client, std::string suffix, EventSink& events) {
  emit_install_progress(events, "resolving", 2, "从 OSS 镜像获取版本信息…");
  // Client and suffix are passed as copies because the GitHub attempt needs them again. `events`
  // is a reference used after this await, so the sink must live until the task ends.
  auto oss = co_await from_storage(client, suffix);
  if (oss) co_return std::move(*oss);
  warn("OSS fallback failed: " + oss.error());

  emit_install_progress(events, "resolving", 3, "从 GitHub 获取版本信息…");
  auto gh = co_await from_github(client, suffix);
  if (gh) co_return std::move(*gh);
  warn("GitHub fallback failed: " + gh.error());
  co_return std::nullopt;
}

}  // namespace tolva
