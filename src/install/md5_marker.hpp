#pragma once
// The fingerprint markers that let an unchanged archive be skipped: the server's
// content-md5 and the copy kept beside the unpacked archive.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/async.hpp"
#include "install/http_client.hpp"

namespace tolva {

namespace fs = std::filesystem;

// The reply's content-md5 header to a HEAD, as sent; nothing on a failed request, a
// status outside 2xx, no header, or a value with bytes other than visible ASCII and tab.
Task<std::optional<std::string>> head_content_md5(HttpClient client, std::string url);

// The marker's trimmed text; nothing when missing, unreadable, not UTF-8 or blank.
std::optional<std::string> read_md5_file(const fs::path& path);
// Writes the text as the whole file; failures are ignored.
void write_md5_file(const fs::path& path, std::string_view text);

}  // namespace tolva
