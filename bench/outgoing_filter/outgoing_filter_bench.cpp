// The outgoing filter runs on every log line, diagnostic, error text, reply value and
// event that leaves for a page: this times it per text, beside the floor of copying the
// text, for the lines it meets (a short log line, a kilobyte of a tool's output, a 64 KiB
// failure output, a Chinese error text), with the gateway's documents of a private HOME
// holding a token and keys (the openclaw.json and `--agents N` auth-profiles.json files)
// looked at for every text. Not a test: it prints figures.
//
//   outgoing_filter_bench [--agents N] [--rounds N]

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/secrets.hpp"
#include "local/document_secrets.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

volatile std::size_t sink = 0;

template <class F>
double ns_per_call(F f, int calls) {
  const auto t0 = Clock::now();
  for (int i = 0; i < calls; ++i) sink = sink + f().size();
  return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / calls;
}

}  // namespace

int main(int argc, char** argv) {
  int agents = 3;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--agents") == 0) agents = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  char tmpl[] = "/tmp/outgoing-filter-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path home = tmpl;
  ::setenv("HOME", tmpl, 1);
  write(
      home / ".openclaw/openclaw.json",
      R"({"gateway":{"auth":{"mode":"token","token":"5e1f0c9a7b3d2e4f6a8c0b1d"}},"models":{"providers":{)"
      R"("anthropic":{"apiKey":"sk-ant-api03-bench-0123456789abcdefghij"},"openai":{"apiKey":"sk-proj-bench-abcdefghij0123456789"}}}})");
  for (int a = 0; a < agents; ++a)
    write(home / ".openclaw/agents" / ("agent" + std::to_string(a)) / "agent/auth-profiles.json",
          R"({"profiles":{"p:default":{"type":"api_key","key":"sk-bench-profile-)" + std::to_string(a) +
              R"(-0123456789"}}})");
  tolva::watch_document_secrets();

  std::string tool_kb;
  while (tool_kb.size() < 1024) tool_kb += "2026-05-01T09:05:03.007+00:00 [plugins] feishu: connected, 3 chats (ok)\n";
  std::string big;
  while (big.size() < 64 * 1024) big += "    at Module._compile (node:internal/modules/cjs/loader:1554:14)\n";
  struct Text {
    const char* name;
    std::string text;
    int calls;
  };
  const Text texts[] = {
      {"log line (60 B)", "09:05:03.007 [gw] start_gateway: [v3-tcp] alive +812ms ★ total", 20000},
      {"Chinese error (120 B)",
       "通道列表未能读取：Error: gateway unreachable (config file /home/u/.openclaw/openclaw.json)", 20000},
      {"tool output (1 KiB)", tool_kb, 10000},
      {"failure output (64 KiB)", big, 300},
  };
  std::printf("%d agents; ns per text, median of %d rounds\n", agents, rounds);
  std::printf("%-26s %12s %12s %8s\n", "text", "copy", "filter", "ratio");
  for (const auto& t : texts) {
    std::vector<double> copy, filt;
    for (int r = 0; r < rounds; ++r) {
      copy.push_back(ns_per_call([&] { return std::string(t.text); }, t.calls));
      filt.push_back(ns_per_call([&] { return tolva::filter_outgoing(t.text); }, t.calls));
    }
    std::sort(copy.begin(), copy.end());
    std::sort(filt.begin(), filt.end());
    const double c = copy[copy.size() / 2], f = filt[filt.size() / 2];
    std::printf("%-26s %12.0f %12.0f %8.1f\n", t.name, c, f, f / c);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
  return 0;
}
