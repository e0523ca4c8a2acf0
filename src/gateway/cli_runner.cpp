#include "gateway/cli_runner.hpp"

#include <utility>

#include "core/error_summary.hpp"
#include "core/text.hpp"
#include "gateway/supervision_log.hpp"

namespace tolva {

bool is_reportable_cli_line(std::string_view line) {
  return line.find("Config warnings") == std::string_view::npos &&
         line.find("plugin id mismatch") == std::string_view::npos;
}

std::string cli_error_text(std::string_view stderr_bytes) {
  const std::string text = utf8_lossy(stderr_bytes);
  std::string out;
  bool first = true;
  std::size_t start = 0;
  while (start < text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    std::string_view line(text.data() + start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_reportable_cli_line(line)) {
      if (!first) out.push_back('\n');
      out.append(line);
      first = false;
    }
    start = end + 1;
  }
  // The user reads the tool's message; its stacks and repeats go to the log.
  gateway_log_output("openclaw: a run of the command-line tool failed; its standard error:", out);
  return error_summary(out);
}

Task<Result<std::string>> run_openclaw(std::string bin, std::vector<std::string> args,
                                       std::chrono::milliseconds timeout) {
  ProcessOptions opts;
  opts.argv.reserve(args.size() + 1);
  opts.argv.push_back(std::move(bin));
  for (auto& a : args) opts.argv.push_back(std::move(a));
  opts.stdin_mode = StdinMode::Null;
  opts.timeout = timeout;
  auto r = co_await run_openclaw_process(std::move(opts));
  if (!r) co_return fail("failed to run openclaw: " + r.error());
  if (r->timed_out)
    co_return fail(ErrorKind::TimedOut,
                   "failed to run openclaw: timed out after " + std::to_string(timeout.count()) + " ms");
  if (r->success()) co_return utf8_lossy(r->out);
  co_return fail(cli_error_text(r->err));
}

}  // namespace tolva
