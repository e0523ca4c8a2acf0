#pragma once
// The streamed download of an archive, with its progress events.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/async.hpp"
#include "core/events.hpp"
#include "core/http.hpp"
#include "core/result.hpp"
#include "install/http_client.hpp"

namespace tolva {

namespace fs = std::filesystem;

// The percent and message of one progress event of a download of `total` bytes (above 0)
// after `done` bytes.
std::uint8_t download_percent(std::uint64_t done, std::uint64_t total);
std::string download_message(std::uint64_t done, std::uint64_t total);

// No archive the installer fetches comes near this; a longer download (stated or streamed)
// fails before it can fill the disk.
inline constexpr std::uint64_t kMaxInstallDownload = std::uint64_t(1) << 30;

// GETs `url` into `dest`, one "downloading" event per piece of the body when the reply
// states its length. Returns the final reply (status, headers) on success. A partly
// written file stays; the caller removes it. A transfer that stalls (core/http) or grows
// past kMaxInstallDownload fails as "download stream error: {}".
Task<Result<HttpResponse>> download_to_file(HttpClient client, std::string url, fs::path dest, EventSink& events);

}  // namespace tolva
