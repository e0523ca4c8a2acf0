#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "shell/grants.hpp"

namespace tolva {
namespace {

struct GrantCase {
  const char* window;
  const char* url;
  const char* key;
  bool allowed;
};

TEST(Grants, WindowContextAndKeyDecide) {
  const GrantTable grants = build_grant_table();
  const char* local_main = "tolva://localhost/index.html";
  const char* local_mgnt = "tolva://localhost/mgnt/index.html";
  const GrantCase cases[] = {
      // Character-window-only operations.
      {"main", local_main, "plugin:window|set_position", true},
      {"mgnt", local_mgnt, "plugin:window|set_position", false},
      {"main", local_main, "plugin:window|start_dragging", true},
      {"mgnt", local_mgnt, "plugin:shell|open", false},
      // Management-window-only operations.
      {"mgnt", local_mgnt, "plugin:updater|check", true},
      {"main", local_main, "plugin:updater|check", false},
      {"mgnt", "http://localhost:5173/settings", "plugin:updater|download_and_install", true},
      // Shared operations, locally and from the development origin.
      {"main", local_main, "plugin:event|listen", true},
      {"mgnt", local_mgnt, "plugin:window|current_monitor", true},
      {"mgnt", "http://localhost:5173/", "plugin:event|listen", true},
      {"mgnt", "http://LOCALHOST:5173/x?y#z", "plugin:event|listen", true},
      {"mgnt", "http://localhost:5174/", "plugin:event|listen", false},
      {"mgnt", "http://localhost/", "plugin:event|listen", false},
      {"mgnt", "https://localhost:5173/", "plugin:event|listen", false},
      {"mgnt", "http://127.0.0.1:5173/", "plugin:event|listen", false},
      // What precedes "@" is not the host.
      {"mgnt", "http://localhost:5173@evil.example/", "plugin:event|listen", false},
      {"main", "http://localhost:5173/", "plugin:event|listen", false},
      // A page of the app scheme on another host, or another window, is not ours.
      {"main", "tolva://evil/index.html", "plugin:event|listen", false},
      {"other", local_main, "plugin:event|listen", false},
      // No page registers a global shortcut; unknown keys are not granted.
      {"main", local_main, "plugin:global-shortcut|register", false},
      {"mgnt", local_mgnt, "plugin:global-shortcut|unregister_all", false},
      {"main", local_main, "plugin:window|close", false},
  };
  for (const auto& c : cases) {
    auto r = check_builtin_grant(grants, c.key, PageOrigin{c.window, c.url});
    EXPECT_EQ(r.ok(), c.allowed) << c.window << " " << c.url << " " << c.key;
    if (!c.allowed && !r.ok()) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.key + " not allowed by ACL");
    }
  }
}

TEST(Grants, TableHasTheThreeGroups) {
  const GrantTable grants = build_grant_table();
  EXPECT_EQ(grants.size(), 96u);
  std::size_t total = 0;
  for (const auto& [key, list] : grants) {
    EXPECT_TRUE(key.starts_with("plugin:")) << key;
    total += list.size();
  }
  // 88 shared keys × 3 grants, 4 character-only × 1, 4 panel-only × 2 (a count of 291
  // would include grants listed twice, which change nothing).
  EXPECT_EQ(total, 88u * 3 + 4 + 4 * 2);
}

TEST(Grants, BridgeAnswersOnlyItsOwnPages) {
  const GrantTable grants = build_grant_table();
  EXPECT_TRUE(page_may_use_bridge(grants, {"main", "tolva://localhost/index.html"}));
  EXPECT_TRUE(page_may_use_bridge(grants, {"mgnt", "tolva://localhost/mgnt/"}));
  EXPECT_TRUE(page_may_use_bridge(grants, {"mgnt", "http://localhost:5173/"}));
  EXPECT_FALSE(page_may_use_bridge(grants, {"main", "http://localhost:5173/"}));
  EXPECT_FALSE(page_may_use_bridge(grants, {"main", "https://example.com/"}));
  EXPECT_FALSE(page_may_use_bridge(grants, {"main", "file:///etc/passwd"}));
  EXPECT_FALSE(page_may_use_bridge(grants, {"main", ""}));
  EXPECT_FALSE(page_may_use_bridge(grants, {"main", "tolva://localhost:99/index.html"}));
}

TEST(Grants, UrlParsing) {
  auto u = parse_url("HTTP://User:pw@Example.COM:8080/a/b?q=1#f");
  ASSERT_TRUE(u);
  EXPECT_EQ(u->scheme, "http");
  EXPECT_EQ(u->host, "example.com");
  EXPECT_EQ(u->port, 8080);
  EXPECT_EQ(u->path, "/a/b");
  auto v = parse_url("https://[::1]/");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->host, "[::1]");
  EXPECT_EQ(v->port, 443);
  EXPECT_FALSE(parse_url("no scheme here"));
  EXPECT_FALSE(parse_url("http://host:99999/"));
  EXPECT_FALSE(parse_url("http://host:12a/"));
  EXPECT_FALSE(UrlPattern::parse("http:///nohost").ok());
}

}  // namespace
}  // namespace tolva
