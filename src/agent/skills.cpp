/*
 * Installs and removes hub skills by running the hub's client through npx, and lists the skills
 * the gateway reports. An install logs in first when a token is stored, then streams the client's
 * output line by line to the sink. A removal tries the client and, if that fails, deletes a
 * matching folder itself; either way the gateway is then told to refresh. The "_via" coroutines
 * take the npx setup and the gateway as arguments, and the plain ones pass the defaults.
 */
#include "agent/skills.hpp"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

#include "core/diagnostics.hpp"
#include "agent/skill_hub.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"
#include "local/paths.hpp"
#include "session/ws_client.hpp"

namespace tolva {

namespace {

std::optional<std::string> text_member(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}
// Only a JSON true counts; "true" as a text or the number 1 reads as false.
bool bool_member(const Json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}
OrderedJson opt_text(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// Without a sink the message is dropped and the work goes on. The defaults describe an
// intermediate line; the final message passes done and a status.
void send(const SkillMessageSink& sink, std::string line, bool done = false,
          std::optional<std::string> status = std::nullopt) {
  if (sink) sink(OrderedJson(SkillInstallProgress{std::move(line), done, std::move(status)}));
}

// A result without an exit code is reported as -1.
int exit_code_of(const ProcessResult& r) { return r.exit_code ? *r.exit_code : -1; }

// UTF-8 → code points → towlower in a UTF-8 locale → UTF-8. Bytes that are not UTF-8 were
// replaced before; without the locale only ASCII letters change.
std::string unicode_lower(std::string_view s) {
  // Created once on first use and kept for the life of the process. It is null when the system
  // lacks the locale, which the loop checks before using it.
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length: 110xxxxx is two, 1110xxxx three, 11110xxx four.
    // Anything else is taken as a single byte.
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    // A sequence cut off by the end of the text is handled as one byte, so the loop below does not
    // read past the end.
    if (i + len > s.size()) len = 1;
    // The length bits are masked off and each following byte adds six bits. C3 89 gives 0x03, then
    // (0x03 << 6) | 0x09 = 0xC9, which is É.
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    if (len == 1) {
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    } else if (!utf8) {
      out.append(s.substr(i, len));
    } else {
      const char32_t lo = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), utf8));
      if (lo < 0x800) {
        out += static_cast<char>(0xC0 | (lo >> 6));
        out += static_cast<char>(0x80 | (lo & 0x3F));
      } else if (lo < 0x10000) {
        out += static_cast<char>(0xE0 | (lo >> 12));
        out += static_cast<char>(0x80 | ((lo >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (lo & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (lo >> 18));
        out += static_cast<char>(0x80 | ((lo >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((lo >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (lo & 0x3F));
      }
    }
    i += len;
  }
  return out;
}

std::string replaced(std::string s, char from, char to) {
  for (auto& c : s)
    if (c == from) c = to;
  return s;
}

// Both callbacks are tested for being set, since calling an empty std::function throws. With no
// session up, the notice is skipped and not repeated later.
Task<void> notify_skills_update(const SkillsGateway& gw) {
  if (!gw.connected || !gw.connected() || !gw.request) co_return;
  // Whatever the gateway answers, the removal has happened.
  (void)co_await gw.request("skills.update", Json::object());
}

// The first matching folder (or link to one) in the skill folders, removed; a link is
// removed itself, never what it points at.
std::optional<fs::path> remove_skill_folder(const fs::path& home, const std::string& slug, const std::string& key) {
  // The order counts: the search stops after the first successful removal, so a copy in a later
  // folder stays.
  const fs::path folders[] = {home / ".openclaw" / "workspace" / "skills",
                              home / ".tolva" / "openclaw" / "managed-skills",
                              home / ".tolva" / "node_modules" / "openclaw" / "managed-skills"};
  // Underscore and hyphen are interchangeable here: "my_skill" also finds a folder named
  // "my-skill". The key is already in lower case, so the variants are too.
  const std::string wanted[] = {key, replaced(key, '_', '-'), replaced(key, '-', '_')};
  for (const auto& folder : folders) {
    std::error_code ec;
    // The error_code overload makes a missing or unreadable folder a reason to try the next one
    // instead of an exception.
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      const std::string name = path_text(it->path().filename());
      const std::string lower = unicode_lower(name);
      // The slug as given must match exactly; the key and its variants are compared with the
      // lowered folder name.
      const bool matches = name == slug || lower == wanted[0] || lower == wanted[1] || lower == wanted[2];
      if (!matches) continue;
      std::error_code kind_ec;
      // is_directory follows links, so a link to a folder qualifies, while a plain file or a
      // dangling link does not.
      if (!fs::is_directory(it->path(), kind_ec)) continue;
      std::error_code rm_ec;
      if (fs::is_symlink(it->symlink_status(rm_ec)))
        fs::remove(it->path(), rm_ec);
      else
        fs::remove_all(it->path(), rm_ec);
      // A failed removal does not end the search; another entry or folder may still match.
      if (rm_ec) continue;
      return it->path();
    }
  }
  return std::nullopt;
}

}  // namespace

void to_json(OrderedJson& j, const SkillInstallProgress& p) {
  j = OrderedJson::object();
  j["line"] = p.line;
  j["done"] = p.done;
  j["status"] = opt_text(p.status);
}

// Wrongly typed members fall back to their defaults one by one, and a non-object element becomes a
// record with an empty name. "missing" is copied whatever its type.
InstalledSkill InstalledSkill::from_gateway(const Json& e) {
  InstalledSkill s;
  if (!e.is_object()) return s;
  s.name = text_member(e, "name").value_or("");
  s.description = text_member(e, "description");
  s.emoji = text_member(e, "emoji");
  s.source = text_member(e, "source").value_or("unknown");
  s.bundled = bool_member(e, "bundled");
  s.eligible = bool_member(e, "eligible");
  s.disabled = bool_member(e, "disabled");
  s.homepage = text_member(e, "homepage");
  s.base_dir = text_member(e, "baseDir");
  if (auto it = e.find("missing"); it != e.end()) s.missing = *it;
  return s;
}

// The keys must stay in step with Shape<InstalledSkill>, which describes the same record,
// "baseDir" included.
void to_json(OrderedJson& j, const InstalledSkill& s) {
  j = OrderedJson::object();
  j["name"] = s.name;
  j["description"] = opt_text(s.description);
  j["emoji"] = opt_text(s.emoji);
  j["source"] = s.source;
  j["bundled"] = s.bundled;
  j["eligible"] = s.eligible;
  j["disabled"] = s.disabled;
  j["homepage"] = opt_text(s.homepage);
  j["baseDir"] = opt_text(s.base_dir);
  // Through its text: an untyped tree keeps its sorted member order inside the record.
  j["missing"] = OrderedJson::parse(s.missing.dump());
}

SkillsGateway default_skills_gateway() {
  SkillsGateway gw;
  gw.connected = [] { return is_ws_connected(); };
  gw.request = [](std::string method, Json params) -> Task<Result<Json>> {
    co_return co_await ws_request(std::move(method), std::move(params));
  };
  return gw;
}

// npx and the slug are checked before any child starts. Only a run that ended sends a message with
// done set; earlier failures, and a client that cannot be started, show up solely in the returned
// result, so a caller has to look at both.
Task<Result<void>> install_clawhub_skill_via(NpxSetup setup, std::string slug, SkillMessageSink sink) {
  auto npx = find_npx(setup);
  if (!npx) co_return fail("npx 未找到，请先完成 OpenClaw 安装");
  if (!is_acceptable_skill_slug(slug)) co_return fail(kBadSkillSlug);
  // Must live in this frame until the installer ends: the masking lambda below refers to it, and
  // the line callback holds a copy of that lambda.
  const auto token = read_clawhub_token();
  // The client may echo what it was given; the token never reaches the page whole.
  auto shown = [&token](std::string text) { return token ? redact_token(std::move(text), *token) : text; };

  if (token) {
    send(sink, "$ npx clawhub@latest login --token " + token_shown_part(*token) + "***");
    ProcessOptions login;
    login.argv = {*npx, "clawhub@latest", "login", "--token", *token};
    login.env = skill_child_env(setup, false);
    login.stdin_mode = StdinMode::Null;
    login.timeout = setup.short_run_timeout;
    login.exit_grace = setup.exit_grace;
    auto r = co_await run_process(std::move(login));
    // A login that cannot be started ends the install, whereas one that runs and fails is only a
    // warning and the install goes on without it.
    if (!r) co_return fail("clawhub login 启动失败: " + r.error());
    if (r->success())
      send(sink, "✓ ClawHub 登录成功");
    else
      send(sink, shown("⚠ clawhub login 失败: " + std::string(trim(utf8_lossy(r->err)))));
  } else {
    send(sink, "⚠ 未配置 ClawHub Token，匿名安装可能因频率限制失败");
  }

  send(sink, "$ npx clawhub@latest install " + slug);
  ProcessOptions opts;
  opts.argv = {*npx, "clawhub@latest", "install", slug};
  opts.env = skill_child_env(setup, true);
  // The prepared answers are piped in, so the installer's prompts are met without a user; the
  // login above gets no input at all.
  opts.stdin_mode = StdinMode::Pipe;
  opts.stdin_data = std::string(kInstallerAnswers);
  opts.stdout_mode = OutputMode::Lines;
  opts.stderr_mode = OutputMode::Lines;
  // Lines as read, colour codes and blank lines included; only bytes that are not UTF-8
  // are replaced, so one stray byte does not silence the rest of the stream.
  opts.on_line = [sink, shown](std::string_view line, bool) { send(sink, shown(utf8_lossy(line))); };
  opts.timeout = setup.skill_install_timeout;
  opts.exit_grace = setup.exit_grace;
  auto r = co_await run_process(std::move(opts));
  if (!r) co_return fail("启动安装进程失败: " + r.error());
  if (r->success()) {
    send(sink, "✓ 安装完成", true, "success");
    co_return Result<void>{};
  }
  const std::string code = std::to_string(exit_code_of(*r));
  send(sink, "✗ 安装失败 (exit " + code + ")", true, "error");
  co_return fail("安装失败：clawhub install 退出码 " + code);
}

Task<Result<void>> install_clawhub_skill(std::string slug, SkillMessageSink sink) {
  co_return co_await install_clawhub_skill_via(default_npx_setup(), std::move(slug), std::move(sink));
}

// Invalid bytes are replaced first because the lowering expects UTF-8. "  My_Skill " becomes
// "my_skill".
std::string skill_key(std::string_view slug) { return unicode_lower(trim(utf8_lossy(slug))); }

// The client's run decides the path: success ends here after the notice, while each kind of
// failure only fills the reason and leads to the folder search.
Task<Result<void>> uninstall_skill_via(NpxSetup setup, SkillsGateway gateway, std::string slug) {
  const std::string key = skill_key(slug);
  // The trimmed key is checked, not the raw slug, so blanks in front cannot hide a leading "-".
  if (!is_acceptable_skill_slug(key)) co_return fail(kBadSkillSlug);
  std::string reason;
  // Unlike in an install, a missing npx is not fatal, since the folder can still be removed
  // directly.
  if (auto npx = find_npx(setup); !npx) {
    reason = "npx 未找到";
  } else {
    ProcessOptions opts;
    opts.argv = {*npx, "clawhub@latest", "uninstall", key};
    opts.env = skill_child_env(setup, false);
    opts.stdin_mode = StdinMode::Null;
    opts.timeout = setup.short_run_timeout;
    opts.exit_grace = setup.exit_grace;
    auto r = co_await run_process(std::move(opts));
    if (!r) {
      reason = "启动 clawhub uninstall 失败: " + r.error();
    } else if (!r->success()) {
      reason = "clawhub uninstall 失败 (exit " + std::to_string(exit_code_of(*r)) +
               "): " + std::string(trim(utf8_lossy(r->err)));
    } else {
      co_await notify_skills_update(gateway);
      co_return Result<void>{};
    }
  }

  // Built before the search because both failing exits below return it. Once a folder has been
  // removed, the reason is dropped and the caller sees a success.
  const std::string failed = "卸载失败：" + reason + "（且 managed-skills 目录中未找到匹配项）";
  auto home = home_dir();
  if (!home) co_return fail(failed);
  // Named (the coroutine rule, core/async.hpp).
  auto search = [home = *home, slug, key] { return remove_skill_folder(home, slug, key); };
  auto removed = co_await run_blocking(std::move(search));
  if (!removed) co_return fail(failed);
  write_stderr_line("[skills] uninstall fallback: removed " + path_text(*removed));
  co_await notify_skills_update(gateway);
  co_return Result<void>{};
}

Task<Result<void>> uninstall_skill(std::string slug) {
  co_return co_await uninstall_skill_via(default_npx_setup(), default_skills_gateway(), std::move(slug));
}

Task<Result<std::vector<InstalledSkill>>> list_installed_skills_via(SkillsGateway gateway) {
  // An unconnected gateway is an error rather than an empty list, so the caller can tell it from
  // having no skills.
  if (!gateway.connected || !gateway.connected()) co_return fail("网关未连接，无法获取技能列表");
  auto r = co_await gateway.request("skills.status", Json::object());
  if (!r) co_return fail("skills.status RPC 失败: " + r.error());
  const Json& payload = *r;
  // The iterator may be used only after the object test, which the next condition therefore
  // repeats first. An empty array is a valid answer and gives an empty list.
  auto it = payload.is_object() ? payload.find("skills") : payload.end();
  if (!payload.is_object() || it == payload.end() || !it->is_array())
    co_return fail("skills.status 响应缺少 skills 数组");
  std::vector<InstalledSkill> out;
  for (const auto& e : *it) out.push_back(InstalledSkill::from_gateway(e));
  co_return out;
}

Task<Result<std::vector<InstalledSkill>>> list_installed_skills() {
  co_return co_await list_installed_skills_via(default_skills_gateway());
}

}  // namespace tolva
