#include "temp_home.hpp"

#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace tolva {

namespace {

std::optional<std::string> getenv_opt(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void restore_env(const char* name, const std::optional<std::string>& value) {
  if (value)
    ::setenv(name, value->c_str(), 1);
  else
    ::unsetenv(name);
}

}  // namespace

TempHome::TempHome() : old_home_(getenv_opt("HOME")), old_userprofile_(getenv_opt("USERPROFILE")) {
  std::error_code ec;
  auto base = std::filesystem::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string tmpl = (base / "tolva-home-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed for " + tmpl);
  // Canonical, so that paths the code under test builds compare equal to ours.
  path_ = std::filesystem::canonical(tmpl);
  ::setenv("HOME", path_.c_str(), 1);
  // The home look-up falls back to USERPROFILE; a value from the outside would leak in.
  ::unsetenv("USERPROFILE");
}

TempHome::~TempHome() {
  restore_env("HOME", old_home_);
  restore_env("USERPROFILE", old_userprofile_);
  std::error_code ec;
  // Tests may leave read-only folders behind; make them writable so the removal succeeds.
  for (auto it = std::filesystem::recursive_directory_iterator(
           path_, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                   ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tolva
