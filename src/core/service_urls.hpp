#pragma once
// Addresses of outside services (download storage, release pages, analytics, provider
// APIs, skill hub, npm mirror). Each is a build setting with a default that the
// environment variable TOLVA_<NAME>_URL replaces, so tests can point it at a loopback
// server.

#include <string>
#include <string_view>

namespace tolva {

// The value of TOLVA_<NAME>_URL (NAME in upper case, e.g. "GITHUB_API") when it is set and
// not empty, else `default_url`.
std::string service_url(std::string_view name, std::string_view default_url);

}  // namespace tolva
