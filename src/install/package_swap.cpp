#include "install/package_swap.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <set>
#include <utility>

#include "core/beneath.hpp"
#include "core/diagnostics.hpp"
#include "core/files.hpp"
#include "core/held_temp_dir.hpp"
#include "core/json.hpp"
#include "core/text.hpp"
#include "gateway/gateway_status.hpp"
#include "gateway/swap_problem.hpp"
#include "install/md5_marker.hpp"
#include "local/tolva_config.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalName = "swap-journal";
// The journal once the swap has finished and only the installed record is still owed: the
// old package's copy can go then, and a rename needs no room on a full disk.
constexpr std::string_view kDoneJournalName = "swap-journal-done";
constexpr std::string_view kJournalHeader = "tolva package swap 3";
// Written by earlier builds: without a closing line, so a journal cut short after a whole
// line cannot be told from a whole one; the first also without a device in its moves
// (they are all on the folder's own).
constexpr std::string_view kJournalHeaderV2 = "tolva package swap 2";
constexpr std::string_view kJournalHeaderV1 = "tolva package swap 1";
// Read whole when a package is checked in place; a package file is a few kilobytes.
constexpr std::size_t kPackageFileLimit = 4u << 20;

enum class Kind { None, Folder, Other };

Kind kind_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return Kind::None;
  return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

struct Identity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

Identity identity(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<Identity> identity_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return identity(st);
}

// A path as the journal may hold it: relative, without "..", ".", empty steps or a NUL.
bool plain_relative(std::string_view rel) {
  std::vector<std::string_view> steps;
  return rel.find('\0') == std::string_view::npos && relative_steps(rel, steps) && !steps.empty() &&
         joined(steps, steps.size()) == rel;
}

// An entry beneath a folder, reached without following a link on the way to it (the
// entry itself is never followed either): a journal, or a folder changed since the plan,
// must not carry a move to anything outside.
struct Spot {
  Fd parent;
  std::string name;
};

