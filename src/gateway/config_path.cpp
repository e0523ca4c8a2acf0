#include "gateway/config_path.hpp"

#include "core/files.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

// Whether `path` is `dir` or lies below it, by their components alone: the tool's answer
// is checked as text, before anything on disk is looked at.
bool lies_under(const fs::path& path, const fs::path& dir) {
  const fs::path p = path.lexically_normal();
  fs::path d = dir.lexically_normal();
  if (!d.has_filename()) d = d.parent_path();  // "/home/u/" as "/home/u"
  auto pi = p.begin();
  for (auto di = d.begin(); di != d.end(); ++di, ++pi)
    if (pi == p.end() || *pi != *di) return false;
  return true;
}

}  // namespace

Result<fs::path> checked_config_path(std::string_view answer, const std::optional<fs::path>& home) {
  const std::string text(answer);
  auto refuse = [&](const std::string& why) {
    return fail("无法确定网关配置文件的位置：openclaw config file 的回答「" + text + "」" + why);
  };
  const fs::path path(text);
  if (!path.is_absolute()) return refuse("不是绝对路径");
  if (!home || home->empty() || !home->is_absolute()) return refuse("无法与主目录比对（没有主目录）");
  if (!lies_under(path, *home) || path.lexically_normal() == home->lexically_normal())
    return refuse("不在主目录 " + path_text(*home) + " 之下");
  return path.lexically_normal();
}

Task<Result<fs::path>> tool_config_path(std::string bin) {
  const std::string answer = co_await resolve_openclaw_config_path(std::move(bin));
  co_return checked_config_path(answer, home_dir());
}

}  // namespace tolva
