#pragma once
// The chat-history store: the JSON array of messages at the tolva config's `historyPath`
// (~/.tolva/chat/history.json unless the user chose another file in the home folder).

#include <cstdint>
#include <filesystem>
#include <vector>

#include "core/json.hpp"
#include "core/result.hpp"
#include "core/shape.hpp"

namespace tolva {

namespace fs = std::filesystem;

inline constexpr const char* kDefaultHistoryPath = "~/.tolva/chat/history.json";

struct RuntimeMessage {
  std::string role;
  std::string text;
  Json meta;  // null when missing
  std::uint64_t ts = 0;
  static Result<RuntimeMessage> from_json_value(const Json& v);
};
void to_json(OrderedJson& j, const RuntimeMessage& m);
template <>
struct Shape<RuntimeMessage> {
  static Json describe(ShapeBook& b) {
    return b.record("RuntimeMessage", {field<std::string>("role"), field<std::string>("text"),
                                       maybe_field<Json>("meta"), field<std::uint64_t>("ts")});
  }
};

// A `historyPath` that is not a regular (or missing) file inside the home folder after
// normalization falls back to the default path, with a warning line.
fs::path resolve_history_path(const Json& config);
Result<void> ensure_history_file(const fs::path& path);

// The commands' bodies.
Result<std::vector<RuntimeMessage>> load_runtime_history();
Result<void> save_runtime_history(const std::vector<RuntimeMessage>& history);

}  // namespace tolva
