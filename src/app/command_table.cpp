// The command table: every command the pages may invoke, one row each — its name, its
// kind (sync rows run on the main thread inside the dispatcher; async rows run as tasks),
// its arguments in reading order, and its body. Rows marked hands_over give the page its own
// data as it is; every other value, and every error text, is filtered on its way out.

#include "app/command.hpp"
#include "app/relay.hpp"
#include "app/agent_commands.hpp"
#include "app/analytics.hpp"
#include "app/gateway_commands.hpp"
#include "app/install_commands.hpp"
#include "app/gateway_config_commands.hpp"
#include "app/session_commands.hpp"
#include "app/tray.hpp"
#include "app/window_rules.hpp"
#include "agent/channel_binding.hpp"
#include "agent/channels.hpp"
#include "agent/cron_tasks.hpp"
#include "agent/delivery.hpp"
#include "agent/heartbeat.hpp"
#include "agent/persona.hpp"
#include "agent/skill_hub.hpp"
#include "agent/skills.hpp"
#include "core/files.hpp"
#include "local/chat_history.hpp"
#include "local/openclaw_config.hpp"
#include "local/tolva_config.hpp"
#include "local/ui_prefs.hpp"
#include "gateway/config_document.hpp"
#include "gateway/gateway_status.hpp"
#include "gateway/launch_tasks.hpp"
#include "gateway/model_providers.hpp"
#include "gateway/process_control.hpp"
#include "install/versions.hpp"
#include "gateway/provider_checks.hpp"
#include "session/approvals.hpp"
#include "session/archived_history.hpp"
#include "session/chat.hpp"
#include "session/stats.hpp"
#include "session/ws_client.hpp"

