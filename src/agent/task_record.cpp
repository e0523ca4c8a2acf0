/*
 * Turns JSON job documents into flat task records and writes such records out as JSON. The list
 * function walks the "jobs" array and converts each entry, reading its schedule first, because a
 * job without schedule text is left out. Other members are read leniently: a missing or wrongly
 * typed one gets a fallback instead of failing the job.
 */
#include "agent/task_record.hpp"

#include <chrono>

#include "core/text.hpp"

namespace tolva {

namespace {

// A JSON number without sign, fraction or exponent: the parser keeps exactly those as
// unsigned integers.
std::optional<std::uint64_t> whole_number(const Json* v) {
  if (v && v->is_number_unsigned()) return v->get<std::uint64_t>();
  return std::nullopt;
}

// The pointer leads into obj and is valid only while obj lives unchanged. A member that is present
// but null gives a pointer to that null, not nullptr.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

const std::string* text_member(const Json& obj, const char* key) {
  const Json* v = member(obj, key);
  return v && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

// The first of `keys` that the object has, whatever its type.
const Json* first_present(const Json& obj, std::initializer_list<const char*> keys) {
  for (const char* k : keys)
    if (const Json* v = member(obj, k)) return v;
  return nullptr;
}

// A clock set before 1970 gives 0; the plain cast would wrap to a huge value.
std::uint64_t clock_now_ms() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

// Uses the largest unit that divides the interval evenly: 5400000 is 90 minutes rather than one
// and a half hours, and 90000 is 90 seconds.
std::string every_text(std::uint64_t ms) {
  if (ms % 3600000 == 0) return "每 " + std::to_string(ms / 3600000) + " 小时";
  if (ms % 60000 == 0) return "每 " + std::to_string(ms / 60000) + " 分钟";
  return "每 " + std::to_string(ms / 1000) + " 秒";
}

std::string every_cron(std::uint64_t ms) {
  if (ms == 86400000) return "0 0 * * *";
  if (ms % 3600000 == 0) return "0 */" + std::to_string(ms / 3600000) + " * * *";
  if (ms % 60000 == 0) return "*/" + std::to_string(ms / 60000) + " * * * *";
  return "@every " + std::to_string(ms) + "ms";
}

// The text is what the user sees, and it also decides whether the job is kept: left blank, the job
// is dropped.
struct ScheduleView {
  std::string text;
  std::string kind = "cron";
  std::string cron_expr;
  std::string at_iso;
};

// A plain string is taken as a cron expression, and an object is read by its "kind". Anything else
// leaves the text empty, which drops the job.
ScheduleView read_schedule(const Json* schedule) {
  ScheduleView v;
  if (!schedule) return v;
  if (schedule->is_string()) {
    v.text = schedule->get<std::string>();
    v.cron_expr = v.text;
    return v;
  }
  if (!schedule->is_object()) return v;
  const std::string* kind = text_member(*schedule, "kind");
  // Copied even when it is none of the kinds handled below, so the record shows the kind that was
  // stored.
  if (kind) v.kind = *kind;
  if (kind && *kind == "at") {
    if (const Json* at = first_present(*schedule, {"at", "atIso", "atMs"}))
      v.text = at->is_string() ? at->get<std::string>() : compact(*at);
    // `at` that is not a text skips `atIso` and falls through to `atMs`.
    const Json* at = member(*schedule, "at");
    const Json* at_iso = member(*schedule, "atIso");
    // Chosen separately from the text above, so the two can differ: with "at" 5, "atIso" "X" and
    // "atMs" 7, the text comes from "at" while at_iso becomes "7".
    if (at && at->is_string())
      v.at_iso = at->get<std::string>();
    else if (!at && at_iso && at_iso->is_string())
      v.at_iso = at_iso->get<std::string>();
    else if (auto ms = whole_number(member(*schedule, "atMs")))
      v.at_iso = std::to_string(*ms);
  } else if (kind && *kind == "cron") {
    const Json* expr = first_present(*schedule, {"expr", "expression", "cron"});
    // An expression that is not a text leaves both fields empty, and the job is dropped.
    if (expr && expr->is_string()) v.text = v.cron_expr = expr->get<std::string>();
  } else if (kind && *kind == "every") {
    auto ms = whole_number(member(*schedule, "everyMs"));
    // A missing, zero, negative or fractional interval has no usable length. The fixed word keeps
    // the job in the list, with an empty cron expression.
    if (ms && *ms != 0) {
      v.text = every_text(*ms);
      v.cron_expr = every_cron(*ms);
    } else {
      v.text = "every";
    }
  } else {
    // An unknown kind shows its raw JSON, so the job stays visible.
    v.text = compact(*schedule);
  }
  return v;
}

std::string status_word(const Json& job) {
  const Json* state = member(job, "state");
  // The first key present wins whatever its type: a "lastRunStatus" that is not a text hides a
  // valid "lastStatus", and the result is "running".
  const Json* raw = state ? first_present(*state, {"lastRunStatus", "lastStatus"}) : nullptr;
  if (!raw || !raw->is_string()) return "running";
  const auto& s = raw->get_ref<const std::string&>();
  if (s == "ok" || s == "success") return "ok";
  if (s == "error" || s == "failed" || s == "timeout" || s == "cancelled") return "failed";
  return "running";
}

// The job document that adding or editing writes for the application's own channel.
bool is_tolva_delivery(const Json& job, const Json& delivery) {
  // Both conditions are needed; mode "none" with another session target is not taken for this
  // channel.
  const std::string* mode = text_member(delivery, "mode");
  const std::string* target = text_member(job, "sessionTarget");
  return mode && *mode == "none" && target && *target == "session:desktop-chat";
}

}  // namespace

void to_json(OrderedJson& j, const TaskItem& t) {
  j = OrderedJson::object();
  j["id"] = t.id;
  j["name"] = t.name;
  j["schedule"] = t.schedule;
  j["scheduleKind"] = t.schedule_kind;
  j["cronExpr"] = t.cron_expr;
  j["atIso"] = t.at_iso;
  j["message"] = t.message;
  j["deliveryChannel"] = t.delivery_channel;
  j["deliveryAccountId"] = t.delivery_account_id;
  j["deliveryTo"] = t.delivery_to;
  j["enabled"] = t.enabled;
  j["lastRun"] = t.last_run;
  j["status"] = t.status;
  j["createdAt"] = t.created_at;
}

std::string last_run_text(std::uint64_t last_ms, std::uint64_t now_ms) {
  if (last_ms == 0) return "未运行";
  // Covers clocks that disagree and keeps the unsigned subtraction below from wrapping.
  if (now_ms <= last_ms) return "刚刚";
  const std::uint64_t d = now_ms - last_ms;
  if (d < 60000) return "刚刚";
  // Division rounds down, so 7199999 ms, just under two hours, reads as 1 hour.
  if (d < 3600000) return std::to_string(d / 60000) + " 分钟前";
  if (d < 86400000) return std::to_string(d / 3600000) + " 小时前";
  return std::to_string(d / 86400000) + " 天前";
}

std::optional<TaskItem> cron_job_to_task_item(const Json& job, std::uint64_t index,
                                              std::optional<std::uint64_t> now_ms) {
  if (!job.is_object()) return std::nullopt;
  ScheduleView sched = read_schedule(member(job, "schedule"));
  // Trimming serves the test only; the text is stored with its blanks.
  if (trim(sched.text).empty()) return std::nullopt;

  TaskItem t;
  const std::string* id = text_member(job, "id");
  t.id = id ? *id : "task_" + std::to_string(index);
  const std::string* name = text_member(job, "name");
  t.name = name ? *name : "未命名任务";
  t.schedule = std::move(sched.text);
  t.schedule_kind = std::move(sched.kind);
  t.cron_expr = std::move(sched.cron_expr);
  t.at_iso = std::move(sched.at_iso);

  // "message" goes before "text" whenever it is a text, even an empty one.
  if (const Json* payload = member(job, "payload"); payload && payload->is_object()) {
    if (const std::string* m = text_member(*payload, "message"))
      t.message = *m;
    else if (const std::string* tx = text_member(*payload, "text"))
      t.message = *tx;
  }

  t.delivery_channel = "last";
  if (const Json* delivery = member(job, "delivery"); delivery && delivery->is_object()) {
    if (const std::string* c = text_member(*delivery, "channel")) {
      t.delivery_channel = *c;
    } else if (is_tolva_delivery(job, *delivery)) {
      // A task delivered to Tolva is kept by the gateway without a channel; read back as
      // "last", an edit would turn it into an announcement the gateway cannot route.
      t.delivery_channel = "tolva";
    }
    // The account and recipient are read whichever way the channel was settled.
    if (const std::string* a = text_member(*delivery, "accountId")) t.delivery_account_id = *a;
    if (const std::string* to = text_member(*delivery, "to")) t.delivery_to = *to;
  }

  // Anything but a boolean leaves the record's own default in place.
  if (const Json* en = member(job, "enabled"); en && en->is_boolean()) t.enabled = en->get<bool>();
  t.status = status_word(job);
  t.created_at = whole_number(member(job, "createdAtMs")).value_or(0);

  std::uint64_t last = 0;
  if (const Json* state = member(job, "state")) last = whole_number(member(*state, "lastRunAtMs")).value_or(0);
  // With no recorded run the time does not matter, so 0 is passed and the clock is not read. A
  // now_ms from the caller makes the wording reproducible.
  t.last_run = last_run_text(last, last == 0 ? 0 : now_ms.value_or(clock_now_ms()));
  return t;
}

std::vector<TaskItem> task_items_from_jobs(const Json& doc) {
  std::vector<TaskItem> out;
  const Json* jobs = member(doc, "jobs");
  if (!jobs || !jobs->is_array()) return out;
  // The index is the position in the array, dropped jobs included: a third job without an id is
  // "task_2" even if the second was left out.
  for (std::size_t i = 0; i < jobs->size(); ++i)
    if (auto t = cron_job_to_task_item((*jobs)[i], i)) out.push_back(std::move(*t));
  return out;
}

}  // namespace tolva
