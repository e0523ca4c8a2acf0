#pragma once
// Whole-file reads and writes for tests, which lay files out and compare them byte for byte.

#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/files.hpp"

namespace tolva::test {

// The file's bytes; "" when it cannot be read, so a missing file compares like an empty one.
// Read through the product's reader, not a stream: a stream throws when a read fails midway,
// as one of /proc/<pid> does for a process that ends while it is read.
inline std::string read_bytes(const std::filesystem::path& path) {
  auto bytes = tolva::read_file(path);
  return bytes.ok() ? std::move(*bytes) : std::string();
}

// Replaces the file with `bytes`, creating its folders first.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// As write_bytes for fixtures a test cannot run without: a failed write throws.
inline void write_or_throw(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// A new folder only this process can read, under the temporary folder, named `prefix`-XXXXXX.
inline std::filesystem::path make_private_dir(std::string_view prefix) {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
  return tmpl;
}

}  // namespace tolva::test
