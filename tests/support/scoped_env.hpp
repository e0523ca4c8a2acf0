#pragma once
// Environment variables changed for one scope: each is put back as it was (set to its old
// value or unset) when the scope ends.

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace tolva::test {

class ScopedEnv {
 public:
  ScopedEnv() = default;
  // One variable: set to `value`, or unset when there is none.
  ScopedEnv(const std::string& name, std::optional<std::string> value) {
    if (value)
      set(name, *value);
    else
      unset(name);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;
  ~ScopedEnv() {
    for (const auto& [k, v] : old_) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
  }

  ScopedEnv& set(const std::string& name, const std::string& value) {
    remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
    return *this;
  }
  ScopedEnv& unset(const std::string& name) {
    remember(name);
    ::unsetenv(name.c_str());
    return *this;
  }

 private:
  void remember(const std::string& name) {
    if (old_.count(name)) return;
    const char* v = std::getenv(name.c_str());
    old_[name] = v ? std::optional<std::string>(v) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> old_;
};

}  // namespace tolva::test
