#pragma once
// A fresh, private home folder for one test: HOME points at it for the test's lifetime,
// and the folder is removed afterwards.

#include <filesystem>
#include <optional>
#include <string>

namespace tolva {

class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::optional<std::string> old_home_;
  std::optional<std::string> old_userprofile_;
};

}  // namespace tolva
