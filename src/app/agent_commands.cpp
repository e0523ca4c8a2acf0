/*
 * Adapts the page's arguments to the agent bodies. The two install commands wrap the page's output
 * channel in a plain message function and await the body, while the two task commands pack
 * separate texts into one CronTaskFields and return the body's own task. Nothing is checked here:
 * values go down and errors come back unchanged.
 */
#include "app/agent_commands.hpp"

#include "agent/channel_install.hpp"
#include "agent/cron_tasks.hpp"
#include "agent/skills.hpp"

namespace tolva {

namespace {

// Shared by both output readers of the child; a page that has gone just drops messages.
std::function<void(const OrderedJson&)> sink_of(OutputChannel channel) {
  // The function owns its channel, so it can outlive the command's parameters. Each message passes
  // through OutputChannel::send, which filters it before the page sees it.
  return [channel = std::move(channel)](const OrderedJson& m) { channel.send(m); };
}

}  // namespace

// Both parameters are taken by value, so the coroutine's frame owns them until the install ends.
Task<Result<void>> install_channel_command(std::string channel, OutputChannel on_event) {
  auto sink = sink_of(std::move(on_event));
  co_return co_await install_channel(std::move(channel), std::move(sink));
}

Task<Result<void>> install_clawhub_skill_command(std::string slug, OutputChannel on_event) {
  auto sink = sink_of(std::move(on_event));
  co_return co_await install_clawhub_skill(std::move(slug), std::move(sink));
}

// An absent optional stays nullopt and an empty text stays empty, so the body can still tell the
// two apart.
Task<Result<TaskItem>> add_cron_task_command(std::string name, std::string schedule, std::string message,
                                             std::optional<std::string> at, std::optional<std::string> channel,
                                             std::optional<std::string> to, std::optional<std::string> account_id) {
  // A plain call, not a coroutine: the body's frame takes the fields at once (the
  // coroutine rule, core/async.hpp).
  return add_cron_task(CronTaskFields{.name = std::move(name),
                                      .schedule = std::move(schedule),
                                      .message = std::move(message),
                                      .at = std::move(at),
                                      .channel = std::move(channel),
                                      .to = std::move(to),
                                      .account_id = std::move(account_id)});
}

Task<Result<TaskItem>> edit_cron_task_command(std::string id, std::string name, std::string schedule,
                                              std::string message, std::optional<std::string> at,
                                              std::optional<std::string> channel, std::optional<std::string> to,
                                              std::optional<std::string> account_id) {
  // The id travels beside the fields, not in them. Naming each member matters because `at`,
  // `channel`, `to` and `account_id` share one type: swapped by position, they would still
  // compile.
  return edit_cron_task(std::move(id), CronTaskFields{.name = std::move(name),
                                                      .schedule = std::move(schedule),
                                                      .message = std::move(message),
                                                      .at = std::move(at),
                                                      .channel = std::move(channel),
                                                      .to = std::move(to),
                                                      .account_id = std::move(account_id)});
}

}  // namespace tolva
