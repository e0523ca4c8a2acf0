// The nine persona files and their backups in a temporary HOME.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "agent/persona.hpp"
#include "temp_home.hpp"
#include "test_files.hpp"

namespace tolva::test {
namespace {

namespace fs = std::filesystem;

// Exercises listing, reading, writing, deleting and backup lookup of the persona files in a
// temporary home. Writing or deleting a file with content first saves the old content in the
// history folder as name, number and ".bak", and the tests follow that content from the workspace
// into the history and back. Names are checked against a fixed list before the disk is touched,
// and links may not lead out of the workspace. The tests look at the disk directly as well as
// through the functions, so a wrong report and a wrong effect both show.
class Persona : public ::testing::Test {
 protected:
  fs::path ws() const { return home_.path() / ".openclaw" / "workspace"; }
  fs::path history() const { return home_.path() / ".tolva" / "soul-history"; }
  // Gives bare file names, so expectations do not depend on the temporary path. ADD_FAILURE
  // records a failed listing because the ASSERT macros cannot be used in a function that returns a
  // value.
  std::vector<std::string> history_names(const std::string& name) {
    std::vector<std::string> out;
    auto backups = list_workspace_md_history(name);
    if (!backups) {
      ADD_FAILURE() << backups.error();
      return out;
    }
    for (auto& b : *backups) out.push_back(fs::path(b.path).filename().string());
    return out;
  }
  TempHome home_;
};

TEST_F(Persona, NineFilesInOrder) {
  auto list = list_workspace_md_files();
  ASSERT_TRUE(list);
  OrderedJson j = *list;
  ASSERT_EQ(j.size(), 9u);
  // A file that does not exist still has its place in the list, with size 0 and a null time.
  EXPECT_EQ(j[0].dump(), R"({"name":"SOUL.md","exists":false,"size":0,"mtime":null})");
  EXPECT_EQ(j[4]["name"], "TOOLS.md");
  EXPECT_EQ(j[8]["name"], "MEMORY.md");

  ASSERT_TRUE(write_workspace_md("USER.md", "hello"));
  list = list_workspace_md_files();
  // The position is fixed by the list's order, so index 2 is USER.md whether or not the file
  // exists.
  auto user = (*list)[2];
  EXPECT_TRUE(user.exists);
  EXPECT_EQ(user.size, 5u);
  ASSERT_TRUE(user.mtime);
  EXPECT_GT(*user.mtime, 1700000000u);
}

TEST_F(Persona, WriteReadBackupsAndDelete) {
  // Reading a missing file succeeds with empty content, and exists tells it apart from an empty
  // file.
  auto missing = read_workspace_md("SOUL.md");
  ASSERT_TRUE(missing);
  OrderedJson m = *missing;
  EXPECT_EQ(m.dump(), std::string(R"({"name":"SOUL.md","path":")") + (ws() / "SOUL.md").string() +
                          R"(","content":"","exists":false})");

  ASSERT_TRUE(write_workspace_md("SOUL.md", "first"));
  // The first write had no old content to save, so three writes leave two backups.
  EXPECT_TRUE(list_workspace_md_history("SOUL.md")->empty());
  ASSERT_TRUE(write_workspace_md("SOUL.md", "second"));
  ASSERT_TRUE(write_workspace_md("SOUL.md", "third"));
  auto read = read_workspace_md("SOUL.md");
  EXPECT_EQ(read->content, "third");
  EXPECT_TRUE(read->exists);

  // Two backups within one second: neither replaces the other, newest first.
  auto h = *list_workspace_md_history("SOUL.md");
  ASSERT_EQ(h.size(), 2u);
  EXPECT_EQ(read_bytes(h[0].path), "second");
  EXPECT_EQ(read_bytes(h[1].path), "first");
  // The number is part of the backup's file name, so it has to differ even for writes in the same
  // second; equal numbers would mean one file.
  EXPECT_GT(h[0].timestamp, h[1].timestamp);
  EXPECT_EQ(h[0].name, "SOUL.md");
  EXPECT_EQ(h[0].size, 6u);

  // An empty old content is not backed up.
  ASSERT_TRUE(write_workspace_md("AGENTS.md", ""));
  ASSERT_TRUE(write_workspace_md("AGENTS.md", "x"));
  EXPECT_TRUE(list_workspace_md_history("AGENTS.md")->empty());

