#pragma once
// The fake gateway (fake_gateway.mjs, run by Node) for one test: started on a port with a
// script (the format is described at the top of that script), its log read back, pushed
// events and closes driven through its control endpoints, stopped and reaped when the
// object goes away. It also ends by itself if this process dies.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "node_server.hpp"

namespace tolva {

class FakeGateway {
 public:
  // `port` 0 picks a free port. Throws std::runtime_error when the fake does not start
  // (with what it wrote on stderr).
  explicit FakeGateway(const Json& script = Json::object(), int port = 0);
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  int port() const { return port_; }
  // Every log line so far, oldest first.
  std::vector<Json> log() const;
  // The JSON of every text frame the fake received, oldest first (frames that were not
  // JSON are left out); with a method name, only requests for that method.
  std::vector<Json> received(const std::string& method = "") const;
  // Waits until some log line satisfies `pred`; false after `timeout`.
  bool wait_for(const std::function<bool(const Json&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // Waits until the fake has received a request for `method`; its frame, or null.
  Json wait_for_request(const std::string& method, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

  // Runs an action list on every connection that finished its handshake; the number of
  // such connections.
  int push(const Json& actions);
  // Closes every WebSocket connection with a close frame of `code`.
  int close_all(int code = 1000);
  // Ends the fake (SIGTERM, then SIGKILL) and reaps it; the port becomes free.
  void stop();

  // The fake's folder (script.json, log.jsonl, stderr.txt).
  const std::filesystem::path& dir() const { return dir_; }
  // The script file itself, for tests that install it under another name.
  static std::filesystem::path script_file();

 private:
  std::string post(const std::string& path, const std::string& body);

  std::filesystem::path dir_;
  test::NodeServer server_;
  int port_ = 0;
};

// Serialises the tests that need the gateway's fixed port, across test programs and build
// folders: an exclusive lock on a file named after the port, held for the object's life.
class GatewayPortLock {
 public:
  explicit GatewayPortLock(int port = 18789);
  ~GatewayPortLock();
  GatewayPortLock(const GatewayPortLock&) = delete;
  GatewayPortLock& operator=(const GatewayPortLock&) = delete;

 private:
  int fd_ = -1;
};

}  // namespace tolva