std::optional<Spot> spot_beneath(const fs::path& base, const std::string& rel) {
  std::vector<std::string_view> steps;
  if (!plain_relative(rel) || !relative_steps(rel, steps)) {
    errno = EXDEV;
    return std::nullopt;
  }
  const Fd root(::open(base.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return std::nullopt;
  const std::string up = steps.size() > 1 ? joined(steps, steps.size() - 1) : std::string(".");
  Fd parent(open_beneath(root.get(), up, O_PATH | O_DIRECTORY, false));
  if (!parent) return std::nullopt;
  return Spot{std::move(parent), std::string(steps.back())};
}

std::optional<Identity> identity_beneath(const fs::path& base, const std::string& rel) {
  auto spot = spot_beneath(base, rel);
  struct stat st {};
  if (!spot || ::fstatat(spot->parent.get(), spot->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return identity(st);
}

// One end of a move: a path beneath the program folder or the unpack's folder.
struct End {
  const fs::path& base;
  std::string rel;
};

// Renames without ever replacing what is at the far end: a move whose place was taken
// since fails instead of throwing away someone's file. 0, or the errno.
int rename_beneath(const End& from, const End& to) {
  auto a = spot_beneath(from.base, from.rel);
  if (!a) return errno;
  auto b = spot_beneath(to.base, to.rel);
  if (!b) return errno;
  if (::renameat2(a->parent.get(), a->name.c_str(), b->parent.get(), b->name.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the flag: the same test, made just before.
  struct stat st {};
  if (::fstatat(b->parent.get(), b->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return EEXIST;
  if (::renameat(a->parent.get(), a->name.c_str(), b->parent.get(), b->name.c_str()) == 0) return 0;
  return errno;
}

bool present(const End& e) { return identity_beneath(e.base, e.rel).has_value(); }

fs::path staged_dir(const PackageSwap& s) { return s.folder / "new"; }
fs::path aside_dir(const PackageSwap& s) { return s.folder / "old"; }
fs::path journal_path(const fs::path& folder) { return folder / kJournalName; }
fs::path done_journal_path(const fs::path& folder) { return folder / kDoneJournalName; }

// Where move `m` takes its entry from, and where to.
std::pair<End, End> ends_of(const PackageSwap& s, const SwapMove& m) {
  if (m.slot) return {End{s.dest, m.rel}, End{s.folder, "old/" + std::to_string(*m.slot)}};
  return {End{s.folder, "new/" + m.rel}, End{s.dest, m.rel}};
}

// The entry the move takes is at `e`: the same inode on the same device.
bool holds(const End& e, const SwapMove& m) {
  auto id = identity_beneath(e.base, e.rel);
  return id && id->inode == m.inode && id->device == m.device;
}

// A rename is whole or not made at all: the entry is at one end or the other.
bool move_made(const PackageSwap& s, const SwapMove& m) { return holds(ends_of(s, m).second, m); }
bool move_pending(const PackageSwap& s, const SwapMove& m) { return holds(ends_of(s, m).first, m); }
// What was to be set aside and has gone since leaves nothing to keep.
bool retired_gone(const PackageSwap& s, const SwapMove& m) { return m.slot && !present(End{s.dest, m.rel}); }

Result<void> write_install_mark(std::string_view state) {
  return write_file_atomic(openclaw_install_mark_path(), std::string(state) + "\n");
}

std::uint64_t clock_ns() {
  const auto t = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t).count();
  return ns > 0 ? static_cast<std::uint64_t>(ns) : 0;
}

// A value the journal can hold on its line.
bool one_line(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The journal is lines: a header, when the swap began, the mark before the swap, the
// version, the version it replaces and the fingerprint when there are such, one line per
// move in order, and a closing line with the number of moves, without which the journal
// is known to be cut short.
std::string journal_text(const SwapJournal& j) {
  std::string t(kJournalHeader);
  t += "\nbegun " + std::to_string(j.begun);
  t += "\ncomplete-before ";
  t += j.was_complete ? "yes" : "no";
  t += "\nversion " + j.swap.version + "\n";
  if (!j.replaces.empty()) t += "replaces " + j.replaces + "\n";
  if (j.swap.md5) t += "md5 " + *j.swap.md5 + "\n";
  for (const auto& m : j.moves) {
    const std::string id = std::to_string(m.device) + " " + std::to_string(m.inode) + " ";
    t += m.slot ? "retire " + std::to_string(*m.slot) + " " + id + m.rel + "\n" : "place " + id + m.rel + "\n";
  }
  return t + "end " + std::to_string(j.moves.size()) + "\n";
}

// The moves were written against the folder as the planner saw it, so they can be shown
// again: a path the parser refuses is one no swap wrote.
Result<void> check_plain(const std::string& rel) {
  if (!plain_relative(rel)) return fail("the package swap names a path outside the install folder: " + printable(rel));
  return {};
}

// Works the moves out against the folder as it is, as the swap will see it: the retired
// paths are gone by the time the staged tree is merged in.
class Planner {
 public:
  explicit Planner(const PackageSwap& s) : s_(s) {}

  Result<std::vector<SwapMove>> run() {
    for (const auto& rel : s_.retired) {
      TOLVA_TRY(check_name(rel));
      // Only what lies in the folder itself: a link on the way leads elsewhere, and is
      // itself replaced as the merge below finds it.
      if (auto id = identity_beneath(s_.dest, rel)) retire(rel, *id);
    }
    TOLVA_TRY(merge(staged_dir(s_), s_.dest, ""));
    return std::move(moves_);
  }

 private:
  // One move is one journal line.
  static Result<void> check_name(const std::string& rel) {
    if (rel.find('\n') != std::string::npos)
      return fail("the package holds a name with a line break: " + printable(rel));
    return check_plain(rel);
  }

  void retire(const std::string& rel, Identity id) {
    moves_.push_back({rel, slot_++, id.inode, id.device});
    gone_.insert(rel);
  }

  Kind target_kind(const fs::path& target, const std::string& rel) const {
    return gone_.count(rel) ? Kind::None : kind_of(target);
  }

  Result<void> merge(const fs::path& from, const fs::path& into, const std::string& rel) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename().string());
    if (ec)
      return fail("read the unpacked " + (rel.empty() ? std::string("package") : printable(rel)) + ": " + ec.message());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
      const std::string r = rel.empty() ? name : rel + "/" + name;
      TOLVA_TRY(check_name(r));
      const fs::path staged = from / name;
      const fs::path target = into / name;
      const Kind there = target_kind(target, r);
      // Into a real folder only, never through a link.
      if (kind_of(staged) == Kind::Folder && there == Kind::Folder) {
        TOLVA_TRY(merge(staged, target, r));
        continue;
      }
      if (there != Kind::None) retire(r, identity_of(target).value_or(Identity{}));
      const Identity id = identity_of(staged).value_or(Identity{});
      moves_.push_back({r, std::nullopt, id.inode, id.device});
    }
    return {};
  }

  const PackageSwap& s_;
  std::vector<SwapMove> moves_;
  std::set<std::string> gone_;
  std::size_t slot_ = 0;
};

// Moves back what moves [0, made) did, newest first; false when some move could not be
// undone (the first such is said in `what`). An entry no longer where its move put it
// has nothing to move back, and whatever took its place is not moved.
bool undo_moves(const SwapJournal& j, std::size_t made, std::string& what) {
  bool all = true;
  for (std::size_t i = made; i-- > 0;) {
    const auto& m = j.moves[i];
    const auto [from, to] = ends_of(j.swap, m);
    if (!holds(to, m)) continue;
    if (const int err = rename_beneath(to, from); err != 0) {
      if (all) what = printable(m.rel) + ": " + os_error_text(err);
      all = false;
    }
  }
  return all;
}

// The installed record follows the package a start finished moving in; an install that
// never got as far as its record has none, and none is made here.
Result<void> record_version(const std::string& version) {
  auto cfg = load_tolva_config();
  if (version.empty() || !cfg || !cfg->gateway) return {};
  return edit_tolva_config(
      [&](Json& doc) {
        if (doc.contains("gateway") && doc["gateway"].is_object()) doc["gateway"]["version"] = version;
      },
      {"mkdir: ", "write tolva.json: "});
}

// How one folder left by a cut-off swap was dealt with.
enum class Settled {
  Removed,  // nothing had moved, or it was superseded: the folder went
  Back,     // the old package is back in place
  Forward,  // the new package is in place, with its record
  Owed,     // the new package is in place; its mark or record could not be written yet
  Kept,     // nothing could be put right: the folder stays as it is
};

struct Outcome {
  Settled how = Settled::Removed;
  std::string detail;  // why a folder was kept, or what is owed
};

void remove_folder(const fs::path& folder) {
  std::error_code ec;
  fs::remove_all(folder, ec);  // links inside are removed, never followed
}

// The swap is whole in place and marked complete: only the record is owed.
Outcome settle_record(const fs::path& folder, const std::string& version) {
  auto r = record_version(version);
  if (!r) {
    write_stderr_line("warning: failed to write tolva.json: " + r.error());
    return {Settled::Owed, r.error()};
  }
  remove_folder(folder);
  return {Settled::Forward, {}};
}

Outcome settle_forward(const SwapJournal& j) {
  const PackageSwap& s = j.swap;
  // Kept as it is, every move made: the next start finds it whole and finishes it again.
  if (auto f = finish_package_swap(j); !f) return {Settled::Owed, f.error()};
  write_stderr_line("info: finished the package swap that was cut off (" + printable(s.version) + ")");
  if (record_version(s.version)) {
    remove_folder(s.folder);
    return {Settled::Forward, {}};
  }
  // A full disk, most likely: the copy set aside is no longer needed and its room may be
  // what the record lacks. The journal says first that only the record is left to do.
  if (::rename(journal_path(s.folder).c_str(), done_journal_path(s.folder).c_str()) != 0)
    return {Settled::Owed, "cannot write the installed record"};
  remove_folder(aside_dir(s));
  remove_folder(staged_dir(s));
  return settle_record(s.folder, s.version);
}

bool holds_anything(const fs::path& dir) {
  if (kind_of(dir) != Kind::Folder) return false;
  std::error_code ec;
  return !fs::is_empty(dir, ec) || ec;
}

// A device number is the kernel's for this boot: a loop, device-mapper or btrfs device can
// come back under another one at the next. Every rename stays on the file system of the
// unpack's folder, where the unpack made the staged entries, so the device the journal
// gives them stands for the one that folder is on now; a move naming any other device
// keeps it, and matches nothing.
void renumber_devices(SwapJournal& j) {
  struct stat st {};
  if (j.moves.empty() || ::stat(j.swap.folder.c_str(), &st) != 0) return;
  const auto now = static_cast<std::uint64_t>(st.st_dev);
  auto staged = std::find_if(j.moves.begin(), j.moves.end(), [](const SwapMove& m) { return !m.slot; });
  const std::uint64_t then = staged != j.moves.end() ? staged->device : j.moves.front().device;
  if (then == now) return;
  for (auto& m : j.moves)
    if (m.device == then) m.device = now;
}

std::string_view without_v(std::string_view v) { return v.starts_with('v') ? v.substr(1) : v; }

// What keeps the package in place from being the whole one that `want` names (any version
// when empty); nothing when it is.
std::optional<std::string> not_in_place(const fs::path& dest, const std::string& want) {
  auto v = package_in_place(dest);
  if (!v) return "the package in place is not whole: " + v.error();
  if (!want.empty() && without_v(*v) != without_v(want))
    return "the package in place is version " + printable(*v) + ", not " + printable(want);
  return std::nullopt;
}

// Puts back what the journal's moves set aside and placed, and keeps the folder unless the
// old package is then seen whole in place or nothing is left set aside. `finished`: the
// swap had been marked complete, with the new package's fingerprint.
Outcome settle_back(const SwapJournal& j, const std::string& why, bool finished) {
  const PackageSwap& s = j.swap;
  std::string what;
  // Every move, not only those the journal says were made first: an entry not where its
  // move put it is passed over.
  if (!undo_moves(j, j.moves.size(), what))
    return {Settled::Kept,
            "the package swap cut off in " + path_text(s.folder) + " could not be undone (" + what + "); " + why};
  if (holds_anything(aside_dir(s))) {
    if (auto wrong = not_in_place(s.dest, j.replaces))
      return {Settled::Kept, "the package swap cut off in " + path_text(s.folder) +
                                 " was put back as far as its journal tells, but " + *wrong + "; " + why};
  }
  if (const fs::path marker = s.dest / ".openclaw-md5"; finished && s.md5 && read_md5_file(marker) == s.md5) {
    std::error_code ec;
    fs::remove(marker, ec);  // it names the package that went again
  }
  if (j.was_complete || finished) {
    if (auto m = write_install_mark(j.was_complete ? kInstallMarkComplete : kInstallMarkUnpacking); !m)
      return {Settled::Kept, m.error()};
  }
  write_stderr_line("info: put back the package that a cut-off swap had set aside: " + why);
  remove_folder(s.folder);
  return {Settled::Back, {}};
}

Outcome settle_journal(SwapJournal j, bool done) {
  renumber_devices(j);
  const PackageSwap& s = j.swap;
  if (done) {
    // Finished but for the record, by the journal's word, which the package in place must
    // bear out while a copy set aside is there to go back to.
    auto wrong = not_in_place(s.dest, s.version);
    if (!wrong || !holds_anything(aside_dir(s))) return settle_record(s.folder, s.version);
    return settle_back(j, "the swap was taken for finished, but " + *wrong, true);
  }
  // The moves were made one after the other: those made are the first `made`. The new tree
  // is whole when each of them is still where it put its entry and each other move's entry
  // still waits where the plan found it (an unpack is whole before its journal is
  // written); anything else is a tree that lost a part, or a folder changed since, and is
  // not built on. Nor is a journal cut short, whose plan is known only in part.
  std::size_t made = 0;
  while (made < j.moves.size() && move_made(s, j.moves[made])) ++made;
  bool whole = !j.cut;
  for (std::size_t i = made; i < j.moves.size() && whole; ++i)
    if (!move_pending(s, j.moves[i]) && !retired_gone(s, j.moves[i])) whole = false;

  std::string why = j.cut ? "the journal is cut short" : "part of the new package is missing";
  if (whole) {
    bool forward = true;
    for (std::size_t i = made; i < j.moves.size() && forward; ++i) {
      if (retired_gone(s, j.moves[i])) continue;
      if (auto r = make_swap_move(j, i); !r) {
        why = r.error();
        forward = false;
      }
    }
    if (forward) {
      auto wrong = not_in_place(s.dest, s.version);
      if (!wrong) return settle_forward(j);
      why = "every move was made, but " + *wrong;
    }
  }
  return settle_back(j, why, false);
}

// A folder as it was found, before anything is done to it.
struct Found {
  LeftTempDir dir;
  std::optional<SwapJournal> journal;
  bool done = false;       // only the record is owed
  bool moved = false;      // without a journal: something had been set aside
  std::string problem;     // the journal cannot be read
  std::uint64_t when = 0;  // when its swap began, as near as can be told
};

std::uint64_t mtime_ns(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000000000u + static_cast<std::uint64_t>(st.st_mtim.tv_nsec);
}

Found look_at(LeftTempDir dir, const fs::path& dest) {
  Found f;
  f.dir = std::move(dir);
  const fs::path& folder = f.dir.path;
  fs::path journal = journal_path(folder);
  if (kind_of(journal) == Kind::None && kind_of(done_journal_path(folder)) != Kind::None) {
    journal = done_journal_path(folder);
    f.done = true;
  }
  f.when = mtime_ns(journal);
  if (kind_of(journal) == Kind::None) {
    // The journal comes before the first move: without one, nothing was moved unless
    // something lies set aside, and then the journal was lost and that is the only copy.
    f.moved = holds_anything(folder / "old");
    f.when = mtime_ns(f.moved ? folder / "old" : folder);
    if (f.moved) f.problem = "the journal of the package swap cut off in " + path_text(folder) + " is gone";
    return f;
  }
  auto text = read_file(journal);
  if (!text) {
    f.problem = "cannot read " + path_text(journal) + ": " + text.error();
    return f;
  }
  auto j = parse_swap_journal(folder, dest, *text);
  if (!j) {
    // Without anything set aside there is nothing the journal could still be needed for.
    if (holds_anything(folder / "old")) f.problem = path_text(journal) + ": " + j.error();
    return f;
  }
  if (j->begun) f.when = j->begun;
  f.journal = std::move(*j);
  return f;
}

std::string joined_paths(const std::vector<fs::path>& paths) {
  std::string t;
  for (const auto& p : paths) t += (t.empty() ? "" : "、") + path_text(p);
  return t;
}

}  // namespace

Result<std::string> package_in_place(const fs::path& dest) {
  const Fd root(::open(dest.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!root) return fail("cannot open " + path_text(dest) + ": " + os_error_text(errno));
  // Read through links only while they stay in the folder; what cannot be read is no
  // package to run, whatever its name says.
  auto read_in = [&root](const std::string& rel, std::size_t limit) -> Result<std::string> {
    const Fd fd(open_beneath(root.get(), rel, O_RDONLY | O_NOCTTY | O_NONBLOCK, true));
    if (!fd) return fail(rel + ": " + os_error_text(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return fail(rel + ": " + os_error_text(errno));
    if (!S_ISREG(st.st_mode)) return fail(rel + " is not a file");
    if (st.st_size == 0) return fail(rel + " is empty");
    std::string bytes(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), limit), '\0');
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail(rel + ": " + os_error_text(errno));
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (got == 0) return fail(rel + " is empty");
    bytes.resize(got);
    return bytes;
  };
  TOLVA_TRY(read_in("bin/openclaw", 1));
  std::string rel = "node_modules/openclaw/package.json";
  auto text = read_in(rel, kPackageFileLimit);
  if (!text && !identity_beneath(dest, "node_modules/openclaw")) {
    rel = "openclaw/package.json";  // the layout before the package moved under node_modules
    text = read_in(rel, kPackageFileLimit);
  }
  if (!text) return fail(text.error());
  auto doc = parse_json(*text);
  if (!doc) return fail(rel + " is not valid JSON: " + doc.error());
  const auto v = doc->is_object() ? doc->find("version") : doc->end();
  if (v == doc->end() || !v->is_string() || v->get<std::string>().empty()) return fail(rel + " states no version");
  return v->get<std::string>();
}

Result<SwapJournal> parse_swap_journal(const fs::path& folder, const fs::path& dest, std::string_view text) {
  SwapJournal j;
  j.swap.folder = folder;
  j.swap.dest = dest;
  bool header = false, v1 = false, sealed_form = false, sealed = false, mark = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) {
      // A crash can leave the last line half written: what came before it still holds.
      if (sealed_form) break;
      return fail("the journal ends in the middle of a line");
    }
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const auto space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    std::string_view rest = value;
    auto number = [&rest](std::uint64_t& out) {
      const auto gap = rest.find(' ');
      const auto len = gap == std::string_view::npos ? rest.size() : gap;
      if (len == 0) return false;
      auto [p, ec] = std::from_chars(rest.data(), rest.data() + len, out);
      if (ec != std::errc() || p != rest.data() + len) return false;
      rest.remove_prefix(gap == std::string_view::npos ? len : gap + 1);
      return true;
    };
    const auto broken = [&line] { return fail("the journal has a broken line: " + printable(line)); };
    if (!header) {
      if (line != kJournalHeader && line != kJournalHeaderV2 && line != kJournalHeaderV1)
        return fail("the journal is not one this program writes");
      header = true;
      v1 = line == kJournalHeaderV1;
      sealed_form = line == kJournalHeader;
    } else if (sealed) {
      return broken();  // nothing follows the closing line
    } else if (key == "begun") {
      if (!number(j.begun) || !rest.empty()) return broken();
    } else if (key == "complete-before") {
      if (value != "yes" && value != "no") return broken();
      j.was_complete = value == "yes";
      mark = true;
    } else if (key == "version") {
      j.swap.version = std::string(value);
    } else if (key == "replaces" && sealed_form) {
      j.replaces = std::string(value);
    } else if (key == "md5") {
      j.swap.md5 = std::string(value);
    } else if (key == "place" || key == "retire") {
      // "retire <slot> <device> <inode> <path>" or "place <device> <inode> <path>"; the
      // first form had no device.
      SwapMove m;
      std::uint64_t slot = 0;
      if ((key == "retire" && !number(slot)) || (!v1 && !number(m.device)) || !number(m.inode) || rest.empty())
        return broken();
      if (key == "retire") m.slot = static_cast<std::size_t>(slot);
      m.rel = std::string(rest);
      if (!plain_relative(m.rel))
        return fail("the journal names a path outside the install folder: " + printable(line));
      j.moves.push_back(std::move(m));
    } else if (key == "end" && sealed_form) {
      std::uint64_t count = 0;
      if (!number(count) || !rest.empty() || count != j.moves.size()) return broken();
      sealed = true;
    } else {
      return broken();
    }
  }
  if (!header) return fail("the journal is cut short");
  if (sealed_form) {
    j.cut = !sealed || !mark;
  } else if (!mark) {
    return fail("the journal is cut short");
  }
  if (v1) {
    // Every rename stays on one file system: the one the unpack's folder is on.
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return fail("cannot read " + path_text(folder) + ": " + os_error_text(errno));
    for (auto& m : j.moves) m.device = static_cast<std::uint64_t>(st.st_dev);
  }
  return j;
}

Result<SwapJournal> begin_package_swap(const PackageSwap& swap) {
  SwapJournal j;
  j.swap = swap;
  if (!one_line(swap.version)) return fail("the package's version is not one line: " + printable(swap.version));
  j.was_complete = openclaw_install_marked_complete();
  j.begun = clock_ns();
  // What putting the old package back must find in place again.
  if (auto v = package_in_place(swap.dest); v && one_line(*v)) j.replaces = *v;
  TOLVA_ASSIGN(j.moves, Planner(swap).run());
  if (auto d = create_dirs(aside_dir(swap)); !d) return fail("cannot make room for the old package: " + d.error());
  if (auto w = write_file_atomic(journal_path(swap.folder), journal_text(j)); !w)
    return fail("cannot write the swap's journal: " + w.error());
  // After the journal, which keeps what the mark said: a swap killed before its first
  // move still leaves an install that nothing takes for a complete one.
  if (auto m = write_install_mark(kInstallMarkUnpacking); !m)
    return fail("cannot mark the install as begun: " + m.error());
  return j;
}

Result<void> make_swap_move(const SwapJournal& journal, std::size_t i) {
  const auto& m = journal.moves.at(i);
  const auto [from, to] = ends_of(journal.swap, m);
  if (const int err = rename_beneath(from, to); err != 0)
    return fail("move " + printable(m.rel) + ": " + os_error_text(err));
  return {};
}

Result<void> finish_package_swap(const SwapJournal& journal) {
  const fs::path marker = journal.swap.dest / ".openclaw-md5";
  std::error_code ec;
  fs::remove(marker, ec);
  if (auto m = write_install_mark(kInstallMarkComplete); !m)
    return fail("cannot mark the install complete: " + m.error());
  if (journal.swap.md5) write_md5_file(marker, *journal.swap.md5);
  return {};
}

Result<void> swap_in_package(const PackageSwap& swap, bool& restored) {
  restored = true;
  TOLVA_ASSIGN(SwapJournal j, begin_package_swap(swap));
  for (std::size_t i = 0; i < j.moves.size(); ++i) {
    auto r = make_swap_move(j, i);
    if (r) continue;
    std::string what;
    restored = undo_moves(j, i, what);
    if (!restored) return fail(r.error() + "; the old package could not be put back (" + what + ")");
    // Put back whole: the old install is what it was.
    if (j.was_complete) (void)write_install_mark(kInstallMarkComplete);
    std::error_code ec;
    fs::remove(journal_path(swap.folder), ec);
    return r;
  }
  return finish_package_swap(j);
}

Result<void> recover_package_swaps(const fs::path& dest) {
  std::vector<Found> found;
  for (auto& left : claim_unheld_temp_dirs(dest, kUnpackStagingPrefix)) found.push_back(look_at(std::move(left), dest));
  // A later swap was planned on top of what an earlier one left: the later is settled first.
  std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
    return a.when != b.when ? a.when > b.when : a.dir.path > b.dir.path;
  });

  std::vector<fs::path> kept, owed;
  std::string kept_why, owed_why;
  bool superseded = false;  // a later swap put a whole package in place
  bool blocked = false;     // a later swap could not be settled: nothing beneath it is touched
  for (auto& f : found) {
    const fs::path& folder = f.dir.path;
    if (!f.journal && f.problem.empty()) {
      remove_folder(folder);  // an unpack that never got as far as its swap
      continue;
    }
    Outcome o;
    if (blocked) {
      o = {Settled::Kept, "a later package swap in the same folder could not be settled"};
    } else if (superseded) {
      // Its copy is of a package replaced twice since; what it unpacked was never used.
      remove_folder(folder);
      continue;
    } else if (!f.problem.empty()) {
      o = {Settled::Kept, f.problem};
    } else {
      o = settle_journal(std::move(*f.journal), f.done);
    }
    if (o.how == Settled::Forward || o.how == Settled::Owed) superseded = true;
    if (o.how == Settled::Owed) {
      write_stderr_line("warning: the package swap cut off in " + path_text(folder) + " is finished but " + o.detail);
      if (owed_why.empty()) owed_why = o.detail;
      owed.push_back(folder);
    }
    if (o.how == Settled::Kept) {
      write_stderr_line("warning: " + o.detail);
      blocked = true;
      kept.push_back(folder);
      if (kept_why.empty()) kept_why = o.detail;
    }
  }

  // Told at every look at the status, not only to the install that asked, while the
  // folders are there: at start-up nobody asked.
  std::string problem;
  if (!kept.empty())
    problem = "上次中断的 OpenClaw 升级未能收尾：原来的版本保存在 " + joined_paths(kept) + " 中，无法自动放回（" +
              kept_why + "）。请把这些文件夹移出 " + path_text(dest) +
              " 另行保存（确认不再需要也可删除），然后重新安装";
  else if (!owed_why.empty())
    problem = "上次中断的 OpenClaw 升级已完成，但安装记录未能写入（" + owed_why + "）。请清理磁盘空间后重试";
  if (problem.empty()) {
    set_package_swap_problem(std::nullopt);
    return {};
  }
  set_package_swap_problem(problem, kept.empty() ? owed : kept);
  return fail(problem);
}

}  // namespace tolva