  ASSERT_TRUE(delete_workspace_md("SOUL.md"));
  EXPECT_FALSE(fs::exists(ws() / "SOUL.md"));
  // Deleting saves the last content too, which makes "third" the newest backup.
  EXPECT_EQ(read_bytes(list_workspace_md_history("SOUL.md")->at(0).path), "third");
  EXPECT_TRUE(delete_workspace_md("SOUL.md"));  // missing: nothing to do
}

TEST_F(Persona, RefusedNamesTouchNothing) {
  // The match is exact: other case, a path in front, a trailing slash and the empty name are each
  // refused.
  for (const char* bad : {"soul.md", "../SOUL.md", "SOUL.md/", "notes.md", ""}) {
    EXPECT_EQ(read_workspace_md(bad).error(), std::string("不允许编辑的文件名: ") + bad);
    EXPECT_EQ(write_workspace_md(bad, "x").error(), std::string("不允许编辑的文件名: ") + bad);
    EXPECT_EQ(delete_workspace_md(bad).error(), std::string("不允许编辑的文件名: ") + bad);
    EXPECT_EQ(list_workspace_md_history(bad).error(), std::string("不允许的文件名: ") + bad);
  }
  // The refused writes did not even create the workspace folder.
  EXPECT_FALSE(fs::exists(ws()));
}

TEST_F(Persona, AFolderInPlaceOfAFile) {
  // A folder counts as not existing in the list, yet reading, writing and deleting report it as an
  // error rather than treating it as missing.
  fs::create_directories(ws() / "SOUL.md");
  EXPECT_FALSE(list_workspace_md_files()->at(0).exists);
  EXPECT_EQ(read_workspace_md("SOUL.md").error(), "读取 SOUL.md 失败: Is a directory (os error 21)");
  EXPECT_EQ(delete_workspace_md("SOUL.md").error(), "删除 SOUL.md 失败: Is a directory (os error 21)");
  EXPECT_EQ(write_workspace_md("SOUL.md", "x").error(), "写入 SOUL.md 失败: Is a directory (os error 21)");
  // The failed write and delete stop before a history folder is made.
  EXPECT_FALSE(fs::exists(history()));
}

TEST_F(Persona, HistoryNamesAndTheCapOfTwenty) {
  fs::create_directories(history());
  // Makes 25 backups, numbered 100 to 124.
  for (int ts = 100; ts < 125; ++ts) write_bytes(history() / ("SOUL.md." + std::to_string(ts) + ".bak"), "s");
  // None of these belongs to SOUL.md's history: three have no valid number between the dots, and
  // two start with another file's name.
  for (const char* other :
       {"SOUL.md.abc.bak", "SOUL.md..bak", "SOUL.md.+-3.bak", "BOOTSTRAP.md.5.bak", "USER.md.1.bak"})
    write_bytes(history() / other, "o");
  // A single sign is accepted in the number, so these two count as 5 and -5 and bring the total to
  // 25 + 2 = 27.
  write_bytes(history() / "SOUL.md.+5.bak", "p");
  write_bytes(history() / "SOUL.md.-5.bak", "n");
  write_bytes(history() / "BOOT.md.7.bak", "b");

  // BOOTSTRAP.md.5.bak must not show up here, so the name is compared whole and not by its first
  // letters.
  EXPECT_EQ(history_names("BOOT.md"), (std::vector<std::string>{"BOOT.md.7.bak"}));
  auto soul = *list_workspace_md_history("SOUL.md");
  ASSERT_EQ(soul.size(), 27u);
  EXPECT_EQ(soul.front().timestamp, 124);
  EXPECT_EQ(soul[soul.size() - 2].timestamp, 5);
  EXPECT_EQ(soul.back().timestamp, -5);

  // One more backup trims SOUL.md's history to the 20 newest; the others are untouched.
  ASSERT_TRUE(write_workspace_md("SOUL.md", "old"));
  // The write before this one found no file and saved nothing; this one saves "old" under a
  // current number.
  ASSERT_TRUE(write_workspace_md("SOUL.md", "new"));
  auto after = history_names("SOUL.md");
  ASSERT_EQ(after.size(), 20u);
  // The new backup takes one of the 20 places, and the other 19 go to 124 down to 106.
  EXPECT_EQ(after.back(), "SOUL.md.106.bak");
  for (const char* other :
       {"SOUL.md.abc.bak", "SOUL.md..bak", "SOUL.md.+-3.bak", "BOOTSTRAP.md.5.bak", "USER.md.1.bak", "BOOT.md.7.bak"})
    EXPECT_TRUE(fs::exists(history() / other)) << other;
}

TEST_F(Persona, ABackupIsReadByNameAndNumber) {
  EXPECT_EQ(read_workspace_md_backup("SOUL.md", 1).error(), "未找到 SOUL.md 的备份: 1");  // no history yet
  ASSERT_TRUE(write_workspace_md("SOUL.md", "first"));
  ASSERT_TRUE(write_workspace_md("SOUL.md", "second"));
  auto h = *list_workspace_md_history("SOUL.md");
  ASSERT_EQ(h.size(), 1u);
  auto got = read_workspace_md_backup("SOUL.md", h[0].timestamp);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->content, "first");
  EXPECT_EQ(got->path, h[0].path);
  // Reading a backup restores nothing by itself.
  EXPECT_EQ(read_workspace_md("SOUL.md")->content, "second");

