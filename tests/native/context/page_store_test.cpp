/*
 * Checks how page files are looked up, decompressed and typed, first on small tables built in the
 * test and then on the table compiled into the program. FixtureStore compresses what it is given
 * and keeps the plain bytes, so a served page can be compared with what went in. The last two
 * tests read embedded_asset_table(): one compares it with the source folders on disk, the other
 * follows the relative imports in its scripts. Those two therefore depend on the build having
 * embedded the folders as they are now.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <ranges>
#include <regex>
#include <set>

#include "context/page_store.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> brotli(const std::vector<std::uint8_t>& in) {
  // The size variable goes in as the room available and comes back as the bytes written, hence the
  // resize afterwards.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(in.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, 22, BROTLI_MODE_GENERIC, in.size(), in.data(), &size, out.data()));
  out.resize(size);
  return out;
}

// A small store built the way the generator builds the real one.
class FixtureStore {
 public:
  // The plain bytes are compressed before they are moved into originals_, so the order of these
  // steps matters. Give each key once: a repeat would add a second entry but overwrite the first
  // original.
  void add(std::string key, std::vector<std::uint8_t> bytes) {
    keys_.push_back(std::make_unique<std::string>(std::move(key)));
    streams_.push_back(std::make_unique<std::vector<std::uint8_t>>(brotli(bytes)));
    originals_[*keys_.back()] = std::move(bytes);
  }
  EmbeddedAssetTable table() const {
    std::vector<EmbeddedAsset> entries;
    for (std::size_t i = 0; i < keys_.size(); ++i) entries.push_back({*keys_[i], *streams_[i]});
    return EmbeddedAssetTable(std::move(entries), {});
  }
  const std::vector<std::uint8_t>& original(const std::string& key) { return originals_.at(key); }
  std::size_t stream_size(std::size_t i) const { return streams_[i]->size(); }

 private:
  // Held through pointers so that a string or stream stays at its address when the vectors grow.
  // Keep the store alive as long as a table made from it.
  std::vector<std::unique_ptr<std::string>> keys_;
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> streams_;
  std::map<std::string, std::vector<std::uint8_t>> originals_;
};

// The fixed seed gives the same noise on each run, which brotli cannot shrink. The signature is
// copied over the front, so n must be at least 8.
std::vector<std::uint8_t> random_png(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  std::mt19937 rng(7);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  const std::uint8_t magic[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::copy(std::begin(magic), std::end(magic), v.begin());
  return v;
}

TEST(PageStore, LookupAndFallbackRules) {
  FixtureStore store;
  store.add("/index.html", bytes_of("<!doctype html><title>tolva</title>"));
  store.add("/main.js", bytes_of("import './modules/a.js';"));
  store.add("/styles/base.css", bytes_of("body{margin:0}"));
  store.add("/mgnt/index.html", bytes_of("<!doctype html><title>panel</title>"));
  store.add("/mgnt/logos/kimi.svg", bytes_of("<svg xmlns=\"http://www.w3.org/2000/svg\"><path d=\"M0 0\"/></svg>\n"));
  // The sixth add, hence stream_size(5) at the end of this test; an add placed before it shifts
  // that index.
  store.add("/mgnt/contact-qr.png", random_png(200000));
  store.add("/about.html", bytes_of("<!doctype html>about"));
  auto table = store.table();

  struct Case {
    const char* path;
    const char* key;
    const char* type;
  };
  // An exact key wins; otherwise "/mgnt" finds its folder's index.html and "/about" gains ".html".
  // What still matches nothing gets the root page as text/html, not a failure, so a mistyped
  // script path also yields HTML.
  const Case cases[] = {
      {"/mgnt/logos/kimi.svg", "/mgnt/logos/kimi.svg", "image/svg+xml"},
      {"/mgnt", "/mgnt/index.html", "text/html"},
      {"/mgnt/", "/mgnt/index.html", "text/html"},
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/main.js", "/main.js", "text/javascript"},
      {"/styles/base.css", "/styles/base.css", "text/css"},
      {"/about", "/about.html", "text/html"},
      {"/contact-qr.png", "/index.html", "text/html"},  // no such key: the character page
      {"/Main.js", "/index.html", "text/html"},         // keys are case-sensitive
      {"/mgnt/logos/kimi%2Esvg", "/mgnt/logos/kimi.svg", "image/svg+xml"},
      {"/../index.html", "/index.html", "text/html"},
      {"/mgnt/contact-qr.png", "/mgnt/contact-qr.png", "image/png"},
  };
  for (const auto& c : cases) {
    auto page = serve_page_request(table, c.path);
    ASSERT_TRUE(page) << c.path;
    EXPECT_EQ(page->key, c.key) << c.path;
    EXPECT_EQ(page->content_type, c.type) << c.path;
    EXPECT_EQ(page->bytes, store.original(c.key)) << c.path;
  }
  // An incompressible image is kept in stored blocks: barely larger than itself.
  EXPECT_LE(store.stream_size(5), 200000u + 64);
}

TEST(PageStore, GetIsExactAndFresh) {
  FixtureStore store;
  store.add("/index.html", bytes_of("<html>"));
  auto table = store.table();
  EXPECT_FALSE(table.get("/INDEX.html"));
  EXPECT_FALSE(table.get("index.html"));
  EXPECT_FALSE(table.get("/index.htm"));
  auto a = table.get("/index.html");
  auto b = table.get("/index.html");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, bytes_of("<html>"));
  // Both results are alive here, so differing addresses prove that each call filled its own
  // buffer.
  EXPECT_NE(a->data(), b->data());

  // A stream that does not decode yields nothing rather than garbage.
  static const std::uint8_t broken[] = {0x1b, 0xff, 0xff, 0xff, 0x00};
  EmbeddedAssetTable bad({EmbeddedAsset{"/index.html", broken}}, {});
  EXPECT_FALSE(bad.get("/index.html"));
  // The root page is also the fallback, so when it cannot be decoded there is nothing left to
  // serve.
  EXPECT_FALSE(serve_page_request(bad, "/"));
  EXPECT_FALSE(serve_page_request(EmbeddedAssetTable(), "/anything"));
}

TEST(PageStore, ContentTypes) {
  struct Case {
    const char* key;
    // A std::string and not a char pointer, because the "/bin" case holds a zero byte and needs
    // its explicit length of 4.
    std::string bytes;
    const char* type;
  };
  const Case cases[] = {
      {"/a.HTML", "x", "text/html"},
      {"/a.mjs", "x", "text/javascript"},
      {"/a.json", "{}", "application/json"},
      {"/a.woff2", "x", "font/woff2"},
      {"/a.webp", "x", "image/webp"},
      {"/LICENSE", "MIT", "text/plain"},
      {"/blob", "\x89PNG\r\n\x1a\nzz", "image/png"},
      {"/page", "  <!DOCTYPE html><p>", "text/html"},
      {"/bin", std::string("\xff\xfe\x00\x01", 4), "application/octet-stream"},
  };
  // A known extension decides whatever the content, in either case of letters: "x" under "/a.HTML"
  // is HTML. Names without one are judged by their bytes, with leading spaces skipped before the
  // doctype.
  for (const auto& c : cases) {
    auto b = bytes_of(c.bytes);
    EXPECT_EQ(content_type_for(c.key, b), c.type) << c.key;
  }
}

// The generated store holds exactly the files of the pages' folders, byte for byte.
TEST(PageStore, EveryBuiltFileRoundTrips) {
  const auto& table = embedded_asset_table();
  std::set<std::string> on_disk;
  std::size_t scripts = 0;
  auto walk = [&](const fs::path& dir, const std::string& prefix) {
    // A folder that is absent adds no keys, so stored entries under its prefix would then fail the
    // set comparison below.
    if (!fs::is_directory(dir)) return;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      auto rel = fs::relative(e.path(), dir);
      bool hidden = false;
      // Only the parts below the walked folder are tested, so a checkout that itself lies under a
      // dot folder is still read.
      for (const auto& part : rel) hidden = hidden || part.string().starts_with(".") || part == "node_modules";
      if (hidden) continue;
      std::string key = prefix + "/" + rel.generic_string();
      on_disk.insert(key);
      if (key.ends_with(".js") || key.ends_with(".mjs")) ++scripts;
      std::ifstream in(e.path(), std::ios::binary);
      std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
      auto stored = table.get(key);
      ASSERT_TRUE(stored) << key;
      EXPECT_EQ(*stored, bytes) << key;
    }
  };
  walk(fs::path(TOLVA_SOURCE_DIR) / "web" / "character", "");
  walk(fs::path(TOLVA_SOURCE_DIR) / "web" / "shared", "/shared");
  walk(fs::path(TOLVA_MGNT_DIST_DIR), "/mgnt");
  std::set<std::string> stored_keys;
  for (const auto& e : table.entries()) stored_keys.insert(std::string(e.key));
  // Equality works both ways: it also catches a stored key whose file is gone from disk.
  EXPECT_EQ(stored_keys, on_disk);
  ASSERT_EQ(table.script_digests().size(), scripts);
  for (auto d : table.script_digests()) {
    // A SHA-256 digest is 32 bytes, or 44 Base64 characters ending in one "="; with the 8
    // characters of "'sha256-" and the closing quote that makes 53.
    EXPECT_EQ(d.size(), 53u) << d;
    EXPECT_TRUE(d.starts_with("'sha256-") && d.ends_with("='")) << d;
  }
}

// The character page loads its modules unbuilt: every module it imports, its own or the
// pages' shared ones, must be in the store where the browser will ask for it.
TEST(PageStore, CharacterImportsResolveInTheStore) {
  const auto& table = embedded_asset_table();
  // Matches static, dynamic and bare imports, but only single-quoted paths starting with "./" or
  // "../"; a double-quoted import would go unchecked.
  const std::regex spec(R"((?:from\s*|import\s*\(\s*|import\s+)'(\.{1,2}/[^']+)')");
  std::size_t imports = 0;
  bool shared = false;
  for (const auto& e : table.entries()) {
    std::string key(e.key);
    if (!key.ends_with(".js") || key.starts_with("/mgnt/")) continue;
    auto bytes = table.get(key);
    ASSERT_TRUE(bytes) << key;
    std::string text(bytes->begin(), bytes->end());
    for (std::sregex_iterator it(text.begin(), text.end(), spec), end; it != end; ++it) {
      // Resolved as a URL is: ".." never climbs above the root.
      std::vector<std::string> parts;
      for (auto p : std::views::split(std::string_view(key).substr(1), '/')) parts.emplace_back(p.begin(), p.end());
      // Drops the file name, leaving the importing folder. From "/modules/a.js", "../shared/b.js"
      // starts at [modules], is emptied by "..", and ends as "/shared/b.js".
      parts.pop_back();
      const std::string wanted = (*it)[1].str();
      for (auto p : std::views::split(std::string_view(wanted), '/')) {
        std::string part(p.begin(), p.end());
        if (part == "..") {
          if (!parts.empty()) parts.pop_back();
        } else if (part != ".") {
          parts.push_back(part);
        }
      }
      std::string target;
      for (const auto& part : parts) target += "/" + part;
      EXPECT_TRUE(table.contains(target)) << key << " imports " << wanted << " -> " << target;
      shared = shared || target.starts_with("/shared/");
      ++imports;
    }
  }
  // Without a minimum count, a pattern that matched nothing would let the loop pass without
  // checking a single import.
  EXPECT_GT(imports, 10u);
  EXPECT_TRUE(shared) << "no module of the character page imports the shared reader";
}

}  // namespace
}  // namespace tolva
