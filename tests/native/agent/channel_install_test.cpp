// Channel installation against the fake npx: the installer's argv, environment and input,
// the lines it prints as the page receives them, and how its end is reported.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>

#include "agent/channel_binding.hpp"
#include "agent/channel_install.hpp"
#include "agent_npx_util.hpp"
#include "agent_test_util.hpp"
#include "fake_npx.hpp"

namespace tolva::test {
namespace {

struct Line {
  const char* raw;
  std::optional<std::string> line;  // nothing: dropped
  std::optional<std::string> qr;
};

TEST(ChannelInstallLine, CleaningAndLinks) {
  const Line cases[] = {
      {"\x1b[32m\x1b[1m  \x1b[0m ", std::nullopt, std::nullopt},
      {"  Y ", std::nullopt, std::nullopt},
      {"y", std::nullopt, std::nullopt},
      {"yes", "yes", std::nullopt},
      {"\x1b[32m  ▄▄▄ █▀█ ▀▄\x1b[0m  ", "  ▄▄▄ █▀█ ▀▄  ", std::nullopt},
      {"open (https://open.feishu.cn/qr?a=1&b=2) now", "open (https://open.feishu.cn/qr?a=1&b=2) now",
       "https://open.feishu.cn/qr?a=1&b=2"},
      {"[https://a.example/x] https://b.example", "[https://a.example/x] https://b.example", "https://a.example/x"},
      {"link \"https://q.example/z\"", "link \"https://q.example/z\"", "https://q.example/z"},
      {"https://w.example/p\u3000tail", "https://w.example/p\u3000tail", "https://w.example/p"},
      {"only http://plain.example", "only http://plain.example", std::nullopt},
      {"before\x1b]8;;https://hidden.example", "before", std::nullopt},
      {"\x1b]8;;https://x.example\x07link\x1b]8;;\x1b\\ end", "link end", std::nullopt},
      {"\x1b(Bplain\x1b", "Bplain", std::nullopt},
      {"\x1b[1;31", "", std::nullopt},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte", std::nullopt},
  };
  for (const auto& c : cases) {
    auto got = channel_install_line(c.raw);
    if (!c.line || c.line->empty()) {
      EXPECT_FALSE(got) << c.raw;
      continue;
    }
    ASSERT_TRUE(got) << c.raw;
    EXPECT_EQ(got->line, *c.line);
    EXPECT_EQ(got->qr_url, c.qr) << c.raw;
  }
  EXPECT_EQ(OrderedJson(ChannelInstallLine{"x", "https://y"}).dump(), R"({"line":"x","qr_url":"https://y"})");
}

TEST(ChannelInstallLine, PathRule) {
  const std::string bin = "/h/.tolva/bin";
  const std::pair<std::string, std::string> cases[] = {
      {"/usr/local/bin2:/usr/bin", "/h/.tolva/bin:/opt/homebrew/bin:/usr/local/bin2:/usr/bin"},
      {"", "/h/.tolva/bin:/opt/homebrew/bin:/usr/local/bin:"},
      {"/usr/local/bin:/x/h/.tolva/bin/y:/opt/homebrew/bin", "/usr/local/bin:/x/h/.tolva/bin/y:/opt/homebrew/bin"},
      {"/usr/bin", "/h/.tolva/bin:/opt/homebrew/bin:/usr/local/bin:/usr/bin"},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(channel_installer_path(path, bin), want) << path;
}

class ChannelInstall : public ::testing::Test {
 protected:
  fs::path bin() const { return home_.path() / ".tolva" / "bin"; }
  Result<void> install(const std::string& channel, NpxSetup setup = test_npx_setup()) {
    return run(install_channel_via(std::move(setup), channel, rec_.sink()));
  }

  TempHome home_;
  Recorder rec_;
};

TEST_F(ChannelInstall, StreamsEveryLineAsItArrivesWithTheInstallersEnvironment) {
  FakeNpx npx(bin());
  npx.answer("-y @tencent-weixin/openclaw-weixin-cli@latest install",
             {{"steps",
               {{{"out", "\x1b[32m请用微信扫码\x1b[0m\n"}},
                {{"out", "  █▀▀▀█ ▄▄ \r\n"}},
                {{"sleepMs", 100}},
                {{"err", "warn: see (https://weixin.example/qr?t=1)\n"}},
                {{"sleepMs", 100}},
                {{"out", " Y \n\x1b[2K\n"}},
                {{"outBase64", "YmFkIP8gYnl0ZQo="}},  // "bad \xff byte\n"
                {{"out", "after the bad byte\n"}},
                {{"sleepMs", 600}},
                {{"out", "绑定成功"}}}},
              {"exit", 0}});
  ScopedEnv path("PATH", "/usr/local/bin2:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : ""));
  ScopedEnv pinned("OPENCLAW_PINNED_WRITE_PYTHON", std::nullopt);
  const auto before = std::getenv("PATH") ? std::string(std::getenv("PATH")) : std::string();
  ASSERT_TRUE(install("wechat"));

  EXPECT_EQ(rec_.lines(),
            (std::vector<std::string>{"$ npx -y @tencent-weixin/openclaw-weixin-cli@latest install", "请用微信扫码",
                                      "  █▀▀▀█ ▄▄ ", "warn: see (https://weixin.example/qr?t=1)",
                                      "bad \xEF\xBF\xBD byte", "after the bad byte", "绑定成功"}));
  auto msgs = rec_.messages();
  EXPECT_EQ(msgs[0].dump(), R"({"line":"$ npx -y @tencent-weixin/openclaw-weixin-cli@latest install","qr_url":null})");
  EXPECT_EQ(msgs[3]["qr_url"], "https://weixin.example/qr?t=1");
  // The lines before the installer's pause reached the page before it ended.
  auto times = rec_.times();
  EXPECT_GE(times.back() - times[5], std::chrono::milliseconds(400));

  auto calls = npx.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"].dump(), R"(["-y","@tencent-weixin/openclaw-weixin-cli@latest","install"])");
  EXPECT_EQ(calls[0]["stdin"], "y\ny\ny\ny\ny\n");
  const Json& env = calls[0]["env"];
  EXPECT_EQ(env["PATH"], bin().string() + ":/opt/homebrew/bin:" + before);
  for (auto [k, v] : {std::pair{"FORCE_COLOR", "0"},
                      {"NO_COLOR", "1"},
                      {"CI", "false"},
                      {"TERM", "dumb"},
                      {"COLUMNS", "100"},
                      {"LINES", "40"},
                      {"npm_config_registry", "http://127.0.0.1:9/npm-mirror"},
                      {"OPENCLAW_TRUSTED_PLUGINS", "openclaw-weixin,openclaw-lark"}})
    EXPECT_EQ(env.value(k, ""), v) << k;
  EXPECT_FALSE(env.contains("OPENCLAW_PINNED_WRITE_PYTHON"));
}

TEST_F(ChannelInstall, HowTheInstallersEndIsReported) {
  FakeNpx npx(bin());
  struct Case {
    Json answer;
    std::optional<std::string> error;
  } cases[] = {
      {{{"exit", 1}}, "退出码 Some(1)"},
      {{{"exit", 2}, {"steps", {{{"err", "boom\n"}}}}}, "退出码 Some(2)"},
      {{{"signal", "SIGKILL"}}, "退出码 None"},
      {{{"steps", {{{"err", "only a warning\n"}}}}}, std::nullopt},
  };
  for (const auto& c : cases) {
    npx.answer("", c.answer);
    auto r = install("feishu");
    EXPECT_EQ(r.ok(), !c.error) << c.answer.dump();
    if (c.error && !r) {
      EXPECT_EQ(r.error(), *c.error);
    }
  }
  EXPECT_EQ(npx.calls()[0]["argv"].dump(), R"(["-y","@larksuite/openclaw-lark","install"])");
  EXPECT_EQ(rec_.lines().back(), "only a warning");
}

TEST_F(ChannelInstall, AGrandchildHoldingTheOutputCannotHoldTheCommand) {
  FakeNpx npx(bin());
  npx.answer("", {{"grandchild", 30}, {"steps", {{{"out", "started\n"}}}}});
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(install("feishu"));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  EXPECT_EQ(rec_.lines().back(), "started");
  ASSERT_TRUE(npx.calls()[0]["grandchild"].is_number());
  EXPECT_TRUE(process_alive(npx.calls()[0]["grandchild"].get<int>()));
}

TEST_F(ChannelInstall, FindingNpxAndTheChannel) {
  // The launchers name Node.js by its full path, so they are written before PATH changes.
  FakeNpx beside(home_.path() / "node-bin");
  FakeNpx on_path(home_.path() / "path-bin");
  {
    ScopedEnv path("PATH", (home_.path() / "nothing").string());
    // No npx anywhere: that comes first, even for a channel that is not supported.
    for (const char* channel : {"feishu", "weixin"}) {
      auto r = install(channel);
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), "npx 未找到，请先完成 Step 1 安装 OpenClaw（包含 Node.js）");
    }
    EXPECT_TRUE(rec_.messages().empty());

    // npx beside the system Node.js.
    NpxSetup with_node = test_npx_setup();
    with_node.find_node = [&] { return std::optional<std::string>((home_.path() / "node-bin" / "node").string()); };
    ASSERT_TRUE(install("feishu", with_node));
    EXPECT_EQ(beside.calls().size(), 1u);
  }
  {
    ScopedEnv path("PATH", (home_.path() / "path-bin").string());
    ASSERT_TRUE(install("feishu"));
    EXPECT_EQ(on_path.calls().size(), 1u);
  }

  // ~/.tolva/bin/npx wins without asking for Node.js.
  FakeNpx own(bin());
  bool asked = false;
  NpxSetup counting = test_npx_setup();
  counting.find_node = [&] {
    asked = true;
    return std::optional<std::string>();
  };
  for (const char* bad : {"weixin", "lark", "Feishu", "WECHAT"}) {
    auto r = install(bad, counting);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), std::string("不支持的通道: ") + bad);
  }
  EXPECT_FALSE(asked);
  EXPECT_EQ(own.calls().size(), 0u);

