/*
 * Lists, adds, edits, removes, enables and runs scheduled jobs, with two routes to them: a request
 * to the gateway, and the command-line tool when the gateway gives no usable result. Values from
 * the page pass through build_cron_job, whose draft carries both forms a command may need: the
 * JSON document for the gateway and the trimmed texts for the tool's arguments. Commands that
 * change or start a job, except removal, go on to the tool only if gateway_did_not_act says so,
 * since a repeat could take effect twice. Where an edit or an enable switch returns no job, the
 * list is read again to find it.
 */
#include "agent/cron_tasks.hpp"

#include <cstdlib>
#include <utility>

#include "core/text.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"

namespace tolva {

namespace {

constexpr const char* kCliMissing = "openclaw CLI 不可用";
constexpr const char* kIdEmpty = "任务 ID 不能为空";

std::string trimmed(std::string_view s) { return std::string(trim(s)); }

// An id the tool would read as an option is refused before the tool sees it.
std::string option_like_id_error(std::string_view id) { return "任务 ID 不能以 \"-\" 开头: " + std::string(id); }

constexpr const char* kListUnread = "定时任务列表未能读取";

// Checks run from the outside in: exit status, then encoding, then JSON. Each stage has its own
// ToolFault, so the user's text tells a run that failed from output that could not be read.
Result<std::vector<TaskItem>> list_from_cli_output(const ProcessResult& r) {
  if (!r.success()) return fail(tool_fault_text(kListUnread, ToolFault::Failed, cli_stderr_text(r)));
  if (auto bad = utf8_error_text(r.out)) return fail(tool_fault_text(kListUnread, ToolFault::NotUtf8, *bad));
  auto doc = parse_json(trim(r.out));
  if (!doc) return fail(tool_fault_text(kListUnread, ToolFault::NotJson, doc.error()));
  return task_items_from_jobs(*doc);
}

// Configuration files that may name the job store, in the order they are asked.
std::vector<std::string> store_config_candidates() {
  // The file named by the environment comes before the one openclaw_config_file finds. An unset,
  // blank or non-UTF-8 variable adds nothing, but the list is never empty, because the else branch
  // below supplies a fixed path.
  std::vector<std::string> out;
  if (const char* env = std::getenv("OPENCLAW_CONFIG_PATH"); env && is_valid_utf8(env)) {
    auto t = trim(env);
    if (!t.empty()) out.push_back(expand_home_path(t));
  }
  if (auto file = openclaw_config_file())
    out.push_back(expand_home_path(path_text(*file)));
  else
    out.push_back(expand_home_path("~/.openclaw/openclaw.json"));
  return out;
}

// Order is priority: store_named_by returns the first pointer whose path exists, so a cron
// storePath beats a scheduler one, and the jobsPath spellings come last.
constexpr const char* kStorePointers[] = {"/cron/storePath",         "/scheduler/storePath",
                                          "/gateway/cron/storePath", "/gateway/scheduler/storePath",
                                          "/cron/jobsPath",          "/scheduler/jobsPath"};

// A configured path that does not exist is passed over in favour of the next pointer. When none
// fits, the store is taken to lie beside the configuration: candidate "/a/b/openclaw.json" gives
// "/a/b/cron/jobs.json". That last path is not tested here, so the caller has to check that it
// exists.
std::optional<fs::path> store_named_by(const Json& config, const std::string& candidate) {
  for (const char* ptr : kStorePointers) {
    const Json::json_pointer p(ptr);
    // at() on a const document throws for a missing pointer, so presence is tested first.
    if (!config.contains(p)) continue;
    const Json& v = config.at(p);
    if (!v.is_string()) continue;
    fs::path store = expand_home_path(v.get_ref<const std::string&>());
    if (path_exists(store)) return store;
  }
  fs::path parent = fs::path(candidate).parent_path();
  if (parent.empty()) return std::nullopt;
  return parent / "cron" / "jobs.json";
}

Task<Result<std::vector<TaskItem>>> list_from_cli(const GatewayLink& link) {
  auto bin = link.find_cli();
  if (!bin) co_return fail(kCliMissing);
  std::vector<std::string> args{"cron", "list", "--json"};
  auto run = co_await run_openclaw_tool(*bin, std::move(args), link.cli_timeout);
  if (!run) co_return fail(tool_fault_text(kListUnread, ToolFault::NotStarted, run.error()));
  co_return list_from_cli_output(*run);
}

// The first record of the list with exactly this id.
Task<Result<TaskItem>> read_back(const GatewayLink& link, const std::string& id, const char* missing_text) {
  // Goes through the whole listing chain again, so the record may come from the gateway, a store
  // file or the tool. A failed listing returns its own error; missing_text is used only when the
  // list was read and the id is not in it.
  auto list = co_await list_cron_jobs(link);
  if (!list) co_return std::move(list).take_error();
  for (auto& t : *list)
    if (t.id == id) co_return std::move(t);
  co_return fail(missing_text);
}

// The tool's run for a command that only needs it to succeed; `what` names it in the
// failure text ("cron rm 失败: {}").
Task<Result<void>> run_cli_step(const GatewayLink& link, std::vector<std::string> args, std::string what,
                                std::string job_id) {
  auto bin = link.find_cli();
  if (!bin) co_return fail(kCliMissing);
  // The id is already inside args; it is passed separately as well so that it can be tested here,
  // before the tool starts. A missing tool is reported ahead of a bad id.
  if (is_option_like(job_id)) co_return fail(option_like_id_error(job_id));
  auto run = co_await run_openclaw_tool(*bin, std::move(args), link.cli_timeout);
  if (!run) co_return fail(what + " 失败: " + run.error());
  if (!run->success()) co_return fail(what + " 失败: " + cli_stderr_text(*run));
  co_return Result<void>{};
}

std::string opt_text(const std::optional<std::string>& v) { return v ? trimmed(*v) : std::string(); }

// "--at" for a one-time job, else "--cron", then the delivery options that have a value.
void append_schedule_and_delivery(std::vector<std::string>& args, const CronTaskTexts& t) {
  // A one-time value wins when both are filled in, the same choice build_cron_job makes for the
  // JSON document, so both routes create the same kind of job.
  if (!t.at.empty()) {
    args.insert(args.end(), {"--at", t.at});
  } else {
    args.insert(args.end(), {"--cron", t.schedule});
  }
  if (!t.channel.empty()) args.insert(args.end(), {"--channel", t.channel});
  if (!t.to.empty()) args.insert(args.end(), {"--to", t.to});
  if (!t.account_id.empty()) args.insert(args.end(), {"--account", t.account_id});
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Listing

std::string expand_home_path(std::string_view text) { return expand_home_text(text); }

Result<std::vector<TaskItem>> read_cron_jobs_file(const fs::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return fail("failed to read cron jobs file " + path_text(path) + ": " + bytes.error());
  auto doc = parse_json(*bytes);
  if (!doc) return fail("failed to parse cron jobs file " + path_text(path) + ": " + doc.error());
  return task_items_from_jobs(*doc);
}

Task<Result<std::vector<TaskItem>>> list_cron_jobs(const GatewayLink& link) {
  // Disabled jobs are asked for too. read_back depends on this: a job that was just switched off
  // must still be found in the list.
  Json params{{"includeDisabled", true}, {"limit", 200}};
  auto answer = co_await link.request("cron.list", std::move(params));
  if (answer && answer->is_object()) {
    auto it = answer->find("jobs");
    // An empty "jobs" array is a full answer and ends the search. An answer without such an array
    // counts as no answer, and the next source is tried.
    if (it != answer->end() && it->is_array()) co_return task_items_from_jobs(*answer);
  }

  // A store that exists but cannot be read or parsed is not an error here; control drops through
  // to the configured stores.
  if (auto h = home_dir()) {
    const fs::path store = *h / ".openclaw" / "cron" / "jobs.json";
    if (path_exists(store))
      if (auto list = read_cron_jobs_file(store)) co_return std::move(*list);
  }

  // Each candidate can fail at four points: reading the file, parsing it, naming an existing
  // store, and reading that store. Any of them moves on to the next candidate, and the first store
  // that parses ends the listing.
  for (const auto& candidate : store_config_candidates()) {
    auto bytes = read_file(candidate);
    if (!bytes) continue;
    auto config = parse_openclaw_text(*bytes);
    if (!config) continue;
    auto store = store_named_by(*config, candidate);
    if (!store || !path_exists(*store)) continue;
    if (auto list = read_cron_jobs_file(*store)) co_return std::move(*list);
  }

  co_return co_await list_from_cli(link);
}

// ---------------------------------------------------------------------------------------
// The job document

std::string normalize_delivery_channel(std::string channel) {
  // The match is exact and case-sensitive, so "weixin" becomes "openclaw-weixin" while "Weixin"
  // stays as it is. Callers trim beforehand.
  if (channel == "wechat" || channel == "weixin") return "openclaw-weixin";
  return channel;
}

// The result can be half filled: once the account list is read, account_id stays set even if the
// account's own file is missing or has no text userId. Callers must therefore test the two fields
// separately.
WeixinTarget first_weixin_target(const std::string& channel) {
  WeixinTarget out;
  if (channel != "openclaw-weixin") return out;
  auto home = home_dir();
  if (!home) return out;
  const fs::path dir = *home / ".openclaw" / "openclaw-weixin";
  auto bytes = read_file(dir / "accounts.json");
  if (!bytes) return out;
  auto ids = parse_json(*bytes);
  if (!ids || !ids->is_array() || ids->empty()) return out;
  // One entry that is not text discards the whole list, even when the first entry is usable.
  for (const auto& e : *ids)
    if (!e.is_string()) return out;
  out.account_id = (*ids)[0].get<std::string>();
  // The id names a file of the plug-in's folder; one that would lead out of it gives no
  // user id.
  if (out.account_id.find('/') != std::string::npos || out.account_id == "." || out.account_id == "..") return out;
  auto account = read_file(dir / "accounts" / (out.account_id + ".json"));
  if (!account) return out;
  auto doc = parse_json(*account);
  if (doc && doc->is_object()) {
    auto it = doc->find("userId");
    if (it != doc->end() && it->is_string()) out.user_id = trimmed(it->get_ref<const std::string&>());
  }
  return out;
}

// Filling comes before validation, and validation before any JSON is built, so a returned draft
// has a name, a message and at least one of the two schedule forms. The first failing check
// decides the error text. The schedule's syntax is not examined here.
Result<CronJobDraft> build_cron_job(CronTaskFields fields) {
  CronJobDraft d;
  CronTaskTexts& t = d.texts;
  t.name = trimmed(fields.name);
  t.schedule = trimmed(fields.schedule);
  t.message = trimmed(fields.message);
  t.at = opt_text(fields.at);
  t.channel = normalize_delivery_channel(opt_text(fields.channel));
  t.to = opt_text(fields.to);
  t.account_id = opt_text(fields.account_id);

  // Files are read only if something is missing, and each found value goes into a blank field
  // alone; what the user typed is kept. Without a channel nothing is looked up.
  if ((t.account_id.empty() || t.to.empty()) && !t.channel.empty()) {
    auto found = first_weixin_target(t.channel);
    if (t.account_id.empty()) t.account_id = found.account_id;
    if (t.to.empty()) t.to = found.user_id;
  }

  if (t.name.empty()) return fail("任务名称不能为空");
  if (t.message.empty()) return fail("任务消息不能为空");
  if (t.at.empty() && t.schedule.empty()) return fail("请填写 Cron 表达式或单次执行时间");

  // The application's own chat is reached through the session target rather than through delivery:
  // the mode is "none", no channel is written, and the job runs in "session:desktop-chat". Other
  // jobs run isolated and announce their result.
  const bool own_chat = t.channel == "tolva";
  Json delivery = Json{{"mode", own_chat ? "none" : "announce"}};
  if (!own_chat && !t.channel.empty()) delivery["channel"] = t.channel;
  if (!t.to.empty()) delivery["to"] = t.to;
  if (!t.account_id.empty()) delivery["accountId"] = t.account_id;

  d.job = Json::object();
  d.job["name"] = t.name;
  // With at empty and schedule "0 9 * * *" this gives {"kind":"cron","expr":"0 9 * * *"}. A filled
  // at gives kind "at" and leaves the cron text out.
  d.job["schedule"] = t.at.empty() ? Json{{"kind", "cron"}, {"expr", t.schedule}} : Json{{"kind", "at"}, {"at", t.at}};
  d.job["sessionTarget"] = own_chat ? "session:desktop-chat" : "isolated";
  d.job["payload"] = Json{{"kind", "agentTurn"}, {"message", t.message}};
  d.job["delivery"] = std::move(delivery);
  return d;
}

// ---------------------------------------------------------------------------------------
// Commands

Task<Result<std::vector<TaskItem>>> list_cron_tasks_via(GatewayLink link) { co_return co_await list_cron_jobs(link); }

Task<Result<TaskItem>> add_cron_task_via(GatewayLink link, CronTaskFields fields) {
  TOLVA_CO_ASSIGN(CronJobDraft draft, build_cron_job(std::move(fields)));
  auto answer = co_await link.request("cron.add", draft.job);
  if (answer) {
    if (auto item = cron_job_to_task_item(*answer, 0)) co_return std::move(*item);
    // The gateway took the job but did not answer with it: running the tool now would
    // create it a second time.
    co_return fail("cron add 返回内容无法解析");
  }
  // The tool may run only when the gateway surely did nothing. After any other failure the job
  // might already exist, so the gateway's error is returned instead of risking a duplicate.
  if (!gateway_did_not_act(answer)) co_return std::move(answer).take_error();

  auto bin = link.find_cli();
  if (!bin) co_return fail(kCliMissing);
  const CronTaskTexts& t = draft.texts;
  std::vector<std::string> args{"cron", "add", "--name", t.name};
  append_schedule_and_delivery(args, t);
  // "--json" makes the tool print the created job, which is parsed below into the returned item.
  args.insert(args.end(), {"--message", t.message, "--json"});
  auto run = co_await run_openclaw_tool(*bin, std::move(args), link.cli_timeout);
  if (!run) co_return fail("cron add 失败: " + run.error());
  if (!run->success()) co_return fail("cron add 失败: " + cli_stderr_text(*run));
  // By now the tool has reported success, so odd bytes in its output are converted rather than
  // refused, unlike in the listing.
  auto doc = parse_json(trim(utf8_lossy(run->out)));
  if (!doc) co_return fail("解析响应失败: " + doc.error());
  if (auto item = cron_job_to_task_item(*doc, 0)) co_return std::move(*item);
  co_return fail("cron add 返回内容无法解析");
}

Task<Result<TaskItem>> edit_cron_task_via(GatewayLink link, std::string id, CronTaskFields fields) {
  const std::string job_id = trimmed(id);
  // The WeChat fill comes before every check; it reads files only, so checking the id
  // first changes nothing the page can see.
  auto draft = build_cron_job(std::move(fields));
  // An empty id is reported ahead of any error in the fields, although the draft was built first.
  if (job_id.empty()) co_return fail(kIdEmpty);
  if (!draft) co_return std::move(draft).take_error();

  constexpr const char* kMissing = "任务已更新，但未能在列表中找到最新数据";
  // The patch is the complete job document as adding would send it, not just the fields that
  // changed.
  Json params{{"jobId", job_id}, {"patch", draft->job}};
  auto answer = co_await link.request("cron.update", std::move(params));
  if (answer) {
    if (auto item = cron_job_to_task_item(*answer, 0)) co_return std::move(*item);
    // The change went through; the job as the gateway now lists it is the answer.
    co_return co_await read_back(link, job_id, kMissing);
  }
  if (!gateway_did_not_act(answer)) co_return std::move(answer).take_error();

  auto bin = link.find_cli();
  if (!bin) co_return fail(kCliMissing);
  // Tested only on the way to the tool, where the id is a bare command-line argument. In the
  // gateway request it is a JSON value, and a leading "-" has no special meaning.
  if (is_option_like(job_id)) co_return fail(option_like_id_error(job_id));
  const CronTaskTexts& t = draft->texts;
  std::vector<std::string> args{"cron", "edit", job_id, "--name", t.name};
  append_schedule_and_delivery(args, t);
  args.insert(args.end(), {"--message", t.message});
  auto run = co_await run_openclaw_tool(*bin, std::move(args), link.cli_timeout);
  if (!run) co_return fail("cron edit 失败: " + run.error());
  if (!run->success()) co_return fail("cron edit 失败: " + cli_stderr_text(*run));
  // This command is run without "--json", so its output is not parsed and the updated job is
  // fetched from the list.
  co_return co_await read_back(link, job_id, kMissing);
}

Task<Result<void>> remove_cron_task_via(GatewayLink link, std::string id) {
  const std::string job_id = trimmed(id);
  if (job_id.empty()) co_return fail(kIdEmpty);
  Json params{{"jobId", job_id}};
  auto answer = co_await link.request("cron.remove", std::move(params));
  if (answer) co_return Result<void>{};
  // Removing twice does no harm, so every failure falls back.
  std::vector<std::string> args{"cron", "rm", job_id};
  // The gateway's own error is dropped here; if this step fails too, the user sees only the tool's
  // failure.
  co_return co_await run_cli_step(link, std::move(args), "cron rm", job_id);
}

Task<Result<TaskItem>> set_cron_task_enabled_via(GatewayLink link, std::string id, bool enabled) {
  const std::string job_id = trimmed(id);
  if (job_id.empty()) co_return fail(kIdEmpty);
  constexpr const char* kMissing = "任务状态已更新，但未能在列表中找到最新数据";
  // The patch holds the enabled flag alone, so no schedule, message or delivery value is sent
  // along.
  Json params{{"jobId", job_id}, {"patch", {{"enabled", enabled}}}};
  auto answer = co_await link.request("cron.update", std::move(params));
  if (answer) {
    if (auto item = cron_job_to_task_item(*answer, 0)) co_return std::move(*item);
    co_return co_await read_back(link, job_id, kMissing);
  }
  if (!gateway_did_not_act(answer)) co_return std::move(answer).take_error();
  const std::string verb = enabled ? "enable" : "disable";
  std::vector<std::string> args{"cron", verb, job_id};
  // The switch must succeed before the list is read; otherwise the old state would be returned as
  // if it were the new one.
  TOLVA_CO_TRY(co_await run_cli_step(link, std::move(args), "cron " + verb, job_id));
  co_return co_await read_back(link, job_id, kMissing);
}

Task<Result<void>> run_cron_task_now_via(GatewayLink link, std::string id) {
  const std::string job_id = trimmed(id);
  if (job_id.empty()) co_return fail(kIdEmpty);
  Json params{{"jobId", job_id}, {"mode", "force"}};
  auto answer = co_await link.request("cron.run", std::move(params));
  if (answer) co_return Result<void>{};
  // Unlike removal, a forced run is not harmless to repeat: falling back after an unclear failure
  // could execute the job twice.
  if (!gateway_did_not_act(answer)) co_return std::move(answer).take_error();
  std::vector<std::string> args{"cron", "run", job_id};
  co_return co_await run_cli_step(link, std::move(args), "cron run", job_id);
}

// The default link is handed over by value, so the inner coroutine owns it across its suspensions;
// a reference to this temporary would be riskier to keep. The wrappers below work the same way.
Task<Result<std::vector<TaskItem>>> list_cron_tasks() {
  co_return co_await list_cron_tasks_via(default_gateway_link());
}
Task<Result<TaskItem>> add_cron_task(CronTaskFields fields) {
  co_return co_await add_cron_task_via(default_gateway_link(), std::move(fields));
}
Task<Result<TaskItem>> edit_cron_task(std::string id, CronTaskFields fields) {
  co_return co_await edit_cron_task_via(default_gateway_link(), std::move(id), std::move(fields));
}
Task<Result<void>> remove_cron_task(std::string id) {
  co_return co_await remove_cron_task_via(default_gateway_link(), std::move(id));
}
Task<Result<TaskItem>> set_cron_task_enabled(std::string id, bool enabled) {
  co_return co_await set_cron_task_enabled_via(default_gateway_link(), std::move(id), enabled);
}
Task<Result<void>> run_cron_task_now(std::string id) {
  co_return co_await run_cron_task_now_via(default_gateway_link(), std::move(id));
}

}  // namespace tolva
