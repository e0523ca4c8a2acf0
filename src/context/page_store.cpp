/*
 * Turns a request path into a page's bytes and content type. serve_page_request decodes and trims
 * the path, then tries a few keys in turn; the table finds each by binary search and unpacks its
 * Brotli stream, and content_type_for names the type of the first that works. The table is sorted
 * once when constructed and only read afterwards, so a lookup leaves no state behind and each
 * request gets a buffer of its own.
 */
#include "context/page_store.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "core/text.hpp"

namespace tolva {

EmbeddedAssetTable::EmbeddedAssetTable(std::vector<EmbeddedAsset> entries, std::vector<std::string_view> script_digests)
    : entries_(std::move(entries)), digests_(std::move(script_digests)) {
  // find relies on this order and must compare keys the same way. Keys should be unique: among
  // equal ones the sort does not fix which comes first.
  std::sort(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) { return a.key < b.key; });
}

const EmbeddedAsset* EmbeddedAssetTable::find(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const EmbeddedAsset& e, std::string_view k) { return e.key < k; });
  // lower_bound stops at the first key that is not smaller, which may be a different one: with
  // "/a" and "/c" stored, "/b" lands on "/c". Hence the equality test.
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

bool EmbeddedAssetTable::contains(std::string_view key) const { return find(key) != nullptr; }

std::optional<std::vector<std::uint8_t>> EmbeddedAssetTable::get(std::string_view key) const {
  const EmbeddedAsset* e = find(key);
  if (!e) return std::nullopt;
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  std::vector<std::uint8_t> out;
  // Only a guess to save reallocations: a 1000-byte stream reserves 3064 bytes, and the buffer
  // still grows if more comes out.
  out.reserve(e->stream.size() * 3 + 64);
  const std::uint8_t* next_in = e->stream.data();
  std::size_t avail_in = e->stream.size();
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  std::uint8_t chunk[65536];
  // The whole stream is supplied at once, so only a full output chunk is a reason to go on. A
  // request for more input means the stream is cut short; it ends the loop and counts as a failure
  // below.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk;
    std::size_t avail_out = sizeof chunk;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // The decoder has moved next_out past what it wrote, so this appends just the new bytes, even
    // when the chunk is partly filled.
    out.insert(out.end(), chunk, next_out);
  }
  // Released before the result is judged, so both returns below leave no decoder behind.
  BrotliDecoderDestroyInstance(st);
  // Trailing bytes after the stream's end count as a broken entry too.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

// -1 marks a character that is not a hex digit; both letter cases are accepted.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Web views send paths percent-encoded; the keys are plain text.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must exist and be valid; otherwise the "%" is copied as it stands, as in "%4" or
    // "%zz".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // "%2F" becomes 2 * 16 + 15 = 47, a "/". The output is not decoded again, so "%2541" ends
        // as "%41".
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

}  // namespace

std::optional<ServedPage> serve_page_request(const EmbeddedAssetTable& table, std::string_view path) {
  // Decoding comes first, so an encoded slash at either end is trimmed like a plain one.
  std::string p = percent_decode(path);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);
  if (!p.empty() && p.back() == '/') p.pop_back();
  if (p.empty()) p = "index.html";
  std::string key = "/" + p;
  // "/mgnt/" is tried as "/mgnt", "/mgnt.html" and "/mgnt/index.html". An entry that fails to
  // decode is passed over like an absent one. Because of the last candidate, an unknown path is
  // answered with the start page, not with nothing.
  for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
    if (auto bytes = table.get(candidate)) {
      // The type is worked out before the next line moves the key and the bytes away.
      auto type = content_type_for(candidate, *bytes);
      return ServedPage{std::move(candidate), std::move(*bytes), std::move(type)};
    }
  }
  return std::nullopt;
}

std::string content_type_for(std::string_view key, std::span<const std::uint8_t> bytes) {
  struct Ext {
    std::string_view ext, type;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},        {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},         {".json", "application/json"},
      {".svg", "image/svg+xml"},     {".png", "image/png"},        {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},       {".gif", "image/gif"},        {".webp", "image/webp"},
      {".ico", "image/x-icon"},      {".woff", "font/woff"},       {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},          {".otf", "font/otf"},         {".txt", "text/plain"},
      {".wasm", "application/wasm"}, {".map", "application/json"},
  };
  // Only the last path segment is searched for a dot, so a dot in a folder name is not taken for
  // an extension.
  auto slash = key.rfind('/');
  auto name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  if (auto dot = name.rfind('.'); dot != std::string_view::npos) {
    // Starts at the last dot: "app.min.js" gives ".js". The table holds lower-case entries, so
    // ".PNG" is lowered before the comparison.
    std::string ext(name.substr(dot));
    for (auto& c : ext) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
    for (const auto& t : kTypes) {
      if (t.ext == ext) return std::string(t.type);
    }
  }
  // No known extension: look at the bytes.
  auto starts = [&](std::string_view magic) {
    // The length test comes first so that a short file is not read past its end. The cast makes
    // signature bytes above 0x7F compare equal where char is signed.
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF8")) return "image/gif";
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Leading white space is skipped, but only within the first 512 bytes.
  auto head = trim(text.substr(0, std::min<std::size_t>(text.size(), 512)));
  if (head.starts_with("<!DOCTYPE html") || head.starts_with("<!doctype html") || head.starts_with("<html"))
    return "text/html";
  // An XML declaration alone does not prove an SVG, so the whole text is searched for the tag,
  // which may come after a long preamble.
  if (head.starts_with("<svg") || (head.starts_with("<?xml") && text.find("<svg") != std::string_view::npos))
    return "image/svg+xml";
  // Comes after the markup tests, since HTML and SVG are normally valid UTF-8 too and would end up
  // as plain text.
  if (is_valid_utf8(text)) return "text/plain";
  return "application/octet-stream";
}

}  // namespace tolva
