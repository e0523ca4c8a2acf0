#pragma once
// The permission check for the shell's built-in page operations ("plugin:window|set_position"
// and the like). The program's own commands are not subject to it.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolva {

// The parts of an absolute URL the checks look at. Scheme and host are lower-cased; the
// port is the explicit one, else the scheme's default (80, 443), else none.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  std::optional<std::uint16_t> port;
  std::string path;  // "/" when the URL has none; no query, no fragment
};
std::optional<ParsedUrl> parse_url(std::string_view text);

// "scheme://host[:port]/path" where the path may hold "*" for any run of characters.
struct UrlPattern {
  std::string text;
  ParsedUrl parts;
  static Result<UrlPattern> parse(std::string_view text);
  bool matches(std::string_view url) const;
};

// One grant of a built-in operation: which windows, and whether for the pages served
// from the app scheme (local) or for pages of a remote origin.
struct CommandGrant {
  enum class Context { Local, Remote };
  std::vector<std::string> windows;  // label patterns ("*" matches any run of characters)
  Context context = Context::Local;
  std::optional<UrlPattern> remote;  // set for Context::Remote
};

// Operation key ("plugin:window|set_position") → its grants.
using GrantTable = std::map<std::string, std::vector<CommandGrant>, std::less<>>;

// The page that calls: its window's label and its current URL.
struct PageOrigin {
  std::string window;
  std::string url;
};

inline constexpr std::string_view kAppScheme = "tolva";
inline constexpr std::string_view kAppOrigin = "tolva://localhost";

// A page served from the app scheme's store.
bool is_local_page_url(std::string_view url);

// Allowed when one grant of the key names the calling window and its context matches the
// page; otherwise "Command {key} not allowed by ACL".
Result<void> check_builtin_grant(const GrantTable& grants, std::string_view key, const PageOrigin& page);

// Whether the bridge answers this page at all: pages from the app scheme, and pages of a
// remote origin that some grant names for this window.
bool page_may_use_bridge(const GrantTable& grants, const PageOrigin& page);

// "*" matches any run of characters, everything else itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace tolva
