#include <gtest/gtest.h>

#include <sodium.h>

#include <cstdlib>

#include "context/app_context.hpp"

namespace tolva {
namespace {

TEST(AppContext, WindowsAsDefined) {
  auto ctx = build_app_context(EmbeddedAssetTable());
  ASSERT_EQ(ctx.config.windows.size(), 2u);
  const WindowSpec* main = ctx.window("main");
  const WindowSpec* mgnt = ctx.window("mgnt");
  ASSERT_TRUE(main && mgnt);
  EXPECT_EQ(&ctx.config.windows[0], main);  // "main" first

  EXPECT_EQ(main->page, "index.html");
  ASSERT_TRUE(main->position);
  EXPECT_EQ(main->position->x, 100);
  EXPECT_EQ(main->position->y, 100);
  EXPECT_EQ(main->size.width, 240);
  EXPECT_EQ(main->size.height, 360);
  EXPECT_TRUE(main->transparent && main->always_on_top && main->visible_on_all_workspaces && main->skip_taskbar);
  EXPECT_FALSE(main->decorations || main->resizable || main->shadow);
  EXPECT_TRUE(main->visible && main->focus);
  EXPECT_EQ(main->background, (Rgba{0, 0, 0, 0}));

  EXPECT_EQ(mgnt->page, "mgnt/index.html");
  EXPECT_FALSE(mgnt->position);
  EXPECT_TRUE(mgnt->center && mgnt->decorations && mgnt->resizable);
  EXPECT_FALSE(mgnt->visible || mgnt->transparent || mgnt->always_on_top || mgnt->skip_taskbar);
  EXPECT_EQ(mgnt->size.width, 1280);
  EXPECT_EQ(mgnt->size.height, 870);
  ASSERT_TRUE(mgnt->min_size);
  EXPECT_EQ(mgnt->min_size->width, 1000);
  EXPECT_EQ(mgnt->min_size->height, 700);
  EXPECT_EQ(mgnt->background, (Rgba{14, 14, 18, 255}));
  EXPECT_EQ(main->title, "Tolva AI");
  EXPECT_EQ(mgnt->title, "Tolva AI");
}

TEST(AppContext, IdentityAndScripts) {
  auto ctx = build_app_context(EmbeddedAssetTable());
  EXPECT_EQ(ctx.config.product_name, "Tolva AI");
  EXPECT_EQ(ctx.config.version, "0.1.0");
  EXPECT_EQ(ctx.package.version(), "0.1.0");
  EXPECT_EQ(ctx.package.crate_name, "tolva");
  // A reverse-domain name of three labels.
  EXPECT_EQ(std::count(ctx.config.identifier.begin(), ctx.config.identifier.end(), '.'), 2);
  EXPECT_FALSE(ctx.config.csp);
  ASSERT_EQ(ctx.page_scripts.size(), 1u);
  EXPECT_NE(ctx.page_scripts[0].find("window.__tolvaBridge"), std::string_view::npos);
}

TEST(AppContext, DefaultIcon) {
  auto icon = default_window_icon();
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  ASSERT_EQ(icon.rgba.size(), 4096u);
  auto px = [&](int x, int y) { return &icon.rgba[(y * 32 + x) * 4]; };
  EXPECT_EQ(px(0, 31)[3], 0);   // transparent corner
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
