#pragma once
// The application's self-updater: it reads an update document from the configured
// endpoints, and when a newer version is offered for this platform it downloads the
// program, checks its minisign signature against the build's public key and only then puts
// it in place of the installed program. A download that is cut short, altered or signed by
// anybody else never reaches the program file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

// What an update document may be, and an update's download when its document names no size
// (a longer one is refused as it arrives).
inline constexpr std::size_t kMaxUpdateDocument = std::size_t(1) << 20;
inline constexpr std::uint64_t kMaxUpdateDownload = std::uint64_t(512) << 20;

// The name with which the update's private download folders begin, in the temporary folder.
inline constexpr std::string_view kUpdateTempPrefix = "tolva-update-";

// The platform key of the update document's "platforms" object that this build reads.
inline constexpr std::string_view kUpdaterPlatform = "linux-x86_64";

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // tried in this order
  std::string pubkey;                  // the minisign public-key file, standard Base64
  std::string current_version;
  std::filesystem::path target;  // the program file an update replaces
  std::string platform = std::string(kUpdaterPlatform);
};

struct UpdateInfo {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;
  // The download's exact length in bytes, when the platform entry names one ("size").
  std::optional<std::uint64_t> size;
  // What the page sees: {version, currentVersion, date, body}.
  OrderedJson to_json() const;
};

// A minisign public key: its 8-byte key id and the Ed25519 key.
struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Parses the Base64 of the two-line public-key file, or the file's text itself, or only
// its key line.
Result<MinisignKey> parse_minisign_public_key(std::string_view text);

// Checks `signature` (the Base64 of a minisign signature file, or the file's text) over the
// first `size` bytes of an open file: the legacy ("Ed") and the prehashed ("ED") algorithms,
// the key id, and the signature over the trusted comment. The file is read piece by piece
// (prehashed) or mapped (legacy), never copied whole into memory.
Result<void> verify_minisign_file(const MinisignKey& key, std::string_view signature, int fd, std::uint64_t size);

// Dotted versions compared part by part as numbers (a leading "v" dropped, a missing part
// counts as 0); negative, 0 or positive like a − b.
int compare_versions(std::string_view a, std::string_view b);

class Updater {
 public:
  // Receives {"event":"Started","data":{"contentLength":n|null}}, {"event":"Progress",
  // "data":{"chunkLength":n}} and {"event":"Finished"}, from the blocking pool.
  using EventSink = std::function<void(const OrderedJson&)>;

  explicit Updater(UpdaterConfig config);

  // The update offered by the first endpoint that gives a valid document, or none when it
  // is not newer than the running version. The update found is held for the install.
  Task<Result<std::optional<UpdateInfo>>> check();
  // Downloads the update held by the last check into a private temporary folder (bounded
  // by the size its document names, else kMaxUpdateDownload), verifies it and only then
  // replaces the program file atomically; on any failure the installed program stays as
  // it was and nothing is left beside it. The folder is held while the download runs;
  // making an Updater removes those that no living process holds.
  Task<Result<void>> download_and_install(EventSink events);

  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
  std::mutex mu_;
  std::optional<UpdateInfo> found_;
};

// The running program's own file (/proc/self/exe), for the default target.
std::filesystem::path running_program_path();

}  // namespace tolva
