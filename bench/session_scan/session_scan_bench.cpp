// Throughput of the session-file readers on a generated tree. The statistics scan runs on
// every status refresh and reads every session file changed today: on one thread beside
// `cat` of the same files with a warm cache (what the reader costs over reading the
// bytes), and as the command does it (its readers sharing out the files) beside the
// one-thread scan of the same files run as one job on the blocking pool (what the sharing
// gains; it must never lose, with few files or many). The archive reader runs at every
// window start and reads up to ten files. Paired rounds in alternating order; each prints
// min / median / max of its per-round ratios. Not a test: it prints figures.
//
//   session_scan_bench [--dir DIR] [--mb N] [--files N] [--rounds N] [--naive]
//
// The tree (about N MB of session lines in N files under DIR/.openclaw/agents/*/sessions) is
// generated once and reused while its parameters stay the same; give each size of tree a
// --dir of its own to keep both (say --files 10 and --files 10000). --naive also times a
// reader that parses every line with nlohmann::json, for comparison.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "core/diagnostics.hpp"
#include "../paired_rounds.hpp"
#include "core/async.hpp"
#include "core/json.hpp"
#include "session/archived_history.hpp"
#include "session/stats.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  fs::path dir = fs::temp_directory_path() / "tolva-session-scan-bench";
  std::size_t megabytes = 1024;
  std::size_t files = 300;
  int rounds = 7;
  bool naive = false;
};

// ---------------------------------------------------------------------------------------
// The tree: lines shaped like the gateway's own (a session header, model changes, user
// turns, assistant turns with thinking, text and tool calls, tool results with long
// outputs, custom entries), stamped today and, for a share of them, yesterday.

class Generator {
 public:
  explicit Generator(std::uint64_t seed) : rng_(seed) {
    // clang-format off
    static const char* words[] = {
        "the", "gateway", "session", "agent", "tool", "result", "file", "config", "model", "provider",
        "please", "check", "install", "skill", "channel", "message", "error", "retry", "output", "build",
        "这个", "文件", "配置", "已经", "完成", "请", "检查", "模型", "网关", "会话", "\\\"quoted\\\"",
        "path/to/src/main.cpp", "npm", "node_modules", "--force", "{\\\"k\\\":1}", "\\t", "✓", "→"};
    // clang-format on
    for (int i = 0; i < 200000; ++i) {
      pool_ += words[rng_() % (sizeof words / sizeof *words)];
      pool_ += (rng_() % 12 == 0) ? "\\n" : " ";
    }
  }