  // The lookup goes by the number's value, not its spelling, so asking for 5 finds the file
  // written with "+5".
  write_bytes(history() / "SOUL.md.+5.bak", "plus");
  write_bytes(history() / "BOOTSTRAP.md.9.bak", "other file");
  // A folder with a valid backup name is found but cannot be read, which gives a read error
  // instead of "not found".
  fs::create_directories(history() / "SOUL.md.12.bak");
  EXPECT_EQ(read_workspace_md_backup("SOUL.md", 5)->content, "plus");
  struct Case {
    const char* name;
    std::int64_t timestamp;
    std::string error;
  };
  // BOOT.md with 9 must not pick up BOOTSTRAP.md.9.bak, and a bad name is refused before its
  // number is looked up, as with soul.md and the existing 5.
  for (const Case& c : std::vector<Case>{
           {"SOUL.md", 6, "未找到 SOUL.md 的备份: 6"},
           {"BOOT.md", 9, "未找到 BOOT.md 的备份: 9"},
           {"SOUL.md", 12, "读取 SOUL.md 的备份失败: Is a directory (os error 21)"},
           {"soul.md", 5, "不允许编辑的文件名: soul.md"},
           {"../.tolva/soul-history/SOUL.md", 5, "不允许编辑的文件名: ../.tolva/soul-history/SOUL.md"},
           {"", 5, "不允许编辑的文件名: "},
       })
    EXPECT_EQ(read_workspace_md_backup(c.name, c.timestamp).error(), c.error) << c.name << " " << c.timestamp;
}

TEST_F(Persona, ADeletedFilesBackupStaysListedAndLoadable) {
  ASSERT_TRUE(write_workspace_md("BOOTSTRAP.md", "# first meeting\n"));
  ASSERT_TRUE(delete_workspace_md("BOOTSTRAP.md"));
  EXPECT_FALSE((*list_workspace_md_files())[7].exists);
  auto backups = *list_workspace_md_history("BOOTSTRAP.md");
  ASSERT_EQ(backups.size(), 1u);
  auto back = read_workspace_md_backup("BOOTSTRAP.md", backups[0].timestamp);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->content, "# first meeting\n");
  // Restoring is an ordinary write of the backup's content by the caller.
  ASSERT_TRUE(write_workspace_md("BOOTSTRAP.md", back->content));
  EXPECT_EQ(read_bytes(ws() / "BOOTSTRAP.md"), "# first meeting\n");
}

// Uses lstat, so for a link it gives the link's own mode and not the target's. A failed call
// leaves the zeroed struct and gives 0.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST_F(Persona, BackupsKeepTheFilesModeInAPrivateFolder) {
  fs::create_directories(history());
  // The history folder starts out readable by others, so the final 0700 shows that backing up also
  // tightens a folder that already exists.
  fs::permissions(history(), fs::perms(0755), fs::perm_options::replace);
  for (unsigned mode : {0600u, 0640u}) {
    // Only the workspace is cleared between rounds; the backups of the first round stay.
    fs::remove_all(ws());
    write_bytes(ws() / "SOUL.md", "secret persona");
    fs::permissions(ws() / "SOUL.md", fs::perms(mode), fs::perm_options::replace);
    ASSERT_TRUE(write_workspace_md("SOUL.md", "new"));
    EXPECT_EQ(mode_of(ws() / "SOUL.md"), mode);
    ASSERT_TRUE(delete_workspace_md("SOUL.md"));
    auto backups = *list_workspace_md_history("SOUL.md");
    ASSERT_GE(backups.size(), 2u);
    // Each round adds two backups, one from the write and one from the delete. The list is newest
    // first, so the first two entries are this round's even when four exist.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ(mode_of(backups[i].path), mode) << backups[i].path;
  }
  EXPECT_EQ(mode_of(history()), 0700u);
}

