#include "shell/grants.hpp"

#include <algorithm>
#include <cctype>

namespace tolva {

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool valid_scheme(std::string_view s) {
  if (s.empty() || !std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  return std::nullopt;
}

bool window_matches(const CommandGrant& g, std::string_view label) {
  return std::any_of(g.windows.begin(), g.windows.end(), [&](const std::string& p) { return glob_match(p, label); });
}

bool context_matches(const CommandGrant& g, const PageOrigin& page) {
  if (g.context == CommandGrant::Context::Local) return is_local_page_url(page.url);
  return g.remote && g.remote->matches(page.url);
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative matcher with one back-tracking point: enough for "*" alone.
  std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto colon = text.find("://");
  if (colon == std::string_view::npos) return std::nullopt;
  auto scheme = text.substr(0, colon);
  if (!valid_scheme(scheme)) return std::nullopt;
  ParsedUrl out;
  out.scheme = lower(scheme);
  auto rest = text.substr(colon + 3);
  auto end = rest.find_first_of("/?#");
  auto authority = rest.substr(0, end);
  auto tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  // Whatever precedes the last "@" is user information, not the host: a URL such as
  // http://localhost:5173@elsewhere/ belongs to "elsewhere".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host = authority, port_text;
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else if (auto c = authority.rfind(':'); c != std::string_view::npos) {
    host = authority.substr(0, c);
    port_text = authority.substr(c + 1);
  }
  out.host = lower(host);
  if (!port_text.empty()) {
    if (port_text.size() > 5 ||
        !std::all_of(port_text.begin(), port_text.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    unsigned long v = std::stoul(std::string(port_text));
    if (v > 65535) return std::nullopt;
    out.port = static_cast<std::uint16_t>(v);
  } else {
    out.port = default_port(out.scheme);
  }
  auto path_end = tail.find_first_of("?#");
  out.path = std::string(tail.substr(0, path_end));
  if (out.path.empty()) out.path = "/";
  return out;
}

Result<UrlPattern> UrlPattern::parse(std::string_view text) {
  auto parts = parse_url(text);
  if (!parts || parts->host.empty()) return fail("invalid URL pattern: " + std::string(text));
  return UrlPattern{std::string(text), std::move(*parts)};
}

bool UrlPattern::matches(std::string_view url) const {
  auto u = parse_url(url);
  if (!u) return false;
  return u->scheme == parts.scheme && glob_match(parts.host, u->host) && u->port == parts.port &&
         glob_match(parts.path, u->path);
}

bool is_local_page_url(std::string_view url) {
  auto u = parse_url(url);
  return u && u->scheme == kAppScheme && u->host == "localhost" && !u->port;
}

Result<void> check_builtin_grant(const GrantTable& grants, std::string_view key, const PageOrigin& page) {
  if (auto it = grants.find(key); it != grants.end()) {
    for (const auto& g : it->second) {
      if (window_matches(g, page.window) && context_matches(g, page)) return {};
    }
  }
  return fail("Command " + std::string(key) + " not allowed by ACL");
}

bool page_may_use_bridge(const GrantTable& grants, const PageOrigin& page) {
  if (is_local_page_url(page.url)) return true;
  for (const auto& [_, list] : grants) {
    for (const auto& g : list) {
      if (g.context == CommandGrant::Context::Remote && window_matches(g, page.window) && context_matches(g, page))
        return true;
    }
  }
  return false;
}

}  // namespace tolva