  std::string text(std::size_t n) {
    std::size_t start = rng_() % (pool_.size() - n - 8);
    // Never start or end inside an escape or a multi-byte character.
    while (start < pool_.size() && (pool_[start] == '\\' || (static_cast<unsigned char>(pool_[start]) & 0xC0) == 0x80 ||
                                    (start > 0 && pool_[start - 1] == '\\')))
      ++start;
    std::size_t end = start + n;
    while (end < pool_.size() && ((static_cast<unsigned char>(pool_[end]) & 0xC0) == 0x80)) ++end;
    std::string out = pool_.substr(start, end - start);
    while (!out.empty() && out.back() == '\\') out.pop_back();
    // An odd run of backslashes at the end would escape the closing quote.
    std::size_t slashes = 0;
    while (slashes < out.size() && out[out.size() - 1 - slashes] == '\\') ++slashes;
    if (slashes % 2) out.pop_back();
    return out;
  }
  std::string hex(int n) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) s += d[rng_() % 16];
    return s;
  }
  std::uint64_t below(std::uint64_t n) { return rng_() % n; }

  std::string iso(std::int64_t ms) {
    std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms % 1000));
    return buf;
  }

  std::string entry_head(const char* type, std::int64_t ms) {
    std::string prev = last_id_;
    last_id_ = hex(8);
    return std::string(R"({"type":")") + type + R"(","id":")" + last_id_ + R"(","parentId":")" + prev +
           R"(","timestamp":")" + iso(ms) + "\"";
  }

  std::string session_header(std::int64_t ms) {
    return R"({"type":"session","version":3,"id":")" + hex(8) + "-" + hex(4) + "-4" + hex(3) + "-a" + hex(3) + "-" +
           hex(12) + R"(","timestamp":")" + iso(ms) + R"(","cwd":"/home/user/.openclaw/workspace"})";
  }
  std::string user(std::int64_t ms) {
    return entry_head("message", ms) + R"(,"message":{"role":"user","content":[{"type":"text","text":")" +
           text(40 + below(400)) + R"("}],"timestamp":)" + std::to_string(ms) + "}}";
  }
  std::string assistant(std::int64_t ms, bool tool) {
    std::string s = entry_head("message", ms) + R"(,"message":{"role":"assistant","content":[)";
    s += R"({"type":"thinking","thinking":")" + text(200 + below(1500)) + R"(","thinkingSignature":")" + hex(64) +
         "\"},";
    s += R"({"type":"text","text":")" + text(100 + below(2500)) + "\"}";
    if (tool)
      s += R"(,{"type":"toolCall","id":"call_)" + hex(24) + R"(","name":"exec","arguments":{"command":")" +
           text(20 + below(120)) + R"(","timeout":120}})";
    s += R"(],"api":"openai-responses","provider":"openrouter","model":"anthropic/claude-sonnet-4.5",)";
    s +=
        R"("usage":{"input":)" + std::to_string(1000 + below(90000)) + R"(,"output":)" +
        std::to_string(50 + below(4000)) + R"(,"cacheRead":)" + std::to_string(below(60000)) +
        R"(,"cacheWrite":0,"totalTokens":99999,"cost":{"input":0.0123,"output":0.0456,"cacheRead":0.001,"cacheWrite":0,"total":0.0589}},)";
    s += std::string(R"("stopReason":")") + (tool ? "toolUse" : "stop") + R"(","timestamp":)" + std::to_string(ms) +
         "}}";
    return s;
  }
  std::string tool_result(std::int64_t ms) {
    return entry_head("message", ms) + R"(,"message":{"role":"toolResult","toolCallId":"call_)" + hex(24) +
           R"(","toolName":"exec","content":[{"type":"text","text":")" + text(500 + below(12000)) +
           R"("}],"details":{"exitCode":0,"durationMs":)" + std::to_string(below(5000)) +
           R"(},"isError":false,"timestamp":)" + std::to_string(ms) + "}}";
  }
  std::string custom(std::int64_t ms) {
    return entry_head("custom", ms) + R"(,"customType":"openclaw.cache-ttl","data":{"timestamp":)" +
           std::to_string(ms) + R"(,"provider":"openrouter","modelId":"anthropic/claude-sonnet-4.5"}})";
  }

 private:
  std::mt19937_64 rng_;
  std::string pool_;
  std::string last_id_ = "00000000";
};

std::string stamp_of(const Options& o) {
  return "v3 mb=" + std::to_string(o.megabytes) + " files=" + std::to_string(o.files);
}

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

void generate(const Options& o) {
  const fs::path stamp = o.dir / "stamp.txt";
  {
    std::ifstream in(stamp);
    std::string have;
    std::getline(in, have);
    if (have == stamp_of(o)) {
      // Still "changed today" for the scan.
      for (auto& e : fs::recursive_directory_iterator(o.dir))
        if (e.is_regular_file()) fs::last_write_time(e.path(), fs::file_time_type::clock::now());
      std::fprintf(stderr, "reusing the tree in %s\n", o.dir.c_str());
      return;
    }
  }
  fs::remove_all(o.dir);
  std::fprintf(stderr, "generating %zu MB in %zu files under %s ...\n", o.megabytes, o.files, o.dir.c_str());
  Generator g(42);
  const std::int64_t day = 86400000;
  const std::int64_t today = now_ms() / day * day;
  const std::size_t per_file = o.megabytes * 1000000 / o.files;
  const char* agents[] = {"main", "main", "main", "ops", "research"};

  std::string sessions_index = "{";
  for (std::size_t f = 0; f < o.files; ++f) {
    const std::string agent = agents[f % 5];
    const fs::path folder = o.dir / ".openclaw" / "agents" / agent / "sessions";
    fs::create_directories(folder);
    const std::string id = g.hex(8) + "-" + g.hex(4) + "-4" + g.hex(3) + "-a" + g.hex(3) + "-" + g.hex(12);
    std::string name = id + ".jsonl";
    if (f % 37 == 5) name = id + ".jsonl.reset.2026-01-01T00-00-00.000Z";
    if (agent == "main" && f < 15) {
      if (f == 0) sessions_index += R"("agent:main:desktop-chat":{"sessionId":")" + id + R"("})";
    }
    std::string out;
    out.reserve(per_file + 65536);
    // Each file begins between the last hour of yesterday and two hours into today, so the
    // first turns of most large files and of a third of the small ones are yesterday's.
    std::int64_t t = today - 3600000 + static_cast<std::int64_t>(g.below(3 * 3600000));
    out += g.session_header(t) + "\n";
    while (out.size() < per_file) {
      t += 1000 + static_cast<std::int64_t>(g.below(120000));
      if (t >= today + day - 3600000) t = today + 1000;
      out += g.user(t) + "\n";
      int steps = static_cast<int>(g.below(4));
      for (int s = 0; s < steps; ++s) {
        t += 2000 + static_cast<std::int64_t>(g.below(20000));
        out += g.assistant(t, true) + "\n";
        t += 100 + static_cast<std::int64_t>(g.below(5000));
        out += g.tool_result(t) + "\n";
      }
      t += 1000 + static_cast<std::int64_t>(g.below(30000));
      out += g.assistant(t, false) + "\n";
      if (g.below(5) == 0) out += g.custom(t) + "\n";
    }
    std::ofstream(folder / name, std::ios::binary) << out;
  }
  sessions_index += "}";
  std::ofstream(o.dir / ".openclaw" / "agents" / "main" / "sessions" / "sessions.json") << sessions_index;
  std::ofstream(stamp) << stamp_of(o) << "\n";
}