namespace tolva {

// Builds, on the first call, the list that ties the names a page may invoke to the C++ bodies that
// answer them, and returns that same list on later calls. A row's template argument is the body
// and its string is the name the page uses; the two can differ, as with "start_gateway", which
// runs start_gateway_command. The arg and opt entries name the page's values in the order of the
// body's parameters, while parameters the application supplies itself, such as CommandContext or
// EventSink&, get no entry. hands_over and replies_as wrap a finished row and concern its reply.
const std::vector<CommandRow>& command_table() {
  // Initialised once, even if several threads make the first call together. Entries bind by
  // position, so their order must follow the body's parameters: add_cron_task ends in four
  // optional strings, and swapping "to" with "accountId" would still compile but deliver each
  // value to the wrong parameter. An opt entry pairs with a std::optional parameter:
  // install_openclaw called without "force" reaches its body as an empty optional, which counts as
  // false there. Both relay names run the same relay_event, so neither one narrows which window
  // hears the event. A row returning stored keys or the user's own text needs hands_over, or the
  // reply goes through the filter.
  static const std::vector<CommandRow> table = {
      // Local state.
      sync<ensure_runtime_config>("ensure_runtime_config"),
      hands_over(sync<load_runtime_history>("load_runtime_history")),
      sync<save_runtime_history>("save_runtime_history", arg<std::vector<RuntimeMessage>>("history")),
      sync<read_tolva_config>("read_tolva_config"),
      sync<save_tolva_config>("save_tolva_config", arg<std::string>("theme"), arg<bool>("showCharacter"),
                              opt<std::string>("colorScheme")),
      sync<take_json5_copy_notices>("take_json5_copy_notices"),

      // Windows and the desktop.
      sync<set_window_frame>("set_window_frame", arg<std::int32_t>("x"), arg<std::int32_t>("y"),
                             arg<std::uint32_t>("width"), arg<std::uint32_t>("height")),
      sync<start_drag>("start_drag"),
      sync<set_character_visible>("set_character_visible", arg<bool>("visible")),
      async<open_url>("open_url", arg<std::string>("url")),
      sync<open_mgnt_window_command>("open_mgnt_window_cmd"),
      sync<is_app_hidden>("is_app_hidden"),
      sync<is_mgnt_visible>("is_mgnt_visible"),

      // Tray and analytics.
      sync<set_tray_unread>("set_tray_unread", arg<std::uint32_t>("count")),
      async<start_analytics>("start_analytics"),
      async<track_event>("track_event", arg<std::string>("event"), opt<Json>("props")),
      async<set_analytics_uid>("set_analytics_uid", opt<std::string>("uid")),

      // Events between the two pages.
      sync<relay_event>("relay_to_main", arg<std::string>("event"), arg<Json>("payload")),
      sync<relay_event>("relay_to_mgnt", arg<std::string>("event"), arg<Json>("payload")),

      // Gateway supervision.
      async<start_gateway_command>("start_gateway"),
      async<stop_gateway_command>("stop_gateway"),
      async<restart_gateway_command>("restart_gateway"),
      async<check_gateway_status_command>("check_gateway_status"),
      sync<get_gateway_boot_state>("get_gateway_boot_state"),
      sync<get_manual_stop>("get_manual_stop"),

      // Gateway installation.
      async<install_openclaw_command>("install_openclaw", opt<bool>("force")),
      async<check_latest_version_command>("check_latest_version"),
      replies_as<std::optional<std::string>>(async<get_openclaw_version_command>("get_openclaw_version")),

      // Gateway configuration: models, providers and credentials, provider checks.
      async<get_models_status>("get_models_status"),
      async<set_primary_model_command>("set_primary_model", arg<std::string>("model")),
      async<add_model_fallback>("add_model_fallback", arg<std::string>("model")),
      async<remove_model>("remove_model", arg<std::string>("model")),
      hands_over(async<read_gateway_config>("read_gateway_config")),
      async<add_model_provider_command>("add_model_provider", arg<std::string>("provider"), arg<std::string>("apiKey"),
                                        arg<std::vector<std::string>>("models"), opt<std::string>("customBaseUrl"),
                                        opt<std::string>("customModelId"), opt<std::string>("customApiType")),
      async<configure_model>("configure_model", arg<ModelConfig>("config")),
      hands_over(replies_as<std::optional<std::string>>(
          sync<get_provider_api_key>("get_provider_api_key", arg<std::string>("provider")))),
      async<validate_api_key>("validate_api_key", arg<std::string>("apiType"), arg<std::string>("baseUrl"),
                              arg<std::string>("apiKey"), arg<std::string>("model")),
      async<fetch_custom_models>("fetch_custom_models", arg<std::string>("baseUrl"), arg<std::string>("apiKey")),
      async<get_provider_credits>("get_provider_credits"),
      async<list_provider_models>("list_provider_models", arg<std::string>("provider")),

      // Gateway connection and conversations.
      async<connect_gateway>("connect_gateway"),
      async<gateway_ws_status>("gateway_ws_status"),
      hands_over(async<gateway_ws_call>("gateway_ws_call", arg<std::string>("method"), opt<Json>("params"))),
      async<send_message>("send_message", arg<std::string>("text"), opt<std::string>("sessionKey")),
      async<abort_chat>("abort_chat", arg<std::string>("sessionKey"), arg<std::string>("runId")),
      hands_over(
          async<load_chat_history>("load_chat_history", arg<std::string>("sessionKey"), opt<std::uint32_t>("limit"))),
      hands_over(async<list_sessions>("list_sessions")),
      async<reset_session>("reset_session", arg<std::string>("sessionKey")),
      async<list_agents>("list_agents"),
      hands_over(async<load_archived_history>("load_archived_history", opt<std::uint32_t>("limit"))),
      async<get_gateway_stats>("get_gateway_stats"),
      async<approvals_decisions_load>("approvals_decisions_load"),
      // The record is replaced whole by each save, so saves must land in the order the pages
      // made them: the ticket is taken when the call arrives, before the task is spawned.
      async_taking<approvals_decisions_save, approvals_save_ticket>("approvals_decisions_save",
                                                                    arg<ApprovalDecisions>("records")),

      // Agent features: scheduled tasks, their delivery, channels, heartbeat, persona.
      async<list_cron_tasks>("list_cron_tasks"),
      async<add_cron_task_command>("add_cron_task", arg<std::string>("name"), arg<std::string>("schedule"),
                                   arg<std::string>("message"), opt<std::string>("at"), opt<std::string>("channel"),
                                   opt<std::string>("to"), opt<std::string>("accountId")),
      async<edit_cron_task_command>("edit_cron_task", arg<std::string>("id"), arg<std::string>("name"),
                                    arg<std::string>("schedule"), arg<std::string>("message"), opt<std::string>("at"),
                                    opt<std::string>("channel"), opt<std::string>("to"), opt<std::string>("accountId")),
      async<remove_cron_task>("remove_cron_task", arg<std::string>("id")),
      async<set_cron_task_enabled>("set_cron_task_enabled", arg<std::string>("id"), arg<bool>("enabled")),
      async<run_cron_task_now>("run_cron_task_now", arg<std::string>("id")),
      async<list_available_delivery_channels>("list_available_delivery_channels"),
      async<list_delivery_targets>("list_delivery_targets", arg<std::string>("channel")),
      async<get_channels_status>("get_channels_status"),
      // Read on the blocking pool rather than inline: a large log must not stall the pages.
      async<list_heartbeat_logs>("list_heartbeat_logs", opt<std::uint64_t>("limit")),
      sync<list_workspace_md_files>("list_workspace_md_files"),
      hands_over(sync<read_workspace_md>("read_workspace_md", arg<std::string>("name"))),
      sync<write_workspace_md>("write_workspace_md", arg<std::string>("name"), arg<std::string>("content")),
      sync<delete_workspace_md>("delete_workspace_md", arg<std::string>("name")),
      sync<list_workspace_md_history>("list_workspace_md_history", arg<std::string>("name")),
      hands_over(sync<read_workspace_md_backup>("read_workspace_md_backup", arg<std::string>("name"),
                                                arg<std::int64_t>("timestamp"))),

      // Agent features: channel installation and binding, skills.
      async<install_channel_command>("install_channel", arg<std::string>("channel"), arg<OutputChannel>("onEvent")),
      async<check_channel_bound>("check_channel_bound", arg<std::string>("channel")),
      async<reset_channel_install>("reset_channel_install", arg<std::string>("channel")),
      async<reset_feishu_install>("reset_feishu_install"),
      async<install_clawhub_skill_command>("install_clawhub_skill", arg<std::string>("slug"),
                                           arg<OutputChannel>("onEvent")),
      async<uninstall_skill>("uninstall_skill", arg<std::string>("slug")),
      async<list_installed_skills>("list_installed_skills"),
      async<search_clawhub_skills>("search_clawhub_skills", arg<std::string>("query"), opt<std::uint32_t>("limit")),
      hands_over(replies_as<std::optional<std::string>>(sync<get_clawhub_token>("get_clawhub_token"))),
      sync<set_clawhub_token>("set_clawhub_token", arg<std::string>("token")),
  };
  // The reference stays good until static objects are destroyed at exit, so a caller may keep it,
  // and pointers to single rows stay valid because the const vector never grows. For the same
  // reason, threads reading the vector together need no lock. Adding rows at run time would break
  // both. A command that is not in the table can be answered by the extra hook given to
  // run_application, which is asked before dispatch_page_invoke and so also wins when it accepts a
  // name that the table holds.
  return table;
}

}  // namespace tolva
