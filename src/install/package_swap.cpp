#include "install/package_swap.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <set>
#include <utility>

#include "core/diagnostics.hpp"
#include "core/files.hpp"
#include "core/held_temp_dir.hpp"
#include "core/text.hpp"
#include "gateway/gateway_status.hpp"
#include "install/md5_marker.hpp"
#include "local/tolva_config.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kJournalName = "swap-journal";
constexpr std::string_view kJournalHeader = "tolva package swap 1";

enum class Kind { None, Folder, Other };

Kind kind_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return Kind::None;
  return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

bool present(const fs::path& p) { return kind_of(p) != Kind::None; }

std::optional<std::uint64_t> inode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_ino);
}

// The entry the move takes is at `p`.
bool holds(const fs::path& p, const SwapMove& m) { return inode_of(p) == m.inode; }

fs::path staged_dir(const PackageSwap& s) { return s.folder / "new"; }
fs::path aside_dir(const PackageSwap& s) { return s.folder / "old"; }
fs::path journal_path(const fs::path& folder) { return folder / kJournalName; }

// Where move `m` takes its entry from, and where to.
std::pair<fs::path, fs::path> ends_of(const PackageSwap& s, const SwapMove& m) {
  if (m.slot) return {s.dest / m.rel, aside_dir(s) / std::to_string(*m.slot)};
  return {staged_dir(s) / m.rel, s.dest / m.rel};
}

// A rename is whole or not made at all: the entry is at one end or the other.
bool move_made(const PackageSwap& s, const SwapMove& m) { return holds(ends_of(s, m).second, m); }
bool move_pending(const PackageSwap& s, const SwapMove& m) { return holds(ends_of(s, m).first, m); }

Result<void> write_install_mark(std::string_view state) {
  return write_file_atomic(openclaw_install_mark_path(), std::string(state) + "\n");
}

// The journal is lines: a header, the mark before the swap, the version, the fingerprint
// when there is one, then one line per move in order.
std::string journal_text(const SwapJournal& j) {
  std::string t(kJournalHeader);
  t += "\ncomplete-before ";
  t += j.was_complete ? "yes" : "no";
  t += "\nversion " + j.swap.version + "\n";
  if (j.swap.md5) t += "md5 " + *j.swap.md5 + "\n";
  for (const auto& m : j.moves) {
    const std::string inode = std::to_string(m.inode) + " ";
    t += m.slot ? "retire " + std::to_string(*m.slot) + " " + inode + m.rel + "\n" : "place " + inode + m.rel + "\n";
  }
  return t;
}

Result<SwapJournal> parse_journal(const fs::path& folder, const fs::path& dest, std::string_view text) {
  SwapJournal j;
  j.swap.folder = folder;
  j.swap.dest = dest;
  bool header = false, mark = false;
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (end == std::string_view::npos) return fail("the journal ends in the middle of a line");
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end + 1);
    const auto space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    const std::string_view value = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
    if (!header) {
      if (line != kJournalHeader) return fail("the journal is not one this program writes");
      header = true;
    } else if (key == "complete-before") {
      j.was_complete = value == "yes";
      mark = true;
    } else if (key == "version") {
      j.swap.version = std::string(value);
    } else if (key == "md5") {
      j.swap.md5 = std::string(value);
    } else if (key == "place" || key == "retire") {
      // "retire <slot> <inode> <path>" or "place <inode> <path>".
      SwapMove m;
      std::string_view rest = value;
      auto number = [&rest](std::uint64_t& out) {
        const auto gap = rest.find(' ');
        if (gap == std::string_view::npos || gap == 0) return false;
        auto [p, ec] = std::from_chars(rest.data(), rest.data() + gap, out);
        if (ec != std::errc() || p != rest.data() + gap) return false;
        rest.remove_prefix(gap + 1);
        return true;
      };
      std::uint64_t slot = 0;
      if ((key == "retire" && !number(slot)) || !number(m.inode) || rest.empty())
        return fail("the journal has a broken line: " + printable(line));
      if (key == "retire") m.slot = static_cast<std::size_t>(slot);
      m.rel = std::string(rest);
      j.moves.push_back(std::move(m));
    } else {
      return fail("the journal has a broken line: " + printable(line));
    }
  }
  if (!header || !mark) return fail("the journal is cut short");
  return j;
}

// Works the moves out against the folder as it is, as the swap will see it: the retired
// paths are gone by the time the staged tree is merged in.
class Planner {
 public:
  explicit Planner(const PackageSwap& s) : s_(s) {}

