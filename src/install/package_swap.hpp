#pragma once
// Putting a package that was unpacked beside the installed one in its place. The unpack
// can fail at its very end (the gzip checksum comes last) or on a full disk, so it never
// writes over the working install: only a whole unpack is moved in, by renames within one
// file system, and a move that fails puts back what was moved before it.
//
// A swap can also be cut off with the program (a kill, a power cut) between two moves. So
// every move is written down, in order, before the first is made, in a journal in the
// unpack's own folder; each rename is whole or not made at all, so the journal and the
// files tell exactly how far it got. The next start, and any install before it begins,
// finishes such a swap when the new tree is whole and puts the old package back otherwise.
// The old package's copy goes only once one package or the other is seen whole in place:
// its launcher and its package file read, and the version that file states the one the
// journal expects. Neither the journal's word nor a device number is proof of that: a
// journal can come back cut short from a crash, and a device can be numbered anew at boot.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace tolva {

// The folder in the program folder a package is unpacked into before it moves in.
inline constexpr std::string_view kUnpackStagingPrefix = ".openclaw-unpack-";

struct PackageSwap {
  // The unpack's own folder inside `dest`: "new" holds the unpacked tree, laid out as
  // beneath `dest`; "old" receives what it replaces; the journal lies beside them.
  std::filesystem::path folder;
  std::filesystem::path dest;  // the program folder
  // Paths below `dest` taken away before the staged tree moves in: the old package. The
  // rest of the staged tree is merged in, folder by folder, as an unpack over it would be.
  std::vector<std::string> retired;
  // The new package's storage fingerprint, written as its marker once it is in place.
  std::optional<std::string> md5;
  // Its version, for the installed record when a later start finishes the swap.
  std::string version;
};

// One rename: a path below `dest` set aside to the numbered slot in "old", or (no slot)
// the staged entry at that path moved into `dest`. A rename keeps the entry's device and
// inode, so where they are tells whether the move was made, whatever else appeared since.
struct SwapMove {
  std::string rel;
  std::optional<std::size_t> slot;
  std::uint64_t inode = 0;
  std::uint64_t device = 0;
};

struct SwapJournal {
  PackageSwap swap;
  bool was_complete = false;  // the install's mark said complete before the swap began
  std::vector<SwapMove> moves;
  // When the swap began (nanoseconds of the system clock): swaps left by two cut-off
  // installs are settled newest first, as the later one was made on top of the earlier.
  std::uint64_t begun = 0;
  // The version of the whole package in place when the swap began; empty when there was
  // none, or the journal is an earlier build's.
  std::string replaces;
  // The journal lacks its closing line: its moves are only the first of the plan, so the
  // swap is never finished from it, only put back as far as it tells.
  bool cut = false;
};

// The whole package in place in `dest`: its launcher and its package file (in the current
// layout, else the older one) present and readable, and the version the package file
// states; otherwise what is missing.
Result<std::string> package_in_place(const std::filesystem::path& dest);

// Reads a journal as begin_package_swap writes it (or as an earlier build wrote it). Every
// path in it must be a plain relative path: one that names anything outside `dest` is
// refused, as is a key this program does not write. A journal of this build's form that
// ends early, even in the middle of a line, is read as far as its last whole line and
// marked cut; an earlier build's is refused when its last line is cut.
Result<SwapJournal> parse_swap_journal(const std::filesystem::path& folder, const std::filesystem::path& dest,
                                       std::string_view text);

// Works out every move, writes them to the journal and marks the install as begun;
// nothing has moved yet.
Result<SwapJournal> begin_package_swap(const PackageSwap& swap);
// Makes move `i` of the journal.
Result<void> make_swap_move(const SwapJournal& journal, std::size_t i);
// After the last move: the new fingerprint marker, and the mark that says complete.
Result<void> finish_package_swap(const SwapJournal& journal);

// The whole swap. On failure everything moved so far is moved back, and `restored` says
// whether all of it could be (what could not is said in the error); then the unpack's folder
// holds the only copy of what is missing and must stay.
Result<void> swap_in_package(const PackageSwap& swap, bool& restored);

// Deals with what swaps cut off with the program left in `dest`: finished forward when the
// new tree is whole and is seen whole in place, else put back, and the unpack's folder
// removed only once a whole package is in place or nothing is left set aside in it; an
// unpack cut off before its swap began is only removed. Several are settled newest first; once one
// has put a whole package in place, the older ones' copies are of packages replaced since
// and go. A folder that could not be dealt with stays as it is, with every older one, and
// the error (meant for the user) says so and what to do; a swap that finished but whose
// installed record could not be written keeps its journal until the record is written.
// The error is also kept for the gateway's status (set_package_swap_problem), which shows
// it while a folder it names is still there.
Result<void> recover_package_swaps(const std::filesystem::path& dest);

}  // namespace tolva
