#pragma once
// The scheduled-task commands. Every one asks the running gateway first and falls back to
// its command-line tool; the listing reads the gateway's job store in between.

#include <optional>
#include <string>
#include <vector>

#include "agent/gateway_link.hpp"
#include "agent/task_record.hpp"
#include "core/async.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/result.hpp"

namespace tolva {

// ---------------------------------------------------------------------------------------
// Listing and the job store.

// "~/x" under the home folder; anything else unchanged.
std::string expand_home_path(std::string_view text);
Result<std::vector<TaskItem>> read_cron_jobs_file(const fs::path& path);
// Gateway, default store, stores named by the configuration, then the tool; only the
// tool's failure is reported.
Task<Result<std::vector<TaskItem>>> list_cron_jobs(const GatewayLink& link);

// ---------------------------------------------------------------------------------------
// The job document the task editor's values make, shared by adding and editing.

struct CronTaskTexts {
  std::string name;
  std::string schedule;
  std::string message;
  std::string at;
  std::string channel;
  std::string to;
  std::string account_id;
};

// The task editor's fields as the page sends them; a missing optional is an empty text.
struct CronTaskFields {
  std::string name;
  std::string schedule;
  std::string message;
  std::optional<std::string> at = std::nullopt;
  std::optional<std::string> channel = std::nullopt;
  std::optional<std::string> to = std::nullopt;
  std::optional<std::string> account_id = std::nullopt;
};

struct CronJobDraft {
  CronTaskTexts texts;  // trimmed, normalized and filled
  Json job;
};

// "wechat" and "weixin" name the WeChat plug-in's channel.
std::string normalize_delivery_channel(std::string channel);

struct WeixinTarget {
  std::string account_id;
  std::string user_id;
};
// The first account of the WeChat plug-in and its own user id; empty for other channels or
// when the files say nothing.
WeixinTarget first_weixin_target(const std::string& channel);

// Steps shared by adding and editing: trim, normalize, fill, validate, build.
Result<CronJobDraft> build_cron_job(CronTaskFields fields);

// ---------------------------------------------------------------------------------------
// Commands, with the link given.

Task<Result<std::vector<TaskItem>>> list_cron_tasks_via(GatewayLink link);
Task<Result<TaskItem>> add_cron_task_via(GatewayLink link, CronTaskFields fields);
Task<Result<TaskItem>> edit_cron_task_via(GatewayLink link, std::string id, CronTaskFields fields);
Task<Result<void>> remove_cron_task_via(GatewayLink link, std::string id);
Task<Result<TaskItem>> set_cron_task_enabled_via(GatewayLink link, std::string id, bool enabled);
Task<Result<void>> run_cron_task_now_via(GatewayLink link, std::string id);

// The same on the process-wide session and tool.
Task<Result<std::vector<TaskItem>>> list_cron_tasks();
Task<Result<TaskItem>> add_cron_task(CronTaskFields fields);
Task<Result<TaskItem>> edit_cron_task(std::string id, CronTaskFields fields);
Task<Result<void>> remove_cron_task(std::string id);
Task<Result<TaskItem>> set_cron_task_enabled(std::string id, bool enabled);
Task<Result<void>> run_cron_task_now(std::string id);

}  // namespace tolva