  Result<std::vector<SwapMove>> run() {
    for (const auto& rel : s_.retired) {
      TOLVA_TRY(check_name(rel));
      if (auto inode = inode_of(s_.dest / rel)) retire(rel, *inode);
    }
    TOLVA_TRY(merge(staged_dir(s_), s_.dest, ""));
    return std::move(moves_);
  }

 private:
  // One move is one journal line.
  static Result<void> check_name(const std::string& rel) {
    if (rel.find('\n') != std::string::npos)
      return fail("the package holds a name with a line break: " + printable(rel));
    return {};
  }

  void retire(const std::string& rel, std::uint64_t inode) {
    moves_.push_back({rel, slot_++, inode});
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
      if (there != Kind::None) retire(r, inode_of(target).value_or(0));
      moves_.push_back({r, std::nullopt, inode_of(staged).value_or(0)});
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
    if (::rename(to.c_str(), from.c_str()) != 0) {
      if (all) what = printable(m.rel) + ": " + os_error_text(errno);
      all = false;
    }
  }
  return all;
}

// The installed record follows the package a start finished moving in; an install that
// never got as far as its record has none, and none is made here.
void record_version(const std::string& version) {
  auto cfg = load_tolva_config();
  if (version.empty() || !cfg || !cfg->gateway) return;
  auto saved = edit_tolva_config(
      [&](Json& doc) {
        if (doc.contains("gateway") && doc["gateway"].is_object()) doc["gateway"]["version"] = version;
      },
      {"mkdir: ", "write tolva.json: "});
  if (!saved) write_stderr_line("warning: failed to write tolva.json: " + saved.error());
}

Result<void> recover_one(const fs::path& folder, const fs::path& dest) {
  auto text = read_file(journal_path(folder));
  if (!text) {
    // The journal comes before the first move: without one nothing was moved, and what
    // the folder holds is an unpack that never got as far as its swap.
    if (present(journal_path(folder)))
      return fail("cannot read " + path_text(journal_path(folder)) + ": " + text.error());
    std::error_code ec;
    fs::remove_all(folder, ec);
    return {};
  }
  TOLVA_ASSIGN(SwapJournal j, parse_journal(folder, dest, *text));
  const PackageSwap& s = j.swap;

  // The moves were made one after the other: those made are the first `made`. The new tree
  // is whole when each of them is still where it put its entry and each other move's entry
  // still waits where the plan found it (an unpack is whole before its journal is
  // written); anything else is a tree that lost a part, or a folder changed since, and is
  // not built on. What was to be set aside and has gone since leaves nothing to keep.
  std::size_t made = 0;
  while (made < j.moves.size() && move_made(s, j.moves[made])) ++made;
  bool whole = true;
  for (std::size_t i = made; i < j.moves.size(); ++i) {
    const auto& m = j.moves[i];
    if (!move_pending(s, m) && !(m.slot && !present(s.dest / m.rel))) whole = false;
  }

  std::string why;
  if (whole) {
    bool forward = true;
    for (std::size_t i = made; i < j.moves.size() && forward; ++i) {
      const auto& m = j.moves[i];
      if (m.slot && !present(s.dest / m.rel)) continue;
      if (auto r = make_swap_move(j, i); !r) {
        why = r.error();
        forward = false;
      }
      made = i + 1;
    }
    if (forward) {
      TOLVA_TRY(finish_package_swap(j));
      record_version(s.version);
      write_stderr_line("info: finished the package swap that was cut off (" + printable(s.version) + ")");
      std::error_code ec;
      fs::remove_all(folder, ec);
      return {};
    }
  } else {
    why = "part of the new package is missing";
  }

  std::string what;
  if (!undo_moves(j, made, what))
    return fail("the package swap cut off in " + path_text(folder) + " could not be undone (" + what + "); " + why);
  if (j.was_complete) TOLVA_TRY(write_install_mark(kInstallMarkComplete));
  write_stderr_line("info: put back the package that a cut-off swap had set aside: " + why);
  std::error_code ec;
  fs::remove_all(folder, ec);
  return {};
}

}  // namespace

Result<SwapJournal> begin_package_swap(const PackageSwap& swap) {
  SwapJournal j;
  j.swap = swap;
  j.was_complete = openclaw_install_marked_complete();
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
  if (::rename(from.c_str(), to.c_str()) != 0) return fail("move " + printable(m.rel) + ": " + os_error_text(errno));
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
  Result<void> outcome;
  for (const auto& left : claim_unheld_temp_dirs(dest, kUnpackStagingPrefix)) {
    auto r = recover_one(left.path, dest);
    if (!r) write_stderr_line("warning: " + r.error());
    if (!r && outcome) outcome = r;
  }
  return outcome;
}

}  // namespace tolva
