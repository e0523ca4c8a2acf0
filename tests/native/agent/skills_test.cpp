// Skill installation and removal against the fake npx, and the installed list from the
// fake gateway.

#include <gtest/gtest.h>

#include "agent/skill_hub.hpp"
#include "agent/skills.hpp"
#include "core/text.hpp"
#include "agent_npx_util.hpp"
#include "agent_test_util.hpp"
#include "fake_npx.hpp"

namespace tolva::test {
namespace {

// Checks installing, removing and listing skills from end to end, with a scripted npx program and
// a scripted gateway in a temporary home. install and uninstall wait for the operation to finish;
// install's progress messages collect in rec_, while the fake npx records the arguments, input and
// environment of its calls. Removal asks the client first and deletes a matching folder itself if
// that fails. A test has to set the fake's answer before the call that uses it, and clear the
// recorder to look at a second run alone.
class Skills : public ::testing::Test {
 protected:
  fs::path bin() const { return env_.home() / ".tolva" / "bin"; }
  Result<void> install(const std::string& slug) {
    return run(install_clawhub_skill_via(test_npx_setup(), slug, rec_.sink()));
  }
  SkillsGateway gateway() {
    SkillsGateway gw;
    // The connection is asked for at each call, so the same setup works before and after
    // start_gateway.
    gw.connected = [this] { return env_.connected(); };
    gw.request = env_.link().request;
    return gw;
  }
  Result<void> uninstall(const std::string& slug) {
    return run(uninstall_skill_via(test_npx_setup(), gateway(), slug));
  }