TEST_F(Persona, LinksNeverLeadOutOfTheWorkspace) {
  const fs::path outside = home_.path() / ".ssh" / "id_ed25519";
  write_bytes(outside, "PRIVATE KEY");
  fs::permissions(outside, fs::perms(0600), fs::perm_options::replace);
  write_bytes(ws() / "notes" / "soul.md", "inside target");
  // Made beforehand because is_empty throws on a missing folder.
  fs::create_directories(history());

  struct Case {
    const char* what;
    fs::path target;  // the link's target as written in the link
  } cases[] = {
      {"absolute, outside", outside},
      {"relative, outside", "../../.ssh/id_ed25519"},
      {"through an inside link, outside", "hop"},
  };
  fs::create_symlink("../../.ssh", ws() / "ssh");
  // SOUL.md points to "hop", hop to "ssh/id_ed25519", and ssh leaves the workspace. The first
  // target looks local, so the whole chain has to be resolved to see where it ends.
  fs::create_symlink("ssh/id_ed25519", ws() / "hop");
  for (const auto& c : cases) {
    fs::remove(ws() / "SOUL.md");
    fs::create_symlink(c.target, ws() / "SOUL.md");
    EXPECT_EQ(read_workspace_md("SOUL.md").error(), "读取 SOUL.md 失败: 链接指向工作区之外") << c.what;
    EXPECT_EQ(write_workspace_md("SOUL.md", "overwritten").error(), "写入 SOUL.md 失败: 链接指向工作区之外") << c.what;
    // The refused write must not swap the link for a regular file either.
    EXPECT_TRUE(fs::is_symlink(ws() / "SOUL.md")) << c.what;
    // The entry is shown as existing, but with no size or time, so nothing about the outside file
    // is revealed.
    auto listed = (*list_workspace_md_files())[0];
    EXPECT_TRUE(listed.exists) << c.what;
    EXPECT_EQ(listed.size, 0u) << c.what;
    EXPECT_FALSE(listed.mtime) << c.what;
    // Deleting removes the link only, and keeps nothing of what it pointed at.
    ASSERT_TRUE(delete_workspace_md("SOUL.md")) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(ws() / "SOUL.md"))) << c.what;
    EXPECT_EQ(read_bytes(outside), "PRIVATE KEY") << c.what;
    EXPECT_EQ(mode_of(outside), 0600u) << c.what;
    EXPECT_TRUE(fs::is_empty(history())) << c.what;
  }

  // A dangling link is no file to read, and nothing is created through it.
  fs::create_symlink(home_.path() / "planted.md", ws() / "USER.md");
  EXPECT_FALSE(read_workspace_md("USER.md")->exists);
  // Reading treats a dangling link like a missing file, but writing refuses it, since opening the
  // link to create a file would make planted.md outside.
  EXPECT_EQ(write_workspace_md("USER.md", "x").error(), "写入 USER.md 失败: 链接的目标不存在");
  EXPECT_FALSE(fs::exists(home_.path() / "planted.md"));

  // A link that stays inside is followed: read, written through (it stays a link), backed up.
  fs::create_symlink(ws() / "notes" / "soul.md", ws() / "SOUL.md");
  EXPECT_EQ(read_workspace_md("SOUL.md")->content, "inside target");
  ASSERT_TRUE(write_workspace_md("SOUL.md", "changed"));
  EXPECT_TRUE(fs::is_symlink(ws() / "SOUL.md"));
  EXPECT_EQ(read_bytes(ws() / "notes" / "soul.md"), "changed");
  auto backups = *list_workspace_md_history("SOUL.md");
  ASSERT_EQ(backups.size(), 1u);
  // The backup holds the target's old content, not a copy of the link.
  EXPECT_EQ(read_bytes(backups[0].path), "inside target");
  // The size is that of the target, the 7 bytes of "changed".
  EXPECT_EQ((*list_workspace_md_files())[0].size, 7u);
}

TEST_F(Persona, NoHome) {
  ::unsetenv("HOME");
  ::unsetenv("USERPROFILE");
  // With neither variable set, these calls fail with one shared error instead of choosing another
  // folder.
  EXPECT_EQ(list_workspace_md_files().error(), "无法定位用户 HOME 目录");
  EXPECT_EQ(write_workspace_md("SOUL.md", "x").error(), "无法定位用户 HOME 目录");
  EXPECT_EQ(list_workspace_md_history("SOUL.md").error(), "无法定位用户 HOME 目录");
  EXPECT_EQ(read_workspace_md_backup("SOUL.md", 1).error(), "无法定位用户 HOME 目录");
}

}  // namespace
}  // namespace tolva::test
