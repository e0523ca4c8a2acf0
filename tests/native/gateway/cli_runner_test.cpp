#include <gtest/gtest.h>

#include "core/async.hpp"
#include "gateway/cli_runner.hpp"
#include "gateway_test_util.hpp"
#include "temp_home.hpp"

namespace tolva {
namespace {

using test::GatewayLayout;

TEST(CliErrorText, KeepsOnlyReportableLines) {
  struct Case {
    const char* stderr_bytes;
    const char* expected;
  };
  const Case cases[] = {
      {"Config warnings: x\nError: bad model\n[plugins] plugin id mismatch (a vs b)\n", "Error: bad model"},
      {"", ""},
      {"one\r\ntwo\r\n", "one\ntwo"},
      {"one\ntwo", "one\ntwo"},                // a last line without a break counts
      {"first\n\nthird\n", "first\n\nthird"},  // empty lines are reportable
      {"bad \xff byte\n", "bad \xEF\xBF\xBD byte"},
  };
  for (const auto& c : cases) EXPECT_EQ(cli_error_text(c.stderr_bytes), c.expected) << c.stderr_bytes;
  EXPECT_FALSE(is_reportable_cli_line("  Config warnings:"));
  EXPECT_FALSE(is_reportable_cli_line("x plugin id mismatch y"));
  EXPECT_TRUE(is_reportable_cli_line("Config warning"));
}

class RunOpenclaw : public ::testing::Test {
 protected:
  TempHome home;
  GatewayLayout layout;
  std::string bin = (layout.tolva() / "bin" / "openclaw").string();
};

TEST_F(RunOpenclaw, OutcomesOfTheTool) {
  layout.set_cli_answer("models list", {{"exit", 0}, {"stdout", "{\"models\":[]}\n"}});
  layout.set_cli_answer("models fallbacks",
                        {{"exit", 1}, {"stderr", "Config warnings: a\nError: unknown model\nplugin id mismatch\n"}});
  layout.set_cli_answer("config set", {{"exit", 1}});

  auto ok = block_on(run_openclaw(bin, {"models", "list", "--json"}));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, "{\"models\":[]}\n");  // untrimmed

  auto bad = block_on(run_openclaw(bin, {"models", "fallbacks", "add", "x/y"}));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Error: unknown model");

  auto silent = block_on(run_openclaw(bin, {"config", "set", "a", "b"}));
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error(), "");

  auto calls = layout.cli_calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1]["argv"], Json::parse(R"(["models","fallbacks","add","x/y"])"));
  // A tool that asks a question must meet end of input, never the user's terminal.
  for (const auto& c : calls) EXPECT_EQ(c["stdin"], "null");
}

TEST_F(RunOpenclaw, StartFailureAndTimeLimit) {
  auto missing = block_on(run_openclaw((home.path() / "nope").string(), {"--version"}));
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().starts_with("failed to run openclaw: ")) << missing.error();
  EXPECT_NE(missing.error().find("os error 2"), std::string::npos) << missing.error();

  layout.set_cli_answer("gateway status", {{"sleepMs", 20000}, {"exit", 0}});
  auto t0 = std::chrono::steady_clock::now();
  auto hung = block_on(run_openclaw(bin, {"gateway", "status"}, std::chrono::milliseconds(400)));
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error(), "failed to run openclaw: timed out after 400 ms");
  EXPECT_LT(took, std::chrono::seconds(5));
}

}  // namespace
}  // namespace tolva
