/*
 * Looks up a service's address in the environment afresh at each call, caching nothing.
 */
#include "core/service_urls.hpp"

#include <cstdlib>

namespace tolva {

std::string service_url(std::string_view name, std::string_view default_url) {
  std::string var = "TOLVA_";
  // Only a-z changes, whatever the locale: "github_api" gives TOLVA_GITHUB_API_URL.
  for (char c : name) var += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  var += "_URL";
  const char* v = std::getenv(var.c_str());
  if (v && *v) return v;
  return std::string(default_url);
}

}  // namespace tolva
