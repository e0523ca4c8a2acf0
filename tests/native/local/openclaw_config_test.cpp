// The gateway's documents read as the gateway reads them: the token of a JSON5
// configuration, the fault of one that does not parse, and the copy an edit keeps.

#include "local/openclaw_config.hpp"

#include <gtest/gtest.h>

#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

class OpenclawDocuments : public ::testing::Test {
 protected:
  TempHome home;
  fs::path file() const { return home.path() / ".openclaw" / "openclaw.json"; }
};

TEST_F(OpenclawDocuments, TheTokenOfAJson5Configuration) {
  fs::create_directories(file().parent_path());
  write_bytes(file(),
              "// written by hand\n{\n  gateway: {\n    port: 18789,\n    auth: {mode: 'token', token: 'tok-1',},\n"
              "  },\n}\n");
  EXPECT_EQ(read_gateway_token().value_or("none"), "tok-1");

  // No token in a document that reads is no fault; a cut file is one, and says where it stops.
  write_bytes(file(), "{gateway: {auth: {mode: 'none'}}}");
  auto none = read_gateway_token_checked();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);
  write_bytes(file(), "{\n  gateway: {\n    auth: {token: 'tok-1'");
  EXPECT_FALSE(read_gateway_token());
  auto cut = read_gateway_token_checked();
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error_kind(), ErrorKind::Parse);
  auto doc = read_openclaw_document(file());
  ASSERT_FALSE(doc);
  EXPECT_EQ(doc.error_kind(), ErrorKind::Parse);
  EXPECT_EQ(doc.error(), "failed to parse " + file().string() + ": line 3, column 26: unexpected end of input");
}

TEST_F(OpenclawDocuments, AnEditOfJson5KeepsTheTextAndAnUnreadableOneIsLeftAlone) {
  fs::create_directories(file().parent_path());
  const std::string text = "{gateway: {port: 18789}, // mine\n}";
  write_bytes(file(), text);
  ASSERT_TRUE(edit_openclaw_document(file(), false, [](Json& doc) {
    doc["x"] = 1;
    return true;
  }));
  EXPECT_EQ(read_bytes(file().string() + ".json5.bak"), text);
  EXPECT_EQ(read_bytes(file()), "{\n  \"gateway\": {\n    \"port\": 18789\n  },\n  \"x\": 1\n}");

  // An edit that changes nothing writes nothing, and keeps nothing either.
  fs::remove(file().string() + ".json5.bak");
  write_bytes(file(), text);
  ASSERT_TRUE(edit_openclaw_document(file(), false, [](Json&) { return false; }));
  EXPECT_EQ(read_bytes(file()), text);
  EXPECT_FALSE(fs::exists(file().string() + ".json5.bak"));

  write_bytes(file(), "{gateway: ");
  EXPECT_FALSE(edit_openclaw_document(file(), false, [](Json&) { return true; }));
  EXPECT_EQ(read_bytes(file()), "{gateway: ");
  EXPECT_FALSE(fs::exists(file().string() + ".json5.bak"));
}

}  // namespace
}  // namespace tolva
