#include "core/secrets.hpp"

#include <mutex>
#include <set>
#include <string>

namespace tolva {

namespace {

std::mutex& secrets_mu() {
  static std::mutex m;
  return m;
}

// Longest first: a secret that contains another is replaced whole.
struct LongestFirst {
  bool operator()(const std::string& a, const std::string& b) const {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  }
};

std::set<std::string, LongestFirst>& secrets() {
  static std::set<std::string, LongestFirst> s;
  return s;
}

}  // namespace

void remember_secret(std::string_view secret) {
  if (secret.size() < kMinSecretLength) return;
  std::lock_guard lk(secrets_mu());
  secrets().emplace(secret);
}

std::string redact_known_secrets(std::string_view text) {
  std::string out(text);
  std::lock_guard lk(secrets_mu());
  for (const auto& s : secrets()) {
    std::size_t pos = 0;
    while ((pos = out.find(s, pos)) != std::string::npos) {
      out.replace(pos, s.size(), "[redacted]");
      pos += 10;
    }
  }
  return out;
}

}  // namespace tolva
