/*
 * Checks a configuration file in two stages and returns the first obstacle as a finished sentence
 * for the user. The file system is asked first, about existence, type and read permission; then
 * the content is parsed as JSON5 and its top level must be an object. Cases that do not prove the
 * gateway would fail, such as a missing file or nesting too deep for this parser, return nothing.
 */
#include "gateway/config_check.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdint>

#include "core/files.hpp"
#include "core/json.hpp"
#include "core/json5.hpp"
#include "core/text.hpp"
#include "local/openclaw_config.hpp"

namespace tolva {

namespace {

std::string unreadable(const fs::path& path, const std::string& why) {
  return "无法读取网关配置文件 " + path_text(path) + "：" + why + "。网关读不了它就无法启动，请检查该文件后重试";
}

std::string unparsable(const fs::path& path, const std::string& why) {
  return "网关配置文件 " + path_text(path) + " " + why + "。网关读不了它就无法启动，请修正该文件（或将其移走）后重试";
}

std::string os_reason(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "没有读取权限";
    case ELOOP: return "符号链接层层相指，形成了循环";
    case EISDIR: return "这是一个文件夹，不是文件";
    case ENOTDIR: return "路径中的某一级不是文件夹";
    default: return os_error_text(err);
  }
}

}  // namespace

std::optional<fs::path> gateway_config_file() {
  // A variable set to an empty text counts as unset, so the default file is still judged.
  for (const char* name : {"OPENCLAW_CONFIG_PATH", "OPENCLAW_STATE_DIR"})
    if (const char* v = std::getenv(name); v && *v) return std::nullopt;
  return openclaw_config_file();
}

std::optional<std::string> config_file_problem(const fs::path& path) {
  struct stat st {};
  // stat follows links, so a link is judged by its target and a loop of links comes back as ELOOP.
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    // Missing, or a link to nothing: the gateway starts without a configuration.
    if (err == ENOENT) return std::nullopt;
    return unreadable(path, os_reason(err));
  }
  if (S_ISDIR(st.st_mode)) return unreadable(path, os_reason(EISDIR));
  // This comes before the read because opening a FIFO, for one, would block until a writer
  // appears.
  if (!S_ISREG(st.st_mode)) return unreadable(path, "它不是普通文件");
  if (::access(path.c_str(), R_OK) != 0) return unreadable(path, os_reason(errno));
  auto bytes = read_file(path);
  if (!bytes) return unreadable(path, bytes.error());

  // Read as every reader of Tolva reads it, which is how the gateway reads it.
  Json5Fault fault;
  auto doc = parse_json5(*bytes, fault);
  if (!doc) {
    // Deeper than Tolva reads: the gateway may well read it.
    if (fault.too_deep) return std::nullopt;
    return unparsable(path, "不是有效的 JSON：第 " + std::to_string(fault.line) + " 行有错");
  }
  // Valid texts such as `[]` or `3` parse without a fault and are turned away only here.
  if (!doc->is_object()) return unparsable(path, "的内容不是一个 JSON 对象（应以 { 开头）");
  return std::nullopt;
}

std::optional<std::string> gateway_config_problem() {
  auto path = gateway_config_file();
  if (!path) return std::nullopt;
  return config_file_problem(*path);
}

}  // namespace tolva
