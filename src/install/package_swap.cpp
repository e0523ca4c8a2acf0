#include "install/package_swap.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "core/files.hpp"
#include "core/text.hpp"

namespace tolva {

namespace fs = std::filesystem;

namespace {

enum class Kind { None, Folder, Other };

Kind kind_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return Kind::None;
  return S_ISDIR(st.st_mode) ? Kind::Folder : Kind::Other;
}

class Swapper {
 public:
  explicit Swapper(const PackageSwap& s) : s_(s) {}

  Result<void> run() {
    for (const auto& rel : s_.retired) TOLVA_TRY(retire(s_.dest / rel, rel));
    return merge(s_.staged, s_.dest, "");
  }

  // Moves back, newest first; false when some move could not be undone.
  bool undo(std::string& what) {
    bool all = true;
    for (auto it = done_.rbegin(); it != done_.rend(); ++it) {
      if (::rename(it->second.c_str(), it->first.c_str()) != 0) {
        if (all) what = printable(path_text(it->first)) + ": " + os_error_text(errno);
        all = false;
      }
    }
    done_.clear();
    return all;
  }

 private:
  Result<void> move(const fs::path& from, const fs::path& to, const std::string& rel) {
    if (::rename(from.c_str(), to.c_str()) != 0) return fail("move " + printable(rel) + ": " + os_error_text(errno));
    done_.emplace_back(from, to);
    return {};
  }

  Result<void> retire(const fs::path& target, const std::string& rel) {
    if (kind_of(target) == Kind::None) return {};
    return move(target, s_.aside / std::to_string(retired_++), rel);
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
      const fs::path staged = from / name;
      const fs::path target = into / name;
      // Into a real folder only, never through a link.
      if (kind_of(staged) == Kind::Folder && kind_of(target) == Kind::Folder) {
        TOLVA_TRY(merge(staged, target, r));
        continue;
      }
      TOLVA_TRY(retire(target, r));
      TOLVA_TRY(move(staged, target, r));
    }
    return {};
  }

  const PackageSwap& s_;
  std::vector<std::pair<fs::path, fs::path>> done_;  // (from, to)
  std::size_t retired_ = 0;
};

}  // namespace

Result<void> swap_in_package(const PackageSwap& swap, bool& restored) {
  restored = true;
  if (auto d = create_dirs(swap.aside); !d) return fail("cannot make room for the old package: " + d.error());
  Swapper s(swap);
  auto r = s.run();
  if (r) return r;
  std::string what;
  restored = s.undo(what);
  if (!restored) return fail(r.error() + "; the old package could not be put back (" + what + ")");
  return r;
}

}  // namespace tolva
