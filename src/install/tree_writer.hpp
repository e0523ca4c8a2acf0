#pragma once
// Writes the entries of an archive beneath a folder. The folders of the entry last written
// stay open, so a run of entries in one folder costs one open each, as with tar. Each step
// into a folder is a single name opened without following a link, from the descriptor of
// the folder above it: an entry can never land outside, whatever links the archive made.

#include <archive.h>
#include <archive_entry.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/files.hpp"
#include "core/result.hpp"

namespace tolva {

// `kernel_beneath`: resolve the paths it opens again with openat2 where the kernel has it.
class TreeWriter {
 public:
  TreeWriter(Fd root, bool kernel_beneath);

  // Each returns true when written, false when skipped, or the error that ends the unpack.
  Result<bool> directory(const std::vector<std::string_view>& steps, archive_entry* e);

  Result<bool> file(const std::vector<std::string_view>& steps, archive_entry* e, archive* in,
                    const std::string& shown);

  Result<bool> symlink(const std::vector<std::string_view>& steps, std::string_view target, archive_entry* e,
                       const std::string& shown);

  // Only to a regular file this archive wrote: a link to anything else already on disk
  // would hand it a second name inside the package.
  Result<bool> hardlink(const std::vector<std::string_view>& steps, const std::vector<std::string_view>& target,
                        const std::string& shown);

  // The folders' modes and times, deepest first, once nothing more is written into them.
  Result<void> finish_folders();

  // Removes what this unpack created, newest first; folders only once they are empty.
  void roll_back();

 private:
  struct Frame {
    std::string name;
    Fd fd;
  };
  struct Dir {
    std::string path;
    std::size_t depth;
    mode_t mode;
    std::array<timespec, 2> times;
  };
  struct Created {
    std::string path;
    bool folder;
  };

  // The descriptor of the folder made of the first `count` steps, created where missing.
  // `link` is set, and nothing opened, when a step on the way is a link on disk; with
  // `replace_last`, a link or file at the last step is replaced by the folder instead.
  Result<int> folder(const std::vector<std::string_view>& steps, std::size_t count, bool& link, bool replace_last);

  Result<int> enter(int parent, const std::string& name, const std::vector<std::string_view>& steps, std::size_t count,
                    bool& link, bool replace);

  // Makes room at `leaf` for a new entry: a file or link goes, an empty folder goes, a
  // folder with content stays and ends the unpack.
  Result<void> replace(int dir, const std::string& leaf, std::size_t depth, const std::string& shown);

  // A link's target, read from the link's own folder, must stay beneath the folder and
  // may pass only through real folders: not through a link this archive made or one on
  // disk. The folders it passes through are remembered, so no later entry turns one of
  // them into a link.
  bool link_target_allowed(const std::vector<std::string_view>& link_steps, std::string_view target);

  Fd root_;
  bool kernel_;
  std::optional<mode_t> umask_;
  std::vector<Frame> frames_;
  std::vector<Dir> dirs_;
  std::vector<Created> created_;
  std::unordered_set<std::string> files_;      // regular files written, the only hard-link targets
  std::unordered_set<std::string> links_;      // symbolic links made
  std::unordered_set<std::string> traversed_;  // folders the links made pass through
};

// libarchive's words for the last error on `a`.
std::string archive_error(archive* a);

}  // namespace tolva
