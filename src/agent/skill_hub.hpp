#pragma once
// The skill hub: its search API and the hub token kept in the settings file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

struct SkillSearchResult {
  std::string slug;
  std::string display_name;
  std::string summary;
  std::optional<std::string> version;
  std::optional<std::int64_t> updated_at;
  std::optional<double> score;
  static SkillSearchResult from_hub(const Json& element);
};
void to_json(OrderedJson& j, const SkillSearchResult& r);
template <>
struct Shape<SkillSearchResult> {
  static Json describe(ShapeBook& b) {
    return b.record("SkillSearchResult",
                    {field<std::string>("slug"), field<std::string>("display_name"), field<std::string>("summary"),
                     field<std::optional<std::string>>("version"), field<std::optional<std::int64_t>>("updated_at"),
                     field<std::optional<double>>("score")});
  }
};

inline constexpr std::uint32_t kSkillSearchDefaultLimit = 20;
inline constexpr std::uint32_t kSkillSearchMaxLimit = 50;
inline constexpr std::uint32_t kSkillPresetLimit = 10;
inline constexpr const char* kSkillPresetQueries[] = {"agent",  "code",   "git",  "test", "task",
                                                      "review", "search", "file", "data", "claude"};

// The hub's API base: its origin (TOLVA_CLAWHUB_URL replaces it) followed by "/api/v1".
std::string clawhub_api_base();

// Letters, digits and "-._~" kept, a blank as "+", every other byte as %XX.
std::string encode_hub_query(std::string_view query);

// One search request.
Task<Result<std::vector<SkillSearchResult>>> clawhub_search(std::string api_base, std::string query,
                                                            std::uint32_t limit, std::optional<std::string> token);
// Stable, by descending score (none counts as 0).
void sort_skills_by_score(std::vector<SkillSearchResult>& skills);

Task<Result<std::vector<SkillSearchResult>>> search_clawhub_skills_via(std::string api_base, std::string query,
                                                                       std::optional<std::uint32_t> limit);
Task<Result<std::vector<SkillSearchResult>>> search_clawhub_skills(std::string query,
                                                                   std::optional<std::uint32_t> limit);

// The stored token: a non-empty text, unchanged; nothing otherwise. Read anew every time.
std::optional<std::string> read_clawhub_token();
// The command: the token as a JSON text, or null.
Result<Json> get_clawhub_token();
Result<void> set_clawhub_token(const std::string& token);

// What of a token may appear in lines, logs and errors: its first four characters when it
// is long enough that they give little away, else nothing.
std::string token_shown_part(std::string_view token);
// `text` with every occurrence of the token replaced by its shown part and "***".
std::string redact_token(std::string text, std::string_view token);

}  // namespace tolva
