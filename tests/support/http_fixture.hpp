#pragma once
// A loopback HTTP server for one test: http_fixture.mjs run by Node with the given routes
// (the format is described at the top of that script). It is stopped and reaped when the
// object goes away, and it also ends by itself if this process dies.

#include <filesystem>
#include <string>
#include <string_view>

#include "core/json.hpp"
#include "node_server.hpp"

namespace tolva {

class HttpFixture {
 public:
  // `routes_json` is the text of the routes file. Throws std::runtime_error when the
  // server does not start (with what it wrote on stderr).
  explicit HttpFixture(std::string_view routes_json);
  explicit HttpFixture(const char* routes_json) : HttpFixture(std::string_view(routes_json)) {}
  explicit HttpFixture(const std::string& routes_json) : HttpFixture(std::string_view(routes_json)) {}
  explicit HttpFixture(const Json& routes);
  ~HttpFixture();
  HttpFixture(const HttpFixture&) = delete;
  HttpFixture& operator=(const HttpFixture&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;
  // The origin followed by `path` ("/x?y=1").
  std::string url(std::string_view path) const;
  // Every request received so far, oldest first, as the script logs them: objects with
  // method, path, headers, rawHeaders, body and bodyBase64.
  Json requests() const;
  // The server's private folder (routes.json, the request log, its stderr); a relative
  // bodyFile in the routes is looked up here.
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  test::NodeServer server_;
  int port_ = 0;
};

}  // namespace tolva
