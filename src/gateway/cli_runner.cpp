/*
 * Runs the tool through run_openclaw_tool and reduces the finished run to a value for the caller.
 * A successful run gives its standard output as text; a failed one has its standard error filtered
 * line by line, logged and then summed up. The version query uses the same runner but drops the
 * error text, keeping only whether time ran out.
 */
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
    // Only a line ended by "\n" loses its "\r": "a\r\nb\r" becomes "a\nb\r".
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_reportable_cli_line(line)) {
      // A flag rather than out.empty() decides, because a blank first line is kept too and still
      // needs its separator: "\nx" stays "\nx".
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
  auto r = co_await run_openclaw_tool(std::move(bin), std::move(args), timeout);
  // The error kind is carried over so that a caller can still tell a timeout from other failures
  // to run.
  if (!r) co_return fail(r.error_kind(), "failed to run openclaw: " + r.error());
  if (r->success()) co_return utf8_lossy(r->out);
  co_return fail(cli_error_text(r->err));
}

std::optional<std::string> version_in_output(std::string_view out) {
  const auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  std::size_t i = 0;
  while (i < out.size()) {
    while (i < out.size() && is_space(out[i])) ++i;
    const std::size_t start = i;
    while (i < out.size() && !is_space(out[i])) ++i;
    const auto piece = out.substr(start, i - start);
    // In "3 v1.2 2026.3.24" the first piece fails for want of a dot and the second for its "v", so
    // the third is returned.
    if (!piece.empty() && piece.front() >= '0' && piece.front() <= '9' && piece.find('.') != std::string_view::npos)
      return std::string(piece);
  }
  return std::nullopt;
}

Task<ToolVersion> query_openclaw_version(std::string bin, std::chrono::milliseconds timeout) {
  std::vector<std::string> args{"--version"};
  auto r = co_await run_openclaw_tool(std::move(bin), std::move(args), timeout, OutputMode::Discard);
  if (!r) co_return ToolVersion{std::nullopt, r.error_kind() == ErrorKind::TimedOut};
  if (!r->success()) co_return ToolVersion{};
  co_return ToolVersion{version_in_output(utf8_lossy(r->out)), false};
}

}  // namespace tolva
