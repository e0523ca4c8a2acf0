#include "agent/gateway_link.hpp"

#include "core/text.hpp"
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

Task<Result<ProcessResult>> run_cli(const GatewayLink& link, const std::string& bin, std::vector<std::string> args) {
  ProcessOptions opts;
  opts.argv.reserve(args.size() + 1);
  opts.argv.push_back(bin);
  for (auto& a : args) opts.argv.push_back(std::move(a));
  opts.stdin_mode = StdinMode::Null;
  opts.timeout = link.cli_timeout;
  auto r = co_await run_process(std::move(opts));
  if (!r) co_return std::move(r).take_error();
  if (r->timed_out) co_return fail("timed out after " + std::to_string(link.cli_timeout.count()) + " ms");
  co_return std::move(*r);
}

std::string cli_stderr_text(const ProcessResult& r) { return std::string(trim(utf8_lossy(r.err))); }

std::optional<std::string> utf8_error_text(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    std::size_t len = c < 0x80                   ? 1
                      : (c >= 0xC2 && c <= 0xDF) ? 2
                      : (c >= 0xE0 && c <= 0xEF) ? 3
                      : (c >= 0xF0 && c <= 0xF4) ? 4
                                                 : 0;
    if (len == 0) return "invalid utf-8 sequence of 1 bytes from index " + std::to_string(i);
    // The valid range of the second byte depends on the first (no overlongs, no
    // surrogates, nothing above U+10FFFF).
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    std::size_t k = 1;
    for (; k < len; ++k) {
      if (i + k >= n) return "incomplete utf-8 byte sequence from index " + std::to_string(i);
      const unsigned char d = b[i + k];
      const bool ok = k == 1 ? (d >= lo && d <= hi) : (d >= 0x80 && d <= 0xBF);
      if (!ok) return "invalid utf-8 sequence of " + std::to_string(k) + " bytes from index " + std::to_string(i);
    }
    i += len;
  }
  return std::nullopt;
}

bool is_option_like(std::string_view value) { return !value.empty() && value.front() == '-'; }

}  // namespace tolva
