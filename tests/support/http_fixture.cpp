/*
 * Keeps one private folder per fixture: the constructor writes the routes there and starts the
 * Node script on them, requests() parses the log the script appends to, and the destructor removes
 * the folder.
 */
#include "http_fixture.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "test_files.hpp"

namespace tolva {

HttpFixture::HttpFixture(const Json& routes) : HttpFixture(std::string_view(routes.dump())) {}

HttpFixture::HttpFixture(std::string_view routes_json) : dir_(test::make_private_dir("tolva-http-fixture")) {
  const auto routes = dir_ / "routes.json";
  const auto log = dir_ / "requests.jsonl";
  const auto err = dir_ / "stderr.txt";
  test::write_or_throw(routes, routes_json);
  // Created empty so that requests() finds a file before anything has been logged.
  test::write_or_throw(log, "");

  const std::string script = std::string(TOLVA_TEST_SUPPORT_DIR) + "/http_fixture.mjs";
  try {
    port_ = server_.start({"node", script, routes.string(), "--log", log.string()}, {}, err,
                          "http fixture did not start: ");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the folder is removed here.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    throw;
  }
}

HttpFixture::~HttpFixture() {
  // The script goes first, so it cannot write into the folder during the removal.
  server_.stop();
  std::error_code ec;
  std::filesystem::remove_all(dir_, ec);
}

std::string HttpFixture::origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::string HttpFixture::url(std::string_view path) const { return origin() + std::string(path); }

Json HttpFixture::requests() const {
  Json out = Json::array();
  std::istringstream in(test::read_bytes(dir_ / "requests.jsonl"));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty()) out.push_back(Json::parse(line));
  }
  return out;
}

}  // namespace tolva
