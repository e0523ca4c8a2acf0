#include <gtest/gtest.h>

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "context/app_context.hpp"

namespace tolva {
namespace {

// The shell looks every window up by its label, and the grants and the window hooks name
// windows by label too: each label names exactly one window, "main" (the character)
// first, and a label that is not there finds nothing.
TEST(AppContext, EachWindowIsFoundByItsLabel) {
  auto ctx = build_app_context(EmbeddedAssetTable());
  ASSERT_FALSE(ctx.config.windows.empty());
  EXPECT_EQ(ctx.config.windows.front().label, "main");
  for (const auto& spec : ctx.config.windows) EXPECT_EQ(ctx.window(spec.label), &spec) << spec.label;
  EXPECT_EQ(ctx.window("nowhere"), nullptr);
  EXPECT_EQ(ctx.window(""), nullptr);
}

// Every grant is for a window that exists, and every window may call the shared built-ins
// from its own page, so no page is left without its bridge.
TEST(AppContext, GrantsNameOnlyDefinedWindowsAndCoverEach) {
  auto ctx = build_app_context(EmbeddedAssetTable());
  for (const auto& [key, grants] : ctx.grants) {
    for (const auto& g : grants) {
      for (const auto& pattern : g.windows) {
        bool matches = std::any_of(ctx.config.windows.begin(), ctx.config.windows.end(),
                                   [&](const WindowSpec& w) { return glob_match(pattern, w.label); });
        EXPECT_TRUE(matches) << key << " is granted to " << pattern << ", which is no window";
      }
    }
  }
  for (const auto& spec : ctx.config.windows) {
    const std::string url = std::string(kAppOrigin) + "/" + spec.page;
    EXPECT_TRUE(page_may_use_bridge(ctx.grants, {spec.label, url})) << spec.label;
    EXPECT_TRUE(check_builtin_grant(ctx.grants, "plugin:event|listen", {spec.label, url}).ok()) << spec.label;
  }
}

// How each window is drawn depends on these agreeing: a transparent window shows the
// desktop through a fully transparent background, an opaque one paints its frame in the
// background's colour before the page's first frame, which only an opaque colour can do.
// A window that cannot be resized has a size, and one with no place of its own is centred.
TEST(AppContext, EachWindowsLookAgreesWithItself) {
  auto ctx = build_app_context(EmbeddedAssetTable());
  for (const auto& w : ctx.config.windows) {
    SCOPED_TRACE(w.label);
    EXPECT_FALSE(w.page.empty());
    EXPECT_FALSE(w.page.starts_with("/"));
    EXPECT_EQ(w.background.a, w.transparent ? 0 : 255);
    EXPECT_GT(w.size.width, 0);
    EXPECT_GT(w.size.height, 0);
    if (w.min_size) {
      EXPECT_LE(w.min_size->width, w.size.width);
      EXPECT_LE(w.min_size->height, w.size.height);
    }
    EXPECT_TRUE(w.position || w.center);
    EXPECT_EQ(w.title, ctx.config.product_name);
  }
}

// One version for the application, its package and its updater checks; the identifier is
// a reverse-domain name, which the single-instance guard builds its bus name from.
TEST(AppContext, IdentityAndScripts) {
  auto ctx = build_app_context(EmbeddedAssetTable());
  const std::string version = ctx.package.version();
  EXPECT_EQ(ctx.config.version, version);
  EXPECT_EQ(std::count(version.begin(), version.end(), '.'), 2);
  // The program name GLib is given is the binary's own name: one word a desktop entry can match.
  EXPECT_FALSE(ctx.package.program_name.empty());
  EXPECT_EQ(ctx.package.program_name.find_first_of(" /"), std::string::npos);
  EXPECT_EQ(std::count(ctx.config.identifier.begin(), ctx.config.identifier.end(), '.'), 2);
  ASSERT_EQ(ctx.page_scripts.size(), 1u);
  EXPECT_NE(ctx.page_scripts[0].find("window.__tolvaBridge"), std::string_view::npos);
}

TEST(AppContext, DefaultIcon) {
  auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 31)[3], 0);     // transparent corner
  EXPECT_EQ(px(14, 24)[0], 255);  // white face below the eyes
  EXPECT_EQ(px(14, 24)[3], 255);
  EXPECT_LT(px(11, 16)[0], 100);  // a dark eye
}

TEST(AppContext, UpdaterSettings) {
  ::unsetenv("TOLVA_DOWNLOAD_URL");
  ::unsetenv("TOLVA_RELEASES_URL");
  auto s = updater_settings();
  ASSERT_EQ(s.endpoints.size(), 2u);
  EXPECT_TRUE(s.endpoints[0].ends_with("/desktop/update.json"));
  EXPECT_TRUE(s.endpoints[1].ends_with("/releases/latest/download/latest.json"));
  ::setenv("TOLVA_DOWNLOAD_URL", "http://127.0.0.1:9/dl/", 1);
  EXPECT_EQ(updater_settings().endpoints[0], "http://127.0.0.1:9/dl/desktop/update.json");
  ::unsetenv("TOLVA_DOWNLOAD_URL");
  EXPECT_EQ(s.to_json().at("endpoints"), Json(s.endpoints));

  // The key is a minisign public-key file in standard Base64: a comment line, then the
  // key line ("Ed", an 8-byte id, 32 key bytes).
  ASSERT_EQ(s.pubkey.size(), 152u);
  ASSERT_GE(sodium_init(), 0);
  std::vector<unsigned char> file(200);
  std::size_t len = 0;
  ASSERT_EQ(sodium_base642bin(file.data(), file.size(), s.pubkey.data(), s.pubkey.size(), nullptr, &len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  std::string text(file.begin(), file.begin() + static_cast<long>(len));
  auto nl = text.find('\n');
  ASSERT_NE(nl, std::string::npos);
  EXPECT_TRUE(text.starts_with("untrusted comment: minisign public key"));
  std::string key_line = text.substr(nl + 1, text.size() - nl - 2);
  std::vector<unsigned char> key(64);
  std::size_t key_len = 0;
  ASSERT_EQ(sodium_base642bin(key.data(), key.size(), key_line.data(), key_line.size(), nullptr, &key_len, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  EXPECT_EQ(key_len, 42u);
  EXPECT_EQ(key[0], 'E');
  EXPECT_EQ(key[1], 'd');
}

}  // namespace
}  // namespace tolva
