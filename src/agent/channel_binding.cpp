/*
 * Answers whether a channel is present in the gateway's configuration, and clears what an earlier
 * installation left there. Check and reset both take a lookup that finds the command-line tool,
 * ask that tool where its configuration lies, then read and parse the document from disk. The
 * check stops there and turns each failure into false. The reset ends a running installation
 * first, rewrites the document under the process-wide lock, and deletes the extension folder after
 * the write has succeeded.
 */
#include "agent/channel_binding.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "agent/channel_install.hpp"
#include "core/files.hpp"
#include "gateway/config_path.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

// The result points into doc, so it is valid until that part of the document is replaced or
// erased. Null means the path is absent; callers still have to test the type.
Json* at_pointer(Json& doc, const char* pointer) {
  const Json::json_pointer p(pointer);
  return doc.contains(p) ? &doc.at(p) : nullptr;
}

// Removes the extension folder without following a link: a link is removed itself, a
// folder with everything below it (links inside are removed, never entered).
Result<void> remove_extension_dir(const fs::path& dir) {
  struct stat st;
  // lstat describes the link itself; stat would describe its target, and a link to a folder would
  // then pass for a real folder.
  if (::lstat(dir.c_str(), &st) != 0) return fail(os_error_text(errno));
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(dir.c_str()) != 0) return fail(os_error_text(errno));
    return {};
  }
  if (!S_ISDIR(st.st_mode)) return fail(os_error_text(ENOTDIR));
  std::error_code ec;
  fs::remove_all(dir, ec);
  if (ec) return fail(os_error_text(ec.value()));
  return {};
}

}  // namespace

std::optional<std::string> channel_plugin_id(std::string_view channel) {
  if (channel == "feishu") return "openclaw-lark";
  if (channel == "wechat") return "openclaw-weixin";
  return std::nullopt;
}

std::optional<fs::path> channel_extension_dir(const std::optional<fs::path>& config_dir, std::string_view plugin_id) {
  if (!config_dir) return std::nullopt;
  return *config_dir / "extensions" / std::string(plugin_id);
}

bool config_has_channel(const Json& doc, std::string_view channel) {
  const Json::json_pointer p("/channels");
  if (!doc.is_object() || !doc.contains(p)) return false;
  const Json& channels = doc.at(p);
  if (!channels.is_object()) return false;
  if (channels.contains(std::string(channel))) return true;
  // The plug-in id counts as well: for "wechat", a member "openclaw-weixin" is enough. Presence
  // alone decides, so a member holding null still answers true.
  auto plugin = channel_plugin_id(channel);
  return plugin && channels.contains(*plugin);
}

void remove_channel_from_config(Json& doc, std::string_view channel_v, std::string_view plugin_v) {
  const std::string channel(channel_v), plugin(plugin_v);
  if (Json* allow = at_pointer(doc, "/plugins/allow"); allow && allow->is_array()) {
    // Elements move into a fresh array, which keeps their order and drops duplicates of the
    // plug-in id too: ["a", "openclaw-lark", 3] becomes ["a", 3] for "openclaw-lark".
    Json kept = Json::array();
    for (auto& e : *allow)
      if (!(e.is_string() && e.get_ref<const std::string&>() == plugin)) kept.push_back(std::move(e));
    *allow = std::move(kept);
  }
  if (Json* entries = at_pointer(doc, "/plugins/entries"); entries && entries->is_object()) {
    entries->erase(channel);
    entries->erase(plugin);
  }
  if (Json* installs = at_pointer(doc, "/plugins/installs"); installs && installs->is_object()) installs->erase(plugin);
  if (Json* channels = at_pointer(doc, "/channels"); channels && channels->is_object()) {
    channels->erase(channel);
    channels->erase(plugin);
  }
}

ChannelConfigLookup default_channel_config_lookup() {
  return ChannelConfigLookup{[] { return find_openclaw_bin(); }};
}

Task<Result<bool>> check_channel_bound_via(ChannelConfigLookup lookup, std::string channel) {
  // Calling an empty std::function throws, so a lookup without find_cli is treated as a tool that
  // was not found.
  auto bin = lookup.find_cli ? lookup.find_cli() : std::nullopt;
  if (!bin) co_return false;
  auto path = co_await tool_config_path(*bin);
  if (!path) co_return false;
  auto text = read_file(*path);
  if (!text) co_return false;
  auto doc = parse_openclaw_text(*text);
  if (!doc) co_return false;
  co_return config_has_channel(*doc, channel);
}

Task<Result<void>> reset_channel_plugin(ChannelConfigLookup lookup, std::string channel) {
  // The installer that may be writing what is about to be cleaned goes first.
  co_await end_running_channel_install(ChannelInstallEnd::Reset);
  auto bin = lookup.find_cli ? lookup.find_cli() : std::nullopt;
  if (!bin) co_return fail("openclaw 未找到");
  auto path = co_await tool_config_path(*bin);
  if (!path) co_return fail("读取配置失败: " + path.error());

  {
    // Other editors of the document in this process wait; the gateway and the installers
    // are outside our reach.
    std::lock_guard lock(openclaw_docs_lock());
    // Read inside the lock, so an edit by an earlier holder is kept and not overwritten from a
    // stale copy. Nothing is awaited before the block ends: the lock must be released by the
    // thread that took it.
    auto text = read_file(*path);
    if (!text) co_return fail("读取配置失败: " + text.error());
    auto doc = parse_openclaw_text(*text);
    if (!doc) co_return fail("解析配置失败: " + doc.error());
    auto plugin = channel_plugin_id(channel);
    if (!plugin) co_return fail("不支持的通道: " + channel);
    remove_channel_from_config(*doc, channel, *plugin);
    // Atomic, and an existing file keeps its mode (it holds the gateway's token).
    if (auto w = write_openclaw_text(*path, pretty(*doc)); !w) co_return fail("写入配置失败: " + w.error());
  }

  if (!path->has_parent_path()) co_return Result<void>{};
  // The dereference holds because the same channel already gave a plug-in id in the block above.
  auto ext = channel_extension_dir(path->parent_path(), *channel_plugin_id(channel));
  if (ext && path_exists(*ext)) {
    // The configuration no longer names the plug-in by now, so a failure here leaves just the
    // folder, and another reset tries it again.
    if (auto r = remove_extension_dir(*ext); !r) co_return fail("删除扩展目录失败: " + r.error());
  }
  co_return Result<void>{};
}

Task<Result<bool>> check_channel_bound(std::string channel) {
  co_return co_await check_channel_bound_via(default_channel_config_lookup(), std::move(channel));
}

Task<Result<void>> reset_channel_install(std::string channel) {
  co_return co_await reset_channel_plugin(default_channel_config_lookup(), std::move(channel));
}

Task<Result<void>> reset_feishu_install() {
  co_return co_await reset_channel_plugin(default_channel_config_lookup(), "feishu");
}

}  // namespace tolva
