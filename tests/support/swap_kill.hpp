#pragma once
// A package swap cut off for real: a child process makes the swap's first moves and is
// then killed with SIGKILL, as a power cut or kill -9 would end the program.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include "install/package_swap.hpp"
#include "test_files.hpp"

namespace tolva::test {

// How the child is cut off: after `moves` moves (all of them and the complete mark when
// `moves` is past the last).
inline void kill_swap_after(const PackageSwap& swap, std::size_t moves) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto j = begin_package_swap(swap);
    if (!j) ::_exit(2);
    for (std::size_t i = 0; i < moves && i < j->moves.size(); ++i)
      if (!make_swap_move(*j, i)) ::_exit(3);
    if (moves > j->moves.size() && !finish_package_swap(*j)) ::_exit(4);
    ::kill(::getpid(), SIGKILL);
    ::_exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child ended with status " << status;
}

// The number of moves the journal of a swap in `folder` lists.
inline std::size_t journal_moves(const std::filesystem::path& folder) {
  const std::string text = read_bytes(folder / "swap-journal");
  std::size_t n = 0;
  for (std::size_t at = 0; at < text.size();) {
    const auto end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    n += line.starts_with("retire ") || line.starts_with("place ");
    at = end == std::string::npos ? text.size() : end + 1;
  }
  return n;
}

}  // namespace tolva::test
