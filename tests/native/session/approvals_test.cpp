// The approval-decisions file: round trips, what a record keeps, and the failure texts.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "core/async.hpp"
#include "session/approvals.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

namespace fs = std::filesystem;

// Each test works in its own TempHome. write() and read() go straight to the bytes on disk, so a
// test can plant malformed text or check exact output without the code under test, while load()
// and save() block until the coroutine has finished.
class Approvals : public ::testing::Test {
 protected:
  fs::path file() { return home_.path() / ".tolva" / "approvals-decisions.json"; }
  std::string read() { return test::read_bytes(file()); }
  void write(const std::string& text) { test::write_bytes(file(), text); }
  // Dumping through OrderedJson keeps the field order visible: decision, ts, resolved_by. A plain
  // Json would sort resolved_by before ts.
  Result<std::string> load() {
    auto r = block_on(approvals_decisions_load());
    if (!r) return fail(r.error());
    return OrderedJson(*r).dump();
  }
  // Records are parsed before the save starts, so a bad one returns here with the "argument: "
  // prefix and the file is not reached.
  Result<void> save(const Json& records) {
    auto parsed = ApprovalDecisions::from_json_value(records);
    if (!parsed) return fail("argument: " + parsed.error());
    return block_on(approvals_decisions_save(std::move(*parsed), approvals_save_ticket()));
  }

  TempHome home_;
};

TEST_F(Approvals, EmptyWithoutFileAndAfterSavingNothing) {
  EXPECT_EQ(*load(), "{}");
  // Checked between the load and the first save, because loading must not create the folder.
  ASSERT_FALSE(fs::exists(home_.path() / ".tolva"));
  ASSERT_TRUE(save(Json::object()));
  EXPECT_EQ(read(), "{}");
  EXPECT_EQ(*load(), "{}");
}

TEST_F(Approvals, RoundTripKeepsOnlyTheThreeFields) {
  // Each record covers one rule: ap-1 loses the extra "tool", ap-2 gets ts 0 for a missing one,
  // and ap-3 keeps a negative ts but drops a null resolved_by.
  ASSERT_TRUE(
      save({{"ap-1", {{"decision", "allow-once"}, {"ts", 1769680801123}, {"resolved_by", "mgnt"}, {"tool", "exec"}}},
            {"ap-2", {{"decision", "deny"}}},
            {"ap-3", {{"decision", "allow-always"}, {"ts", -5}, {"resolved_by", nullptr}}}}));
  EXPECT_EQ(read(),
            "{\n"
            "  \"ap-1\": {\n"
            "    \"decision\": \"allow-once\",\n"
            "    \"ts\": 1769680801123,\n"
            "    \"resolved_by\": \"mgnt\"\n"
            "  },\n"
            "  \"ap-2\": {\n"
            "    \"decision\": \"deny\",\n"
            "    \"ts\": 0\n"
            "  },\n"
            "  \"ap-3\": {\n"
            "    \"decision\": \"allow-always\",\n"
            "    \"ts\": -5\n"
            "  }\n"
            "}");
  EXPECT_EQ(*load(), R"({"ap-1":{"decision":"allow-once","ts":1769680801123,"resolved_by":"mgnt"},)"
                     R"("ap-2":{"decision":"deny","ts":0},"ap-3":{"decision":"allow-always","ts":-5}})");

  // A save replaces the whole set.
  ASSERT_TRUE(save({{"ap-9", {{"decision", "deny"}, {"ts", 1}}}}));
  EXPECT_EQ(*load(), R"({"ap-9":{"decision":"deny","ts":1}})");
  // Written through a temporary file that does not linger.
  int entries = 0;
  for (auto& e : fs::directory_iterator(file().parent_path()))
    entries += e.path().filename() != "approvals-decisions.json";
  EXPECT_EQ(entries, 0);
}

TEST_F(Approvals, FilesThatAreNotDecisions) {
  struct Case {
    const char* text;
    const char* part;
  };
  // One bad record fails the whole file, even after a good one. 9223372036854775808 is one more
  // than an i64 can hold, and the byte \xff is not UTF-8, so that case fails as a read error, not
  // a parse error.
  const Case cases[] = {
      {"", "解析失败: "},
      {"[1]", "解析失败: "},
      {R"({"a":{"ts":1}})", "解析失败: missing field `decision`"},
      {R"({"a":{"decision":"deny"},"b":{"ts":2}})", "解析失败: missing field `decision`"},
      {R"({"a":{"decision":"deny","ts":1.5}})", "解析失败: invalid type: floating point `1.5`, expected i64"},
      {R"({"a":{"decision":"deny","ts":9223372036854775808}})", "解析失败: invalid value: integer"},
      {R"({"a":{"decision":7}})", "解析失败: invalid type: integer `7`, expected a string"},
      {"{\"a\":{\"decision\":\"\xff\"}}", "读取失败: "},
  };
  for (const auto& c : cases) {
    write(c.text);
    auto r = load();
    ASSERT_FALSE(r) << c.text;
    EXPECT_TRUE(r.error().starts_with(c.part)) << c.text << " -> " << r.error();
    EXPECT_EQ(read(), c.text);  // a failed load repairs nothing
  }
  // The same shapes as an argument fail before anything is touched.
  write(R"({"keep":{"decision":"deny","ts":3}})");
  EXPECT_FALSE(save({{"x", {{"ts", 1}}}}));
  EXPECT_EQ(read(), R"({"keep":{"decision":"deny","ts":3}})");
}

TEST_F(Approvals, NoHomeAndUnwritableFolder) {
  {
    // Copied so that HOME can be put back before the second half, where save() must find this home
    // again.
    const std::string saved = home_.path().string();
    ::unsetenv("HOME");
    EXPECT_EQ(load().error(), "无法定位用户 HOME 目录");
    EXPECT_EQ(save(Json::object()).error(), "无法定位用户 HOME 目录");
    ::setenv("HOME", saved.c_str(), 1);
  }
  // ~/.tolva is a file: the folder cannot be made.
  std::ofstream(home_.path() / ".tolva") << "x";
  // A regular file in the folder's place stops the directory from being made whatever the user's
  // permissions, so the case also holds for root. Even an empty set needs the folder.
  auto r = save(Json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("创建目录失败: ")) << r.error();
}

}  // namespace
}  // namespace tolva
