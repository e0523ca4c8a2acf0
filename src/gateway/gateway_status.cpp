/*
 * Gathers one snapshot of the gateway and turns it into JSON for the page. check_gateway_status is
 * the entry point: it probes the port, looks at the installed package and its mark on disk, and
 * runs the tool or Node only where the files leave a question open. Its findings about the
 * installation share the single issue field, so a later assignment replaces an earlier one, and an
 * unsettled package swap is asked about last. No state is held here between calls.
 */
#include "gateway/gateway_status.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>

#include "gateway/cli_runner.hpp"
#include "gateway/config_check.hpp"
#include "gateway/swap_problem.hpp"
#include "local/openclaw_config.hpp"
#include "local/paths.hpp"
#include "local/tolva_config.hpp"
#include "core/files.hpp"
#include "core/process.hpp"
#include "core/text.hpp"

namespace tolva {

namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The settings' record, else the package's own, else the tool's answer.
std::optional<std::string> recorded_version() {
  if (auto cfg = load_tolva_config(); cfg && cfg->gateway && cfg->gateway->version) return cfg->gateway->version;
  if (auto text = read_text_file(openclaw_package_dir() / "package.json")) {
    if (auto pkg = parse_json(*text); pkg && pkg->is_object()) {
      auto v = pkg->find("version");
      if (v != pkg->end() && v->is_string()) return v->get<std::string>();
    }
  }
  // Nothing on disk names a version; check_gateway_status then asks the tool itself.
  return std::nullopt;
}

}  // namespace

void to_json(OrderedJson& j, const LastFailedStart& f) {
  j = OrderedJson::object();
  j["text"] = f.text;
  j["at_ms"] = f.at_ms;
}

void to_json(OrderedJson& j, const GatewayStatus& s) {
  j = OrderedJson::object();
  j["installed"] = s.installed;
  j["running"] = s.running;
  // An absent value is written as null, so the key is there in either case.
  j["version"] = s.version ? OrderedJson(*s.version) : OrderedJson(nullptr);
  j["config_path"] = s.config_path ? OrderedJson(*s.config_path) : OrderedJson(nullptr);
  j["issue"] = s.issue ? OrderedJson(*s.issue) : OrderedJson(nullptr);
  j["config_issue"] = s.config_issue ? OrderedJson(*s.config_issue) : OrderedJson(nullptr);
  j["start_error"] = s.start_error ? OrderedJson(*s.start_error) : OrderedJson(nullptr);
  j["last_failed_start"] = s.last_failed_start ? OrderedJson(*s.last_failed_start) : OrderedJson(nullptr);
}

std::optional<std::uint32_t> parse_node_major(std::string_view output) {
  // Output that is not UTF-8 becomes an empty view and is refused by the digit test below.
  std::string_view t = is_valid_utf8(output) ? trim(output) : std::string_view();
  while (!t.empty() && t.front() == 'v') t.remove_prefix(1);
  if (t.empty() || !is_ascii_digit(t.front())) return std::nullopt;
  // Without a dot, find gives npos and the whole text is the head: "v22" and "v22.11.0" both leave
  // "22".
  auto head = t.substr(0, t.find('.'));
  std::uint32_t major = 0;
  auto [end, ec] = std::from_chars(head.data(), head.data() + head.size(), major);
  // The whole head must be digits: "22rc.1" stops at the "r" and is refused, and a number too
  // large for 32 bits sets ec.
  if (ec != std::errc() || end != head.data() + head.size()) return std::nullopt;
  return major;
}

NodeVersion system_node_version(std::chrono::milliseconds timeout, const NodeSearch& search) {
  ProcessOptions opts;
  opts.argv = {find_system_node(search).value_or("node"), "--version"};
  opts.stderr_mode = OutputMode::Discard;
  opts.timeout = timeout;
  auto r = run_process_sync(std::move(opts));
  // A failed spawn, a timeout and a non-zero exit all read as "not found".
  if (!r || r->timed_out || !r->success()) return {};
  auto major = parse_node_major(r->out);
  if (!major) return {};
  return {true, *major};
}

