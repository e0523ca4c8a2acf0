#pragma once
// Skills from the hub: installing one through the hub's client run by npx (its output
// streamed to the page), removing one, and the list the running gateway reports.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/npx_children.hpp"
#include "core/async.hpp"
#include "core/json.hpp"
#include "core/shape.hpp"
#include "core/result.hpp"

namespace tolva {

struct SkillInstallProgress {
  std::string line;
  bool done = false;
  std::optional<std::string> status;  // "success" or "error" in the final message
};
void to_json(OrderedJson& j, const SkillInstallProgress& p);

struct InstalledSkill {
  std::string name;
  std::optional<std::string> description;
  std::optional<std::string> emoji;
  std::string source = "unknown";
  bool bundled = false;
  bool eligible = false;
  bool disabled = false;
  std::optional<std::string> homepage;
  std::optional<std::string> base_dir;
  Json missing;  // copied as the gateway sent it; null when absent
  static InstalledSkill from_gateway(const Json& element);
};
void to_json(OrderedJson& j, const InstalledSkill& s);
template <>
struct Shape<InstalledSkill> {
  static Json describe(ShapeBook& b) {
    return b.record("InstalledSkill",
                    {field<std::string>("name"), field<std::optional<std::string>>("description"),
                     field<std::optional<std::string>>("emoji"), field<std::string>("source"), field<bool>("bundled"),
                     field<bool>("eligible"), field<bool>("disabled"), field<std::optional<std::string>>("homepage"),
                     field<std::optional<std::string>>("baseDir"), field<Json>("missing")});
  }
};

// The gateway as the skill commands use it: whether a session is up, and one request.
struct SkillsGateway {
  std::function<bool()> connected;
  std::function<Task<Result<Json>>(std::string method, Json params)> request;
};
SkillsGateway default_skills_gateway();

using SkillMessageSink = std::function<void(const OrderedJson&)>;

// "Invalid skill slug" as the page shows it.
inline constexpr const char* kBadSkillSlug = "无效的技能 slug：不能为空或以 \"-\" 开头";

Task<Result<void>> install_clawhub_skill_via(NpxSetup setup, std::string slug, SkillMessageSink sink);
Task<Result<void>> install_clawhub_skill(std::string slug, SkillMessageSink sink);

// Trimmed and in lower case (Unicode mapping), as the removal compares names.
std::string skill_key(std::string_view slug);

Task<Result<void>> uninstall_skill_via(NpxSetup setup, SkillsGateway gateway, std::string slug);
Task<Result<void>> uninstall_skill(std::string slug);

Task<Result<std::vector<InstalledSkill>>> list_installed_skills_via(SkillsGateway gateway);
Task<Result<std::vector<InstalledSkill>>> list_installed_skills();

}  // namespace tolva
