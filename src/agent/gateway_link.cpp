#include "agent/gateway_link.hpp"

#include "core/error_summary.hpp"
#include "core/text.hpp"
#include "gateway/config_check.hpp"
#include "gateway/supervision_log.hpp"
#include "local/paths.hpp"
#include "session/ws_client.hpp"

namespace tolva {

GatewayLink default_gateway_link() {
  GatewayLink link;
  link.request = [](std::string method, Json params) -> Task<Result<Json>> {
    co_return co_await ws_request(std::move(method), std::move(params));
  };
  link.find_cli = [] { return find_openclaw_bin(); };
  return link;
}

bool gateway_did_not_act(const Result<Json>& failed) {
  // After a time-out or a lost session the frame may already have reached the gateway.
  switch (failed.error_kind()) {
    case ErrorKind::TimedOut:
    case ErrorKind::Disconnected: return false;
    default: return true;
  }
}

std::string cli_stderr_text(const ProcessResult& r) {
  const std::string text(trim(utf8_lossy(r.err)));
  gateway_log_output("openclaw: a run of the command-line tool failed; its standard error:", text);
  return error_summary(text);
}

std::string tool_fault_text(std::string_view what, ToolFault fault, std::string_view detail) {
  const char* why = "";
  switch (fault) {
    case ToolFault::Failed:
      // The tool reads the gateway's configuration file before anything else: while that file
      // is known not to read, that is why it failed.
      why = gateway_config_problem() ? "网关配置文件读不了，命令行工具因此无法工作" : "网关的命令行工具运行出错";
      break;
    case ToolFault::NotStarted: why = "网关的命令行工具无法启动"; break;
    case ToolFault::NotUtf8: why = "命令行工具的回答不是有效的 UTF-8 文字"; break;
    case ToolFault::NotJson: why = "命令行工具的回答不是 JSON"; break;
  }
  std::string text = std::string(what) + "：" + why;
  if (auto words = trim(detail); !words.empty()) text += "\n" + std::string(words);
  return text;
}

bool is_option_like(std::string_view value) { return !value.empty() && value.front() == '-'; }

}  // namespace tolva