std::uint32_t node_min_major() {
  if (auto cfg = load_tolva_config(); cfg && cfg->node_min_version) return *cfg->node_min_version;
  return 22;
}

bool openclaw_package_complete() {
  const bool script_present = path_exists(openclaw_script_path()) || path_exists(legacy_openclaw_script_path());
  fs::path index = openclaw_package_dir() / "dist" / "index.js";
  // The legacy entry point counts only when the current one is absent; a stub in the current place
  // is not made good by it.
  if (!path_exists(index)) index = legacy_openclaw_package_dir() / "dist" / "index.js";
  std::error_code ec;
  // With neither file there, file_size sets ec and returns the largest value, which would pass the
  // size test alone.
  auto size = fs::file_size(index, ec);
  // A package cut short by a failed download has a stub entry point, or none.
  return script_present && !ec && size > 100 && openclaw_install_marked_complete();
}

fs::path openclaw_install_mark_path() { return tolva_dir() / ".openclaw-install"; }

bool openclaw_install_marked_complete() {
  const fs::path mark = openclaw_install_mark_path();
  struct stat st {};
  // lstat does not follow links, so a dangling link still counts as a mark and then fails to read.
  // Only ENOENT means no mark; another error, such as a denied directory, counts as incomplete.
  if (::lstat(mark.c_str(), &st) != 0) return errno == ENOENT;
  auto text = read_file(mark);
  return text && trim(*text) == kInstallMarkComplete;
}

Task<GatewayStatus> check_gateway_status(GatewayStatusOptions o) {
  GatewayStatus s;
  // This tells only that the port answers, so running can be true while installed is false; the
  // foreign gateway case below rests on that.
  s.running = co_await port_check(o.port, o.probe_timeout);
  s.installed = is_openclaw_installed();
  const auto cli = find_openclaw_bin();
  if (auto cfg = openclaw_config_file(); cfg && path_exists(*cfg)) s.config_path = path_text(*cfg);

  if (s.installed) {
    const bool complete = openclaw_package_complete();
    s.version = recorded_version();
    if (!s.version && cli) {
      const ToolVersion v = co_await query_openclaw_version(*cli, o.version_timeout);
      s.version = v.version;
    }

    // With a private Node in place the system's is not asked, whatever its version.
    if (path_exists(private_node_path())) {
      if (!complete) s.issue = kIssueIncomplete;
    } else {
      const auto min = node_min_major();
      // system_node_version blocks its thread, so it goes through run_blocking, with its own
      // copies of the options.
      auto node_job = [t = o.node_version_timeout, search = o.node_search] { return system_node_version(t, search); };
      const auto node = co_await run_blocking(std::move(node_job));
      if (!complete)
        s.issue = kIssueIncomplete;
      else if (!(node.found && node.major >= min))
        s.issue = kIssueNodeMissing;
    }
  } else {
    const auto shim = path_text(openclaw_shim_path());
    if (cli && *cli == shim)
      s.issue = kIssueShimOnly;
    else if (cli && s.running)
      s.issue = kIssueForeignGateway;
  }
  // Read at every look: a file that is fine again clears it at once.
  s.config_issue = gateway_config_problem();
  if (auto failed = last_failed_start()) {
    // The text is copied here before the move below empties it. A failure marked config_file stays
    // out of start_error but is still reported in last_failed_start.
    if (!failed->config_file) s.start_error = failed->text;
    const auto since = failed->at.time_since_epoch();
    s.last_failed_start = LastFailedStart{std::move(failed->text),
                                          std::chrono::duration_cast<std::chrono::milliseconds>(since).count()};
  }
  // An upgrade cut off and not settled: what to do about it comes first.
  if (auto p = package_swap_problem()) s.issue = *p;
  co_return s;
}

}  // namespace tolva
