// The gateway's documents read as the gateway reads them: the token of a JSON5
// configuration, the fault of one that does not parse, and the copy an edit keeps: at a
// name nothing else holds, told to the user once.

#include "local/openclaw_config.hpp"

#include <sys/stat.h>

#include <functional>

#include <gtest/gtest.h>

#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva {
namespace {

using test::read_bytes;
using test::write_bytes;

class OpenclawDocuments : public ::testing::Test {
 protected:
  void SetUp() override { (void)take_json5_copy_notices(); }
  TempHome home;
  fs::path file() const { return home.path() / ".openclaw" / "openclaw.json"; }
  fs::path copy(int n) const {
    return file().string() + (n == 0 ? std::string(".json5.bak") : ".json5." + std::to_string(n) + ".bak");
  }
  Result<void> set_x() {
    return edit_openclaw_document(file(), false, [](Json& doc) {
      doc["x"] = 1;
      return true;
    });
  }
};

std::vector<std::pair<std::string, std::string>> taken() {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& n : *take_json5_copy_notices()) out.emplace_back(n.file, n.copy);
  return out;
}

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

// Only a regular file holding the very text is the copy kept before. Whatever else the name
// holds is passed over without being followed, read whole or changed, and the text goes to
// the next free name.
TEST_F(OpenclawDocuments, TheCopysNameIsNeverFollowed) {
  const std::string text = "{gateway: {port: 18789}, // mine\n}";
  const fs::path user = home.path() / "notes" / "openclaw.json";  // a file of the user's, same text
  const fs::path big = home.path() / "big.img";
  struct Case {
    const char* what;
    std::function<void(const fs::path& name)> make;
    std::function<void(const fs::path& name)> unchanged;
  };
  auto link_to = [](const fs::path& target) {
    return [target](const fs::path& name) { fs::create_symlink(target, name); };
  };
  auto still_links_to = [](const fs::path& target) {
    return [target](const fs::path& name) {
      EXPECT_TRUE(fs::is_symlink(name));
      EXPECT_EQ(fs::read_symlink(name), target);
    };
  };
  const std::uintmax_t kBig = std::uintmax_t(64) << 30;
  const Case cases[] = {
      {"a link to a user's file of the same text", link_to(user),
       [&](const fs::path& name) {
         still_links_to(user)(name);
         EXPECT_EQ(read_bytes(user), text);
       }},
      {"a link to a sparse file of 64 GB", link_to(big),
       [&](const fs::path& name) {
         still_links_to(big)(name);
         EXPECT_EQ(fs::file_size(big), kBig);
       }},
      {"a sparse file of 64 GB",
       [&](const fs::path& name) {
         write_bytes(name, "");
         fs::resize_file(name, kBig);
       },
       [&](const fs::path& name) { EXPECT_EQ(fs::file_size(name), kBig); }},
      {"a link to nothing", link_to(home.path() / "gone"), still_links_to(home.path() / "gone")},
      {"a fifo", [](const fs::path& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
       [](const fs::path& name) { EXPECT_TRUE(fs::is_fifo(fs::symlink_status(name))); }},
      {"a folder", [](const fs::path& name) { fs::create_directory(name); },
       [](const fs::path& name) { EXPECT_TRUE(fs::is_directory(fs::symlink_status(name))); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / ".openclaw");
    fs::remove_all(user.parent_path());
    fs::remove(big);
    write_bytes(user, text);
    write_bytes(big, "");
    fs::resize_file(big, kBig);
    write_bytes(file(), text);
    c.make(copy(0));

    ASSERT_TRUE(set_x());
    c.unchanged(copy(0));
    EXPECT_EQ(read_bytes(copy(1)), text);
    EXPECT_FALSE(fs::is_symlink(copy(1)));
    EXPECT_EQ(fs::status(copy(1)).permissions() & fs::perms::all, fs::perms(0600));
    EXPECT_EQ(read_bytes(file()), "{\n  \"gateway\": {\n    \"port\": 18789\n  },\n  \"x\": 1\n}");
    EXPECT_EQ(taken(), (std::vector<std::pair<std::string, std::string>>{{file().string(), copy(1).string()}}));
  }
}

// Told once for each copy made: not by an edit of the JSON it became, not by a rewrite that
// finds the same text kept already. The listener hears each notice, which stays pending until
// taken, for a panel that was not there yet.
TEST_F(OpenclawDocuments, EachNewCopyIsToldOnce) {
  std::vector<std::string> heard;
  const auto id = listen_json5_copy_notices([&](const Json5CopyNotice& n) { heard.push_back(n.copy); });
  const std::string first = "// mine\n{gateway: {port: 18789}}";
  write_bytes(file(), first);
  ASSERT_TRUE(set_x());
  EXPECT_EQ(heard, std::vector<std::string>{copy(0).string()});
  ASSERT_TRUE(set_x());
  // The user puts the hand-written text back; its copy is there already.
  write_bytes(file(), first);
  ASSERT_TRUE(set_x());
  EXPECT_EQ(heard.size(), 1u);
  EXPECT_EQ(taken(), (std::vector<std::pair<std::string, std::string>>{{file().string(), copy(0).string()}}));
  EXPECT_TRUE(taken().empty());

  // Written by the text writer of the other editors alike; two copies, two notices, in order.
  write_bytes(file(), "{a: 1,}");
  ASSERT_TRUE(write_openclaw_text(file(), "{}\n"));
  write_bytes(file(), "{b: 2,}");
  unlisten_json5_copy_notices(id);
  ASSERT_TRUE(write_openclaw_text(file(), "{}\n"));
  EXPECT_EQ(heard, (std::vector<std::string>{copy(0).string(), copy(1).string()}));
  EXPECT_EQ(read_bytes(copy(2)), "{b: 2,}");
  EXPECT_EQ(taken(), (std::vector<std::pair<std::string, std::string>>{{file().string(), copy(1).string()},
                                                                       {file().string(), copy(2).string()}}));
}

}  // namespace
}  // namespace tolva