  AgentEnv env_;
  Recorder rec_;
};

TEST_F(Skills, AnonymousInstallStreamsTheClientsLinesThenTheOutcome) {
  FakeNpx npx(bin());
  // The pauses matter because output and error text travel through separate pipes, and without
  // them the order of the lines would not be fixed. The last line has no line end and must still
  // arrive.
  npx.answer("clawhub@latest install", {{"steps",
                                         {{{"out", "\x1b[32mResolving\x1b[0m\n\n"}},
                                          {{"outBase64", "/yBoYWxmCg=="}},  // "\xff half\n"
                                          {{"sleepMs", 100}},
                                          {{"err", "warn\r\n"}},
                                          {{"sleepMs", 100}},
                                          {{"out", "Installed my-skill"}}}}});
  ASSERT_TRUE(install("my-skill"));
  auto msgs = rec_.messages();
  std::vector<std::string> dumped;
  for (auto& m : msgs) dumped.push_back(m.dump());
  // Colour codes and the blank line pass through, "\r\n" is stripped, and a byte that is not UTF-8
  // becomes the replacement character. Only the last message is marked done and carries a status.
  EXPECT_EQ(dumped, (std::vector<std::string>{
                        R"({"line":"⚠ 未配置 ClawHub Token，匿名安装可能因频率限制失败","done":false,"status":null})",
                        R"({"line":"$ npx clawhub@latest install my-skill","done":false,"status":null})",
                        R"({"line":"\u001b[32mResolving\u001b[0m","done":false,"status":null})",
                        R"({"line":"","done":false,"status":null})", R"({"line":"� half","done":false,"status":null})",
                        R"({"line":"warn","done":false,"status":null})",
                        R"({"line":"Installed my-skill","done":false,"status":null})",
                        R"({"line":"✓ 安装完成","done":true,"status":"success"})"}));
  auto calls = npx.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["argv"].dump(), R"(["clawhub@latest","install","my-skill"])");
  // The install gets five "y" lines on its input, so a prompt from the client is answered rather
  // than left waiting.
  EXPECT_EQ(calls[0]["stdin"], "y\ny\ny\ny\ny\n");
  for (auto [k, v] : {std::pair{"FORCE_COLOR", "0"},
                      {"NO_COLOR", "1"},
                      {"CI", "false"},
                      {"TERM", "dumb"},
                      {"COLUMNS", "100"},
                      {"LINES", "40"},
                      {"npm_config_registry", "http://127.0.0.1:9/npm-mirror"}})
    EXPECT_EQ(calls[0]["env"].value(k, ""), v) << k;
  // The private bin folder comes first in PATH, so programs there win over the system's.
  EXPECT_TRUE(starts_with(calls[0]["env"]["PATH"].get<std::string>(), bin().string() + ":"));
}

TEST_F(Skills, WithATokenTheClientLogsInFirstAndTheTokenStaysHidden) {
  const std::string token = "chub_0123456789abcdef";
  ASSERT_TRUE(set_clawhub_token(token));
  FakeNpx npx(bin());
  // The login fails, but only a warning follows and the install still runs. Both answers repeat
  // the token to show that the client's own output is masked too.
  npx.answer("clawhub@latest login", {{"exit", 1}, {"steps", {{{"err", "  invalid token " + token + "\n"}}}}});
  npx.answer("clawhub@latest install", {{"steps", {{{"out", "using " + token + "\n"}}}}, {"exit", 3}});
  auto r = install("my-skill");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "安装失败：clawhub install 退出码 3");
  EXPECT_EQ(rec_.lines(), (std::vector<std::string>{"$ npx clawhub@latest login --token chub***",
                                                    "⚠ clawhub login 失败: invalid token chub***",
                                                    "$ npx clawhub@latest install my-skill", "using chub***",
                                                    "✗ 安装失败 (exit 3)"}));
  EXPECT_EQ(rec_.messages().back()["status"], "error");

  auto calls = npx.calls();
  ASSERT_EQ(calls.size(), 2u);
  // The real token goes to the client; only the text that is shown is masked.
  EXPECT_EQ(calls[0]["argv"].dump(), Json({"clawhub@latest", "login", "--token", token}).dump());
  // Unlike the install, the login gets no input.
  EXPECT_EQ(calls[0]["stdin"], "");
  EXPECT_EQ(calls[0]["env"]["npm_config_registry"], "http://127.0.0.1:9/npm-mirror");

  // A short token shows nothing of itself; a login that works says so.
  ASSERT_TRUE(set_clawhub_token("short"));
  // An empty answer means no output and exit code 0, so this login succeeds.
  npx.answer("clawhub@latest login", Json::object());
  // A process ended by a signal has no exit code, which is reported as -1.
  npx.answer("clawhub@latest install", {{"signal", "SIGKILL"}});
  rec_.clear();
  r = install("my-skill");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "安装失败：clawhub install 退出码 -1");
  EXPECT_EQ(rec_.lines(), (std::vector<std::string>{"$ npx clawhub@latest login --token ***", "✓ ClawHub 登录成功",
                                                    "$ npx clawhub@latest install my-skill", "✗ 安装失败 (exit -1)"}));
}

TEST_F(Skills, OnlyAnEmptySlugOrAnOptionIsRefusedAndAMissingNpx) {
  FakeNpx npx(bin());
  // These are refused before npx is started or a message sent; a leading dash would make the
  // client take the slug for an option.
  for (const char* slug : {"", "-rf", "--help"}) {
    auto r = install(slug);
    ASSERT_FALSE(r) << slug;
    EXPECT_EQ(r.error(), kBadSkillSlug);
  }
  EXPECT_TRUE(npx.calls().empty());
  EXPECT_TRUE(rec_.messages().empty());

  // Anything else reaches the client whole, as one argument.
  const std::string accepted[] = {"a b", "a\tb", "a\u3000b", "x-", "a;rm -rf ~"};
  for (const auto& slug : accepted) ASSERT_TRUE(install(slug)) << slug;
  auto calls = npx.calls();
  ASSERT_EQ(calls.size(), std::size(accepted));
  for (std::size_t i = 0; i < calls.size(); ++i)
    EXPECT_EQ(calls[i]["argv"].dump(), Json({"clawhub@latest", "install", accepted[i]}).dump());

  // A skill folder with a blank in its name can be removed.
  npx.answer("clawhub@latest uninstall", {{"exit", 2}});
  const fs::path folder = env_.openclaw() / "workspace" / "skills" / "a b";
  write_bytes(folder / "SKILL.md", "x");
  ASSERT_TRUE(uninstall("A B"));
  EXPECT_EQ(npx.calls().back()["argv"].dump(), R"(["clawhub@latest","uninstall","a b"])");
  EXPECT_FALSE(fs::exists(folder));
  rec_.clear();

  fs::remove(npx.program());
  // With the fake deleted and PATH naming a folder that does not exist, no npx can be found, and
  // the error comes before the first message.
  ScopedEnv path("PATH", (env_.home() / "none").string());
  auto r = install("my-skill");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "npx 未找到，请先完成 OpenClaw 安装");
  EXPECT_TRUE(rec_.messages().empty());
}

