#pragma once
// The pages of both windows, built into the program: each file is one Brotli stream,
// looked up by its path ("/modules/ai.js") and decompressed on every request.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva {

struct EmbeddedAsset {
  std::string_view key;                  // "/index.html", "/mgnt/assets/index-….js"
  std::span<const std::uint8_t> stream;  // the file compressed as one Brotli stream
};

class EmbeddedAssetTable {
 public:
  EmbeddedAssetTable() = default;
  // The entries and digests must outlive the table (the generated ones are static data).
  EmbeddedAssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string_view> script_digests);

  // The file's bytes, decompressed into a new buffer on each call; nothing when no entry
  // has exactly this key or its stream does not decode.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  bool contains(std::string_view key) const;

  // One "'sha256-…'" source per script file; no page has digests of its own.
  const std::vector<std::string_view>& script_digests() const { return digests_; }
  const std::vector<EmbeddedAsset>& entries() const { return entries_; }

 private:
  const EmbeddedAsset* find(std::string_view key) const;
  std::vector<EmbeddedAsset> entries_;  // sorted by key
  std::vector<std::string_view> digests_;
};

// The table generated at build time from the pages' folder.
const EmbeddedAssetTable& embedded_asset_table();

// What the app scheme answers for a request path.
struct ServedPage {
  std::string key;
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// The scheme's rules: the path without its leading "/" and one trailing "/" (empty means
// "index.html"), then the key, the key + ".html", the key + "/index.html", and finally
// "/index.html". Nothing only when the store lacks even that.
std::optional<ServedPage> serve_page_request(const EmbeddedAssetTable& table, std::string_view path);

// From the extension, and from the bytes where the extension says nothing.
std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes);

}  // namespace tolva
