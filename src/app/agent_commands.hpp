#pragma once
// The agent features' commands whose body takes something other than the row's arguments,
// as the command table binds them: the page's output channel becomes the body's message
// sink, and the task editor's keys, read one by one, become the task's fields.

#include <optional>
#include <string>

#include "agent/task_record.hpp"
#include "app/command.hpp"
#include "core/async.hpp"
#include "core/result.hpp"

namespace tolva {

Task<Result<void>> install_channel_command(std::string channel, OutputChannel on_event);
Task<Result<void>> install_clawhub_skill_command(std::string slug, OutputChannel on_event);

Task<Result<TaskItem>> add_cron_task_command(std::string name, std::string schedule, std::string message,
                                             std::optional<std::string> at, std::optional<std::string> channel,
                                             std::optional<std::string> to, std::optional<std::string> account_id);
Task<Result<TaskItem>> edit_cron_task_command(std::string id, std::string name, std::string schedule,
                                              std::string message, std::optional<std::string> at,
                                              std::optional<std::string> channel, std::optional<std::string> to,
                                              std::optional<std::string> account_id);

}  // namespace tolva