TEST_F(Skills, RemovalThroughTheClientTellsAConnectedGateway) {
  FakeNpx npx(bin());
  const fs::path ws = env_.openclaw() / "workspace" / "skills";
  write_bytes(ws / "my-skill" / "SKILL.md", "x");
  // The name is trimmed and put in lower case before it is passed on.
  ASSERT_TRUE(uninstall("  My-Skill "));
  EXPECT_EQ(npx.calls()[0]["argv"].dump(), R"(["clawhub@latest","uninstall","my-skill"])");
  EXPECT_EQ(npx.calls()[0]["stdin"], "");
  // The client reported success, so its word is taken and the fallback does not run; the fake
  // deletes nothing, which is why the folder is still there.
  EXPECT_TRUE(fs::exists(ws / "my-skill"));

  env_.start_gateway();
  ASSERT_TRUE(uninstall("my-skill"));
  // The earlier removal succeeded with no gateway connected, so only this second one sends an
  // update, with empty parameters.
  EXPECT_EQ(env_.sent("skills.update").size(), 1u);
  EXPECT_EQ(env_.sent("skills.update")[0].dump(), "{}");

  // The check comes after trimming, so a blank in front does not hide the dash. The count of two
  // calls below shows that npx was not started.
  auto r = uninstall(" -x");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kBadSkillSlug);
  EXPECT_EQ(npx.calls().size(), 2u);
}

TEST_F(Skills, TheFallBackRemovesTheFirstMatchingFolder) {
  FakeNpx npx(bin());
  npx.answer("clawhub@latest uninstall", {{"exit", 2}, {"steps", {{{"err", " not installed \n"}}}}});
  const fs::path ws = env_.openclaw() / "workspace" / "skills";
  const fs::path managed = env_.home() / ".tolva" / "openclaw" / "managed-skills";
  // This file's name equals the slug exactly, yet it is passed over because only folders and links
  // to folders are candidates.
  write_bytes(ws / "my_skill_x", "a plain file is never removed");
  write_bytes(ws / "My-Skill-X" / "SKILL.md", "x");
  write_bytes(managed / "my-skill-x" / "SKILL.md", "x");
  // Case and the choice between "-" and "_" do not matter when matching folders, so this finds
  // My-Skill-X. The workspace is searched before the managed folder, and the search ends at the
  // first match.
  ASSERT_TRUE(uninstall(" My_Skill_X"));
  EXPECT_EQ(npx.calls()[0]["argv"][2], "my_skill_x");
  EXPECT_FALSE(fs::exists(ws / "My-Skill-X"));
  EXPECT_TRUE(fs::exists(ws / "my_skill_x"));
  EXPECT_TRUE(fs::exists(managed / "my-skill-x"));

  // A link to a folder: the link goes, its target stays.
  const fs::path target = env_.home() / "real-skill";
  write_bytes(target / "SKILL.md", "x");
  fs::create_symlink(target, managed / "Ünïcode");
  // Lower case applies beyond ASCII, both for the client's argument and for the match.
  ASSERT_TRUE(uninstall("ÜNÏCODE"));
  EXPECT_EQ(npx.calls()[1]["argv"][2], "ünïcode");
  // symlink_status looks at the link itself; a plain exists would follow it and answer for the
  // target.
  EXPECT_FALSE(fs::exists(fs::symlink_status(managed / "Ünïcode")));
  EXPECT_TRUE(fs::exists(target / "SKILL.md"));

  auto r = uninstall("gone");
  ASSERT_FALSE(r);
  // When both ways fail, the error joins the client's exit code and trimmed error text with the
  // note that no folder matched.
  EXPECT_EQ(r.error(),
            "卸载失败：clawhub uninstall 失败 (exit 2): not installed（且 managed-skills 目录中未找到匹配项）");

  fs::remove(npx.program());
  ScopedEnv path("PATH", (env_.home() / "none").string());
  // A missing npx does not end the removal at once: the folders are still searched, and the error
  // names both failures.
  r = uninstall("gone");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "卸载失败：npx 未找到（且 managed-skills 目录中未找到匹配项）");
}

