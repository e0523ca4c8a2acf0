// Build-time generator of the page store and of embedded text files.
//
//   page_store_gen store OUT.cpp FUNCTION [PREFIX=DIR ...]
//     Every file below each DIR (names beginning with "." and node_modules folders left
//     out) becomes one entry keyed PREFIX/relative/path, compressed as one Brotli stream
//     (window 22). A DIR that does not exist contributes nothing. OUT.cpp defines
//     `const tolva::EmbeddedAssetTable& FUNCTION()`.
//
//   page_store_gen text OUT.cpp FUNCTION FILE
//     OUT.cpp defines `std::string_view tolva::FUNCTION()` holding FILE's bytes.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <sodium.h>

namespace fs = std::filesystem;

namespace {

[[noreturn]] void die(const std::string& msg) {
  std::fprintf(stderr, "page_store_gen: %s\n", msg.c_str());
  std::exit(1);
}

std::vector<unsigned char> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) die("cannot read " + p.string());
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

void write_if_changed(const fs::path& out, const std::string& text) {
  // Keeps the old file (and its time stamp) when nothing changed, so that a re-run does
  // not recompile the table.
  std::error_code ec;
  if (fs::exists(out, ec)) {
    std::ifstream in(out, std::ios::binary);
    std::string old((std::istreambuf_iterator<char>(in)), {});
    if (old == text) return;
  }
  fs::create_directories(out.parent_path(), ec);
  fs::path tmp = out;
  tmp += ".tmp";
  {
    std::ofstream o(tmp, std::ios::binary | std::ios::trunc);
    if (!o) die("cannot write " + tmp.string());
    o << text;
    if (!o) die("cannot write " + tmp.string());
  }
  fs::rename(tmp, out, ec);
  if (ec) die("cannot rename " + tmp.string() + ": " + ec.message());
}

void append_bytes(std::ostringstream& o, const unsigned char* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    o << static_cast<unsigned>(data[i]) << ',';
    if (i % 24 == 23) o << '\n';
  }
}

std::string cpp_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

bool skipped(const fs::path& rel) {
  for (const auto& part : rel) {
    auto s = part.string();
    if (s.starts_with(".") || s == "node_modules") return true;
  }
  return false;
}

std::vector<unsigned char> compress(const std::vector<unsigned char>& in, bool text) {
  std::size_t cap = BrotliEncoderMaxCompressedSize(in.size());
  if (cap == 0) cap = in.size() + 1024;
  std::vector<unsigned char> out(cap);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, text ? BROTLI_MODE_TEXT : BROTLI_MODE_GENERIC, in.size(),
                             in.data(), &size, out.data()))
    die("brotli compression failed");
  out.resize(size);
  // A stream that does not decode to the same bytes would be a build fault; find it here.
  std::vector<unsigned char> back(in.size() + 1);
  std::size_t back_size = back.size();
  if (BrotliDecoderDecompress(out.size(), out.data(), &back_size, back.data()) != BROTLI_DECODER_RESULT_SUCCESS ||
      back_size != in.size() || !std::equal(in.begin(), in.end(), back.begin()))
    die("brotli round trip failed");
  return out;
}

std::string sha256_source(const std::vector<unsigned char>& bytes) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, bytes.data(), bytes.size());
  char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return std::string("'sha256-") + b64 + "'";
}

bool is_text(const std::string& key) {
  for (const char* ext : {".html", ".js", ".mjs", ".css", ".svg", ".json", ".txt", ".map"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

int store(const fs::path& out, const std::string& function, const std::vector<std::string>& mounts) {
  std::map<std::string, fs::path> files;  // key → file, sorted by key
  for (const auto& m : mounts) {
    auto eq = m.find('=');
    if (eq == std::string::npos) die("mount must be PREFIX=DIR: " + m);
    std::string prefix = m.substr(0, eq);
    fs::path dir = m.substr(eq + 1);
    if (prefix.empty() || prefix.front() != '/') die("prefix must begin with /: " + prefix);
    if (prefix.back() == '/') prefix.pop_back();
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) continue;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      if (!it->is_regular_file()) continue;
      fs::path rel = fs::relative(it->path(), dir);
      if (skipped(rel)) continue;
      std::string key = prefix + "/" + rel.generic_string();
      if (!files.emplace(key, it->path()).second) die("two files for key " + key);
    }
    if (ec) die("cannot walk " + dir.string() + ": " + ec.message());
  }

  std::ostringstream o;
  o << "// Generated by tools/page_store_gen.cpp; do not edit.\n"
    << "#include <cstdint>\n#include \"context/page_store.hpp\"\n\nnamespace tolva {\nnamespace {\n";
  std::vector<std::string> digests;
  std::size_t total_in = 0, total_out = 0, i = 0;
  for (const auto& [key, path] : files) {
    auto bytes = read_all(path);
    auto stream = compress(bytes, is_text(key));
    total_in += bytes.size();
    total_out += stream.size();
    if (key.ends_with(".js") || key.ends_with(".mjs")) digests.push_back(sha256_source(bytes));
    o << "// " << key << ": " << bytes.size() << " bytes\nconst std::uint8_t kAsset" << i++ << "[] = {\n";
    append_bytes(o, stream.data(), stream.size());
    o << "};\n";
  }
  o << "}  // namespace\n\nconst EmbeddedAssetTable& " << function << "() {\n"
    << "  static const EmbeddedAssetTable table(\n      std::vector<EmbeddedAsset>{\n";
  i = 0;
  for (const auto& [key, path] : files) {
    o << "          EmbeddedAsset{" << cpp_string(key) << ", {kAsset" << i << ", sizeof kAsset" << i << "}},\n";
    ++i;
  }
  o << "      },\n      std::vector<std::string_view>{\n";
  for (const auto& d : digests) o << "          " << cpp_string(d) << ",\n";
  o << "      });\n  return table;\n}\n\n}  // namespace tolva\n";
  write_if_changed(out, o.str());
  std::printf("page store %s: %zu files, %zu bytes stored in %zu\n", function.c_str(), files.size(), total_in,
              total_out);
  return 0;
}

int text(const fs::path& out, const std::string& function, const fs::path& file) {
  auto bytes = read_all(file);
  std::ostringstream o;
  o << "// Generated by tools/page_store_gen.cpp from " << file.filename().string() << "; do not edit.\n"
    << "#include <string_view>\n\nnamespace tolva {\nnamespace {\nconst unsigned char kText[] = {\n";
  append_bytes(o, bytes.data(), bytes.size());
  o << "0};\n}  // namespace\n\nstd::string_view " << function
    << "() { return {reinterpret_cast<const char*>(kText), sizeof kText - 1}; }\n\n"
    << "}  // namespace tolva\n";
  write_if_changed(out, o.str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (sodium_init() < 0) die("libsodium failed to initialise");
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() >= 3 && args[0] == "store") {
    return store(args[1], args[2], std::vector<std::string>(args.begin() + 3, args.end()));
  }
  if (args.size() == 4 && args[0] == "text") return text(args[1], args[2], args[3]);
  std::fprintf(stderr,
               "usage: page_store_gen store OUT.cpp FUNCTION [PREFIX=DIR ...]\n"
               "       page_store_gen text OUT.cpp FUNCTION FILE\n");
  return 2;
}