// ---------------------------------------------------------------------------------------

std::vector<std::string> session_files(const fs::path& base) {
  std::vector<std::string> out;
  for (auto& e : fs::recursive_directory_iterator(base / "agents")) {
    auto name = e.path().filename().string();
    if (e.is_regular_file() && name.ends_with(".jsonl")) out.push_back(e.path().string());
  }
  return out;
}

std::uint64_t total_bytes(const std::vector<std::string>& files) {
  std::uint64_t n = 0;
  for (auto& f : files) n += fs::file_size(f);
  return n;
}

pid_t spawn_cat(const std::vector<std::string>& files) {
  std::vector<std::string> args = {"cat"};
  args.insert(args.end(), files.begin(), files.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  if (posix_spawnp(&pid, "cat", &fa, nullptr, argv.data(), environ) != 0) {
    std::perror("cat");
    std::exit(1);
  }
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

double run_cat(const std::vector<std::string>& files) {
  auto t0 = Clock::now();
  int st = 0;
  waitpid(spawn_cat(files), &st, 0);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// What the plain reading of the rules costs: each file read whole, every line parsed.
std::uint32_t naive_scan(const std::vector<std::string>& files) {
  std::uint32_t users = 0;
  for (auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t start = 0;
    while (start < text.size()) {
      auto end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      auto j = tolva::Json::parse(text.begin() + static_cast<std::ptrdiff_t>(start),
                                  text.begin() + static_cast<std::ptrdiff_t>(end), nullptr, false);
      if (j.is_object() && j.value("type", "") == "message") {
        auto r = j.find("message");
        if (r != j.end() && r->is_object() && r->value("role", "") == "user") ++users;
      }
      start = end + 1;
    }
  }
  return users;
}

template <class F>
double seconds(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

double best_of(int rounds, const std::function<void()>& f) {
  double best = 1e100;
  for (int i = 0; i < rounds; ++i) best = std::min(best, seconds(f));
  return best;
}

using tolva::bench::Paired;
using tolva::bench::paired;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void print_paired(const char* what, const char* floor, const Paired& p, double mb) {
  auto [lo, hi] = std::minmax_element(p.ratios.begin(), p.ratios.end());
  const double a = median(p.program_s), b = median(p.floor_s);
  std::printf("%s: %.3f s (%.1f MB/s); %s %.3f s (%.1f MB/s); ratio per round min %.2f / median %.2f / max %.2f x\n",
              what, a, mb / a, floor, b, mb / b, *lo, median(p.ratios), *hi);
}

int run_main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--dir")
      o.dir = next();
    else if (a == "--mb")
      o.megabytes = std::stoul(next());
    else if (a == "--files")
      o.files = std::stoul(next());
    else if (a == "--rounds")
      o.rounds = std::stoi(next());
    else if (a == "--naive")
      o.naive = true;
    else {
      std::fprintf(stderr, "usage: session_scan_bench [--dir DIR] [--mb N] [--files N] [--rounds N] [--naive]\n");
      return 2;
    }
  }
  generate(o);
  const fs::path base = o.dir / ".openclaw";
  auto files = session_files(base);
  const double mb = static_cast<double>(total_bytes(files)) / 1e6;

  run_cat(files);  // warms the page cache
  const std::size_t readers = tolva::session_scan_workers(files.size(), total_bytes(files));
  const auto now = static_cast<std::uint64_t>(now_ms());
  std::printf("session files: %zu, %.1f MB; %d paired rounds, time ratios (lower is better)\n", files.size(), mb,
              o.rounds);

  tolva::TodayScan scan;
  auto one = paired(
      o.rounds, [&] { scan = tolva::scan_today_sessions(base, now); }, [&] { run_cat(files); });
  print_paired("statistics scan, one thread", "one cat", one, mb);
  std::printf("  users today %u, mean %.0f ms\n", scan.user_messages, scan.mean_response_ms.value_or(0));

  // Both sides pay the same hand-over to the blocking pool and back.
  auto one_job = [&base, now] { return tolva::scan_today_sessions(base, now); };
  tolva::TodayScan parallel, single;
  auto shared = paired(
      o.rounds, [&] { parallel = tolva::block_on(tolva::scan_today_sessions_parallel(base, now)); },
      [&] { single = tolva::block_on(tolva::run_blocking(one_job)); });
  std::printf("statistics scan as the command does it, %zu reader%s:\n", readers, readers == 1 ? "" : "s");
  print_paired("  scan", "the one-thread scan as one job", shared, mb);
  if (parallel.user_messages != scan.user_messages || parallel.mean_response_ms != scan.mean_response_ms ||
      single.user_messages != scan.user_messages || single.mean_response_ms != scan.mean_response_ms)
    std::printf("  DIFFERS from the one-thread scan: users %u, mean %.17g ms\n", parallel.user_messages,
                parallel.mean_response_ms.value_or(0));

  // The archive reader: the desktop chat's files are the newest ten of main's folder,
  // linked into a home of their own under names that begin with the session id the index
  // names, so that the reader takes all ten.
  const fs::path main_sessions = base / "agents" / "main" / "sessions";
  std::vector<std::pair<fs::file_time_type, std::string>> by_time;
  for (auto& e : fs::directory_iterator(main_sessions))
    if (e.path().filename() != "sessions.json") by_time.push_back({e.last_write_time(), e.path().string()});
  std::sort(by_time.begin(), by_time.end(), std::greater<>());
  std::vector<std::string> ten;
  for (std::size_t i = 0; i < by_time.size() && ten.size() < 10; ++i) ten.push_back(by_time[i].second);
  const fs::path home = o.dir / "archive-home";
  const fs::path chat = home / ".openclaw" / "agents" / "main" / "sessions";
  fs::remove_all(home);
  fs::create_directories(chat);
  const std::string id = "0b1e5c2a-desktop-chat";
  for (std::size_t i = 0; i < ten.size(); ++i)
    fs::create_hard_link(ten[i], chat / (id + (i ? "-" + std::to_string(i) : "") + ".jsonl"));
  std::ofstream(chat / "sessions.json") << R"({"agent:main:desktop-chat":{"sessionId":")" << id << R"("}})";
  std::size_t messages = 0;
  const double mb10 = static_cast<double>(total_bytes(ten)) / 1e6;
  auto archive = paired(
      o.rounds,
      [&] {
        auto r = tolva::archived_history_in(home, 1u << 30);
        messages = r ? (*r)["messages"].size() : 0;
      },
      [&] { run_cat(ten); });
  print_paired("archive read (10 files)", "one cat", archive, mb10);
  std::printf("  %zu messages\n", messages);
  fs::remove_all(home);

  if (o.naive) {
    std::uint32_t users = 0;
    double naive_s = best_of(1, [&] { users = naive_scan(files); });
    double cat_s = best_of(1, [&] { run_cat(files); });
    std::printf("nlohmann::json every line: %8.3f s  %8.1f MB/s  (%.2f x cat's time)  users %u\n", naive_s,
                mb / naive_s, naive_s / cat_s, users);
  }
  return 0;
}

}  // namespace

// Every program leaves through the one exit (core/diagnostics.hpp).
int main(int argc, char** argv) { tolva::end_process(run_main(argc, argv)); }
