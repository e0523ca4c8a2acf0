// An installer run through npx that writes a line without end: what fits in a line goes
// on to the page, the rest of it is dropped, and the lines after it still arrive.

#include <gtest/gtest.h>

#include "agent/skills.hpp"
#include "agent_npx_util.hpp"
#include "agent_test_util.hpp"
#include "core/process.hpp"
#include "fake_npx.hpp"

namespace tolva::test {
namespace {

TEST(NpxStreams, AnOverlongLineIsCutAndTheStreamGoesOn) {
  AgentEnv env;
  Recorder rec;
  FakeNpx npx(env.home() / ".tolva" / "bin");
  npx.answer("clawhub@latest install", {{"steps",
                                         {{{"out", "Resolving\n"}},
                                          {{"out", std::string(3 << 20, 'x')}},
                                          {{"sleepMs", 50}},
                                          {{"out", std::string(1000, 'x') + "\nInstalled my-skill\n"}}}}});
  ASSERT_TRUE(run(install_clawhub_skill_via(test_npx_setup(), "my-skill", rec.sink())));
  auto lines = rec.lines();
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[2], "Resolving");
  EXPECT_EQ(lines[3].size(), kMaxChildLine);
  EXPECT_EQ(lines[3].find_first_not_of('x'), std::string::npos);
  EXPECT_EQ(lines[4], "Installed my-skill");
  EXPECT_EQ(lines[5], "✓ 安装完成");
}

}  // namespace
}  // namespace tolva::test
