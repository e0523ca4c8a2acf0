#pragma once
// The page's flat view of one of the gateway's scheduled jobs, and the one conversion every
// cron command uses to make it. The job itself stays an untyped tree: the gateway owns it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/shape.hpp"

namespace tolva {

struct TaskItem {
  std::string id;
  std::string name;
  std::string schedule;
  std::string schedule_kind;
  std::string cron_expr;
  std::string at_iso;
  std::string message;
  std::string delivery_channel;
  std::string delivery_account_id;
  std::string delivery_to;
  bool enabled = true;
  std::string last_run;
  std::string status;
  std::uint64_t created_at = 0;
};
void to_json(OrderedJson& j, const TaskItem& t);
template <>
struct Shape<TaskItem> {
  static Json describe(ShapeBook& b) {
    return b.record("TaskItem",
                    {field<std::string>("id"), field<std::string>("name"), field<std::string>("schedule"),
                     field<std::string>("scheduleKind"), field<std::string>("cronExpr"), field<std::string>("atIso"),
                     field<std::string>("message"), field<std::string>("deliveryChannel"),
                     field<std::string>("deliveryAccountId"), field<std::string>("deliveryTo"), field<bool>("enabled"),
                     field<std::string>("lastRun"), field<std::string>("status"), field<std::uint64_t>("createdAt")});
  }
};

// Nothing when `job` is not an object or its schedule reads as blank. `index` is the job's
// place in the array it came from (elements that gave nothing still count). `now_ms`
// stands in for the system clock, which is otherwise read only for a job with a last run.
std::optional<TaskItem> cron_job_to_task_item(const Json& job, std::uint64_t index,
                                              std::optional<std::uint64_t> now_ms = std::nullopt);

// The relative text of a last run at `last_ms` seen at `now_ms`.
std::string last_run_text(std::uint64_t last_ms, std::uint64_t now_ms);

// The members of {"jobs": [...]} converted in order; anything else gives an empty list.
std::vector<TaskItem> task_items_from_jobs(const Json& doc);

}  // namespace tolva
