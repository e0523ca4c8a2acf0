// get_models_status and read_gateway_config run on every status refresh of the management
// panel. This times both on a generated configuration document (hundreds of providers and
// models, about 1 MB by default) beside a plain parse and serialise of the same text with
// the same JSON library, which is the floor for any command that reads the whole document.
// Not a test: it prints figures.
//
//   config_status_bench [--mb N] [--rounds N]
//
// HOME points at a private folder for the run; the gateway's tool is a small shell script
// that prints the document's path (read_gateway_config asks it every time), and its run is
// timed on its own so that the document work can be told from the process start.

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/async.hpp"
#include "core/json.hpp"
#include "gateway/config_document.hpp"
#include "local/paths.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A document shaped like a busy user's: many custom providers with their model entries,
// each model configured under agents.defaults, and an auth profile per provider.
tolva::Json make_document(std::size_t target_bytes) {
  tolva::Json doc = {{"gateway", {{"auth", {{"token", "bench-token"}}}, {"mode", "local"}, {"port", 18789}}}};
  std::size_t approx = 0;
  for (int p = 0; approx < target_bytes; ++p) {
    const std::string name = "custom-provider" + std::to_string(p);
    tolva::Json models = tolva::Json::array();
    for (int m = 0; m < 8; ++m) {
      const std::string id = "model-" + std::to_string(m) + "-with-a-longer-name";
      models.push_back({{"id", id},
                        {"name", id},
                        {"contextWindow", 131072},
                        {"maxTokens", 65536},
                        {"input", {"text"}},
                        {"cost", {{"input", 0}, {"output", 0}}},
                        {"reasoning", false},
                        {"compat", {{"supportsUsageInStreaming", true}}}});
      doc["agents"]["defaults"]["models"][name + "/" + id] = tolva::Json::object();
    }
    doc["models"]["providers"][name] = {{"api", "openai-completions"},
                                        {"baseUrl", "https://api.provider" + std::to_string(p) + ".example/v1"},
                                        {"models", std::move(models)}};
    doc["auth"]["profiles"][name + ":default"] = {{"mode", "api_key"}, {"provider", name}};
    approx += 2800;
  }
  doc["agents"]["defaults"]["model"] = {{"primary", "custom-provider0/model-0-with-a-longer-name"},
                                        {"fallbacks", {"custom-provider1/model-1-with-a-longer-name"}}};
  return doc;
}

template <class F>
double best_ms(int rounds, F&& f) {
  double best = 1e300;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = Clock::now();
    f();
    best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  double mb = 1.0;
  int rounds = 15;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--mb") && i + 1 < argc) mb = std::atof(argv[++i]);
    else if (!std::strcmp(argv[i], "--rounds") && i + 1 < argc) rounds = std::atoi(argv[++i]);
    else {
      std::fprintf(stderr, "usage: config_status_bench [--mb N] [--rounds N]\n");
      return 2;
    }
  }

  char tmpl[] = "/tmp/tolva-config-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const fs::path home = tmpl;
  ::setenv("HOME", home.c_str(), 1);
  fs::create_directories(home / ".openclaw" / "agents" / "main" / "agent");
  fs::create_directories(home / ".tolva" / "bin");
  const fs::path config = home / ".openclaw" / "openclaw.json";
  const std::string text = make_document(static_cast<std::size_t>(mb * 1024 * 1024)).dump(2) + "\n";
  std::ofstream(config, std::ios::binary) << text;
  std::ofstream(home / ".openclaw" / "agents" / "main" / "agent" / "auth-profiles.json")
      << R"({"profiles":{"custom-provider0:default":{"key":"k","provider":"custom-provider0","type":"api_key"}}})";
  const fs::path tool = home / ".tolva" / "bin" / "openclaw";
  std::ofstream(tool) << "#!/bin/sh\necho '" << config.string() << "'\n";
  fs::permissions(tool, fs::perms(0755));

  // The floor: read the file, parse it, write it out again.
  std::size_t sink = 0;
  const double baseline = best_ms(rounds, [&] {
    std::ifstream in(config, std::ios::binary);
    std::string t((std::istreambuf_iterator<char>(in)), {});
    sink += tolva::Json::parse(t).dump().size();
  });
  // The same floor on the task scheduler, where the commands run: its worker threads have
  // their own allocator arenas, which a large document notices.
  auto floor_task = [](fs::path p) -> tolva::Task<std::size_t> {
    std::ifstream in(p, std::ios::binary);
    std::string t((std::istreambuf_iterator<char>(in)), {});
    co_return tolva::Json::parse(t).dump().size();
  };
  const double scheduled = best_ms(rounds, [&] { sink += tolva::block_on(floor_task(config)); });
  const double status = best_ms(rounds, [&] {
    auto r = tolva::block_on(tolva::get_models_status());
    sink += r.ok() ? r->models.size() : 0;
  });
  const double tool_run = best_ms(rounds, [&] {
    sink += tolva::block_on(tolva::resolve_openclaw_config_path(tool.string())).size();
  });
  // What the page gets is the document serialised; the dispatcher's reply does that.
  const double read_config = best_ms(rounds, [&] {
    auto r = tolva::block_on(tolva::read_gateway_config());
    sink += r.ok() ? r->dump().size() : 0;
  });

  std::printf("document: %.2f MB, %zu bytes\n", text.size() / 1048576.0, text.size());
  std::printf("baseline parse+serialise:      %8.2f ms\n", baseline);
  std::printf("the same on the task scheduler: %8.2f ms\n", scheduled);
  std::printf("get_models_status:             %8.2f ms  (%.2fx, %.2fx on the scheduler)\n", status, status / baseline,
              status / scheduled);
  std::printf("read_gateway_config + reply:   %8.2f ms  (%.2fx, %.2fx)\n", read_config, read_config / baseline,
              read_config / scheduled);
  std::printf("  of which the tool's run:     %8.2f ms\n", tool_run);
  std::printf("  document part:               %8.2f ms  (%.2fx, %.2fx)\n", read_config - tool_run,
              (read_config - tool_run) / baseline, (read_config - tool_run) / scheduled);
  std::fprintf(stderr, "%zu\n", sink);
  fs::remove_all(home);
  return 0;
}