  // An npx that cannot be started: the announcing line, then the start failure.
  ::chmod(own.program().c_str(), 0644);
  const auto before = rec_.messages().size();
  auto r = install("wechat");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "启动安装进程失败: Permission denied (os error 13)");
  ASSERT_EQ(rec_.messages().size(), before + 1);
  EXPECT_EQ(rec_.lines().back(), "$ npx -y @tencent-weixin/openclaw-weixin-cli@latest install");
}

TEST_F(ChannelInstall, OneAtATimeANewInstallOrAResetEndsTheRunningInstallerAndItsGroup) {
  // An installer that waits for a scan for ever, with a child of its own in its group;
  // each run notes "<its pid> <its child's pid>".
  const fs::path runs = home_.path() / "runs";
  write_bytes(bin() / "npx",
              "#!/bin/sh\nsleep 600 &\necho \"$$ $!\" >> '" + runs.string() + "'\necho 'scan the code'\nwait\n");
  ::chmod((bin() / "npx").c_str(), 0755);
  auto run_count = [&] {
    std::ifstream in(runs);
    std::vector<std::pair<int, int>> out;
    int a, b;
    while (in >> a >> b) out.emplace_back(a, b);
    return out;
  };
  auto start = [&](const char* channel, Recorder& rec) {
    return asio::co_spawn(scheduler(), as_optional(install_channel_via(test_npx_setup(), channel, rec.sink())),
                          asio::use_future);
  };
  auto ended = [](std::future<std::optional<Result<void>>>& f) {
    return f.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
  };
  auto gone = [](int pid) { return wait_until([pid] { return !process_alive(pid); }, std::chrono::seconds(5)); };

  Recorder first_rec, second_rec;
  auto first = start("feishu", first_rec);
  ASSERT_TRUE(wait_until([&] { return run_count().size() == 1; }, std::chrono::seconds(10)));
  EXPECT_EQ(first.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  // A second install: the first answers at once, its whole group gone, and the second runs.
  auto second = start("wechat", second_rec);
  ASSERT_TRUE(ended(first));
  auto r = *first.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kInstallSupersededText);
  const auto [first_pid, first_child] = run_count()[0];
  EXPECT_TRUE(gone(first_pid));
  EXPECT_TRUE(gone(first_child));
  ASSERT_TRUE(wait_until([&] { return run_count().size() == 2; }, std::chrono::seconds(10)));
  EXPECT_EQ(second.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);

  // A reset ends it too, before it looks at anything else.
  const auto t0 = std::chrono::steady_clock::now();
  ChannelConfigLookup no_cli{[] { return std::optional<std::string>(); }};
  EXPECT_EQ(run(reset_channel_plugin(no_cli, "wechat")).error(), "openclaw 未找到");
  ASSERT_TRUE(ended(second));
  r = *second.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kInstallResetText);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  const auto [second_pid, second_child] = run_count()[1];
  EXPECT_TRUE(gone(second_pid));
  EXPECT_TRUE(gone(second_child));
  EXPECT_EQ(second_rec.lines(),
            (std::vector<std::string>{"$ npx -y @tencent-weixin/openclaw-weixin-cli@latest install", "scan the code"}));

  // With nothing running, a reset stops nothing and an install runs as before.
  FakeNpx npx(bin());
  EXPECT_EQ(run(reset_channel_plugin(no_cli, "wechat")).error(), "openclaw 未找到");
  ASSERT_TRUE(install("feishu"));
}

TEST_F(ChannelInstall, TheFirstPython3ThatAnswersIsPinned) {
  FakeNpx npx(bin());
  const fs::path dir = home_.path() / "py";
  auto script = [&](const char* name, int code) {
    write_bytes(dir / name, "#!/bin/sh\nexit " + std::to_string(code) + "\n");
    ::chmod((dir / name).c_str(), 0755);
    return (dir / name).string();
  };
  NpxSetup setup = test_npx_setup();
  setup.python_candidates = {script("failing", 1), (dir / "missing").string(), script("good", 0), script("later", 0)};
  ASSERT_TRUE(install("feishu", setup));
  EXPECT_EQ(npx.calls().back()["env"]["OPENCLAW_PINNED_WRITE_PYTHON"], (dir / "good").string());
}

}  // namespace
}  // namespace tolva::test
