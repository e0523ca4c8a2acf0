#include "gateway/launch_tasks.hpp"

#include "core/event_table.hpp"
#include <arpa/inet.h>

#include <cstdio>
#include <string>
#include <vector>

#include "local/paths.hpp"
#include "local/tolva_config.hpp"
#include "local/tool_runs.hpp"
#include "core/diagnostics.hpp"
#include "core/files.hpp"
#include "core/json.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

void diag(const std::string& line) { write_stderr_line(line); }

// The first of the names that the element has, or nullptr.
const Json* first_member(const Json& obj, std::initializer_list<const char*> names) {
  if (!obj.is_object()) return nullptr;
  for (const char* n : names) {
    auto it = obj.find(n);
    if (it != obj.end()) return &*it;
  }
  return nullptr;
}

}  // namespace

std::atomic<std::uint8_t>& gateway_boot_state() {
  static std::atomic<std::uint8_t> state{kBootNotTried};
  return state;
}

Task<void> auto_start_gateway(EventSink& app, GatewayControlOptions opts) {
  auto cfg = load_tolva_config();
  // Only an install Tolva made (it leaves its record in tolva.json) is started unasked.
  if (!cfg || !cfg->gateway) co_return;
  if (!is_openclaw_installed()) co_return;
  if (manual_stop_flag().load()) co_return;
  if (co_await port_check(opts.port, opts.gateway_probe_timeout)) co_return;

  gateway_boot_state().exchange(kBootStarting);
  (void)app.emit(kEventGatewayStarting);
  auto r = co_await start_gateway(app, opts);
  if (r) {
    gateway_boot_state().exchange(kBootStarted);
  } else {
    gateway_boot_state().exchange(kBootFailed);
    diag("auto-start gateway failed: " + r.error());
  }
}

bool is_local_pairing_address(std::string_view address) {
  if (address.empty()) return true;
  std::string text(address);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

Task<void> auto_approve_loopback_devices(std::chrono::milliseconds tool_timeout) {
  // Only Tolva's own launcher: some other openclaw on PATH may belong to another gateway.
  const fs::path launcher = openclaw_shim_path();
  if (!path_exists(launcher)) co_return;

  std::vector<std::string> list_args{"devices", "list", "--json", "--timeout", "3000"};
  // In the queue of the tool's runs like every other: at launch it would otherwise start
  // beside the status page's.
  auto listed = co_await run_openclaw_tool(path_text(launcher), std::move(list_args), tool_timeout);
  if (!listed || !listed->success()) co_return;
  auto doc = parse_json(utf8_lossy(listed->out));
  if (!doc || !doc->is_object()) co_return;
  auto pending = doc->find("pending");
  if (pending == doc->end() || !pending->is_array() || pending->empty()) co_return;

  std::vector<std::string> approve;
  for (const auto& req : *pending) {
    const Json* id = first_member(req, {"request", "requestId", "id"});
    if (!id || !id->is_string()) continue;
    const std::string id_text = id->get<std::string>();
    const Json* ip = first_member(req, {"ip", "clientIp", "remoteAddr"});
    const std::string addr = (ip && ip->is_string()) ? ip->get<std::string>() : std::string();
    // An id that reads as an option would change what the approve run does.
    if (id_text.empty() || id_text.front() == '-') {
      diag("info: skip pending pairing with unusable id: id=" + id_text + " ip=" + addr);
      continue;
    }
    if (!is_local_pairing_address(addr)) {
      diag("info: skip non-loopback pending pairing: id=" + id_text + " ip=" + addr);
      continue;
    }
    approve.push_back(id_text);
  }

  for (const auto& id : approve) {
    std::vector<std::string> approve_args{"devices", "approve", id, "--timeout", "3000"};
    auto r = co_await run_openclaw_tool(path_text(launcher), std::move(approve_args), tool_timeout);
    if (!r && r.error_kind() == ErrorKind::TimedOut)
      diag("warning: auto-approve " + id + " failed: " + r.error());
    else if (!r)
      diag("warning: auto-approve " + id + " spawn failed: " + r.error());
    else if (!r->success())
      diag("warning: auto-approve " + id + " failed: " + std::string(trim(utf8_lossy(r->err))));
    else
      diag("info: auto-approved loopback pairing request " + id);
  }
}

Task<void> auto_approve_devices_task(PairingApprovalOptions opts) {
  co_await sleep_for(opts.delay);
  try {
    co_await auto_approve_loopback_devices(opts.tool_timeout);
  } catch (...) {
    // The job's own failures are its standard-error lines; nothing reaches the pages.
  }
}

void start_launch_tasks(EventSink& app) {
  spawn(auto_start_gateway(app));
  spawn(auto_approve_devices_task());
}

Result<std::uint8_t> get_gateway_boot_state() { return gateway_boot_state().load(); }

Result<bool> get_manual_stop() { return manual_stop_flag().load(); }

}  // namespace tolva