TEST_F(Skills, TheInstalledListAsTheGatewayReportsIt) {
  // The gateway has not been started yet, so the list fails without a request.
  auto r = run(list_installed_skills_via(gateway()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "网关未连接，无法获取技能列表");

  // The three responses are used in order, one for each list call below: a mixed list, a "skills"
  // value that is not an array, and an error.
  env_.start_gateway(
      {{"methods",
        {{"skills.status", Json::array({
                               {{"response",
                                 {{"ok", true},
                                  {"payload",
                                   {{"skills",
                                     {{{"name", "weather"},
                                       {"description", "d"},
                                       {"emoji", "☀"},
                                       {"source", "managed"},
                                       {"bundled", true},
                                       {"eligible", true},
                                       {"disabled", false},
                                       {"homepage", "https://h"},
                                       {"baseDir", "/b"},
                                       {"missing", {{"bins", {"curl"}}, {"env", Json::array()}}},
                                       {"extra", 1}},
                                      {{"source", ""}, {"bundled", "yes"}, {"missing", Json::array({1})}},
                                      "text",
                                      5}}}}}}},
                               {{"response", {{"ok", true}, {"payload", {{"skills", "none"}}}}}},
                               {{"response", {{"ok", false}, {"error", {{"message", "boom"}}}}}},
                           })}}}});
  auto list = run(list_installed_skills_via(gateway()));
  ASSERT_TRUE(list) << list.error();
  // A wrong type falls back to its default, so "yes" is not true. An empty source stays empty
  // while an absent one becomes "unknown", "missing" is passed on in whatever form it came,
  // "extra" is dropped, and items that are not objects still give an entry.
  EXPECT_EQ(
      OrderedJson(*list).dump(),
      R"([{"name":"weather","description":"d","emoji":"☀","source":"managed","bundled":true,"eligible":true,)"
      R"("disabled":false,"homepage":"https://h","baseDir":"/b","missing":{"bins":["curl"],"env":[]}},)"
      R"({"name":"","description":null,"emoji":null,"source":"","bundled":false,"eligible":false,"disabled":false,"homepage":null,"baseDir":null,"missing":[1]},)"
      R"({"name":"","description":null,"emoji":null,"source":"unknown","bundled":false,"eligible":false,"disabled":false,"homepage":null,"baseDir":null,"missing":null},)"
      R"({"name":"","description":null,"emoji":null,"source":"unknown","bundled":false,"eligible":false,"disabled":false,"homepage":null,"baseDir":null,"missing":null}])");
  r = run(list_installed_skills_via(gateway()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "skills.status 响应缺少 skills 数组");
  // An error from the gateway itself is passed on with its message, apart from the malformed
  // answer before it.
  r = run(list_installed_skills_via(gateway()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "skills.status RPC 失败: boom");
}

}  // namespace
}  // namespace tolva::test
